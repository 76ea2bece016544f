#pragma once
// The Qt window of a frame: it hands status prompts, closing and dropped
// files to the frame. Internal to the layer.
#include <QMainWindow>

class CFrameWnd;

class CFrameWidget : public QMainWindow {
public:
    explicit CFrameWidget(CFrameWnd* frame);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CFrameWnd* m_pFrame;
};
