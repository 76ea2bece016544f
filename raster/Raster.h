#pragma once
// The pixel buffer that every picture lives in, laid out as a
// device-independent bitmap: rows bottom-up, each padded to 4 bytes, 24-bit
// pixels blue, green, red, 16-bit pixels 5-6-5 words with red on top,
// palette entries blue, green, red, reserved.
#include <exception>
#include <string>

#include "RasterExport.h"
#include "core/DC.h"
#include "core/Geometry.h"
#include "core/WinTypes.h"

class RASTER_API CRasterError : public std::exception {
public:
    static constexpr int ReadFailure = 1001;
    static constexpr int WriteFailure = 1002;

    explicit CRasterError(int code);
    explicit CRasterError(const char* message);
    CRasterError(const CRasterError& other);
    CRasterError& operator=(const CRasterError& other);
    ~CRasterError() override;
    const char* what() const noexcept override { return m_strMessage.c_str(); }

    std::string m_strMessage;
    int m_nCode;
};

class RASTER_API CRaster {
public:
    CRaster();
    CRaster(const CRaster& other);
    // The part of src inside rect, clipped to src; an empty raster when they do not meet.
    CRaster(CRaster& src, CRect rect);
    virtual ~CRaster();

    CRaster& operator=(const CRaster& other);

    // Allocates a zeroed block for width x height pixels of bitCount bits
    // (1, 4, 8, 16, 24 or 32) and sets every field, with the default palette
    // of the depth. Returns 0 and leaves the raster as it was when the size is
    // not positive, the depth is unknown, or the block cannot be expressed in
    // 31 bits or allocated. nFlags is 1.
    int SetDimensions(LONG width, LONG height, int bitCount, int nFlags = 1);
    // Exchanges the whole contents of two rasters.
    void SwapBuffer(CRaster& other);
    // Frees the block; the raster then holds no picture.
    void Empty();
    bool IsEmpty() const { return m_nWidth == 0 || m_nHeight == 0; }

    // With a null pointer: the bytes that the header and palette need. Otherwise
    // fills in at most size bytes of them and returns the bytes written.
    UINT GetBitmapInfo(BITMAPINFO* info, UINT size) const;

    // Palette index of the pixel at column x of row y (0 = top row); for
    // direct-colour rasters the packed pixel value (0x00RRGGBB, or the 16-bit
    // word). 0 outside the raster.
    DWORD GetPixelIndex(LONG x, LONG y) const;
    // The counterpart of GetPixelIndex; does nothing outside the raster.
    void SetPixelIndex(LONG x, LONG y, DWORD value);
    // Start of row y, counting from the top.
    BYTE* GetRow(LONG y) { return m_pBits + size_t(m_nHeight - y - 1) * size_t(m_nBytesPerRow); }
    const BYTE* GetRow(LONG y) const { return m_pBits + size_t(m_nHeight - y - 1) * size_t(m_nBytesPerRow); }

    // Draws the raster part src (rows counted from the top) into the device
    // rectangle dest. Returns nonzero when something was drawn.
    int Paint(CDC* dc, CRect dest, CRect src, DWORD rop = SRCCOPY) const;

    BYTE* m_pBits;
    DWORD m_nImageSize;
    LONG m_nWidth;
    LONG m_nHeight;
    int m_nColors;
    int m_nBitCount;
    RGBQUAD m_Palette[256];
    LONG m_nBytesPerRow;
};

// dst becomes the part rect of src (clipped to src) scaled to size. Palette
// rasters keep depth and palette and are scaled by nearest neighbour;
// direct-colour rasters are area-averaged when shrinking and bilinearly
// interpolated when enlarging, per axis. Returns 0 when the size is not
// positive, nothing of src lies in rect, or dst cannot be sized.
RASTER_API int ReCrop(CRaster& dst, CSize size, CRaster& src, CRect rect);
