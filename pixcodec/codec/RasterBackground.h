#pragma once
// The colour that readers put under transparent pixels. A raster has no
// alpha, so the PNG, WebP and AVIF readers composite partly or wholly
// transparent pixels over it, as a page or a print shows them: white unless
// the process chooses another.
#include <cstdint>

#include "PixcodecExport.h"

struct RasterBackground {
    uint8_t red = 255;
    uint8_t green = 255;
    uint8_t blue = 255;
    bool IsGrey() const { return red == green && green == blue; }
};

// For the whole process, like the pixel budget.
PIXCODEC_API void SetRasterBackground(RasterBackground colour);
PIXCODEC_API RasterBackground GetRasterBackground();
