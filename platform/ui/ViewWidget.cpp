/*
 * Turns Qt's events into calls on the CView it holds. Mouse events become MK_ flags and whole
 * pixels, and keys become virtual keys; what the view has no handler for, or refuses, goes on to
 * Qt's default handling. Paints depend on two flags in the view, which say whether a repaint was
 * asked for and whether with erasing. The view pointer is used unchecked, so the view must outlive
 * the events of its widget.
 */
#include "ViewWidget.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "Resources.h"
#include "View.h"

CViewWidget::CViewWidget(CView* view, QWidget* parent) : QWidget(parent), m_pView(view)
{
    // The view paints every pixel itself; a repaint asked for without erasing
    // draws over what is there.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Takes the focus by Tab and by click, which the key handlers depend on.
    setFocusPolicy(Qt::StrongFocus);
}

// The old pixels stay in one case only: a paint was requested and an erase was not.
void CViewWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Exposed by the window system rather than invalidated: erase as well.
    bool erase = m_pView->m_bEraseRequested || !m_pView->m_bPaintRequested;
    // Cleared before the drawing, so that a request made while it runs stays set for the next
    // paint.
    m_pView->m_bEraseRequested = m_pView->m_bPaintRequested = false;
    m_pView->PaintWindow(painter, event->rect(), erase);
}

namespace {
// Left button and Shift together give 0x0001 | 0x0004 = 0x0005. Qt's buttons() is the state after
// the event, so a left release no longer carries MK_LBUTTON.
UINT MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    UINT flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        flags |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        flags |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (mods & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

// Positions are whole pixels: the one whose square holds the mouse.
CPoint PixelOf(const QPointF& p) { return CPoint(LONG(std::floor(p.x())), LONG(std::floor(p.y()))); }
} // namespace

void CViewWidget::mousePressEvent(QMouseEvent* event)
{
    UINT flags = MouseFlags(event->buttons(), event->modifiers());
    // Rounds down, also below zero: -0.5 becomes -1, where a plain cast would give 0 and put the
    // point inside the window.
    CPoint p = PixelOf(event->position());
    if (event->button() == Qt::LeftButton)
        m_pView->OnLButtonDown(flags, p);
    else if (event->button() == Qt::RightButton)
        m_pView->OnRButtonDown(flags, p);
    else if (event->button() == Qt::MiddleButton)
        m_pView->OnMButtonDown(flags, p);
    else
        QWidget::mousePressEvent(event);
}

namespace {
// The virtual key of a Qt key without modifiers; 0 for the others.
UINT VirtualKeyOf(const QKeyEvent* event)
{
    // Shift is not in this mask, so Shift with an arrow still reaches the view, while Ctrl+A gives
    // 0.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return 0;
    int key = event->key();
    // Qt names the key and not the character, so c and C both give 'A' + 2 = 'C'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return UINT('A' + (key - Qt::Key_A));
    switch (key) {
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    default: return 0;
    }
}
} // namespace

void CViewWidget::keyPressEvent(QKeyEvent* event)
{
    UINT key = VirtualKeyOf(event);
    // QWidget's handler ignores the event, which lets the parent widget have the key.
    if (!key || !m_pView->OnKeyDown(key, event->isAutoRepeat()))
        QWidget::keyPressEvent(event);
}

void CViewWidget::keyReleaseEvent(QKeyEvent* event)
{
    UINT key = VirtualKeyOf(event);
    if (!key || !m_pView->OnKeyUp(key, event->isAutoRepeat()))
        QWidget::keyReleaseEvent(event);
}

// The second press of a double-click, which Qt's default would take for
// another first one.
void CViewWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    UINT flags = MouseFlags(event->buttons(), event->modifiers());
    CPoint p = PixelOf(event->position());
    // For the middle button, Qt's default calls mousePressEvent, so its second press arrives as
    // another OnMButtonDown.
    if (event->button() == Qt::LeftButton)
        m_pView->OnLButtonDblClk(flags, p);
    else if (event->button() == Qt::RightButton)
        m_pView->OnRButtonDblClk(flags, p);
    else
        QWidget::mouseDoubleClickEvent(event);
}

void CViewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        if (event->button() == Qt::MiddleButton)
            m_pView->OnMButtonUp(MouseFlags(event->buttons(), event->modifiers()), PixelOf(event->position()));
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pView->OnLButtonUp(MouseFlags(event->buttons(), event->modifiers()), PixelOf(event->position()));
}

void CViewWidget::mouseMoveEvent(QMouseEvent* event)
{
    m_pView->OnMouseMove(MouseFlags(event->buttons(), event->modifiers()), PixelOf(event->position()));
}

void CViewWidget::wheelEvent(QWheelEvent* event)
{
    QPoint angle = event->angleDelta();
    // A sideways wheel turns like Shift and the up-down wheel.
    Qt::KeyboardModifiers mods = event->modifiers();
    int delta = angle.y();
    if (delta == 0 && angle.x() != 0) {
        delta = angle.x();
        mods |= Qt::ShiftModifier;
    }
    UINT flags = MouseFlags(event->buttons(), mods);
    // Clamped because a short would wrap: 40000 becomes 32767 and not -25536, which would scroll
    // the other way. An ignored event goes on to the parent.
    if (delta != 0 && m_pView->OnMouseWheel(flags, short(std::clamp(delta, -32768, 32767)), PixelOf(event->position())))
        event->accept();
    else
        event->ignore();
}

void CViewWidget::resizeEvent(QResizeEvent* event)
{
    // Set before OnSize, so the paint after a resize clears what was drawn for the old size.
    m_pView->m_bEraseRequested = true;
    QWidget::resizeEvent(event);
    m_pView->OnSize(0, width(), height());
}
