/*
 * Runs the main window around the mosaic view: builds its bars, refreshes its title and status
 * panes, and guards a running placement against closing and dropped files. Creation docks the
 * toolbar and then loads the stored bar layout, which closing saves under the same section name.
 * The handlers reach the view by casting the active view, so with none, or one of another kind,
 * the placement checks are passed over. Pane texts are pulled from the view and its document at
 * idle time, so nothing here has to announce a change.
 */
#include "MainFrm.h"

#include <cstdio>

#include "TrimosaicView.h"
#include "resource.h"

IMPLEMENT_DYNCREATE(CMainFrame)

namespace {
// The message pane, then the lock-key indicators.
const UINT kIndicators[] = {ID_SEPARATOR,      ID_INDICATOR_CAPS, ID_INDICATOR_NUM,   ID_INDICATOR_SCRL,
                            ID_INDICATOR_ZOOM, ID_INDICATOR_SIZE, ID_INDICATOR_COUNTS};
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
    // Both the bar and the frame allow docking before this call. The default place set here comes
    // before LoadBarState, so that a stored layout can replace it.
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
        // Any answer but Yes returns before the base class runs, so the window stays and the
        // placement goes on.
        if (AfxMessageBox(AfxLoadString(IDS_CLOSE_WHILE_PLACING).c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        view->CancelPlacement();
    }
    SaveBarState(kStateSection);
    CFrameWnd::OnClose();
}

void CMainFrame::OnDropFiles(const std::vector<std::string>& files)
{
    // The placement's points are for the picture shown now.
    if (auto* view = dynamic_cast<CTrimosaicView*>(GetActiveView()); view && view->IsPlacing())
        return;
    CFrameWnd::OnDropFiles(files);
}

void CMainFrame::OnUpdateFrameTitle()
{
    CDocument* doc = GetActiveDocument();
    if (!doc || doc->GetTitle().empty() || !GetWidget()) {
        CFrameWnd::OnUpdateFrameTitle();
        return;
    }
    // A changed document titled cat.png gives "*cat.png - " followed by m_strTitle.
    SetWindowText((doc->IsModified() ? "*" : "") + doc->GetTitle() + " - " + m_strTitle);
}

void CMainFrame::OnIdle()
{
    CFrameWnd::OnIdle();
    UpdatePanes();
}

void CMainFrame::UpdatePanes()
{
    CStatusBar* bar = GetStatusBar();
    auto* view = dynamic_cast<CTrimosaicView*>(GetActiveView());
    if (!bar || !view || !view->GetDocument())
        return;
    const CRaster& picture = view->GetDocument()->m_Display;
    bool shown = picture.m_nWidth > 0 && picture.m_nHeight > 0;
    char text[96];
    // Panes are matched by ID, so reordering kIndicators needs no change here; the lock-key panes
    // fall to default.
    for (int i = 0; i < bar->GetCount(); ++i) {
        switch (bar->GetItemID(i)) {
        case ID_INDICATOR_ZOOM:
            // GetZoom is a factor: 1 shows as 100%, 1/3 as 33.33%, with at most four significant
            // digits.
            std::snprintf(text, sizeof text, "%.4g%%", view->GetZoom() * 100);
            bar->SetPaneText(i, shown ? text : "");
            break;
        case ID_INDICATOR_SIZE:
            std::snprintf(text, sizeof text, "%ld × %ld", long(picture.m_nWidth), long(picture.m_nHeight));
            bar->SetPaneText(i, shown ? text : "");
            break;
        case ID_INDICATOR_COUNTS:
            bar->SetPaneText(i, AfxFormatString2(IDS_COUNTS, std::to_string(view->m_Model.PointCount()),
                                                 std::to_string(view->m_Model.TriangleCount())));
            break;
        default: break;
        }
    }
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) { return CFrameWnd::PreCreateWindow(cs); }
