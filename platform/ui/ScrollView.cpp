/*
 * Arranges a view's widget and two scroll bars inside an outer frame widget, and keeps scroll
 * position, bar ranges and centring in step. A new content size goes through LayoutScrollBars,
 * whose passes each end in ScrollToPosition so that the position fits the new range.
 * ScrollToPosition in turn sets the bars and reports a real change through OnScrollChanged, which
 * shifts the pixels on screen. Layout does nothing until Create has made the frame.
 */
#include "ScrollView.h"

#include <algorithm>
#include <cstdlib>

#include <QScrollBar>
#include <QStyle>

#include "FrameWnd.h"
#include "ScrollFrame.h"

BOOL CScrollView::Create(CFrameWnd* frame, CCreateContext* context)
{
    if (!CView::Create(frame, context))
        return FALSE;
    auto* outer = new CScrollFrame(this, frame ? frame->GetWidget() : nullptr);
    m_pWidget->setParent(outer);
    // Changing a widget's parent hides it, so it must be shown again.
    m_pWidget->show();
    m_pFrameChild = outer;
    LayoutScrollBars();
    return TRUE;
}

QWidget* CScrollView::GetFrameChild() const { return m_pFrameChild ? m_pFrameChild.data() : m_pWidget.data(); }

CSize CScrollView::GetClientSizeFor(CSize total) const
{
    if (!m_pFrameChild)
        return m_pWidget ? CSize(m_pWidget->width(), m_pWidget->height()) : CSize();
    auto* outer = static_cast<CScrollFrame*>(m_pFrameChild.data());
    int w = outer->width(), h = outer->height();
    int bar = outer->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, outer);
    // A bar along one side can make the other side too short in turn.
    bool horz = total.cx > w, vert = total.cy > h;
    // For a 200 x 100 frame, bars 16 wide and content 190 x 110, the height needs a vertical bar;
    // that leaves 184 of width, less than 190, so a horizontal bar follows and the client area is
    // 184 x 84.
    vert = vert || (horz && total.cy > h - bar);
    horz = horz || (vert && total.cx > w - bar);
    return CSize(std::max(0, w - (vert ? bar : 0)), std::max(0, h - (horz ? bar : 0)));
}

CSize CScrollView::CentringMargin() const
{
    CSize client = GetClientSizeFor(m_totalSize);
    return CSize(std::max<LONG>(0, (client.cx - m_totalSize.cx) / 2),
                 std::max<LONG>(0, (client.cy - m_totalSize.cy) / 2));
}

// Along each side at most one of the two terms is nonzero once the position is clamped, since
// content small enough to have a margin cannot scroll.
CPoint CScrollView::GetContentOrigin() const
{
    CSize margin = CentringMargin();
    return CPoint(margin.cx - m_scrollPos.x, margin.cy - m_scrollPos.y);
}

void CScrollView::LayoutScrollBars()
{
    auto* outer = static_cast<CScrollFrame*>(m_pFrameChild.data());
    if (!outer || !m_pWidget)
        return;
    // The view may change its content as its size changes (a fitted
    // picture): lay out again until it settles.
    if (m_bInLayout) {
        // A call made from within a pass is only noted; the loop below, further up the call stack,
        // runs it as the next pass.
        m_bRelayout = true;
        return;
    }
    // The limit stops content whose size flips each time a bar comes or goes from looping forever.
    for (int pass = 0; pass < 4; ++pass) {
        m_bRelayout = false;
        LayoutOnce(outer);
        if (!m_bRelayout)
            break;
    }
}

