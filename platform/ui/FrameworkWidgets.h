#pragma once
// The Qt windows behind the framework's frame and view. Internal to the layer.
#include <QMainWindow>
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
    void resizeEvent(QResizeEvent* event) override;

private:
    CView* m_pView;
};

class CFrameWidget : public QMainWindow {
public:
    explicit CFrameWidget(CFrameWnd* frame);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CFrameWnd* m_pFrame;
};
