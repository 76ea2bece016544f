#pragma once
// What the frame's menus and its tool bars share on the Qt side: the property
// an action carries its command number in, and the docking styles as tool
// bar areas. Internal to the layer.
#include <QToolBar>

#include "WinTypes.h"

namespace afx_detail {
constexpr const char* kCommandProperty = "pxCommand";

Qt::ToolBarArea AreaOf(DWORD style);
Qt::ToolBarAreas AreasOf(DWORD style);
} // namespace afx_detail
