#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QUrl>
#include <QPixmap>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>

#include "Framework.h"
#include "FrameworkWidgets.h"
#include "KeyLocks.h"
#include "QtResources.h"

namespace afx_detail {
void SetCurrentCommand(UINT nID);
}

namespace {
// The virtual key of an accelerator as a Qt key.
int QtKeyOf(WORD vk)
{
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
    default: return 0;
    }
}

Qt::ToolBarArea AreaOf(DWORD style)
{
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

constexpr const char* kCommandProperty = "pxCommand";
} // namespace

// --------------------------------------------------------------- CFrameWidget

CFrameWidget::CFrameWidget(CFrameWnd* frame) : m_pFrame(frame) {}

bool CFrameWidget::event(QEvent* event)
{
    // Prompts go to the message pane; when they end the idle text returns.
    if (event->type() == QEvent::StatusTip) {
        m_pFrame->SetMessageText(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
        return true;
    }
    return QMainWindow::event(event);
}

void CFrameWidget::closeEvent(QCloseEvent* event)
{
    event->ignore();
    m_pFrame->OnClose();
}

namespace {
std::vector<std::string> LocalFiles(const QMimeData* mime)
{
    std::vector<std::string> files;
    if (mime && mime->hasUrls())
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile())
                files.push_back(url.toLocalFile().toStdString());
    return files;
}
} // namespace

void CFrameWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void CFrameWidget::dropEvent(QDropEvent* event)
{
    std::vector<std::string> files = LocalFiles(event->mimeData());
    if (files.empty())
        return;
    event->acceptProposedAction();
    m_pFrame->OnDropFiles(files);
}

// ------------------------------------------------------------------ CFrameWnd

CFrameWnd::CFrameWnd() = default;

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
    cs.lpCreateParams = context;
    if (context && context->m_pNewDocTemplate)
        m_strTitle = context->m_pNewDocTemplate->GetDocString(CSingleDocTemplate::windowTitle);
    cs.lpszName = m_strTitle;
    if (!PreCreateWindow(cs))
        return FALSE;
    auto* window = new CFrameWidget(this);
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
        m_pOwnedView.reset();
        m_pActiveView = nullptr;
        delete m_pWidget;
        return FALSE;
    }
    m_pIdleTimer = new QTimer(window);
    QObject::connect(m_pIdleTimer, &QTimer::timeout, window, [this] { OnIdle(); });
    m_pIdleTimer->start(250);
    OnUpdateFrameTitle();
    return TRUE;
}

int CFrameWnd::OnCreate(CREATESTRUCT* lpcs)
{
    auto* context = lpcs ? static_cast<CCreateContext*>(lpcs->lpCreateParams) : nullptr;
    if (!context || !context->m_pNewViewClass)
        return 0;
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
    for (QAction* action : menu->actions()) {
        if (action->property(kRecentProperty).toBool())
            delete action;
        else if (action->property(kCommandProperty).toUInt() == ID_FILE_MRU_FILE1)
            placeholder = action;
    }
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
        shown.replace('&', "&&");
        QString label = i < 9 ? QStringLiteral("&%1 %2").arg(i + 1).arg(shown) : QStringLiteral("%1 %2").arg(i + 1).arg(shown);
        auto* action = new QAction(label, menu);
        UINT id = ID_FILE_MRU_FILE1 + UINT(i);
        action->setProperty(kCommandProperty, id);
        action->setProperty(kRecentProperty, true);
        action->setStatusTip(QString::fromStdString(GetPrompt(id)));
        action->setToolTip(path);
        QObject::connect(action, &QAction::triggered, m_pWidget, [this, id] { RunCommand(id); });
        menu->insertAction(placeholder, action);
    }
}

void CFrameWnd::BuildMenu(const CMenuRes& menu)
{
    QMenuBar* bar = GetMainWindow()->menuBar();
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
            UpdateRecentFileItems(target);
            for (QAction* action : target->actions()) {
                QVariant id = action->property(kCommandProperty);
                if (!id.isValid())
                    continue;
                CCmdUI ui;
                ui.m_nID = id.toUInt();
                bool handled = OnCmdMsg(ui.m_nID, true);
                bool stated = OnUpdateCmdUI(&ui);
                action->setEnabled(handled && (!stated || ui.m_bEnable));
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
        shortcut->setContext(Qt::WindowShortcut);
        UINT id = entry.cmd;
        QObject::connect(shortcut, &QShortcut::activated, m_pWidget, [this, id] { RunCommand(id); });
        m_accelKeys.emplace_back(id, sequence.toString(QKeySequence::PortableText).toStdString());
    }
}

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
    DWORD allowed = bar->m_dwDockStyle & m_dwDockStyle;
    bar->GetToolBar()->setAllowedAreas(AreasOf(allowed));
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
    if (!geometry.empty())
        window->restoreGeometry(array(geometry));
    std::vector<BYTE> state = app->GetProfileBinary(section, "BarState");
    if (!state.empty())
        window->restoreState(array(state));
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, bool bProbe)
{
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
    UINT outer = AfxGetCurrentCommand();
    afx_detail::SetCurrentCommand(nID);
    OnCmdMsg(nID, false);
    afx_detail::SetCurrentCommand(outer);
}

void CFrameWnd::OnClose()
{
    CDocument* doc = GetActiveDocument();
    if (doc && !doc->SaveModified())
        return;
    ShowWindow(SW_HIDE);
    if (AfxGetApp() && AfxGetApp()->m_pMainWnd == this && QApplication::instance())
        QApplication::quit();
}

void CFrameWnd::OnIdle()
{
    if (m_pStatusBar)
        m_pStatusBar->UpdateIndicators();
    for (CToolBar* bar : m_toolBars)
        bar->UpdateButtons();
}

