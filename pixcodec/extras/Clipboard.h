#pragma once
// Pictures to and from the clipboard. The clipboard carries a packed
// device-independent bitmap: a bitmap file without its 14-byte file header.
#include "PixcodecExport.h"
#include "Raster.h"

// 1 when the clipboard took the picture; 0 when the raster cannot be encoded
// or the clipboard refused it (the clipboard is then left as it was).
PIXCODEC_API int CopyToClipboard(CRaster& raster);
// 1 when a bitmap was found on the clipboard and handed to the bitmap reader,
// whatever the reader made of it; 0 (raster untouched) when there is none.
PIXCODEC_API int CopyFromClipboard(CRaster& raster);
// dib: a global memory handle holding a packed bitmap. The result of the
// bitmap reader; the block is neither freed nor changed.
PIXCODEC_API int GetRasterFromDIB(void* dib, CRaster& raster);
