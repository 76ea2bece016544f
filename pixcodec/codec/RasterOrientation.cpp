// The eight EXIF orientations as pixel moves: each output pixel (x, y),
// counted from the top, takes the stored pixel that the orientation puts
// there.
#include <algorithm>
#include <cstddef>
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
// Byte-aligned pixels of bytes bytes: each output row is a walk through the
// stored pixels at a fixed step, a row backwards or a column. Columns are
// walked a tile of rows at a time, so the stored rows they cross stay in
// the cache.
template <size_t bytes>
void TurnPixels(const CRaster& raster, CRaster& turned, int orientation)
{
    constexpr LONG kTile = 64;
    const LONG width = raster.m_nWidth, height = raster.m_nHeight;
    const auto at = [&](Source s) { return raster.GetRow(s.y) + size_t(s.x) * bytes; };
    for (LONG y0 = 0; y0 < turned.m_nHeight; y0 += kTile)
        for (LONG x0 = 0; x0 < turned.m_nWidth; x0 += kTile) {
            const LONG y1 = std::min(y0 + kTile, turned.m_nHeight), x1 = std::min(x0 + kTile, turned.m_nWidth);
            for (LONG y = y0; y < y1; ++y) {
                const BYTE* in = at(SourceOf(orientation, x0, y, width, height));
                // The step to the next output pixel's source; a picture one
                // pixel wide has none to take.
                const ptrdiff_t step = turned.m_nWidth > 1
                                           ? (x0 + 1 < turned.m_nWidth
                                                  ? at(SourceOf(orientation, x0 + 1, y, width, height)) - in
                                                  : in - at(SourceOf(orientation, x0 - 1, y, width, height)))
                                           : 0;
                BYTE* out = turned.GetRow(y) + size_t(x0) * bytes;
                for (LONG i = 0; i < x1 - x0; ++i)
                    std::memcpy(out + size_t(i) * bytes, in + ptrdiff_t(i) * step, bytes);
            }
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
    switch (raster.m_nBitCount) {
    case 8: TurnPixels<1>(raster, turned, orientation); break;
    case 16: TurnPixels<2>(raster, turned, orientation); break;
    case 24: TurnPixels<3>(raster, turned, orientation); break;
    case 32: TurnPixels<4>(raster, turned, orientation); break;
    default:
        // Pixels smaller than a byte, one by one.
        for (LONG y = 0; y < turned.m_nHeight; ++y)
            for (LONG x = 0; x < turned.m_nWidth; ++x) {
                const Source s = SourceOf(orientation, x, y, width, height);
                turned.SetPixelIndex(x, y, raster.GetPixelIndex(s.x, s.y));
            }
        break;
    }
    raster.SwapBuffer(turned);
    return 1;
}
