#pragma once
// The Qt window around a scrolling view. Internal to the layer.
#include <QScrollBar>
#include <QWidget>

class CScrollView;

// The client area of a scrolling view beside its two scroll bars.
class CScrollFrame : public QWidget {
public:
    CScrollFrame(CScrollView* view, QWidget* parent);
    QScrollBar* m_pHorz;
    QScrollBar* m_pVert;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CScrollView* m_pView;
};
