#pragma once
// The drawing surface that rasters paint into. The headless libraries only
// know this interface; the editor's toolkit layer implements it for windows,
// off-screen bitmaps and printers.
#include "Geometry.h"
#include "PxCoreExport.h"

class PXCORE_API CDC {
public:
    virtual ~CDC();

    // Draws the device-independent bitmap rectangle (xSrc, ySrc, wSrc, hSrc)
    // (rows counted from the top of the picture) into the device rectangle
    // (xDest, yDest, wDest, hDest), scaling where the sizes differ. Returns the
    // number of scan lines drawn, 0 on failure.
    virtual int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                              int hSrc, const void* bits, const BITMAPINFO* info, DWORD rop) = 0;

    // The device context behind a handle of the C interface. Handles are the
    // addresses of CDC objects.
    static CDC* FromHandle(HDC h) { return static_cast<CDC*>(h); }
    HDC GetSafeHdc() { return static_cast<HDC>(this); }
};
