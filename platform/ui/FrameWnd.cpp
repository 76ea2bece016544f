/*
 * Runs the main window: builds it from menu, accelerator and icon resources, creates the view and
 * sends commands to whoever handles them. LoadFrame sets the order: PreCreateWindow may adjust the
 * settings, then the Qt window, menus and shortcuts are made, then OnCreate makes the view, and
 * the idle timer starts last. Menu items and shortcuts end in RunCommand, which calls OnCmdMsg to
 * try the active view, the frame's own bars and then the application. The same route, only probed,
 * decides which menu items are greyed.
 */
#include "FrameWnd.h"

#include <functional>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>

#include "Document.h"
#include "FrameWidget.h"
#include "QtBars.h"
#include "QtResources.h"
#include "StatusBar.h"
#include "ToolBar.h"
#include "View.h"
#include "WinApp.h"

namespace afx_detail {
void SetCurrentCommand(UINT nID);
}

using afx_detail::AreaOf;
using afx_detail::AreasOf;
using afx_detail::kCommandProperty;

namespace {
// The virtual key of an accelerator as a Qt key.
int QtKeyOf(WORD vk)
{
    // Virtual keys of letters and digits equal their ASCII codes, so the distance from the first
    // carries over: 'C' - 'A' = 2 gives Qt::Key_C.
    if (vk >= 'A' && vk <= 'Z')
        return Qt::Key_A + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return Qt::Key_0 + (vk - '0');
    if (vk >= VK_F1 && vk < VK_F1 + 24)
        return Qt::Key_F1 + (vk - VK_F1);
    switch (vk) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_OEM_PLUS: return Qt::Key_Equal;
    case VK_OEM_MINUS: return Qt::Key_Minus;
    case VK_ADD: return Qt::Key_Plus;
    // 0 makes BuildAccelerators leave the entry out.
    default: return 0;
    }
}
} // namespace

CFrameWnd::CFrameWnd() = default;

// The view goes first, while the frame's members and base class are still whole for its destructor
// to use.
CFrameWnd::~CFrameWnd() { m_pOwnedView.reset(); }

QMainWindow* CFrameWnd::GetMainWindow() const { return static_cast<QMainWindow*>(m_pWidget.data()); }

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

BOOL CFrameWnd::LoadFrame(UINT nIDResource, CCreateContext* context)
{
    m_nIDResource = nIDResource;
    CREATESTRUCT cs;
    cs.style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE;
    cs.cx = 800;
    cs.cy = 600;
    // OnCreate casts this back to CCreateContext, so nothing else may be passed in it.
    cs.lpCreateParams = context;
    if (context && context->m_pNewDocTemplate)
        m_strTitle = context->m_pNewDocTemplate->GetDocString(CSingleDocTemplate::windowTitle);
    cs.lpszName = m_strTitle;
    if (!PreCreateWindow(cs))
        return FALSE;
    auto* window = new CFrameWidget(this);
    // Set before the builders run, as they reach the window through m_pWidget and GetMainWindow.
    m_pWidget = window;
    window->resize(cs.cx, cs.cy);
    window->setWindowTitle(QString::fromStdString(cs.lpszName));
    QIcon icon = AfxLoadIcon(nIDResource);
    if (!icon.isNull())
        window->setWindowIcon(icon);
    if (const CMenuRes* menu = AfxFindMenu(nIDResource))
        BuildMenu(*menu);
    if (const CAccelTableRes* accel = AfxFindAccelerators(nIDResource))
        BuildAccelerators(*accel);
    if (OnCreate(&cs) == -1) {
        // The view goes before the window, and the active pointer is cleared so that command
        // routing cannot follow it to a destroyed view.
        m_pOwnedView.reset();
        m_pActiveView = nullptr;
        delete m_pWidget;
        return FALSE;
    }
    // Started only after OnCreate has succeeded, and calls OnIdle four times a second. The window
    // is the timer's parent, so the timer ends with it.
    m_pIdleTimer = new QTimer(window);
    QObject::connect(m_pIdleTimer, &QTimer::timeout, window, [this] { OnIdle(); });
    m_pIdleTimer->start(250);
    OnUpdateFrameTitle();
    return TRUE;
}

