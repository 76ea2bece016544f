#pragma once
// Resource and command numbers of Trimosaic.
#include "Resources.h"

constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDR_TRIMOSTYPE = 129;
constexpr UINT ID_CLEAR_ALL = 32771;
