#pragma once
// Whether caps lock, num lock or scroll lock is on, for the status-bar
// indicators. Where the window system cannot say, they read as off.
#include "WinTypes.h"

// indicator: ID_INDICATOR_CAPS, ID_INDICATOR_NUM or ID_INDICATOR_SCRL.
bool AfxIsKeyLockOn(UINT indicator);
