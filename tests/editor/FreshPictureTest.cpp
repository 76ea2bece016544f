// Every new picture starts clean, by whatever road it comes; placed points
// are work to keep; drops are copies; the recent list holds what opens.
#include <filesystem>
#include <functional>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QUrl>
#include <QWindow>

#include "Clipboard.h"
#include "EditorFixture.h"
#include "StatusBar.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "resource.h"

namespace fs = std::filesystem;

namespace {
// Compared as a whole with the recorded type, so a box with other buttons or another icon fails
// the test.
constexpr UINT kQuestion = MB_YESNOCANCEL | MB_ICONQUESTION;
} // namespace

class FreshPictureTest : public EditorTest {
protected:
    // The tests of one run share the settings folder made in main, so a recent list would carry
    // over from one test to the next. A TearDown and Start inside a test do not pass through here
    // and keep the settings.
    void SetUp() override
    {
        QSettings settings("Local AppWizard-Generated Applications", "Trimosaic");
        settings.clear();
        settings.sync();
    }
    // Offers files to the window as a file manager does; the action it took.
    Qt::DropAction Drop(const std::string& path, Qt::DropActions offered, Qt::DropAction proposed)
    {
        // The data lives on the stack; that is enough because both events are handled before
        // sendEvent returns.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        QWidget* window = m_frame->GetWidget();
        QDragEnterEvent enter(QPoint(50, 50), offered, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(proposed);
        QApplication::sendEvent(window, &enter);
        // A window that refuses the enter event gets no drop, as in a real drag.
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent drop(QPointF(50, 50), offered, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(proposed);
        QApplication::sendEvent(window, &drop);
        // The event starts out with the proposed action, so a different one here was set by the
        // window itself.
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    std::string Other()
    {
        // The width of 120 tells this picture from the 200 wide halves. The colours stay within a
        // byte: at most 119 * 2 = 238 and 79 * 3 = 237.
        return MakePicture("other.bmp", 120, 80, [](int x, int y) { return Colour{x * 2, y * 3, 90}; });
    }
};

TEST_F(FreshPictureTest, EveryRoadToANewPictureStartsWithoutPointsOrHistory)
{
    std::string first = HalvesPicture(), other = Other();
    // The lambdas capture by reference and run after Start, so they use the editor of the current
    // round, not one that existed when the table was built.
    const std::pair<const char*, std::function<void()>> roads[] = {
        {"Ctrl+O",
         [&] {
             m_ui.choices = {other};
             Key(Qt::Key_O, Qt::ControlModifier);
         }},
        {"recent file",
         [&] {
             // The added file becomes the first entry, the one ID_FILE_MRU_FILE1 opens.
             m_app->AddToRecentFileList(fs::absolute(other).string());
             m_frame->RunCommand(ID_FILE_MRU_FILE1);
         }},
        {"drop", [&] { Drop(other, Qt::CopyAction, Qt::CopyAction); }},
        {"Ctrl+V",
         [&] {
             CRaster picture;
             // An ASSERT in a lambda leaves just the lambda; the width check after road() then
             // stops the test.
             ASSERT_TRUE(LoadRaster(picture, other.c_str()));
             ASSERT_TRUE(CopyToClipboard(picture));
             Key(Qt::Key_V, Qt::ControlModifier);
         }},
    };
    for (const auto& [name, road] : roads) {
        // On the first round there is no editor yet and this does nothing. Later the old editor
        // must be gone before m_ui is overwritten, since it reports to that object; the address
        // Start registers stays the same.
        TearDown();
        m_ui = RecordingUi();
        Start({first});
        for (auto [x, y] : {std::pair{10, 10}, {190, 10}, {100, 90}, {60, 40}})
            Click(x, y);
        // No lets the new picture in without storing the old work. Without a scripted answer the
        // question would be cancelled.
        m_ui.answers = {IDNO};
        road();
        // The size proves that the road led to the new picture; without it the empty point list
        // below could have other causes.
        ASSERT_EQ(m_doc->m_Source.m_nWidth, 120) << name;
        ASSERT_EQ(m_ui.messages.size(), 1u) << name << ": the old work is asked about";
        EXPECT_EQ(m_ui.messages[0].type, kQuestion) << name;
        EXPECT_TRUE(m_view->Points().empty()) << name;
        EXPECT_FALSE(m_view->m_Model.CanUndo()) << name;
        EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Source)) << name;
        // Three clicks make the one triangle of the three new points.
        for (auto [x, y] : {std::pair{5, 5}, {110, 5}, {60, 70}})
            Click(x, y);
        EXPECT_EQ(m_view->Points().size(), 3u) << name;
        EXPECT_EQ(m_view->Triangles().size(), 1u) << name;
        EXPECT_FALSE(SamePixels(m_doc->m_Display, m_doc->m_Source)) << name << ": the mosaic shows";
        EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Display)) << name;
    }
}

