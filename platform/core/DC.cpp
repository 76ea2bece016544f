/*
 * Supplies do-nothing defaults for the optional drawing calls, so a surface overrides just those
 * it can perform, and manages the memory behind bitmaps and polygon regions. A bitmap owns a
 * calloc block that DeleteObject frees.
 */
#include "DC.h"

#include <cstdlib>

CDC::~CDC() = default;

BOOL CDC::BitBlt(int, int, int, int, CDC*, int, int, DWORD) { return FALSE; }
BOOL CDC::Ellipse(int, int, int, int) { return FALSE; }
BOOL CDC::FillRgn(CRgn*, CBrush*) { return FALSE; }
CDC* CDC::CreateCompatibleDC() { return nullptr; }
CBitmap* CDC::SelectObject(CBitmap*) { return nullptr; }

int CDC::GetClipBox(RECT* rect) const
{
    constexpr LONG kFar = 1 << 30;
    *rect = RECT{-kFar, -kFar, kFar, kFar};
    return SIMPLEREGION;
}

CBitmap::CBitmap() = default;

CBitmap::~CBitmap() { DeleteObject(); }

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height)
{
    // The old pixels go before the size is checked, so a failed call leaves the bitmap null, not
    // holding its previous picture.
    DeleteObject();
    if (width <= 0 || height <= 0)
        return FALSE;
    size_t count = size_t(width) * size_t(height);
    m_pBits = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    if (!m_pBits)
        return FALSE;
    m_nWidth = width;
    m_nHeight = height;
    return TRUE;
}

void CBitmap::DeleteObject()
{
    std::free(m_pBits);
    m_pBits = nullptr;
    m_nWidth = m_nHeight = 0;
}

BOOL CRgn::CreatePolygonRgn(const POINT* points, int count, int fillMode)
{
    if (!points || count < 3)
        return FALSE;
    m_Points.assign(points, points + count);
    m_nFillMode = fillMode;
    return TRUE;
}
