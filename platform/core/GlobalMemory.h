#pragma once
// Movable global memory blocks, as the clipboard's packed bitmaps travel in.
// A handle owns a malloc'ed block and remembers its size and lock count.
#include <cstddef>

#include "PxCoreExport.h"
#include "WinTypes.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

PXCORE_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
PXCORE_API void* GlobalLock(HGLOBAL h);
PXCORE_API BOOL GlobalUnlock(HGLOBAL h);
PXCORE_API size_t GlobalSize(HGLOBAL h);
// Returns null on success, the handle itself when it is not a live block.
PXCORE_API HGLOBAL GlobalFree(HGLOBAL h);