void CScrollView::LayoutOnce(CScrollFrame* outer)
{
    m_bInLayout = true;
    CSize client = GetClientSizeFor(m_totalSize);
    bool horz = client.cx < outer->width(), vert = client.cy < outer->height();
    // Resizing the view can lead it to set a new content size. That call is deferred, so the rest
    // of this pass may use an outdated client size, which the next pass corrects.
    m_pWidget->setGeometry(0, 0, client.cx, client.cy);
    outer->m_pHorz->setVisible(horz);
    outer->m_pVert->setVisible(vert);
    if (horz)
        outer->m_pHorz->setGeometry(0, client.cy, client.cx, outer->height() - client.cy);
    if (vert)
        outer->m_pVert->setGeometry(client.cx, 0, outer->width() - client.cx, client.cy);
    const std::pair<QScrollBar*, std::pair<LONG, LONG>> bars[] = {{outer->m_pHorz, {m_totalSize.cx, client.cx}},
                                                                  {outer->m_pVert, {m_totalSize.cy, client.cy}}};
    for (const auto& [bar, sizes] : bars) {
        QSignalBlocker quiet(bar);
        // The largest value is the content that does not fit: 500 of content in a client area of
        // 184 gives 0 to 316, with a single step of 184 / 20 = 9.
        bar->setRange(0, std::max<LONG>(0, sizes.first - sizes.second));
        bar->setPageStep(std::max<LONG>(1, sizes.second));
        bar->setSingleStep(std::max<LONG>(1, sizes.second / 20));
    }
    m_bInLayout = false;
    ScrollToPosition(m_scrollPos);
    // Centred content that moved: nothing shown is where it was.
    CSize margin = CentringMargin();
    // A margin can change while the scroll position stays at 0, which ScrollToPosition would not
    // report.
    if (margin != m_margin) {
        m_margin = margin;
        Invalidate(TRUE);
    }
}

// Before Create the size is only stored, and the layout at the end of Create picks it up.
void CScrollView::SetScrollSizes(CSize total)
{
    m_totalSize = CSize(std::max<LONG>(0, total.cx), std::max<LONG>(0, total.cy));
    LayoutScrollBars();
}

void CScrollView::ScrollToPosition(CPoint pt)
{
    CSize client = GetClientSizeFor(m_totalSize);
    CPoint clamped(std::clamp<LONG>(pt.x, 0, std::max<LONG>(0, m_totalSize.cx - client.cx)),
                   std::clamp<LONG>(pt.y, 0, std::max<LONG>(0, m_totalSize.cy - client.cy)));
    if (auto* outer = static_cast<CScrollFrame*>(m_pFrameChild.data())) {
        // The bars follow the position here, so their signals are held back to keep them from
        // reporting this as a user's scroll. They are set even if the position is unchanged, as a
        // new range may have moved them.
        QSignalBlocker h(outer->m_pHorz), v(outer->m_pVert);
        outer->m_pHorz->setValue(clamped.x);
        outer->m_pVert->setValue(clamped.y);
    }
    if (clamped == m_scrollPos)
        return;
    CPoint old = m_scrollPos;
    m_scrollPos = clamped;
    OnScrollChanged(old);
}

void CScrollView::OnScrollChanged(CPoint oldPos)
{
    if (!m_pWidget)
        return;
    // The picture moves against the scroll: going from 100 to 130 gives -30, so it shifts up by
    // 30.
    int dx = oldPos.x - m_scrollPos.x, dy = oldPos.y - m_scrollPos.y;
    // What stays in view moves; only what comes in is painted.
    if (std::abs(dx) < m_pWidget->width() && std::abs(dy) < m_pWidget->height()) {
        m_bPaintRequested = true;
        m_pWidget->scroll(dx, dy);
    } else {
        Invalidate(FALSE);
    }
}

BOOL CScrollView::OnMouseWheel(UINT nFlags, short zDelta, CPoint)
{
    if (nFlags & MK_CONTROL)
        return FALSE;
    auto* outer = static_cast<CScrollFrame*>(m_pFrameChild.data());
    if (!outer)
        return FALSE;
    QScrollBar* bar = (nFlags & MK_SHIFT) ? outer->m_pHorz : outer->m_pVert;
    if (!bar->isVisible())
        return FALSE;
    // One wheel notch is 120, so with a single step of 9 a notch away from the user gives -27,
    // towards the top.
    int step = bar->singleStep() * 3 * -zDelta / 120;
    ScrollToPosition((nFlags & MK_SHIFT) ? CPoint(m_scrollPos.x + step, m_scrollPos.y)
                                         : CPoint(m_scrollPos.x, m_scrollPos.y + step));
    return TRUE;
}
