#pragma once
// The C-callable functions, for C++ code that wants them by this name; the
// declarations live in the C header so both languages see one list.
#include "pixcodec_c.h"
