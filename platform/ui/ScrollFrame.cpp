/*
 * Surrounds a scrolling view with two scroll bars and ties them to it: moving a bar scrolls the
 * view along that axis, and a resize has the view place the bars again.
 */
#include "ScrollFrame.h"

#include "ScrollView.h"

CScrollFrame::CScrollFrame(CScrollView* view, QWidget* parent)
    : QWidget(parent), m_pHorz(new QScrollBar(Qt::Horizontal, this)), m_pVert(new QScrollBar(Qt::Vertical, this)),
      m_pView(view)
{
    m_pHorz->hide();
    m_pVert->hide();
    // ScrollToPosition takes both coordinates, so each bar passes the view's current value for the
    // other axis.
    QObject::connect(m_pHorz, &QScrollBar::valueChanged, this,
                     [this](int v) { m_pView->ScrollToPosition(CPoint(v, m_pView->GetScrollPosition().y)); });
    QObject::connect(m_pVert, &QScrollBar::valueChanged, this,
                     [this](int v) { m_pView->ScrollToPosition(CPoint(m_pView->GetScrollPosition().x, v)); });
}

void CScrollFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pView->LayoutScrollBars();
}
