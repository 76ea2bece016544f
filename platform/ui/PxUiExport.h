#pragma once
// Symbols of the toolkit layer; everything else stays hidden.
#define PXUI_API __attribute__((visibility("default")))
