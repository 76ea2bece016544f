#pragma once
// Device contexts over QPainter: a window being painted, a memory context
// over a bitmap, a printer page.
#include <memory>

#include <QImage>
#include <QPainter>

#include "DC.h"
#include "PxUiExport.h"

class PXUI_API CQtDC : public CDC {
public:
    // The painter is lent; it must outlive the device context. clip bounds
    // what the painter can reach, when that is less than its device.
    explicit CQtDC(QPainter* painter = nullptr, bool printing = false, const QRect& clip = QRect());
    ~CQtDC() override;

    int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                      const void* bits, const BITMAPINFO* info, DWORD rop) override;
    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int xSrc, int ySrc, DWORD rop) override;
    BOOL Ellipse(int left, int top, int right, int bottom) override;
    BOOL FillRgn(CRgn* rgn, CBrush* brush) override;
    CDC* CreateCompatibleDC() override;
    CBitmap* SelectObject(CBitmap* bitmap) override;
    bool IsPrinting() const override { return m_bPrinting; }
    int GetClipBox(RECT* rect) const override;

    // The painter drawing on this context's surface; null for a memory
    // context without a bitmap.
    virtual QPainter* GetPainter() { return m_pPainter; }
    // The selected bitmap's pixels, for memory contexts; else null.
    virtual QImage* GetImage() { return nullptr; }

protected:
    QPainter* m_pPainter;
    bool m_bPrinting;
    QRect m_clip;
};

// A memory device context: draws into the bitmap selected into it.
class PXUI_API CMemoryDC : public CQtDC {
public:
    CMemoryDC();
    ~CMemoryDC() override;

    int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                      const void* bits, const BITMAPINFO* info, DWORD rop) override;
    CBitmap* SelectObject(CBitmap* bitmap) override;
    QPainter* GetPainter() override;
    QImage* GetImage() override { return m_pBitmap ? &m_image : nullptr; }
    int GetClipBox(RECT* rect) const override;

private:
    void EndPainting();

    CBitmap* m_pBitmap = nullptr;
    QImage m_image;
    std::unique_ptr<QPainter> m_pOwnPainter;
};

// Converts the part (xSrc, ySrc, w, h) of a device-independent bitmap (rows
// counted from the top) into 0x00RRGGBB pixels at dst, dstStride bytes per
// row. The part must lie inside the bitmap. FALSE for layouts it does not know.
PXUI_API bool ConvertDibRect(const BITMAPINFO* info, const void* bits, int xSrc, int ySrc, int w, int h, uint32_t* dst,
                             size_t dstStride);
