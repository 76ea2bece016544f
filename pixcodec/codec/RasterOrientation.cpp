// The eight EXIF orientations as pixel moves: each output pixel (x, y),
// counted from the top, takes the stored pixel that the orientation puts
// there.
#include <cstring>

#include "RasterMetadata.h"

namespace {
struct Source {
    LONG x, y;
};

// Stored pixel for output pixel (x, y) of a picture stored width x height.
inline Source SourceOf(int orientation, LONG x, LONG y, LONG width, LONG height)
{
    switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {y, height - 1 - x};
    case 7: return {width - 1 - y, height - 1 - x};
    case 8: return {width - 1 - y, x};
    default: return {x, y};
    }
}
} // namespace

int ApplyOrientation(CRaster& raster, int orientation)
{
    if (orientation < 2 || orientation > 8 || raster.IsEmpty() || !raster.m_pBits)
        return 1;
    const LONG width = raster.m_nWidth, height = raster.m_nHeight;
    const bool swap = orientation >= 5;
    CRaster turned;
    if (!turned.SetDimensions(swap ? height : width, swap ? width : height, raster.m_nBitCount, 1))
        return 0;
    std::memcpy(turned.m_Palette, raster.m_Palette, sizeof raster.m_Palette);
    turned.m_nColors = raster.m_nColors;
    const int bits = raster.m_nBitCount;
    for (LONG y = 0; y < turned.m_nHeight; ++y) {
        if (bits < 8) {
            for (LONG x = 0; x < turned.m_nWidth; ++x) {
                const Source s = SourceOf(orientation, x, y, width, height);
                turned.SetPixelIndex(x, y, raster.GetPixelIndex(s.x, s.y));
            }
            continue;
        }
        const size_t bytes = size_t(bits / 8);
        BYTE* out = turned.GetRow(y);
        for (LONG x = 0; x < turned.m_nWidth; ++x, out += bytes) {
            const Source s = SourceOf(orientation, x, y, width, height);
            std::memcpy(out, raster.GetRow(s.y) + size_t(s.x) * bytes, bytes);
        }
    }
    raster.SwapBuffer(turned);
    return 1;
}
