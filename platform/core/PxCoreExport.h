#pragma once
// Symbols of the platform core library; everything else stays hidden.
#define PXCORE_API __attribute__((visibility("default")))
