#pragma once
// A tool bar of the frame: one button per command of a tool bar resource.
#include <vector>

#include "PxUiExport.h"
#include "Resources.h"
#include "Wnd.h"

class CFrameWnd;
class QToolBar;

class PXUI_API CToolBar : public CWnd {
public:
    BOOL CreateEx(CFrameWnd* parent, DWORD ctrlStyle, DWORD style, CRect borders = CRect(), UINT nID = AFX_IDW_TOOLBAR);
    BOOL LoadToolBar(UINT nIDResource);
    void EnableDocking(DWORD dockStyle);
    QToolBar* GetToolBar() const;
    // Greys the buttons whose commands nobody handles.
    void UpdateButtons();

    DWORD m_dwStyle = 0;
    DWORD m_dwDockStyle = 0;
    UINT m_nID = 0;
    std::vector<UINT> m_buttons;

private:
    CFrameWnd* m_pFrame = nullptr;
};
