#pragma once
// A picture and its mask kept together in one file: two raster records, the
// image first. Either raster goes in as JPEG above 16 bits per pixel, else as
// TIFF. The mask's pixels mean nothing to the library.
#include "PixcodecExport.h"
#include "Raster.h"

// 1 when the file was created and both records written; 0 when it cannot be
// created. A raster that its codec refuses leaves an empty record.
PIXCODEC_API int CreateMaskedImage(const char* name, CRaster& image, CRaster& mask);
// 1 when the file was opened and both records read (a record that does not
// decode leaves its raster as it was); 0, rasters untouched, when it cannot
// be opened. A file that ends early raises CArchiveException endOfFile.
PIXCODEC_API int LoadMaskedImage(const char* name, CRaster& image, CRaster& mask);
