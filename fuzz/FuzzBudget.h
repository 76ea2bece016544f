#pragma once
// Every harness runs under a pixel budget of 2^22 (a 2048 x 2048 picture), set
// through the library before the first input, so headers that ask for more
// are refused by the readers themselves.
#include <cstdint>

#include "RasterLimits.h"

inline const bool g_bFuzzBudget = (SetRasterPixelLimit(uint64_t(1) << 22), true);