int CFrameWnd::OnCreate(CREATESTRUCT* lpcs)
{
    auto* context = lpcs ? static_cast<CCreateContext*>(lpcs->lpCreateParams) : nullptr;
    // A context without a view class is no error: 0 lets LoadFrame finish with a frame that has no
    // view.
    if (!context || !context->m_pNewViewClass)
        return 0;
    // The unique_ptr destroys the object on the failing return; release gives it up just before
    // m_pOwnedView takes over. A null object stays null through dynamic_cast and fails as well.
    std::unique_ptr<CObject> object(context->m_pNewViewClass->CreateObject());
    auto* view = dynamic_cast<CView*>(object.get());
    if (!view || !view->Create(this, context))
        return -1;
    object.release();
    m_pOwnedView.reset(view);
    GetMainWindow()->setCentralWidget(view->GetFrameChild());
    SetActiveView(view);
    return 0;
}

namespace {
constexpr const char* kRecentProperty = "pxRecentEntry";
} // namespace

void CFrameWnd::UpdateRecentFileItems(QMenu* menu)
{
    QAction* placeholder = nullptr;
    // actions() returns its list by value, so deleting an action here does not disturb the loop; a
    // deleted action also leaves the menu.
    for (QAction* action : menu->actions()) {
        if (action->property(kRecentProperty).toBool())
            delete action;
        else if (action->property(kCommandProperty).toUInt() == ID_FILE_MRU_FILE1)
            placeholder = action;
    }
    // A menu without the placeholder shows no recent files and is left alone.
    if (!placeholder)
        return;
    CWinApp* app = AfxGetApp();
    const std::vector<std::string> none;
    const std::vector<std::string>& files = app ? app->GetRecentFiles() : none;
    // The placeholder stands greyed while the list is empty; else the
    // entries take its place, numbered as the keys that reach them.
    placeholder->setVisible(files.empty());
    placeholder->setEnabled(false);
    for (size_t i = 0; i < files.size() && i < 16; ++i) {
        QString path = QString::fromStdString(files[i]);
        QString shown = QFontMetrics(menu->font()).elidedText(path, Qt::ElideMiddle, 400);
        // A single & would mark a shortcut letter, so those in the path are doubled. This follows
        // the eliding, which could otherwise cut a pair in half.
        shown.replace('&', "&&");
        // The first nine entries get a digit key: i = 2 is labelled &3, while i = 9 shows a plain
        // 10.
        QString label = i < 9 ? QStringLiteral("&%1 %2").arg(i + 1).arg(shown)
                              : QStringLiteral("%1 %2").arg(i + 1).arg(shown);
        auto* action = new QAction(label, menu);
        UINT id = ID_FILE_MRU_FILE1 + UINT(i);
        action->setProperty(kCommandProperty, id);
        action->setProperty(kRecentProperty, true);
        action->setStatusTip(QString::fromStdString(GetPrompt(id)));
        action->setToolTip(path);
        QObject::connect(action, &QAction::triggered, m_pWidget, [this, id] { RunCommand(id); });
        // Inserting each entry before the placeholder keeps the list's order and leaves the
        // placeholder to be found at the next opening.
        menu->insertAction(placeholder, action);
    }
}

void CFrameWnd::BuildMenu(const CMenuRes& menu)
{
    QMenuBar* bar = GetMainWindow()->menuBar();
    // A std::function, since the lambda has to call itself for nested popups.
    std::function<void(QMenu*, const std::vector<CMenuItemRes>&)> fill = [&](QMenu* target,
                                                                             const std::vector<CMenuItemRes>& items) {
        // The table's separators are shown as written, two in a row included.
        target->setSeparatorsCollapsible(false);
        for (const CMenuItemRes& item : items) {
            if (item.IsSeparator()) {
                target->addSeparator();
            } else if (item.IsPopup()) {
                fill(target->addMenu(QString::fromUtf8(item.text)), item.popup);
            } else {
                QAction* action = target->addAction(QString::fromUtf8(item.text));
                UINT id = item.nID;
                action->setProperty(kCommandProperty, id);
                action->setStatusTip(QString::fromStdString(GetPrompt(id)));
                QObject::connect(action, &QAction::triggered, m_pWidget, [this, id] { RunCommand(id); });
            }
        }
        // Items nobody handles are greyed, as the route stands when the menu
        // opens; the handlers say which are checked or greyed for now.
        QObject::connect(target, &QMenu::aboutToShow, target, [this, target] {
            // Comes before the loop, so that the fresh entries get their state there too.
            UpdateRecentFileItems(target);
            for (QAction* action : target->actions()) {
                QVariant id = action->property(kCommandProperty);
                // Separators and submenus carry no command number.
                if (!id.isValid())
                    continue;
                CCmdUI ui;
                ui.m_nID = id.toUInt();
                bool handled = OnCmdMsg(ui.m_nID, true);
                bool stated = OnUpdateCmdUI(&ui);
                // A handler is required, and a stated wish can only take away: a handled command
                // with m_bEnable false is grey, and an unhandled one is grey even with it true.
                action->setEnabled(handled && (!stated || ui.m_bEnable));
                // The -1 that CCmdUI starts with leaves a plain item; 0 makes it checkable and 1
                // ticks it too.
                action->setCheckable(stated && ui.m_nCheck >= 0);
                if (action->isCheckable())
                    action->setChecked(ui.m_nCheck > 0);
            }
        });
        QObject::connect(target, &QMenu::aboutToHide, target, [this] { SetMessageText(std::string()); });
    };
    for (const CMenuItemRes& top : menu.items) {
        if (top.IsPopup()) {
            fill(bar->addMenu(QString::fromUtf8(top.text)), top.popup);
        } else if (!top.IsSeparator()) {
            QAction* action = bar->addAction(QString::fromUtf8(top.text));
            UINT id = top.nID;
            action->setProperty(kCommandProperty, id);
            QObject::connect(action, &QAction::triggered, m_pWidget, [this, id] { RunCommand(id); });
        }
    }
}

