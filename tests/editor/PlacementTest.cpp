// 자동 배치 runs beside the window: the window answers, cancel leaves the
// points as they were, and closing asks and stops it.
#include <functional>

#include <QApplication>
#include <QDropEvent>
#include <QInputDialog>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "EditorFixture.h"
#include "resource.h"

namespace {
constexpr const char* kCloseWhilePlacing = "자동 배치가 진행 중입니다. 배치를 취소하고 닫으시겠습니까?";

QProgressDialog* ShownProgress()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible())
            return p;
    return nullptr;
}

// Answers the count dialog with count, then, once the progress shows and the
// search has begun, runs during() inside the running placement.
void WhilePlacing(int count, std::function<void(QProgressDialog*)> during)
{
    auto* timer = new QTimer;
    auto answered = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, count, during, answered] {
        if (!*answered) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QInputDialog*>(w); dialog && dialog->isVisible()) {
                    dialog->setIntValue(count);
                    dialog->accept();
                    *answered = true;
                }
            return;
        }
        QProgressDialog* progress = ShownProgress();
        if (!progress)
            return;
        timer->stop();
        timer->deleteLater();
        during(progress);
    });
    timer->start(10);
}
} // namespace

class PlacementTest : public EditorTest {
protected:
    void SetUp() override
    {
        Start({MakePicture("busy.bmp", 600, 400, [](int x, int y) {
            return Colour{(x * y) % 251, (x * 7 + y * 3) % 256, ((x / 9) ^ (y / 7)) * 37 % 256};
        })});
        for (auto [x, y] : {std::pair{20, 20}, {500, 30}, {300, 350}, {100, 200}})
            Click(x, y);
        m_points = m_view->Points();
        m_display = m_doc->m_Display;
    }
    bool AsBefore() const { return m_view->Points() == m_points && SamePixels(m_doc->m_Display, m_display); }

    std::vector<MosaicPoint> m_points;
    CRaster m_display;
};

TEST_F(PlacementTest, WindowAnswersWhileItRunsAndCancelLeavesThePoints)
{
    bool modal = true, zoomed = false, clickTaken = true, undoGreyed = false;
    m_ui.answers = {IDYES};
    WhilePlacing(60000, [&](QProgressDialog* progress) {
        modal = QApplication::activeModalWidget() != nullptr;
        // A view command runs at once; an edit waits.
        double zoom = m_view->GetZoom();
        m_frame->RunCommand(ID_VIEW_ZOOM_IN);
        zoomed = m_view->GetZoom() > zoom;
        size_t count = m_view->Points().size();
        Click(250, 250);
        clickTaken = m_view->Points().size() != count;
        undoGreyed = !m_frame->OnCmdMsg(ID_EDIT_UNDO, true);
        QPushButton* cancel = progress->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    });
    m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
    EXPECT_FALSE(modal) << "the progress leaves the window free";
    EXPECT_TRUE(zoomed);
    EXPECT_FALSE(clickTaken);
    EXPECT_TRUE(undoGreyed);
    EXPECT_TRUE(AsBefore()) << "cancelled, the points and the picture are as they were";
    EXPECT_EQ(ShownProgress(), nullptr);
    // The history is as before the placement: one undo takes the fourth click.
    m_frame->RunCommand(ID_EDIT_UNDO);
    EXPECT_EQ(m_view->Points().size(), 3u);
}

TEST_F(PlacementTest, ClosingWhileItRunsAsksAndStopsIt)
{
    bool stillShown = false;
    m_ui.answers = {IDYES};
    WhilePlacing(60000, [&](QProgressDialog*) {
        // Kept running: the window stays.
        m_ui.answers = {IDNO};
        m_frame->GetWidget()->windowHandle()->close();
        stillShown = m_frame->GetWidget()->isVisible() && ShownProgress() != nullptr;
        // Going on: the placement stops, then the unsaved points are asked about.
        m_ui.answers = {IDYES, IDNO};
        m_frame->GetWidget()->windowHandle()->close();
    });
    m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
    EXPECT_TRUE(stillShown);
    // The first question was whether to replace the points.
    ASSERT_EQ(m_ui.messages.size(), 4u);
    EXPECT_EQ(m_ui.messages[1].text, kCloseWhilePlacing);
    EXPECT_EQ(m_ui.messages[1].type, UINT(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(m_ui.messages[2].text, kCloseWhilePlacing);
    EXPECT_EQ(m_ui.messages[3].type, UINT(MB_YESNOCANCEL | MB_ICONQUESTION));
    EXPECT_FALSE(m_frame->GetWidget()->isVisible());
    EXPECT_TRUE(AsBefore()) << "the stopped placement gave nothing";
}

// A file dropped on the window waits as 열기 does: it would put another
// picture, or a point file's points, under the points being placed.
TEST_F(PlacementTest, AFileDroppedWhileItRunsOpensNothing)
{
    const std::string other = MakePicture("other.bmp", 120, 80, [](int x, int y) { return Colour{x, y, 90}; });
    const std::string points = m_dir.File("p.txt");
    testsupport::WriteFileBytes(points, {'5', ' ', '5', '\n'});
    size_t asked = 0;
    // Replace the points; had the old work been asked about, not to save it.
    m_ui.answers = {IDYES, IDNO, IDNO};
    WhilePlacing(60000, [&](QProgressDialog* progress) {
        asked = m_ui.messages.size();
        for (const std::string& path : {other, points}) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
            QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_frame->GetWidget(), &enter);
            QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_frame->GetWidget(), &drop);
        }
        progress->cancel();
    });
    m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
    EXPECT_EQ(m_ui.messages.size(), asked) << "nothing was asked about the dropped files";
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 600);
    EXPECT_TRUE(AsBefore());
}

TEST_F(PlacementTest, EveryWayOfStoppingTheProgressDropsThePoints)
{
    const std::pair<const char*, std::function<void(QProgressDialog*)>> ways[] = {
        {"Escape", [](QProgressDialog* p) { QTest::keyClick(p, Qt::Key_Escape); }},
        {"cancel()", [](QProgressDialog* p) { p->cancel(); }},
        {"its close button", [](QProgressDialog* p) { p->close(); }},
    };
    for (const auto& [name, stop] : ways) {
        m_ui.answers = {IDYES};
        WhilePlacing(60000, stop);
        m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
        EXPECT_TRUE(AsBefore()) << name;
        EXPECT_EQ(ShownProgress(), nullptr) << name;
    }
}
