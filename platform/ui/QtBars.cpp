/*
 * Maps docking style bits to Qt tool bar areas, as one area or as a set.
 */
#include "QtBars.h"

#include "Wnd.h"

namespace afx_detail {
Qt::ToolBarArea AreaOf(DWORD style)
{
    // Where several bits are set the first test wins, so left plus right gives left.
    if (style & CBRS_ALIGN_TOP)
        return Qt::TopToolBarArea;
    if (style & CBRS_ALIGN_BOTTOM)
        return Qt::BottomToolBarArea;
    if (style & CBRS_ALIGN_LEFT)
        return Qt::LeftToolBarArea;
    if (style & CBRS_ALIGN_RIGHT)
        return Qt::RightToolBarArea;
    return Qt::TopToolBarArea;
}

Qt::ToolBarAreas AreasOf(DWORD style)
{
    // Without an alignment bit the set stays empty, while AreaOf answers top.
    Qt::ToolBarAreas areas;
    if (style & CBRS_ALIGN_TOP)
        areas |= Qt::TopToolBarArea;
    if (style & CBRS_ALIGN_BOTTOM)
        areas |= Qt::BottomToolBarArea;
    if (style & CBRS_ALIGN_LEFT)
        areas |= Qt::LeftToolBarArea;
    if (style & CBRS_ALIGN_RIGHT)
        areas |= Qt::RightToolBarArea;
    return areas;
}
} // namespace afx_detail