// ------------------------------------------------------------------- CToolBar

QToolBar* CToolBar::GetToolBar() const { return static_cast<QToolBar*>(m_pWidget.data()); }

BOOL CToolBar::CreateEx(CFrameWnd* parent, DWORD ctrlStyle, DWORD style, CRect, UINT nID)
{
    if (!parent || !parent->GetMainWindow())
        return FALSE;
    m_pFrame = parent;
    m_dwStyle = style;
    m_nID = nID;
    auto* bar = new QToolBar(parent->GetMainWindow());
    bar->setObjectName(QStringLiteral("toolbar%1").arg(nID));
    bar->setMovable(style & CBRS_GRIPPER);
    bar->setFloatable(style & CBRS_SIZE_DYNAMIC);
    bar->setAllowedAreas(AreasOf(style & CBRS_ALIGN_ANY));
    // Flat buttons raise only under the mouse, which is how tool buttons look here.
    bar->setStyleSheet((ctrlStyle & TBSTYLE_FLAT) ? QString() : QStringLiteral("QToolButton { border: 1px outset; }"));
    m_pWidget = bar;
    parent->GetMainWindow()->addToolBar(AreaOf(style), bar);
    bar->setVisible(style & WS_VISIBLE);
    parent->RegisterToolBar(this);
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT nIDResource)
{
    const CToolBarRes* res = AfxFindToolBar(nIDResource);
    QToolBar* bar = GetToolBar();
    if (!res || !bar)
        return FALSE;
    bar->clear();
    bar->setIconSize(QSize(res->buttonWidth, res->buttonHeight));
    QImage strip = AfxCreateImage(res->bitmap);
    int image = 0;
    m_buttons = res->buttons;
    for (UINT id : res->buttons) {
        if (id == ID_SEPARATOR) {
            bar->addSeparator();
            continue;
        }
        QPixmap face = QPixmap::fromImage(strip.copy(image++ * res->buttonWidth, 0, res->buttonWidth, res->buttonHeight));
        std::string row = AfxLoadString(id);
        QString tip = (m_dwStyle & CBRS_TOOLTIPS) ? QString::fromStdString(AfxExtractSubString(row, 1)) : QString();
        QAction* action = bar->addAction(QIcon(face), tip);
        action->setToolTip(tip);
        action->setProperty(kCommandProperty, id);
        if (m_dwStyle & CBRS_FLYBY)
            action->setStatusTip(QString::fromStdString(AfxExtractSubString(row, 0)));
        CFrameWnd* frame = m_pFrame;
        QObject::connect(action, &QAction::triggered, bar, [frame, id] { frame->RunCommand(id); });
    }
    return TRUE;
}

void CToolBar::EnableDocking(DWORD dockStyle)
{
    m_dwDockStyle = dockStyle;
    if (GetToolBar())
        GetToolBar()->setAllowedAreas(AreasOf(dockStyle));
}

void CToolBar::UpdateButtons()
{
    if (!GetToolBar() || !m_pFrame)
        return;
    for (QAction* action : GetToolBar()->actions()) {
        QVariant id = action->property(kCommandProperty);
        if (id.isValid())
            action->setEnabled(m_pFrame->OnCmdMsg(id.toUInt(), true));
    }
}

// ----------------------------------------------------------------- CStatusBar

BOOL CStatusBar::Create(CFrameWnd* parent, DWORD style, UINT nID)
{
    if (!parent || !parent->GetMainWindow())
        return FALSE;
    m_nID = nID;
    auto* bar = new QStatusBar(parent->GetMainWindow());
    bar->setObjectName(QStringLiteral("statusbar%1").arg(nID));
    parent->GetMainWindow()->setStatusBar(bar);
    bar->setVisible(style & WS_VISIBLE);
    m_pWidget = bar;
    parent->RegisterStatusBar(this);
    return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count)
{
    auto* bar = static_cast<QStatusBar*>(m_pWidget.data());
    if (!bar || !ids || count <= 0)
        return FALSE;
    for (QLabel* pane : m_panes)
        delete pane;
    m_panes.clear();
    m_ids.assign(ids, ids + count);
    for (int i = 0; i < count; ++i) {
        auto* pane = new QLabel(bar);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (ids[i] == ID_SEPARATOR) {
            pane->setText(QString::fromStdString(AfxLoadString(AFX_IDS_IDLEMESSAGE)));
            bar->addWidget(pane, 1);
        } else {
            // Sized for its text, shown only while the key is locked.
            QString text = QString::fromStdString(AfxLoadString(ids[i]));
            pane->setAlignment(Qt::AlignCenter);
            pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) + 12);
            bar->addPermanentWidget(pane);
        }
        m_panes.push_back(pane);
    }
    UpdateIndicators();
    return TRUE;
}

void CStatusBar::SetPaneText(int index, const std::string& text)
{
    if (index >= 0 && index < int(m_panes.size()))
        m_panes[size_t(index)]->setText(QString::fromStdString(text));
}

std::string CStatusBar::GetPaneText(int index) const
{
    if (index < 0 || index >= int(m_panes.size()))
        return std::string();
    return m_panes[size_t(index)]->text().toStdString();
}

void CStatusBar::UpdateIndicators()
{
    for (size_t i = 0; i < m_panes.size(); ++i) {
        UINT id = m_ids[i];
        if (id == ID_SEPARATOR)
            continue;
        QString text = AfxIsKeyLockOn(id) ? QString::fromStdString(AfxLoadString(id)) : QString();
        if (m_panes[i]->text() != text)
            m_panes[i]->setText(text);
    }
}
