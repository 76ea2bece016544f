/*
 * Builds a toolbar from a resource and connects its buttons to the frame's commands. CreateEx
 * makes the Qt bar and registers it with the frame, and must come before LoadToolBar, which fills
 * the bar with one action per button. Each action carries its command number as a property: a
 * click passes the number to the frame's RunCommand, and UpdateButtons reads it back to ask the
 * frame whether the command is enabled.
 */
#include "ToolBar.h"

#include <string>

#include <QAction>
#include <QMainWindow>
#include <QPixmap>
#include <QToolBar>

#include "FrameWnd.h"
#include "QtBars.h"
#include "QtResources.h"

using afx_detail::AreaOf;
using afx_detail::AreasOf;
using afx_detail::kCommandProperty;

QToolBar* CToolBar::GetToolBar() const { return static_cast<QToolBar*>(m_pWidget.data()); }

BOOL CToolBar::CreateEx(CFrameWnd* parent, DWORD ctrlStyle, DWORD style, CRect, UINT nID)
{
    if (!parent || !parent->GetMainWindow())
        return FALSE;
    m_pFrame = parent;
    m_dwStyle = style;
    m_nID = nID;
    auto* bar = new QToolBar(parent->GetMainWindow());
    // QMainWindow saves and restores toolbar positions by object name, so bars in one window need
    // different numbers.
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
    // Removes earlier buttons, so loading again replaces them instead of adding to them.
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
        // Only buttons advance image, since separators have no picture in the strip. For buttons
        // A, separator, B at a width of 16, B is cut from x = 16.
        QPixmap face = QPixmap::fromImage(
            strip.copy(image++ * res->buttonWidth, 0, res->buttonWidth, res->buttonHeight));
        std::string row = AfxLoadString(id);
        // In the row "Open a file\nOpen" field 1 is the tooltip and field 0 the status bar text;
        // each is set only if its style bit is on.
        QString tip = (m_dwStyle & CBRS_TOOLTIPS) ? QString::fromStdString(AfxExtractSubString(row, 1)) : QString();
        QAction* action = bar->addAction(QIcon(face), tip);
        action->setToolTip(tip);
        action->setProperty(kCommandProperty, id);
        if (m_dwStyle & CBRS_FLYBY)
            action->setStatusTip(QString::fromStdString(AfxExtractSubString(row, 0)));
        CFrameWnd* frame = m_pFrame;
        // The lambda holds copies of the frame pointer and number, so it doesn't depend on this
        // object. With bar as context Qt drops the connection when the bar goes; the frame must
        // live that long.
        QObject::connect(action, &QAction::triggered, bar, [frame, id] { frame->RunCommand(id); });
    }
    return TRUE;
}

void CToolBar::EnableDocking(DWORD dockStyle)
{
    // Before CreateEx there is no bar, so the style is only stored.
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
        // Separators never got the property, so their variant is invalid and they are passed over.
        if (id.isValid())
            action->setEnabled(m_pFrame->OnCmdMsg(id.toUInt(), true));
    }
}
