#pragma once
// The system clipboard under Qt, for the UI services of a running Qt
// application. A packed device-independent bitmap goes on the clipboard
// under its own MIME type and as a complete bitmap file (image/bmp), so other
// desktop programs can paste it; any image Qt can read comes back as one.
#include <cstddef>
#include <functional>
#include <vector>

#include "WinTypes.h"

bool QtClipboardSetDib(const BYTE* data, size_t size);
bool QtClipboardGetDib(std::vector<BYTE>& data);
bool QtClipboardIsDibAvailable();
// The picture files offered under image/ types other than the bitmap's, in
// the order offered, each to take until it takes one. None beside our own
// packed bitmap: those were made from it.
bool QtClipboardTakeFile(const std::function<bool(const BYTE* data, size_t size)>& take);