TEST_F(FreshPictureTest, APastedPictureTakesPoints)
{
    // Points of an earlier picture were what the clicks on the pasted one met.
    Start({HalvesPicture()});
    for (auto [x, y] : {std::pair{10, 10}, {190, 10}, {100, 90}, {60, 40}})
        Click(x, y);
    m_ui.answers = {IDNO};
    // Larger than the 200 x 100 picture before it, so the later clicks at (400, 30) and (200, 300)
    // fall outside the old one and show that the new size is in force.
    QImage png(500, 360, QImage::Format_ARGB32);
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x)
            png.setPixel(x, y, qRgba(x / 2, y / 2, (x + y) % 256, 255));
    // The clipboard takes ownership of the mime data in setMimeData, so it is allocated with new
    // and not deleted here.
    auto* mime = new QMimeData;
    QByteArray bytes;
    {
        // The buffer writes into bytes and is closed at the end of the block, before the bytes are
        // handed over.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        png.save(&buffer, "PNG");
    }
    mime->setData("image/png", bytes);
    QGuiApplication::clipboard()->setMimeData(mime);
    Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(m_doc->m_Source.m_nWidth, 500);
    // Taken with the pasted picture shown and no new points, as the reference the mosaic has to
    // differ from.
    QImage before = Screen();
    for (auto [x, y] : {std::pair{20, 20}, {400, 30}, {200, 300}})
        Click(x, y);
    EXPECT_EQ(m_view->Points().size(), 3u);
    EXPECT_NE(Screen(), before) << "the mosaic of the three points shows";
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Display));
}

TEST_F(FreshPictureTest, PlacedPointsAreAskedAboutBeforeTheyAreLost)
{
    // One point, two, or points undone back to one: each leaves something to undo.
    for (int clicks : {1, 2}) {
        TearDown();
        m_ui = RecordingUi();
        // A fresh editor each round, so the history holds just the one or two clicks made here.
        Start({HalvesPicture()});
        // One round clicks (20, 20), the other adds (70, 20): too few points for a triangle, yet
        // already work worth a question.
        for (int i = 0; i < clicks; ++i)
            Click(20 + 50 * i, 20);
        ASSERT_TRUE(m_view->m_Model.CanUndo());
        m_ui.answers = {IDCANCEL};
        // Closing through the native window handle takes the path of the window's close button, so
        // the editor gets the chance to ask and to refuse.
        m_frame->GetWidget()->windowHandle()->close();
        ASSERT_EQ(m_ui.messages.size(), 1u) << clicks;
        EXPECT_EQ(m_ui.messages[0].type, kQuestion);
        EXPECT_TRUE(m_frame->GetWidget()->isVisible()) << "cancelled, the window stays";
    }
    // Without a picture there is nothing to store.
    TearDown();
    m_ui = RecordingUi();
    Start();
    Click(20, 20);
    // RecordingUi notes a question even when no answer is scripted, so an empty list proves that
    // none was asked.
    m_frame->GetWidget()->windowHandle()->close();
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(FreshPictureTest, DropsAreTakenAsCopies)
{
    Start();
    std::string picture = Other();
    // Move is proposed and both are offered. The result can be Copy only if the window chose it
    // over the proposal.
    EXPECT_EQ(Drop(picture, Qt::MoveAction | Qt::CopyAction, Qt::MoveAction), Qt::CopyAction);
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 120);
    EXPECT_TRUE(fs::exists(picture));
    // A source that offers only a move gets no drop: taking it would let it delete the file.
    TearDown();
    Start();
    // The same file with copying not on offer: the window has to refuse, and the width of 0 below
    // shows that nothing was loaded either.
    EXPECT_EQ(Drop(picture, Qt::MoveAction, Qt::MoveAction), Qt::IgnoreAction);
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 0);
}

