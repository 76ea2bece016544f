#include "StatusBar.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "FrameWnd.h"
#include "KeyLocks.h"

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
            // The message is cut at the pane's edge: a long one, as a long file
            // name makes, must not widen the window past the screen.
            pane->setSizePolicy(QSizePolicy::Ignored, pane->sizePolicy().verticalPolicy());
            bar->addWidget(pane, 1);
        } else {
            // Sized for its text; a lock indicator shows it only while the
            // key is locked, another pane is the application's and starts empty.
            QString text = QString::fromStdString(AfxLoadString(ids[i]));
            pane->setAlignment(Qt::AlignCenter);
            pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) + 12);
            if (ids[i] < ID_INDICATOR_EXT || ids[i] > ID_INDICATOR_REC)
                pane->setText(QString());
            bar->addPermanentWidget(pane);
        }
        m_panes.push_back(pane);
    }
    UpdateIndicators();
    return TRUE;
}

void CStatusBar::SetPaneText(int index, const std::string& text)
{
    if (index < 0 || index >= int(m_panes.size()))
        return;
    QString shown = QString::fromStdString(text);
    // One line, as a status bar has: a file name may hold a line break.
    if (m_ids[size_t(index)] == ID_SEPARATOR)
        for (QChar& c : shown)
            if (c == u'\n' || c == u'\r')
                c = u' ';
    m_panes[size_t(index)]->setText(shown);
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
        // Panes of the application's own keep what it puts there.
        if (id < ID_INDICATOR_EXT || id > ID_INDICATOR_REC)
            continue;
        QString text = AfxIsKeyLockOn(id) ? QString::fromStdString(AfxLoadString(id)) : QString();
        if (m_panes[i]->text() != text)
            m_panes[i]->setText(text);
    }
}