void CFrameWnd::BuildAccelerators(const CAccelTableRes& table)
{
    for (const CAccelRes& entry : table.entries) {
        int key = QtKeyOf(entry.key);
        if (!key)
            continue;
        Qt::KeyboardModifiers mods;
        if (entry.fVirt & FCONTROL)
            mods |= Qt::ControlModifier;
        if (entry.fVirt & FSHIFT)
            mods |= Qt::ShiftModifier;
        if (entry.fVirt & FALT)
            mods |= Qt::AltModifier;
        QKeySequence sequence(QKeyCombination(mods, Qt::Key(key)));
        auto* shortcut = new QShortcut(sequence, m_pWidget);
        // Works whichever child of the window has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        UINT id = entry.cmd;
        QObject::connect(shortcut, &QShortcut::activated, m_pWidget, [this, id] { RunCommand(id); });
        // FCONTROL with 'S' is kept as "Ctrl+S"; PortableText spells it the same in every locale.
        m_accelKeys.emplace_back(id, sequence.toString(QKeySequence::PortableText).toStdString());
    }
}

// A command may have several keys; they come back in the order of the accelerator table.
std::vector<std::string> CFrameWnd::GetAcceleratorKeys(UINT nID) const
{
    std::vector<std::string> keys;
    for (const auto& [id, key] : m_accelKeys)
        if (id == nID)
            keys.push_back(key);
    return keys;
}

CDocument* CFrameWnd::GetActiveDocument() const { return m_pActiveView ? m_pActiveView->GetDocument() : nullptr; }

void CFrameWnd::OnUpdateFrameTitle()
{
    if (!m_pWidget)
        return;
    CDocument* doc = GetActiveDocument();
    // A document titled photo.jpg in a frame titled App gives "photo.jpg - App"; with no document,
    // or one without a title, App stands alone.
    std::string title = doc && !doc->GetTitle().empty() ? doc->GetTitle() + " - " + m_strTitle : m_strTitle;
    SetWindowText(title);
}

std::string CFrameWnd::GetPrompt(UINT nID) { return AfxExtractSubString(AfxLoadString(nID), 0); }

void CFrameWnd::SetMessageText(const std::string& text)
{
    if (m_pStatusBar)
        m_pStatusBar->SetPaneText(0, text.empty() ? AfxLoadString(AFX_IDS_IDLEMESSAGE) : text);
}

std::string CFrameWnd::GetMessageText() const { return m_pStatusBar ? m_pStatusBar->GetPaneText(0) : std::string(); }

void CFrameWnd::EnableDocking(DWORD dockStyle) { m_dwDockStyle = dockStyle; }

void CFrameWnd::DockControlBar(CToolBar* bar)
{
    if (!bar || !bar->GetToolBar())
        return;
    // Leaves the sides that both bar and frame allow, so EnableDocking must be called first to
    // count here.
    DWORD allowed = bar->m_dwDockStyle & m_dwDockStyle;
    bar->GetToolBar()->setAllowedAreas(AreasOf(allowed));
    // The bar's own style picks the side if it names an allowed one; otherwise the allowed set
    // does.
    GetMainWindow()->addToolBar(AreaOf(bar->m_dwStyle & allowed ? bar->m_dwStyle : allowed), bar->GetToolBar());
}

