#pragma once
// Pictures to and from the clipboard. The clipboard carries a packed
// device-independent bitmap: a bitmap file without its 14-byte file header.
#include "PixcodecExport.h"
#include "raster/Raster.h"

// 1 when the clipboard took the picture; 0 when the raster cannot be encoded
// or the clipboard refused it (the clipboard is then left as it was).
PIXCODEC_API int CopyToClipboard(CRaster& raster);
// 1 when a bitmap was found on the clipboard and the bitmap reader took it;
// 0 when there is none (raster untouched) or the reader refused it (raster
// as the reader left it).
PIXCODEC_API int CopyFromClipboard(CRaster& raster);
// dib: a global memory handle holding a packed bitmap. The result of the
// bitmap reader; the block is neither freed nor changed.
PIXCODEC_API int GetRasterFromDIB(void* dib, CRaster& raster);
