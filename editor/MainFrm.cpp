#include "MainFrm.h"

#include "TrimosaicView.h"
#include "resource.h"

IMPLEMENT_DYNCREATE(CMainFrame)

namespace {
// The message pane, then the lock-key indicators.
const UINT kIndicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
constexpr const char* kStateSection = "Settings";
} // namespace

int CMainFrame::OnCreate(CREATESTRUCT* lpcs)
{
    if (CFrameWnd::OnCreate(lpcs) == -1)
        return -1;
    if (!m_wndToolBar.CreateEx(
            this, TBSTYLE_FLAT,
            WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC, CRect(),
            AFX_IDW_TOOLBAR) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME))
        return -1;
    // Names the bar where the window lists it (its context menu, when floating).
    m_wndToolBar.SetWindowText(AfxLoadString(IDS_TOOLBAR));
    if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR) ||
        !m_wndStatusBar.SetIndicators(kIndicators, int(sizeof kIndicators / sizeof kIndicators[0])))
        return -1;
    m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&m_wndToolBar);
    LoadBarState(kStateSection);
    // A picture file dropped on the window opens.
    DragAcceptFiles();
    return 0;
}

void CMainFrame::OnClose()
{
    // A running placement is work under way: ask, and stop it if the user goes on.
    if (auto* view = dynamic_cast<CTrimosaicView*>(GetActiveView()); view && view->IsPlacing()) {
        if (AfxMessageBox(AfxLoadString(IDS_CLOSE_WHILE_PLACING).c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        view->CancelPlacement();
    }
    SaveBarState(kStateSection);
    CFrameWnd::OnClose();
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) { return CFrameWnd::PreCreateWindow(cs); }