namespace {
struct CFrameCommands {
    static void Toggle(CFrameWnd* frame, UINT id)
    {
        if (id == AFX_IDW_STATUS_BAR && frame->GetStatusBar()) {
            QWidget* w = frame->GetStatusBar()->GetWidget();
            w->setVisible(!w->isVisible());
        } else if (id == AFX_IDW_TOOLBAR) {
            if (auto* tb = frame->GetMainWindow()->findChild<QToolBar*>())
                tb->setVisible(!tb->isVisible());
        }
    }
};
} // namespace

BOOL CFrameWnd::OnUpdateCmdUI(CCmdUI* pCmdUI)
{
    // Asks in the same order as OnCmdMsg, the view before the application, so a view's answer
    // wins.
    if (m_pActiveView && m_pActiveView->OnUpdateCmdUI(pCmdUI))
        return TRUE;
    return AfxGetApp() ? AfxGetApp()->OnUpdateCmdUI(pCmdUI) : FALSE;
}

void CFrameWnd::OnDropFiles(const std::vector<std::string>& files)
{
    if (files.empty())
        return;
    if (m_pWidget)
        m_pWidget->activateWindow();
    // One document at a time: the first file is the one that opens.
    if (CWinApp* app = AfxGetApp())
        app->OpenDocumentFile(files.front().c_str());
}

void CFrameWnd::SaveBarState(const char* section) const
{
    CWinApp* app = AfxGetApp();
    QMainWindow* window = GetMainWindow();
    if (!app || !window)
        return;
    auto bytes = [](const QByteArray& a) { return std::vector<BYTE>(a.begin(), a.end()); };
    app->WriteProfileBinary(section, "WindowGeometry", bytes(window->saveGeometry()));
    app->WriteProfileBinary(section, "BarState", bytes(window->saveState()));
}

void CFrameWnd::LoadBarState(const char* section)
{
    CWinApp* app = AfxGetApp();
    QMainWindow* window = GetMainWindow();
    if (!app || !window)
        return;
    auto array = [](const std::vector<BYTE>& v) {
        return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    };
    std::vector<BYTE> geometry = app->GetProfileBinary(section, "WindowGeometry");
    // With nothing stored, the size given by LoadFrame stays.
    if (!geometry.empty())
        window->restoreGeometry(array(geometry));
    // Qt matches toolbars to the saved state by object name, so they must exist under the same
    // names before this runs.
    std::vector<BYTE> state = app->GetProfileBinary(section, "BarState");
    if (!state.empty())
        window->restoreState(array(state));
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, bool bProbe)
{
    // The view comes first and can take over even the bar commands below. bProbe is passed on, so
    // that a probe runs no handler.
    if (m_pActiveView && m_pActiveView->OnCmdMsg(nID, bProbe))
        return TRUE;
    // The frame's own: showing and hiding its bars.
    if (nID == AFX_IDW_TOOLBAR || nID == AFX_IDW_STATUS_BAR) {
        if (!bProbe)
            CFrameCommands::Toggle(this, nID);
        return TRUE;
    }
    return AfxGetApp() ? AfxGetApp()->OnCmdMsg(nID, bProbe) : FALSE;
}

void CFrameWnd::RunCommand(UINT nID)
{
    // A handler may open a modal dialog, whose event loop can run another command inside this one.
    // With B run inside A, AfxGetCurrentCommand gives B, then A again, and 0 once A is done.
    UINT outer = AfxGetCurrentCommand();
    afx_detail::SetCurrentCommand(nID);
    OnCmdMsg(nID, false);
    afx_detail::SetCurrentCommand(outer);
}

void CFrameWnd::OnClose()
{
    // Asked while the window still shows, so that a cancelled or failed save leaves the user where
    // they were.
    CDocument* doc = GetActiveDocument();
    if (doc && !doc->SaveModified())
        return;
    ShowWindow(SW_HIDE);
    // Closing hides the window and destroys nothing; only the main window's closing also ends the
    // event loop.
    if (AfxGetApp() && AfxGetApp()->m_pMainWnd == this && QApplication::instance())
        QApplication::quit();
}

void CFrameWnd::OnIdle()
{
    if (m_pStatusBar)
        m_pStatusBar->UpdateIndicators();
    // Toolbar buttons have no moment of opening at which to refresh, as menus do, so the timer
    // keeps them current.
    for (CToolBar* bar : m_toolBars)
        bar->UpdateButtons();
}
