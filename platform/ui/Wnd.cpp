/*
 * Forwards window calls to the Qt widget, and does nothing or returns an empty result while there
 * is none. Invalidate and InvalidateRect note in two flags what the next paint should do before
 * scheduling it.
 */
#include "Wnd.h"

CWnd::CWnd() = default;

// The guarded pointer is already null if a parent widget deleted this one, so it is not deleted
// twice.
CWnd::~CWnd() { delete m_pWidget; }

void CWnd::Invalidate(BOOL bErase)
{
    if (!m_pWidget)
        return;
    // Only ever raised here, so a later call without erasing does not cancel an erase still
    // pending.
    if (bErase)
        m_bEraseRequested = true;
    m_bPaintRequested = true;
    m_pWidget->update();
}

void CWnd::InvalidateRect(const CRect* rect, BOOL bErase)
{
    if (!rect) {
        Invalidate(bErase);
        return;
    }
    if (!m_pWidget || rect->IsRectEmpty())
        return;
    if (bErase)
        m_bEraseRequested = true;
    m_bPaintRequested = true;
    m_pWidget->update(QRect(rect->left, rect->top, rect->Width(), rect->Height()));
}

void CWnd::DragAcceptFiles(BOOL bAccept)
{
    if (m_pWidget)
        m_pWidget->setAcceptDrops(bAccept);
}

void CWnd::UpdateWindow()
{
    if (m_pWidget && m_pWidget->isVisible())
        m_pWidget->repaint();
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    if (!m_pWidget)
        return FALSE;
    bool was = m_pWidget->isVisible();
    m_pWidget->setVisible(nCmdShow != SW_HIDE);
    return was;
}

void CWnd::SetWindowText(const std::string& text)
{
    if (m_pWidget)
        m_pWidget->setWindowTitle(QString::fromStdString(text));
}

std::string CWnd::GetWindowText() const { return m_pWidget ? m_pWidget->windowTitle().toStdString() : std::string(); }

CRect CWnd::GetClientRect() const { return m_pWidget ? CRect(0, 0, m_pWidget->width(), m_pWidget->height()) : CRect(); }
