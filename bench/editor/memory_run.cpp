// The memory of a new user's session, stage by stage: a picture opened,
// 1,100 clicks, 600 undos, 16 rounds of 자동 배치 5000 and its undo, and a
// placement of a million points cancelled. The editor runs on Qt's offscreen
// platform and gets real mouse events; each stage prints the process's
// resident memory and the undo steps left.
//
//   editor_memory_run PICTURE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <QApplication>
#include <QInputDialog>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "FrameWnd.h"
#include "QtResources.h"
#include "TrimosaicApp.h"
#include "TrimosaicView.h"
#include "UiServices.h"
#include "resource.h"
#include "resources/TrimosaicResources.h"

namespace {
// Reads the VmRSS line of /proc/self/status, which the kernel gives in kB. The substring after the
// six characters of the label starts with blanks, which stol skips, and stol stops at the unit, so
// "VmRSS:   2048 kB" gives 2048. Without such a file or line the result is -1.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Questions are answered 예; dialogs for files are cancelled.
struct YesUi : CHeadlessUiServices {
    // The mask keeps only the button choice, so an icon flag on a plain OK box does not turn its
    // answer into IDYES.
    int MessageBox(const char*, const char*, UINT type) override { return (type & 0xF) == MB_OK ? IDOK : IDYES; }
};

// Answers the count dialog with count; after cancelAfterMs of progress, cancels it.
void AnswerPlacement(int count, int cancelAfterMs)
{
    // Must be called before the command that opens the dialogs: the timer polls from whatever
    // event loop is running, the dialog's own included. State goes from 0, waiting for the count
    // dialog, to 1, count given, to 2, cancel scheduled. It is shared with the lambda because that
    // outlives this call.
    auto* timer = new QTimer;
    auto state = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, count, cancelAfterMs, state] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QInputDialog*>(w); d && d->isVisible() && *state == 0) {
                d->setIntValue(count);
                d->accept();
                *state = 1;
                // A negative delay means the placement runs to its end, so polling stops here. The
                // timer is inside its own timeout signal, hence deleteLater and not delete.
                if (cancelAfterMs < 0) {
                    timer->stop();
                    timer->deleteLater();
                }
                return;
            }
            // The dialog counts as soon as it exists, shown or not, so the delay runs from the
            // first tick that finds it.
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && *state == 1 && cancelAfterMs >= 0) {
                *state = 2;
                // The dialog is looked up again when the delay is over and not captured, since it
                // may have been destroyed by then; in that case nothing is cancelled.
                QTimer::singleShot(cancelAfterMs, [] {
                    for (QWidget* v : QApplication::topLevelWidgets())
                        if (auto* q = qobject_cast<QProgressDialog*>(v))
                            q->cancel();
                });
                timer->stop();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start(5);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: editor_memory_run PICTURE\n");
        return 2;
    }
    // Qt picks its platform while QApplication is constructed, so this has to come first. It
    // replaces a value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    AfxSetResourceTables(&TrimosaicResources());
    CTrimosaicApp app;
    YesUi ui;
    // Installed before InitInstance, so that a question asked while the picture opens is answered
    // too.
    SetUiServices(&ui);
    app.SetCommandLine({argv[1]});
    if (!app.InitInstance())
        return 1;
    CFrameWnd* frame = app.m_pMainWnd;
    auto* view = dynamic_cast<CTrimosaicView*>(frame->GetActiveView());
    QWidget* widget = view->GetWidget();
    auto line = [&](const char* stage, size_t steps) {
        std::printf("%-34s %8.0f MB  %8zu points  %s\n", stage, ResidentKb() / 1024.0, view->m_Model.PointCount(),
                    view->m_Model.CanUndo() ? "can undo" : "nothing to undo");
        (void)steps;
        std::fflush(stdout);
    };
    line("opened", 0);
    frame->RunCommand(ID_VIEW_FIT);
    uint32_t state = 11;
    // A linear congruential generator with a fixed start, so each run clicks the same sequence for
    // the same window size. The low bits of such a generator repeat quickly, so eight are dropped:
    // from 11 the state becomes 3548745448 and the first value 13862286.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    const int w = widget->width() - 1, h = widget->height() - 1;
    for (int i = 0; i < 1100; ++i) {
        QPointF pos(double(next() % uint32_t(w)), double(next() % uint32_t(h)));
        QMouseEvent press(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        // The buttons argument is the state after the event, so the release carries NoButton where
        // the press carries LeftButton.
        QMouseEvent release(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }
    // sendEvent delivers at once, but what the clicks posted waits for this call; it runs before
    // the memory is read.
    QApplication::processEvents();
    line("1,100 clicks", 1100);
    size_t undone = 0;
    for (int i = 0; i < 600 && view->m_Model.CanUndo(); ++i, ++undone)
        frame->RunCommand(ID_EDIT_UNDO);
    line("600 undos (undone)", undone);
    // The first round is measured apart, to tell memory taken once from memory lost every round.
    // With 200 MB before, 290 after the first and 295 at the end, the report is +95 and +5.
    long before = ResidentKb(), afterFirst = 0;
    for (int round = 0; round < 16; ++round) {
        AnswerPlacement(5000, -1);
        frame->RunCommand(ID_EDIT_AUTO_PLACE);
        frame->RunCommand(ID_EDIT_UNDO);
        if (round == 0) {
            line("first 자동 배치 5000 and undo", 1);
            afterFirst = ResidentKb();
        }
    }
    line("16 x (자동 배치 5000, undo)", 16);
    std::printf("%-34s %+8.0f MB\n", "  growth over the 16 rounds", (ResidentKb() - before) / 1024.0);
    std::printf("%-34s %+8.0f MB\n", "  of which after the first", (ResidentKb() - afterFirst) / 1024.0);
    before = ResidentKb();
    AnswerPlacement(1000000, 3000);
    frame->RunCommand(ID_EDIT_AUTO_PLACE);
    line("자동 배치 1,000,000 cancelled", view->m_Model.PointCount());
    std::printf("%-34s %+8.0f MB\n", "  kept after the cancel", (ResidentKb() - before) / 1024.0);
    app.ExitInstance();
    app.ShutDown();
    return 0;
}
