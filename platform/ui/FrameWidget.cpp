/*
 * Turns Qt window events into calls on the frame: status tips, the request to close and dropped
 * local files. What happens next is the frame's decision. Its pointer is used unchecked, so the
 * frame must exist whenever events arrive.
 */
#include "FrameWidget.h"

#include <string>
#include <vector>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusTipEvent>
#include <QUrl>

#include "FrameWnd.h"

CFrameWidget::CFrameWidget(CFrameWnd* frame) : m_pFrame(frame) {}

bool CFrameWidget::event(QEvent* event)
{
    // Prompts go to the message pane; when they end the idle text returns.
    if (event->type() == QEvent::StatusTip) {
        m_pFrame->SetMessageText(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
        return true;
    }
    return QMainWindow::event(event);
}

void CFrameWidget::closeEvent(QCloseEvent* event)
{
    // Qt must not close the window itself, since OnClose may ask about unsaved changes and be
    // refused.
    event->ignore();
    m_pFrame->OnClose();
}

namespace {
std::vector<std::string> LocalFiles(const QMimeData* mime)
{
    std::vector<std::string> files;
    if (mime && mime->hasUrls())
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile())
                files.push_back(url.toLocalFile().toStdString());
    return files;
}
} // namespace

void CFrameWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers no drop unless the drag was accepted, so one without local files is turned away
    // here.
    if (!LocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void CFrameWidget::dropEvent(QDropEvent* event)
{
    std::vector<std::string> files = LocalFiles(event->mimeData());
    if (files.empty())
        return;
    event->acceptProposedAction();
    m_pFrame->OnDropFiles(files);
}