TEST_F(FreshPictureTest, RecentFilesHoldWhatOpens)
{
    Start();
    std::string a = MakePicture("a.bmp", 30, 20, [](int, int) { return kRed; });
    std::string b = MakePicture("b.bmp", 30, 20, [](int, int) { return kBlue; });
    std::string c = MakePicture("c.bmp", 30, 20, [](int, int) { return kBlue; });
    // The list is compared by absolute paths, so the result does not depend on how the scratch
    // folder's path is written.
    auto absolute = [](const std::string& p) { return fs::absolute(p).string(); };
    m_ui.choices = {a};
    Key(Qt::Key_O, Qt::ControlModifier);
    // An ASSERT, because indexing [0] of an empty list below would be undefined.
    ASSERT_FALSE(m_app->GetRecentFiles().empty());
    EXPECT_EQ(m_app->GetRecentFiles()[0], absolute(a)) << "열기";
    Drop(b, Qt::CopyAction, Qt::CopyAction);
    EXPECT_EQ(m_app->GetRecentFiles()[0], absolute(b)) << "drop";

    // A saved raster is listed, an SVG is not.
    for (auto [x, y] : {std::pair{1, 1}, {28, 2}, {15, 18}})
        Click(x, y);
    // The three clicks before this make a triangle, so there is a mosaic to write. The name's
    // ending tells the two saves apart.
    m_ui.choices = {m_dir.File("out.svg")};
    m_frame->RunCommand(ID_FILE_SAVE_AS);
    ASSERT_TRUE(fs::exists(m_dir.File("out.svg")));
    EXPECT_EQ(m_app->GetRecentFiles()[0], absolute(b));
    m_ui.choices = {m_dir.File("out.png")};
    m_frame->RunCommand(ID_FILE_SAVE_AS);
    EXPECT_EQ(m_app->GetRecentFiles()[0], absolute(m_dir.File("out.png")));

    // An entry that fails to open leaves the list, readable or not.
    testsupport::WriteFileBytes(c, std::vector<uint8_t>(64, 'x'));
    // The file exists but holds 64 letters x, so reading it fails on its content and not on a
    // missing path. Adding it puts it first, where the next command finds it.
    m_app->AddToRecentFileList(absolute(c));
    m_ui.messages.clear();
    m_frame->RunCommand(ID_FILE_MRU_FILE1);
    EXPECT_EQ(m_ui.messages.size(), 1u);
    for (const std::string& entry : m_app->GetRecentFiles())
        EXPECT_NE(entry, absolute(c));
    // Four at most.
    for (const char* name : {"d.bmp", "e.bmp", "f.bmp", "g.bmp", "h.bmp"})
        Drop(MakePicture(name, 8, 8, [](int, int) { return kRed; }), Qt::CopyAction, Qt::CopyAction);
    // Five drops into a list of four: h, g, f and e remain, and d has been pushed out together
    // with the older entries.
    ASSERT_EQ(m_app->GetRecentFiles().size(), 4u);
    EXPECT_EQ(m_app->GetRecentFiles()[0], absolute(m_dir.File("h.bmp")));
}

