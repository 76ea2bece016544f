#pragma once
// A raster as one record of an archive: the format tag as a string ("JPG"
// for rasters of more than 16 bits per pixel, "TIF" for the others), the
// byte count N as a double word, then N bytes of the image file.
#include "PixcodecExport.h"
#include "core/Archive.h"
#include "raster/Raster.h"

// Stores the raster or replaces it by the next record, by the archive's
// direction. 1 when the raster went through its codec; 0 when it did not.
// The record is written or consumed whole either way: storing a raster that
// its codec refuses writes the tag and N = 0, and loading such a record, or
// one whose tag no codec knows, leaves the raster unchanged, so the records
// after it stay in step; a record whose image does not decode leaves the
// raster as the codec left it. The tags written and read are those of the
// codec table. Archive, stream and codec exceptions pass to the caller;
// an archive that ends inside the record raises CArchiveException endOfFile.
PIXCODEC_API int SerializeRaster(CArchive& archive, CRaster& raster);
