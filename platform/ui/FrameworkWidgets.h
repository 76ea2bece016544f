#pragma once
// The Qt windows behind the framework's frame and view. Internal to the layer.
#include <QMainWindow>
#include <QScrollBar>
#include <QWidget>

class CView;
class CFrameWnd;

class CViewWidget : public QWidget {
public:
    CViewWidget(CView* view, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CView* m_pView;
};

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

class CFrameWidget : public QMainWindow {
public:
    explicit CFrameWidget(CFrameWnd* frame);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CFrameWnd* m_pFrame;
};