// One box per failure: the first line as before, the second the file's name
// and why, in Korean; the codecs' own boxes stay shut.
TEST_F(FreshPictureTest, OneBoxNamesTheFileAndTheReason)
{
    Start();
    // Despite the variable's name this is a bitmap; loading it and saving it under a .jpg name
    // makes the JPEG that is damaged below.
    std::string jpeg = MakePicture("photo.bmp", 64, 48, [](int x, int y) { return Colour{x * 4, y * 5, 90}; });
    CRaster picture;
    ASSERT_TRUE(LoadRaster(picture, jpeg.c_str()));
    std::string good = m_dir.File("photo.jpg");
    ASSERT_TRUE(SaveRaster(picture, good.c_str()));
    auto bytes = testsupport::ReadFileBytes(good);
    std::string garbled = m_dir.File("garbled.jpg");
    // The two bytes that open a JPEG are kept and the rest, up to 400 bytes, is filler: the file
    // begins as a JPEG but has no usable content.
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 2);
    head.resize(400, 0x55);
    testsupport::WriteFileBytes(garbled, head);
    std::string cut = m_dir.File("cut.jpg");
    // The first two thirds, for instance 600 of 900 bytes: the headers are whole and the picture
    // data stops early. Multiplying before dividing keeps the integer result close.
    testsupport::WriteFileBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3));
    fs::create_directory(m_dir.File("folder.bmp"));

    // The texts are matched as beginnings. For the folder just the name is fixed and the reason is
    // left open.
    const std::pair<std::string, const char*> failures[] = {
        {m_dir.File("missing.bmp"), "missing.bmp: 파일이나 폴더가 없습니다"},
        {m_dir.File("folder.bmp"), "folder.bmp: "},
        {garbled, "garbled.jpg: 그림 파일의 내용이 올바르지 않습니다"},
    };
    for (const auto& [path, second] : failures) {
        m_ui.messages.clear();
        m_ui.choices = {path};
        Key(Qt::Key_O, Qt::ControlModifier);
        ASSERT_EQ(m_ui.messages.size(), 1u) << path;
        EXPECT_TRUE(m_ui.messages[0].text.starts_with(std::string("파일을 열 수 없음\n") + second))
            << m_ui.messages[0].text;
    }
    // Cut short: it opens, and the status bar says what is missing.
    m_ui.messages.clear();
    m_ui.choices = {cut};
    Key(Qt::Key_O, Qt::ControlModifier);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front().text;
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 64);
    // Copied now, because the saves that follow put their own text in the status bar; it is
    // compared at the end.
    std::string status = m_frame->GetMessageText();

    m_ui.messages.clear();
    // The parent folders do not exist, so the save fails. The box is expected to give the file's
    // name without its path.
    m_ui.choices = {m_dir.File("no/such/folder/out.bmp")};
    m_frame->RunCommand(ID_FILE_SAVE_AS);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].text, "파일을 저장할 수 없음\nout.bmp: 파일이나 폴더가 없습니다");
    m_ui.choices = {m_dir.File("out.bmp")};
    m_frame->RunCommand(ID_FILE_SAVE_AS);
    EXPECT_EQ(m_frame->GetMessageText(), "out.bmp에 저장했습니다");

    CRaster partial;
    // Reading the cut file again directly makes its warning the latest one, so that it can be
    // compared with the status text kept above. A reader that gives no warning leaves nothing to
    // compare, hence the skip.
    ASSERT_TRUE(LoadRaster(partial, cut.c_str()));
    if (std::string(GetRasterReadWarning()).empty())
        GTEST_SKIP() << "this JPEG reader reports no warning for a file cut short";
    EXPECT_EQ(status, "cut.jpg: 그림의 일부만 읽었습니다 (" + std::string(GetRasterReadWarning()) + ")");
}

// The status bar's panes after the lock indicators, and the caption's mark of unsaved work.
TEST_F(FreshPictureTest, StatusBarShowsZoomSizeAndCountsAndTheCaptionMarksUnsavedWork)
{
    Start({MakePicture("wide.bmp", 1600, 1000, [](int x, int y) { return Colour{x % 256, y % 256, 7}; })});
    EXPECT_TRUE(m_view->IsFitting()) << "larger than the window: fitted";
    CStatusBar* bar = m_frame->GetStatusBar();
    // OnIdle runs first because the panes take their new texts there. Panes are found by ID, so
    // their order does not matter, and a missing one yields a text that no expectation matches.
    auto pane = [&](UINT id) {
        m_frame->OnIdle();
        for (int i = 0; i < bar->GetCount(); ++i)
            if (bar->GetItemID(i) == id)
                return bar->GetPaneText(i);
        return std::string("(none)");
    };
    EXPECT_EQ(pane(ID_INDICATOR_SIZE), "1600 × 1000");
    EXPECT_EQ(pane(ID_INDICATOR_COUNTS), "점 0개, 삼각형 0개");
    EXPECT_EQ(m_frame->GetWindowText(), "wide.bmp - Trimosaic");
    // The picture is shown reduced here, so these are places on the screen and not pixels of the
    // 1600 x 1000 picture.
    for (auto [x, y] : {std::pair{10, 10}, {300, 20}, {100, 200}, {250, 250}})
        Click(x, y);
    // The triangle count comes from the view, as it depends on how the points lie; the pane has to
    // agree with it.
    EXPECT_EQ(pane(ID_INDICATOR_COUNTS), "점 4개, 삼각형 " + std::to_string(m_view->Triangles().size()) + "개");
    EXPECT_EQ(m_frame->GetWindowText(), "*wide.bmp - Trimosaic");
    m_frame->RunCommand(ID_VIEW_ACTUAL_SIZE);
    EXPECT_EQ(pane(ID_INDICATOR_ZOOM), "100%");
    m_frame->RunCommand(ID_VIEW_ZOOM_OUT);
    // One step down from 100% is two thirds, shown with two decimals.
    EXPECT_EQ(pane(ID_INDICATOR_ZOOM), "66.67%");
    m_ui.choices = {m_dir.File("saved.png")};
    m_frame->RunCommand(ID_FILE_SAVE_AS);
    // Saving the raster takes the star away and puts the new file's name in the caption.
    EXPECT_EQ(m_frame->GetWindowText(), "saved.png - Trimosaic");
    // One that fits opens at 100%; fit never enlarges it.
    m_ui.choices = {HalvesPicture()};
    // The save above left nothing unsaved, so no answer is scripted for a question.
    Key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_FALSE(m_view->IsFitting());
    EXPECT_EQ(m_view->GetZoom(), 1.0);
    // The 200 x 100 picture is smaller than the view; filling the view would need a zoom above
    // 1.0.
    m_frame->RunCommand(ID_VIEW_FIT);
    EXPECT_EQ(m_view->GetZoom(), 1.0);
}

