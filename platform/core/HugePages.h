#pragma once
// Big buffers that are filled once from start to end (decoded pictures,
// encoded files) fault in far fewer pages when backed by huge pages.
#include <cstddef>

#include "PxCoreExport.h"

// Asks for huge pages on the 2 MB-aligned interior of a buffer of at least 4 MB.
PXCORE_API void AdviseHugePages(void* p, size_t size);
