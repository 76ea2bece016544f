#pragma once
// Conversions of a raster of any depth into the kinds that some formats
// need: at most 256 colours, grey, black and white. Each makes a new raster
// and leaves the source as it is; 0 when the source holds no picture or the
// result cannot be sized.
#include "PixcodecExport.h"
#include "raster/Raster.h"

// An 8-bit palette raster of at most maxColors colours (2 to 256). A picture
// with no more colours than that keeps them exactly; otherwise the palette
// comes from Wu's variance-minimising cuts of the colour cube, refined by a
// few rounds of k-means on the picture's colours, and every pixel takes its
// nearest palette colour, with Floyd-Steinberg error diffusion when dither
// is set.
PIXCODEC_API int QuantizeRaster(const CRaster& src, CRaster& dst, int maxColors, bool dither);

// An 8-bit raster with the grey ramp palette: the luma of each pixel
// (0.299 red + 0.587 green + 0.114 blue, rounded).
PIXCODEC_API int GreyRaster(const CRaster& src, CRaster& dst);

// A 1-bit raster, entry 0 black and entry 1 white: luma from 128 up is white,
// or Floyd-Steinberg error diffusion of the luma when dither is set.
PIXCODEC_API int BilevelRaster(const CRaster& src, CRaster& dst, bool dither);

// A 24-bit raster of the same colours.
PIXCODEC_API int ColourRaster(const CRaster& src, CRaster& dst);

// True when every palette entry below the raster's colour count is grey
// (red, green and blue equal).
PIXCODEC_API bool HasGreyPalette(const CRaster& raster);

// The raster to write under a file extension that asks for a kind of
// picture (the codec table's ERasterNamedKind for it): grey for PGM, one bit for PBM (dithered when dither is set), at
// most 256 colours for GIF (likewise), 1, 8 or 24 bits for PPM; and 8 bits
// for a 1-bit raster of two colours other than black and white, where the
// codec table says the format keeps bitmaps in black and white only. src itself
// when it already is of that kind (an 8-bit raster with a grey palette, a
// 1-bit raster, a raster of 8 bits or fewer, one of 1, 8 or 24 bits) or the
// extension asks for nothing; otherwise the converted
// picture, held in scratch; null when the conversion fails.
PIXCODEC_API CRaster* RasterForName(CRaster& src, const char* extension, CRaster& scratch, bool dither);