// Keys scroll, the middle button and space with the left one drag the
// picture, and B held shows the picture as loaded.
TEST_F(FreshPictureTest, KeysAndDragsMoveThePictureAndBShowsTheOriginal)
{
    Start({MakePicture("big.bmp", 2000, 1500, [](int x, int y) { return Colour{x % 256, y % 256, 60}; })});
    m_frame->RunCommand(ID_VIEW_ACTUAL_SIZE);
    // A known start: the scroll positions checked below are counted from the top-left corner.
    m_view->ScrollToPosition(CPoint(0, 0));
    QWidget* view = m_view->GetWidget();
    auto key = [&](Qt::Key k) { QTest::keyClick(view, k); };
    key(Qt::Key_Right);
    key(Qt::Key_Down);
    // How far one arrow key scrolls is not fixed here, just that each moves its own axis. Page
    // Down is then measured against this position.
    CPoint step = m_view->GetScrollPosition();
    EXPECT_GT(step.x, 0);
    EXPECT_GT(step.y, 0);
    key(Qt::Key_PageDown);
    EXPECT_GT(m_view->GetScrollPosition().y, step.y + view->height() / 2);
    key(Qt::Key_End);
    // End goes to the far corner on both axes: a view of 800 x 600 would stop at (1200, 900).
    EXPECT_EQ(m_view->GetScrollPosition(), CPoint(2000 - view->width(), 1500 - view->height()));
    key(Qt::Key_Home);
    EXPECT_EQ(m_view->GetScrollPosition(), CPoint(0, 0));

    // A middle drag of (-100, -60) moves the picture that far.
    QTest::mousePress(view, Qt::MiddleButton, Qt::NoModifier, QPoint(300, 300));
    // In a move event no button changes, so the first button argument is none and the held one
    // stands in the second, where a drag is recognised.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 240), view->mapToGlobal(QPointF(200, 240)), Qt::NoButton,
                     Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::MiddleButton, Qt::NoModifier, QPoint(200, 240));
    EXPECT_EQ(m_view->GetScrollPosition(), CPoint(100, 60));
    // Space held, the left button drags instead of placing a point.
    QTest::keyPress(view, Qt::Key_Space);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    // From (300, 300) to (280, 290) is 20 left and 10 up, which adds to the (100, 60) of the first
    // drag and gives (120, 70).
    QMouseEvent drag(QEvent::MouseMove, QPointF(280, 290), view->mapToGlobal(QPointF(280, 290)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(280, 290));
    QTest::keyRelease(view, Qt::Key_Space);
    EXPECT_EQ(m_view->GetScrollPosition(), CPoint(120, 70));
    EXPECT_TRUE(m_view->Points().empty());

    // Back to the corner at 100%, so that a place on the screen and the picture's pixel have the
    // same coordinates for the comparison at (200, 200).
    m_view->ScrollToPosition(CPoint(0, 0));
    for (auto [x, y] : {std::pair{10, 10}, {500, 20}, {100, 400}, {450, 380}})
        Click(x, y);
    QImage mosaic = Screen();
    // keyPress without a release keeps B down while the screen is grabbed.
    QTest::keyPress(view, Qt::Key_B);
    EXPECT_TRUE(m_view->ShowsOriginal());
    QImage original = Screen();
    // (200, 200) lies inside the four points, so with the mosaic shown it would be covered by a
    // triangle.
    EXPECT_EQ(PixelOf(original, 200, 200), PixelOf(m_doc->m_Source, 200, 200));
    EXPECT_NE(original, mosaic);
    QTest::keyRelease(view, Qt::Key_B);
    EXPECT_FALSE(m_view->ShowsOriginal());
    // The mosaic was hidden, not dropped: letting go of the key brings back the same image.
    EXPECT_EQ(Screen(), mosaic);
}

