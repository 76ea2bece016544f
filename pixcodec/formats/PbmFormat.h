#pragma once
// Portable anymaps: plain and raw bitmaps, greymaps and pixmaps (P1 to P6)
// read into 1-, 8- and 24-bit rasters; 1-, 8- and 24-bit rasters written as
// P4, P5 or P6.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"

class PIXCODEC_API CPbmFormat : public CRasterFormat {
public:
    CPbmFormat();
    CPbmFormat(const CPbmFormat& other);
    CPbmFormat& operator=(const CPbmFormat& other);
    ~CPbmFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    // Samples are scaled to 8 bits (two-byte raw samples when maxval is above
    // 255). Bitmaps come back with the palette white, black: a set bit is black.
    int Read(CRasterFileBase* file, CRaster& raster) override;
    // 1-bit rasters as P4 (the darker palette colour is the set bit), 8-bit
    // rasters as P5 when their colours are grey and as P6 otherwise, 24-bit
    // rasters as P6. Other depths give 0. The flags are not used.
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;
};
