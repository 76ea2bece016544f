#pragma once
// The main window: menu, toolbar, status bar, and the view inside.
#include "FrameWnd.h"
#include "StatusBar.h"
#include "ToolBar.h"

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)

public:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(CREATESTRUCT* lpcs) override;
    // Keeps the window's size, place and bars for the next start.
    void OnClose() override;
    // Not while 자동 배치 runs, as 열기 is not.
    void OnDropFiles(const std::vector<std::string>& files) override;
    // The document's title, marked "*" while it holds unsaved work.
    void OnUpdateFrameTitle() override;
    // Also the panes of the zoom, the picture's size and the counts.
    void OnIdle() override;
    void UpdatePanes();

    CStatusBar m_wndStatusBar;
    CToolBar m_wndToolBar;
};
