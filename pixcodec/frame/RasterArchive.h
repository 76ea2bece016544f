#pragma once
// A raster as one record of an archive: the format tag as a string ("JPG"
// for rasters of more than 16 bits per pixel, "TIF" for the others), the
// byte count N as a double word, then N bytes of the image file.
#include "Archive.h"
#include "PixcodecExport.h"
#include "Raster.h"

// Stores the raster or replaces it by the next record, by the archive's
// direction. Always returns 1; the result says nothing about the image.
// Storing a raster that its codec refuses writes the tag and N = 0, and
// loading such a record leaves the raster as it was, so the records after it
// stay in step. A tag that no codec knows is consumed whole and leaves the
// raster unchanged. Archive, stream and codec exceptions pass to the caller;
// an archive that ends inside the record raises CArchiveException endOfFile.
PIXCODEC_API int SerializeRaster(CArchive& archive, CRaster& raster);
