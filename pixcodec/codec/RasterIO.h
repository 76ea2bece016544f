#pragma once
// Loading and saving image files by name; the extension picks the codec. A
// null name asks the user with the library's file dialog.
#include "PixcodecExport.h"
#include "raster/Raster.h"

PIXCODEC_API int LoadRaster(CRaster& raster, const char* name);
PIXCODEC_API int SaveRaster(CRaster& raster, const char* name);

// The file types that the file dialogs list, in the dialogs' filter syntax.
PIXCODEC_API extern const char* const kRasterFileFilter;
