#pragma once
// The main frame: the top-level window with its menu, shortcuts, bars and
// the view; it routes every command.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PxUiExport.h"
#include "Resources.h"
#include "Wnd.h"

class CDocument;
class CStatusBar;
class CToolBar;
class CView;
class QMainWindow;
class QMenu;
class QTimer;

class PXUI_API CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    // Creates the client view from the context; 0 on success, -1 on failure.
    virtual int OnCreate(CREATESTRUCT* lpcs);
    // Builds the window from resource nID: menu, accelerators, icon, title.
    BOOL LoadFrame(UINT nIDResource, CCreateContext* context);
    void EnableDocking(DWORD dockStyle);
    void DockControlBar(CToolBar* bar);
    CView* GetActiveView() const { return m_pActiveView; }
    void SetActiveView(CView* view) { m_pActiveView = view; }
    CDocument* GetActiveDocument() const;
    virtual void OnUpdateFrameTitle();
    // Status-bar message pane; the idle text when empty.
    void SetMessageText(const std::string& text);
    std::string GetMessageText() const;
    // The status prompt of a command: the first line of its string row.
    static std::string GetPrompt(UINT nID);

    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;
    BOOL OnUpdateCmdUI(CCmdUI* pCmdUI) override;
    // A menu item, key or button: routes the command; nothing when nobody handles it.
    void RunCommand(UINT nID);
    virtual void OnClose();
    // Files dropped on the window: the first one opens as a document.
    virtual void OnDropFiles(const std::vector<std::string>& files);
    // Window size and place, and where the bars are, under section of the settings.
    void SaveBarState(const char* section) const;
    void LoadBarState(const char* section);
    // Shortcut key sequences that carry out nID, in the form Qt shows them.
    std::vector<std::string> GetAcceleratorKeys(UINT nID) const;

    QMainWindow* GetMainWindow() const;
    CStatusBar* GetStatusBar() const { return m_pStatusBar; }
    void RegisterStatusBar(CStatusBar* bar) { m_pStatusBar = bar; }
    void RegisterToolBar(CToolBar* bar) { m_toolBars.push_back(bar); }
    // Idle work: indicators and button states.
    virtual void OnIdle();

    std::string m_strTitle; // the window title of the document string
    UINT m_nIDResource = 0;
    DWORD m_dwDockStyle = 0;

    // Puts the recent files in place of the menu's 57616 item. Internal.
    void UpdateRecentFileItems(QMenu* menu);

private:
    void BuildMenu(const CMenuRes& menu);
    void BuildAccelerators(const CAccelTableRes& table);

    CView* m_pActiveView = nullptr;
    std::unique_ptr<CView> m_pOwnedView;
    CStatusBar* m_pStatusBar = nullptr;
    std::vector<CToolBar*> m_toolBars;
    std::vector<std::pair<UINT, std::string>> m_accelKeys;
    QTimer* m_pIdleTimer = nullptr;
};
