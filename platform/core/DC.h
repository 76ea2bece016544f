#pragma once
// The drawing surface that rasters paint into. The headless libraries only
// know this interface; the editor's toolkit layer implements it for windows,
// off-screen bitmaps and printers.
#include <cstdint>
#include <vector>

#include "Geometry.h"
#include "PxCoreExport.h"

typedef DWORD COLORREF;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }

// Region kinds that GetClipBox reports.
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;

// Polygon fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// An off-screen bitmap: 32-bit pixels 0x00RRGGBB, rows top-down, no padding.
// Made by CreateCompatibleBitmap and drawn into through a memory device
// context that it is selected into.
class PXCORE_API CBitmap {
public:
    CBitmap();
    ~CBitmap();
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    // A width x height bitmap, black. FALSE when the size is not positive or
    // the pixels cannot be had.
    BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
    void DeleteObject();
    bool IsNull() const { return m_pBits == nullptr; }

    uint32_t* m_pBits = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
};

class PXCORE_API CBrush {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) : m_color(color) {}
    BOOL CreateSolidBrush(COLORREF color)
    {
        m_color = color;
        return TRUE;
    }
    COLORREF m_color = RGB(255, 255, 255);
};

// A region made of one polygon.
class PXCORE_API CRgn {
public:
    BOOL CreatePolygonRgn(const POINT* points, int count, int fillMode);
    void DeleteObject() { m_Points.clear(); }

    std::vector<POINT> m_Points;
    int m_nFillMode = ALTERNATE;
};

class PXCORE_API CDC {
public:
    virtual ~CDC();

    // Draws the device-independent bitmap rectangle (xSrc, ySrc, wSrc, hSrc)
    // (rows counted from the top of the picture) into the device rectangle
    // (xDest, yDest, wDest, hDest), scaling where the sizes differ. Returns the
    // number of scan lines drawn, 0 on failure.
    virtual int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                              const void* bits, const BITMAPINFO* info, DWORD rop) = 0;

    // The drawing operations below do nothing on a surface that cannot do
    // them (FALSE, or null), so a surface that only takes bitmaps need not
    // provide them.

    // Copies a w x h block of src at (xSrc, ySrc) to (x, y). Only SRCCOPY is known.
    virtual BOOL BitBlt(int x, int y, int w, int h, CDC* src, int xSrc, int ySrc, DWORD rop);
    // An ellipse inside the box, right and bottom edges excluded, outlined
    // with the current pen (black, one pixel) and filled with the current
    // brush (white).
    virtual BOOL Ellipse(int left, int top, int right, int bottom);
    // Fills the region with the brush; draws no outline.
    virtual BOOL FillRgn(CRgn* rgn, CBrush* brush);

    // A memory device context that draws into the bitmap selected into it.
    // The caller owns it; deleting it is DeleteDC.
    virtual CDC* CreateCompatibleDC();
    // Selects a bitmap into a memory context; returns the one it held.
    virtual CBitmap* SelectObject(CBitmap* bitmap);

    // The smallest rectangle around what drawing can reach now (a window
    // being painted reaches only its invalid part). Without a bound of its
    // own a surface reports a very large rectangle.
    virtual int GetClipBox(RECT* rect) const;

    // True for printers: one device unit is one printer dot.
    virtual bool IsPrinting() const { return false; }

    // The device context behind a handle of the C interface. Handles are the
    // addresses of CDC objects.
    static CDC* FromHandle(HDC h) { return static_cast<CDC*>(h); }
    HDC GetSafeHdc() { return static_cast<HDC>(this); }
};
