/*
 * Passes the window's Qt events to the frame, which decides what follows. Status tips become
 * message text, a close request becomes OnClose and dropped local files reach OnDropFiles. Drag
 * enter, drag move and drop share one test, so a drop is judged by the same rule as the drag
 * before it.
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
    // Ignoring the event keeps Qt from closing the window itself; whether it closes is left to
    // OnClose.
    event->ignore();
    m_pFrame->OnClose();
}

namespace {
std::vector<std::string> LocalFiles(const QMimeData* mime)
{
    // Links that are not local files are skipped, so the list can be empty, and TakeAsCopy then
    // refuses.
    std::vector<std::string> files;
    if (mime && mime->hasUrls())
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile())
                files.push_back(url.toLocalFile().toStdString());
    return files;
}

// Files are taken as copies: a move would tell the source it may delete them.
bool TakeAsCopy(QDropEvent* event)
{
    if (LocalFiles(event->mimeData()).empty() || !(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}
} // namespace

void CFrameWidget::dragEnterEvent(QDragEnterEvent* event) { TakeAsCopy(event); }

void CFrameWidget::dragMoveEvent(QDragMoveEvent* event) { TakeAsCopy(event); }

void CFrameWidget::dropEvent(QDropEvent* event)
{
    if (TakeAsCopy(event))
        m_pFrame->OnDropFiles(LocalFiles(event->mimeData()));
}
