#pragma once
// The sizes a HEIF file's decoders would allocate, held to the pixel budget
// before anything is decoded. libheif checks the sizes its boxes give, but
// each decoder allocates what its coded stream's own header says (HEVC's
// sequence parameter sets, AV1's sequence headers), and a grid or an overlay
// the canvas its data names: a file of a few hundred bytes could ask for
// gigabytes that way.
#include <cstddef>

#include "core/WinTypes.h"

namespace heifcoded {

// False, with the budget's refusal as the last error, when a coded image,
// grid or overlay of the file is larger than the budget allows (a coded
// image may exceed it by the 64 rows and columns its coding blocks round up
// to). Parts the walk cannot follow are left to libheif, which has read the
// file already.
bool FitTheBudget(const BYTE* file, size_t size);

} // namespace heifcoded
