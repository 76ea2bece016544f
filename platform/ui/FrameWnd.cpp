#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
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
    GetMainWindow()->setCentralWidget(view->GetWidget());
    SetActiveView(view);
    return 0;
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
        // Items nobody handles are greyed, as the route stands when the menu opens.
        QObject::connect(target, &QMenu::aboutToShow, target, [this, target] {
            for (QAction* action : target->actions()) {
                QVariant id = action->property(kCommandProperty);
                if (id.isValid())
                    action->setEnabled(OnCmdMsg(id.toUInt(), true));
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
