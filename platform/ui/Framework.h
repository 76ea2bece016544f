#pragma once
// A small single-document framework over Qt Widgets: application object,
// document template, document, view, main frame with toolbar and status bar,
// modal dialogs, printing and settings. Command numbers travel from the
// frame to the active view, its document, the frame itself and then the
// application.
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "CmdTarget.h"
#include "DC.h"
#include "Geometry.h"
#include "PxUiExport.h"
#include "QtUiServices.h"
#include "Resources.h"

class QMainWindow;
class QMenu;
class CScrollFrame;
class QToolBar;
class QStatusBar;
class QLabel;
class QPainter;
class QPrinter;
class QRect;
class QTimer;
class QDialog;
class CArchive;
class CDocument;
class CView;
class CFrameWnd;
class CWinApp;
class CSingleDocTemplate;

// Window styles and control-bar styles.
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
constexpr DWORD TBSTYLE_FLAT = 0x0800;
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLYBY = 0x0020;
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0040;
constexpr DWORD CBRS_GRIPPER = 0x00400000;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// Mouse message flags.
constexpr UINT MK_LBUTTON = 0x0001;
constexpr UINT MK_RBUTTON = 0x0002;
constexpr UINT MK_SHIFT = 0x0004;
constexpr UINT MK_CONTROL = 0x0008;
constexpr UINT MK_MBUTTON = 0x0010;

typedef intptr_t LPARAM;

struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CSingleDocTemplate* m_pNewDocTemplate = nullptr;
};

struct CREATESTRUCT {
    void* lpCreateParams = nullptr;  // the CCreateContext
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    std::string lpszName;
};

// The command being carried out, 0 outside of one; a handler bound to
// several commands tells them apart by it.
PXUI_API UINT AfxGetCurrentCommand();

// ----------------------------------------------------------------------- CWnd

class PXUI_API CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    QWidget* GetWidget() const { return m_pWidget; }
    // Schedules a repaint of the whole client area; with bErase the
    // background is cleared first.
    void Invalidate(BOOL bErase = TRUE);
    // Schedules a repaint of rect only (client coordinates); null is the whole area.
    void InvalidateRect(const CRect* rect, BOOL bErase = TRUE);
    // Files dropped on the window reach OnDropFiles.
    void DragAcceptFiles(BOOL bAccept = TRUE);
    // Carries out a pending repaint now.
    void UpdateWindow();
    BOOL ShowWindow(int nCmdShow);
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    CRect GetClientRect() const;

    // What the next paint was asked for: erasing, or painting over.
    bool m_bEraseRequested = false;
    bool m_bPaintRequested = false;

protected:
    // Guarded: a child window goes when its parent goes.
    QPointer<QWidget> m_pWidget;
};

// -------------------------------------------------------------------- CPrintInfo

struct PXUI_API CPrintInfo {
    BOOL m_bPreview = FALSE;
    BOOL m_bDirect = FALSE;
    BOOL m_bContinuePrinting = TRUE;
    UINT m_nCurPage = 1;
    UINT m_nMinPage = 1;
    UINT m_nMaxPage = 0xFFFF;  // not known: one page is printed
    CRect m_rectDraw;          // the page's printable area in device units
    QPrinter* m_pPrinter = nullptr;
    void SetMaxPage(UINT n) { m_nMaxPage = n; }
    UINT GetMaxPage() const { return m_nMaxPage; }
    UINT GetMinPage() const { return m_nMinPage; }
};

// ------------------------------------------------------------------ CDocument

class PXUI_API CDocument : public CCmdTarget {
public:
    CDocument();
    ~CDocument() override;

    const std::string& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(const std::string& title);
    const std::string& GetPathName() const { return m_strPathName; }
    // Names the document after the file and adds the file to the recent list.
    virtual void SetPathName(const std::string& path, BOOL bAddToMRU = TRUE);
    BOOL IsModified() const { return m_bModified; }
    void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }

    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(const char* pathName);
    virtual BOOL OnSaveDocument(const char* pathName);
    virtual void OnCloseDocument();
    virtual void DeleteContents();
    virtual void Serialize(CArchive& ar);
    // Asks whether to save a modified document; TRUE when it may go.
    virtual BOOL SaveModified();
    // Saves under path, or asks for a name when path is empty.
    virtual BOOL DoSave(const std::string& path, BOOL bReplace = TRUE);
    virtual BOOL DoFileSave();
    // The file types the save dialog lists, in filter syntax; empty for all files.
    virtual std::string GetSaveFilter() const;
    // The name the save dialog proposes: the document's file, else its title.
    virtual std::string GetSaveProposal() const;

    void AddView(CView* view);
    void RemoveView(CView* view);
    CView* GetFirstView() const { return m_viewList.empty() ? nullptr : m_viewList.front(); }
    const std::vector<CView*>& GetViews() const { return m_viewList; }
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    void SetDefaultTitle();

    void OnFileClose();
    void OnFileSave();
    void OnFileSaveAs();
    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;

    CSingleDocTemplate* m_pDocTemplate = nullptr;

