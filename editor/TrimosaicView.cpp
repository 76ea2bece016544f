#include "TrimosaicView.h"

#include <algorithm>

#include "resource.h"

IMPLEMENT_DYNCREATE(CTrimosaicView)

namespace {
const CCommandEntry<CTrimosaicView> kViewCommands[] = {
    {ID_CLEAR_ALL, &CTrimosaicView::OnClearAll},
    {ID_FILE_PRINT, &CView::OnFilePrint},
    {ID_FILE_PRINT_DIRECT, &CView::OnFilePrint},
    {ID_FILE_PRINT_PREVIEW, &CView::OnFilePrintPreview},
};

bool HoldsPicture(const CRaster& r) { return r.m_nWidth != 0 || r.m_nHeight != 0; }
} // namespace

CTrimosaicView::CTrimosaicView() = default;

CTrimosaicView::~CTrimosaicView() = default;

BOOL CTrimosaicView::PreCreateWindow(CREATESTRUCT& cs) { return CView::PreCreateWindow(cs); }

BOOL CTrimosaicView::OnCmdMsg(UINT nID, bool bProbe)
{
    return DispatchCommand(this, kViewCommands, nID, bProbe) || CView::OnCmdMsg(nID, bProbe);
}

void CTrimosaicView::AddDirty(const CRect& rect)
{
    int top = std::max<int>(rect.top, 0), bottom = std::min<int>(rect.bottom, int(m_DirtyRows.size()));
    for (int y = top; y < bottom; ++y) {
        auto& [first, second] = m_DirtyRows[size_t(y)];
        if (first >= second) {
            first = rect.left;
            second = rect.right;
        } else {
            first = std::min<int32_t>(first, rect.left);
            second = std::max<int32_t>(second, rect.right);
        }
    }
}

void CTrimosaicView::RefreshCache(CDC* memDC, const CRect& clip)
{
    const CRaster& display = GetDocument()->m_Display;
    int W = display.m_nWidth, H = display.m_nHeight;
    if (m_bCacheStale) {
        m_DirtyRows.assign(size_t(H), {0, W});
        m_bCacheStale = false;
    }
    CRect area;
    if (!area.IntersectRect(clip, CRect(0, 0, W, H)))
        return;
    // One conversion around every waiting part of the area, then those parts
    // are done; what lies outside the area waits for a paint that shows it.
    CRect todo(W, H, 0, 0);
    for (int y = area.top; y < area.bottom; ++y) {
        auto& [first, second] = m_DirtyRows[size_t(y)];
        int l = std::max<int>(first, area.left), r = std::min<int>(second, area.right);
        if (l >= r)
            continue;
        todo = CRect(std::min<LONG>(todo.left, l), std::min<LONG>(todo.top, y), std::max<LONG>(todo.right, r),
                     std::max<LONG>(todo.bottom, y + 1));
        if (area.left <= first && area.right >= second)
            first = second = 0;
        else if (area.left <= first)
            first = area.right;
        else if (area.right >= second)
            second = area.left;
    }
    if (!todo.IsRectEmpty())
        display.Paint(memDC, todo, todo, SRCCOPY);
}

void CTrimosaicView::OnDraw(CDC* pDC)
{
    CTrimosaicDoc* doc = GetDocument();
    if (!doc)
        return;
    const CRaster& display = doc->m_Display;
    if (HoldsPicture(display)) {
        int W = display.m_nWidth, H = display.m_nHeight;
        std::unique_ptr<CDC> memDC(pDC->CreateCompatibleDC());
        if (!memDC)
            return;
        if (m_Cache.m_nWidth != W || m_Cache.m_nHeight != H) {
            if (!m_Cache.CreateCompatibleBitmap(pDC, W, H))
                return;
            m_bCacheStale = true;
        }
        CBitmap* old = memDC->SelectObject(&m_Cache);
        RECT clip;
        pDC->GetClipBox(&clip);
        RefreshCache(memDC.get(), clip);
        if (m_Points.size() == 1 || m_Points.size() == 2) {
            for (const MosaicPoint& p : m_Points) {
                memDC->Ellipse(p.x - 2, p.y - 2, p.x + 2, p.y + 2);
                // The marker is not part of the picture: the next paint puts
                // the pixels under it back.
                AddDirty(CRect(p.x - 2, p.y - 2, p.x + 2, p.y + 2));
            }
        }
        pDC->BitBlt(0, 0, W, H, memDC.get(), 0, 0, SRCCOPY);
        memDC->SelectObject(old);
        return;
    }
    DrawRandomTriangles(pDC);
    for (const MosaicPoint& p : m_Points)
        pDC->Ellipse(p.x - 2, p.y - 2, p.x + 2, p.y + 2);
}

void CTrimosaicView::DrawRandomTriangles(CDC* pDC)
{
    for (const Triangle& t : m_Triangles) {
        const MosaicPoint& a = m_Points[size_t(t.p1)];
        const MosaicPoint& b = m_Points[size_t(t.p2)];
        const MosaicPoint& c = m_Points[size_t(t.p3)];
        POINT corners[3] = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}};
        CRgn region;
        region.CreatePolygonRgn(corners, 3, WINDING);
        BYTE blue = BYTE(m_Random.Next());
        BYTE green = BYTE(m_Random.Next());
        BYTE red = BYTE(m_Random.Next());
        CBrush brush(RGB(red, green, blue));
        pDC->FillRgn(&region, &brush);
        region.DeleteObject();
    }
}

void CTrimosaicView::OnUpdate(CView* sender, LPARAM hint, CObject* hintObject)
{
    // A new picture: nothing of the cached one can be kept.
    m_bCacheStale = true;
    CView::OnUpdate(sender, hint, hintObject);
}

void CTrimosaicView::OnLButtonDown(UINT nFlags, CPoint point)
{
    CTrimosaicDoc* doc = GetDocument();
    if (!doc)
        return;
    const CRaster& source = doc->m_Source;
    bool accept = !HoldsPicture(source) ||
                  (point.x >= 0 && point.x < source.m_nWidth && point.y >= 0 && point.y < source.m_nHeight);
    if (accept)
        m_Points.push_back(MosaicPoint{point.x, point.y});
    BuildTriangulation(m_Points, m_Triangles);
    PaintTriangles(m_Points, m_Triangles, doc->m_Source, doc->m_Display);
    doc->OnMosaicFilled(accept, !m_Triangles.empty());
    // The fill touched nothing outside the triangles' bounding box.
    if (!m_Triangles.empty()) {
        CRect box(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
        for (const Triangle& t : m_Triangles)
            for (int32_t i : {t.p1, t.p2, t.p3}) {
                const MosaicPoint& p = m_Points[size_t(i)];
                box = CRect(std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x + 1),
                            std::max(box.bottom, p.y + 1));
            }
        AddDirty(box);
    }
    Invalidate(FALSE);
    CView::OnLButtonDown(nFlags, point);
}

void CTrimosaicView::OnClearAll()
{
    m_Points.clear();
    m_Triangles.clear();
    CTrimosaicDoc* doc = GetDocument();
    if (doc && HoldsPicture(doc->m_Source)) {
        doc->m_Display = doc->m_Source;
        doc->OnMosaicCleared();
        m_bCacheStale = true;
    }
    Invalidate(TRUE);
}

BOOL CTrimosaicView::OnPreparePrinting(CPrintInfo* pInfo) { return DoPreparePrinting(pInfo); }

void CTrimosaicView::OnBeginPrinting(CDC*, CPrintInfo*) {}

void CTrimosaicView::OnEndPrinting(CDC*, CPrintInfo*) {}