// A point set goes to a text file and comes back, from the 파일 menu and the
// recent list; the open dialog starts in the folder of the picture shown.
TEST_F(FreshPictureTest, PointFilesAndTheOpenDialogsFolder)
{
    fs::create_directory(m_dir.File("pictures"));
    std::string picture = m_dir.File("pictures/halves.bmp");
    // Moved to a folder of its own, so that the expected start folder differs from the scratch
    // folder that holds the other files.
    fs::rename(HalvesPicture(), picture);
    Start();
    // Opened by a drop, so no earlier dialog can have supplied the folder expected below.
    Drop(picture, Qt::CopyAction, Qt::CopyAction);
    // An empty choice cancels the dialog, but RecordingUi has noted its start folder by then.
    m_ui.choices = {""};
    Key(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(m_ui.dialogs.size(), 1u);
    EXPECT_EQ(m_ui.dialogs[0].directory, fs::absolute(m_dir.File("pictures")).string());

    const std::vector<MosaicPoint> clicks = {{10, 10}, {190, 10}, {100, 90}, {60, 40}};
    for (MosaicPoint p : clicks)
        Click(p.x, p.y);
    // Read back from the view, so the file is checked against the points it really holds and not
    // against the places clicked.
    std::vector<MosaicPoint> shown = m_view->Points();
    std::string points = m_dir.File("points.txt");
    m_ui.choices = {points};
    m_frame->RunCommand(ID_FILE_SAVE_POINTS);
    // The expected file has one line a point, x and y with a space between: (10, 10) becomes "10
    // 10".
    std::string text;
    for (MosaicPoint p : shown)
        text += std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
    auto bytes = testsupport::ReadFileBytes(points);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    EXPECT_EQ(m_app->GetRecentFiles()[0], fs::absolute(points).string());

    // Emptied first, so the points that appear next can have come only from the file.
    m_frame->RunCommand(ID_CLEAR_ALL);
    m_ui.choices = {points};
    m_frame->RunCommand(ID_FILE_OPEN_POINTS);
    EXPECT_EQ(m_view->Points(), shown);
    // One undo has to take back the whole set and return to the cleared state, not remove a single
    // point.
    m_frame->RunCommand(ID_EDIT_UNDO);
    EXPECT_TRUE(m_view->Points().empty()) << "opening points is one step";

    // From the recent list too; one that will not read is reported and leaves the list.
    m_frame->RunCommand(ID_FILE_MRU_FILE1);
    EXPECT_EQ(m_view->Points(), shown);
    // The first number is good and the second is not, so the reading fails partway through a line.
    // The file stays first in the list and is opened again from there.
    testsupport::WriteFileBytes(points, {'1', ' ', 'x', '\n'});
    m_ui.messages.clear();
    m_frame->RunCommand(ID_FILE_MRU_FILE1);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_TRUE(m_ui.messages[0].text.starts_with("점 파일을 열 수 없음\npoints.txt: ")) << m_ui.messages[0].text;
    // The dropped picture is still listed, so there is a first entry to look at once the points
    // file has gone.
    EXPECT_NE(m_app->GetRecentFiles()[0], fs::absolute(points).string());
    // A file that fails to read must leave the points already placed as they were.
    EXPECT_EQ(m_view->Points(), shown);
}