protected:
    std::string m_strTitle;
    std::string m_strPathName;
    BOOL m_bModified = FALSE;
    std::vector<CView*> m_viewList;
};

// ---------------------------------------------------------------------- CView

class PXUI_API CView : public CWnd {
public:
    CView();
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetParentFrame() const { return m_pFrame; }

    virtual BOOL Create(CFrameWnd* frame, CCreateContext* context);
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual void OnDraw(CDC* pDC) = 0;
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    // Mouse messages, in client coordinates; nFlags holds the MK_ bits of
    // the buttons and keys held as the message happens.
    virtual void OnLButtonDown(UINT nFlags, CPoint point);
    // The second press of a double-click comes to these instead of the
    // press handlers; by default it does nothing.
    virtual void OnLButtonDblClk(UINT nFlags, CPoint point);
    virtual void OnRButtonDblClk(UINT nFlags, CPoint point);
    virtual void OnLButtonUp(UINT nFlags, CPoint point);
    virtual void OnRButtonDown(UINT nFlags, CPoint point);
    virtual void OnMouseMove(UINT nFlags, CPoint point);
    // zDelta in eighths of a degree (120 a notch); TRUE when handled.
    virtual BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint point);
    virtual void OnSize(UINT nType, int cx, int cy);
    // What the frame holds as its client: the view's window, or what wraps it.
    virtual QWidget* GetFrameChild() const { return m_pWidget; }

    // Printing.
    virtual BOOL OnPreparePrinting(CPrintInfo* pInfo);
    // Shows the print dialog unless the print is direct or a preview; FALSE
    // when the user cancels.
    BOOL DoPreparePrinting(CPrintInfo* pInfo);
    virtual void OnBeginPrinting(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnPrepareDC(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnPrint(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnEndPrinting(CDC* pDC, CPrintInfo* pInfo);
    // Print (57607) and print without dialog (57608).
    void OnFilePrint();
    void OnFilePrintPreview();
    // Draws every page of the print onto printer; FALSE when it could not be started.
    BOOL PrintPages(QPrinter* printer, CPrintInfo* pInfo);

    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;
    BOOL OnUpdateCmdUI(CCmdUI* pCmdUI) override;

    // Called by the window: paints the area, clearing it first when asked.
    void PaintWindow(QPainter& painter, const QRect& area, bool erase);

    CDocument* m_pDocument = nullptr;
    CFrameWnd* m_pFrame = nullptr;
};

// ---------------------------------------------------------------- CScrollView

// A view with scroll bars over content of a given size in device pixels.
// The bars show only while the content is larger than the client area; the
// client area (GetWidget) is what remains beside them.
class PXUI_API CScrollView : public CView {
public:
    BOOL Create(CFrameWnd* frame, CCreateContext* context) override;
    QWidget* GetFrameChild() const override;

    void SetScrollSizes(CSize total);
    CSize GetTotalSize() const { return m_totalSize; }
    // Top-left of the client area in content coordinates.
    CPoint GetScrollPosition() const { return m_scrollPos; }
    // Clamped to the content; the view learns of a change through OnScrollChanged.
    void ScrollToPosition(CPoint pt);
    // The client area's size as it will be once the bars for total are placed.
    CSize GetClientSizeFor(CSize total) const;
    // After the position changed; moves what is shown and repaints what comes in.
    virtual void OnScrollChanged(CPoint oldPos);
    // Without Ctrl the wheel scrolls: up and down, or sideways with Shift.
    BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint point) override;

    // Places the bars for the current size and content. Internal.
    void LayoutScrollBars();

protected:
    CSize m_totalSize;
    CPoint m_scrollPos;

private:
    void LayoutOnce(CScrollFrame* outer);

    QPointer<QWidget> m_pFrameChild;
    bool m_bInLayout = false;
    bool m_bRelayout = false;
};

// ------------------------------------------------------------ CToolBar, CStatusBar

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

class PXUI_API CStatusBar : public CWnd {
public:
    BOOL Create(CFrameWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT nID = AFX_IDW_STATUS_BAR);
    // ID_SEPARATOR makes the stretching message pane; other numbers are
    // indicators whose string row is their text.
    BOOL SetIndicators(const UINT* ids, int count);
    void SetPaneText(int index, const std::string& text);
    std::string GetPaneText(int index) const;
    int GetCount() const { return int(m_panes.size()); }
    UINT GetItemID(int index) const { return m_ids[size_t(index)]; }
    // Shows or blanks the lock indicators.
    void UpdateIndicators();

    UINT m_nID = 0;

private:
    std::vector<UINT> m_ids;
    std::vector<QLabel*> m_panes;
};

// ------------------------------------------------------------------- CFrameWnd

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
    void OnIdle();

    std::string m_strTitle;  // the window title of the document string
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

// --------------------------------------------------------- CSingleDocTemplate

class PXUI_API CSingleDocTemplate : public CCmdTarget {
public:
    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };

    CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                       const CRuntimeClass* viewClass);
    ~CSingleDocTemplate() override;

    std::string GetDocString(DocStringIndex index) const;
    // The one document: created with its frame and view on first use. A null
    // path starts a new document. Null when the document could not be made
    // or opened.
    CDocument* OpenDocumentFile(const char* pathName, BOOL bMakeVisible = TRUE);
    CDocument* GetDocument() const { return m_pOnlyDoc.get(); }
    CFrameWnd* GetFrame() const { return m_pFrame.get(); }
    void CloseAllDocuments();

    UINT m_nIDResource;
    const CRuntimeClass* m_pDocClass;
    const CRuntimeClass* m_pFrameClass;
    const CRuntimeClass* m_pViewClass;

