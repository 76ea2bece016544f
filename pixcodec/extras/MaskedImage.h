#pragma once
// A picture and its mask kept together in one file: two raster records, the
// image first. Either raster goes in as JPEG above 16 bits per pixel, else as
// TIFF. The mask's pixels mean nothing to the library.
#include "PixcodecExport.h"
#include "raster/Raster.h"

// 1 when the file was written with both rasters encoded; 0 when it cannot be
// created, and also when a raster is refused by its codec (the file is then
// written with an empty record in its place, as SerializeRaster stores it).
// An existing file is replaced only by a complete new one.
PIXCODEC_API int CreateMaskedImage(const char* name, CRaster& image, CRaster& mask);
// 1 when the file was opened and both records read and decoded; 0 when it
// cannot be opened (rasters untouched) or when a record does not decode (its
// raster is left as the codec left it; the other record is still read). A
// file that ends early raises CArchiveException endOfFile.
PIXCODEC_API int LoadMaskedImage(const char* name, CRaster& image, CRaster& mask);
