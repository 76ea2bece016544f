#pragma once
#include <QPointer>

#include "PxUiExport.h"
#include "View.h"

class CScrollFrame;

// A view with scroll bars over content of a given size in device pixels.
// The bars show only while the content is larger than the client area; the
// client area (GetWidget) is what remains beside them. Along a side where the
// content is smaller than the client area it is centred.
class PXUI_API CScrollView : public CView {
public:
    BOOL Create(CFrameWnd* frame, CCreateContext* context) override;
    QWidget* GetFrameChild() const override;

    void SetScrollSizes(CSize total);
    CSize GetTotalSize() const { return m_totalSize; }
    // Top-left of the client area in content coordinates.
    CPoint GetScrollPosition() const { return m_scrollPos; }
    // Where the content's top-left is in client coordinates: the scroll
    // position taken away, or the centring margin. Content = client - origin.
    CPoint GetContentOrigin() const;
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
    CSize CentringMargin() const;

    CSize m_margin; // as last laid out

    QPointer<QWidget> m_pFrameChild;
    bool m_bInLayout = false;
    bool m_bRelayout = false;
};