private:
    std::unique_ptr<CFrameWnd> m_pFrame;
    std::unique_ptr<CDocument> m_pOnlyDoc;
};

// ------------------------------------------------------------------- CWinApp

class PXUI_API CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FilePrint, FileNothing } m_nShellCommand = FileNew;
    std::string m_strFileName;
    virtual ~CCommandLineInfo();
    virtual void ParseParam(const char* param, bool bFlag, bool bLast);
};

class PXUI_API CWinApp : public CCmdTarget {
public:
    // Without a name the application is named by its title string (57344).
    explicit CWinApp(const char* appName = nullptr, const CResourceTables* resources = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // The toolkit could not start, for want of a display: says so on
    // standard error in one line. reason is the toolkit's own account.
    virtual void ReportNoDisplay(const std::string& reason);
    // The message loop, then ExitInstance; returns the exit code.
    virtual int Run();
    // Destroys documents, windows and the printer.
    void ShutDown();

    void SetRegistryKey(const char* key);
    // Reads the recent-file list (nMaxMRU entries) and the preview settings.
    void LoadStdProfileSettings(UINT nMaxMRU = 4);
    void SaveStdProfileSettings();
    void AddDocTemplate(CSingleDocTemplate* tmpl);
    CSingleDocTemplate* GetDocTemplate() const { return m_templates.empty() ? nullptr : m_templates.front().get(); }
    void SetCommandLine(const std::vector<std::string>& args) { m_args = args; }
    void ParseCommandLine(CCommandLineInfo& info);
    BOOL ProcessShellCommand(CCommandLineInfo& info);
    virtual CDocument* OpenDocumentFile(const char* pathName);
    virtual void AddToRecentFileList(const std::string& pathName);
    const std::vector<std::string>& GetRecentFiles() const { return m_RecentFiles; }

    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;

    // Settings under the registry key and the application name.
    std::string GetProfileString(const char* section, const char* entry, const char* def = "") const;
    BOOL WriteProfileString(const char* section, const char* entry, const std::string& value);
    int GetProfileInt(const char* section, const char* entry, int def) const;
    BOOL WriteProfileInt(const char* section, const char* entry, int value);
    std::vector<BYTE> GetProfileBinary(const char* section, const char* entry) const;
    BOOL WriteProfileBinary(const char* section, const char* entry, const std::vector<BYTE>& value);
    // A recent-file command (57616 on): opens that entry; one that can no
    // longer be read leaves the list.
    void OnOpenRecentFile(UINT nID);

    // The printer that print setup, print and preview share.
    QPrinter* GetPrinter();

    CFrameWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName;
    std::string m_pszRegistryKey;
    int m_nNumPreviewPages = 0;
    UINT m_nMaxMRU = 0;

protected:
    std::vector<std::string> m_args;
    std::vector<std::string> m_RecentFiles;
    std::vector<std::unique_ptr<CSingleDocTemplate>> m_templates;
    std::unique_ptr<QPrinter> m_pPrinter;
    CQtUiServices m_uiServices;
    IUiServices* m_pPrevServices = nullptr;
};

PXUI_API CWinApp* AfxGetApp();
// Starts the Qt application, runs InitInstance, the message loop and ExitInstance.
PXUI_API int AfxWinMain(int argc, char** argv);

// ------------------------------------------------------------------- CDialog

class PXUI_API CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* parent = nullptr);
    ~CDialog() override;

    virtual int DoModal();
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);
    // Builds the dialog window from its template without running it.
    QDialog* CreateDialogWindow();
    QDialog* GetDialog() const;
    // Dialog units to pixels for the template's font.
    static QRect MapDialogRect(const CDialogRes& res, int x, int y, int cx, int cy);

    UINT m_nIDTemplate;

private:
    CWnd* m_pParent;
    int m_nResult = IDCANCEL;
};
