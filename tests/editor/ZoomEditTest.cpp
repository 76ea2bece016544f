// The view at other zooms and scrolled, point editing with undo and redo,
// markers and edges, pictures dropped, pasted and copied.
#include <filesystem>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QInputDialog>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include "EditorFixture.h"
#include "RasterIO.h"
#include "resource.h"

namespace {
// Every pixel of a picture up to 4096 x 4096 tells where it is.
Colour Where(int x, int y) { return Colour{x & 255, y & 255, ((x >> 8) << 4) | (y >> 8)}; }

// Compares whole coordinates, so a point one pixel off counts as absent. The place in the list
// doesn't matter, which lets the tests ask for a point without knowing how the model orders them.
bool Holds(const std::vector<MosaicPoint>& points, MosaicPoint p)
{
    return std::find(points.begin(), points.end(), p) != points.end();
}

// Mouse and Wheel take client pixels; the fixture's helpers below take
// places as OnScreen does.
void Mouse(QWidget* w, QEvent::Type type, CPoint at, Qt::MouseButton button, Qt::MouseButtons held,
           Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The middle of the pixel: client (10, 20) is sent as (10.5, 20.5), which truncates back to
    // the same pixel.
    QPointF pos(at.x + 0.5, at.y + 0.5);
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, held, mods);
    // sendEvent runs the handler before it returns, so the callers can check the points and the
    // display on the very next line.
    QApplication::sendEvent(w, &event);
}

// delta is the vertical angle delta in Qt's eighths of a degree. 120 is one notch away from the
// user, -120 one notch towards them. The pixel delta stays null, so a handler has to work from the
// angle.
void Wheel(QWidget* w, CPoint at, int delta, Qt::KeyboardModifiers mods)
{
    QPointF pos(at.x + 0.5, at.y + 0.5);
    QWheelEvent event(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(w, &event);
}

// What an edit may change, held by value. Same compares a later moment with it, so the copy has to
// keep its pixels while the document goes on painting.
struct State {
    std::vector<MosaicPoint> points;
    CRaster display;
};
} // namespace

// Adds drags, right-clicks and snapshots to the editor fixture. The drag and click helpers pass
// their places through OnScreen first, then send client pixels with Mouse. Now and Same work as a
// pair: take a State, do and undo something, then compare.
class ZoomEditTest : public EditorTest {
protected:
    QWidget* View() { return m_view->GetWidget(); }

    // Resizes the frame window, so the view gets what the frame leaves over; tests read the view's
    // own width and height afterwards. The pending events are run so that the new layout is in
    // place before the next line.
    void Resize(int w, int h)
    {
        m_frame->GetWidget()->resize(w, h);
        QApplication::processEvents();
    }
    // Ctrl+press at from, moves through the steps to to, release.
    void CtrlDrag(CPoint from, CPoint to, int steps = 4)
    {
        // Both ends are converted once, before the press, so the steps between them are worked out
        // in client pixels.
        from = OnScreen(from.x, from.y);
        to = OnScreen(to.x, to.y);
        Mouse(View(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
        for (int i = 1; i <= steps; ++i) {
            // Multiplying before dividing keeps the steps even in whole numbers, and the last one
            // lands exactly on the end. From x 303 to 340 in 4 steps the moves go to 312, 321, 330
            // and 340.
            CPoint at(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
            // As in real Qt events, a move names no changed button and reports the left one as
            // held. The release below does the reverse: it names the left button and holds none.
            Mouse(View(), QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
        }
        Mouse(View(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    }
    void RightClick(CPoint at)
    {
        at = OnScreen(at.x, at.y);
        Mouse(View(), QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
        Mouse(View(), QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    }
    State Now() { return {m_view->Points(), m_doc->m_Display}; }
    ::testing::AssertionResult Same(const State& expected)
    {
        // The lists are compared in order, so the same points in another order count as a
        // difference. The points come before the pixels, as a wrong point usually explains a wrong
        // display and the message then names the cause.
        if (m_view->Points() != expected.points)
            return ::testing::AssertionFailure()
                   << "the points differ (" << m_view->Points().size() << " for " << expected.points.size() << ")";
        if (!SamePixels(m_doc->m_Display, expected.display))
            return ::testing::AssertionFailure() << "the display bytes differ";
        return ::testing::AssertionSuccess();
    }
};

// Works out by hand which picture pixel lies under each click and expects that one to be added.
// The points pile up over the cases, so each case has to hit a pixel that no earlier one took.
TEST_F(ZoomEditTest, ClickAddsThePixelUnderTheMouseAtAnyZoomAndScroll)
{
    Start({MakePicture("where.bmp", 900, 600, Where)});
    Resize(500, 400);
    struct Case {
        double zoom;
        CPoint scroll; // asked for; the view keeps it inside the picture
        CPoint click;
    };
    // At zoom 3 a click at (2, 5) gives floor(2.5 / 3) = 0 and floor(5.5 / 3) = 1. One pixel
    // further, at (3, 6), it gives (1, 2), so the two cases sit on either side of a pixel border.
    // At zoom 1/3 a click at (299, 199) gives 299.5 * 3 and 199.5 * 3, that is (898, 598).
    const Case cases[] = {
        {3.0, {0, 0}, {0, 0}},         {3.0, {0, 0}, {2, 5}},       {3.0, {0, 0}, {3, 6}},
        {3.0, {301, 97}, {40, 31}},    {3.0, {2000, 1500}, {7, 8}}, {1.0 / 3, {0, 0}, {0, 0}},
        {1.0 / 3, {0, 0}, {299, 199}}, {1.0 / 3, {0, 0}, {17, 4}},  {1.0, {250, 120}, {11, 13}},
        {1.5, {100, 100}, {33, 34}},
    };
    for (const Case& c : cases) {
        m_view->SetZoom(c.zoom, CPoint(0, 0));
        m_view->ScrollToPosition(c.scroll);
        // The expected pixel is worked out from the position the view really took, which can be
        // smaller than the one asked for.
        CPoint s = m_view->GetScrollPosition();
        // The pixel whose square holds the middle of the screen pixel clicked.
        MosaicPoint expected{int32_t(std::floor((c.click.x + s.x + 0.5) / c.zoom)),
                             int32_t(std::floor((c.click.y + s.y + 0.5) / c.zoom))};
        // Below zoom 1 a screen pixel mixes several picture pixels, so there is no single one to
        // compare with. The check comes before the click because a first or second point puts its
        // marker over that very pixel.
        if (c.zoom >= 1) {
            // Zoomed in, the screen shows that very pixel there.
            EXPECT_EQ(PixelOf(Screen(), c.click.x, c.click.y), PixelOf(m_doc->m_Display, expected.x, expected.y))
                << "zoom " << c.zoom << " at " << c.click.x << ", " << c.click.y;
        }
        size_t before = m_view->Points().size();
        Click(c.click.x, c.click.y);
        ASSERT_EQ(m_view->Points().size(), before + 1) << "zoom " << c.zoom;
        EXPECT_TRUE(Holds(m_view->Points(), expected)) << "zoom " << c.zoom << " scroll " << s.x << ", " << s.y << ": ("
                                                       << expected.x << ", " << expected.y << ") not added";
    }
    // Beside the scaled picture the window background: no point there.
    m_view->SetZoom(1.0 / 3, CPoint(0, 0));
    ASSERT_EQ(m_view->GetScrollPosition(), CPoint(0, 0));
    size_t count = m_view->Points().size();
    CPoint corner(View()->width() - 1, View()->height() - 1);
    // At zoom 1/3 the 900 x 600 picture covers 300 x 200 screen pixels, 0 to 299 and 0 to 199. So
    // (300, 10) is the first column past its right edge and (10, 200) the first row below it.
    for (CPoint outside : {CPoint(300, 10), CPoint(10, 200), corner}) {
        Click(outside.x, outside.y);
        EXPECT_EQ(m_view->Points().size(), count) << outside.x << ", " << outside.y;
        EXPECT_EQ(PixelOf(Screen(), outside.x, outside.y), (Colour{255, 255, 255})) << outside.x << ", " << outside.y;
    }
}

// In each box red averages (0 + 100 + 200) / 3 = 100, green (0 + 50 + 100) / 3 = 50, and blue is 9
// throughout, so the whole scaled picture is one flat colour.
TEST_F(ZoomEditTest, ZoomedOutTheScreenShowsTheMeanOfEachBox)
{
    // 3 x 3 boxes at zoom 1/3: each screen pixel is the mean of nine.
    Start({MakePicture("boxes.bmp", 90, 60, [](int x, int y) { return Colour{(x % 3) * 100, (y % 3) * 50, 9}; })});
    m_view->SetZoom(1.0 / 3, CPoint(0, 0));
    QImage screen = Screen();
    // The scaled picture is 30 x 20, so (29, 19) is its last pixel and x = 30, checked below, is
    // already background.
    for (auto [x, y] : {std::pair{0, 0}, {29, 19}, {13, 7}})
        EXPECT_EQ(PixelOf(screen, x, y), (Colour{100, 50, 9})) << x << ", " << y;
    EXPECT_EQ(PixelOf(screen, 30, 5), (Colour{255, 255, 255})) << "right of the picture";
}

// One long walk through the zoom controls, where each part starts from the zoom and scroll
// position the part before it left.
TEST_F(ZoomEditTest, WheelAndKeysZoomAboutTheMouseScrollAndFit)
{
    Start({MakePicture("where.bmp", 1200, 800, Where)});
    EXPECT_TRUE(m_view->IsFitting()) << "larger than the window, it opens fitted";
    EXPECT_LT(m_view->GetZoom(), 1.0);
    // The fit is left before the window changes size: a fitted view would change its zoom with the
    // window, and the checks below start from exactly 1.
    m_frame->RunCommand(ID_VIEW_ACTUAL_SIZE);
    Resize(600, 450);
    QWidget* view = View();
    // The bars are there: the picture is larger than the window.
    EXPECT_LT(view->width(), m_view->GetFrameChild()->width());
    EXPECT_LT(view->height(), m_view->GetFrameChild()->height());

    // Scrolled into the middle, so zooming out about the mouse is not held
    // back by the picture's edge.
    m_view->ScrollToPosition(CPoint(300, 200));
    // Away from the view's middle on both axes, so zooming about the middle instead of the mouse
    // would shift the pixel and fail the check.
    CPoint mouse(view->width() / 2 + 13, view->height() / 2 - 7);
    CPoint under = m_view->ClientToPicture(mouse);
    Wheel(view, mouse, 120, Qt::ControlModifier);
    EXPECT_GT(m_view->GetZoom(), 1.0);
    EXPECT_EQ(m_view->ClientToPicture(mouse), under) << "the pixel under the mouse stays there";
    Wheel(view, mouse, -120, Qt::ControlModifier);
    // The first notch back undoes the zoom in, the second goes below 1.
    Wheel(view, mouse, -120, Qt::ControlModifier);
    EXPECT_LT(m_view->GetZoom(), 1.0);
    // Zoomed out a screen pixel is more than one picture pixel: within one.
    CPoint now = m_view->ClientToPicture(mouse);
    EXPECT_LE(std::abs(now.x - under.x), 1);
    EXPECT_LE(std::abs(now.y - under.y), 1);

    // Without Ctrl the wheel scrolls.
    m_view->SetZoom(1.0, CPoint(0, 0));
    m_view->ScrollToPosition(CPoint(0, 0));
    Wheel(view, mouse, -120, Qt::NoModifier);
    EXPECT_GT(m_view->GetScrollPosition().y, 0);
    EXPECT_EQ(m_view->GetScrollPosition().x, 0);
    // Shift turns the same notch sideways. x was still 0 after the plain notch, so the movement
    // comes from this one.
    Wheel(view, mouse, -120, Qt::ShiftModifier);
    EXPECT_GT(m_view->GetScrollPosition().x, 0);

    // The keys step through the zoom steps.
    const auto& steps = CTrimosaicView::ZoomSteps();
    // The keys are checked against the neighbours of 1.0 in the list, so the list must hold
    // exactly 1.0 with a step on either side. The zoom is still 1.0 here, as the wheel without
    // Ctrl has just scrolled.
    size_t one = size_t(std::find(steps.begin(), steps.end(), 1.0) - steps.begin());
    Key(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(m_view->GetZoom(), steps[one + 1]);
    Key(Qt::Key_Minus, Qt::ControlModifier);
    Key(Qt::Key_Minus, Qt::ControlModifier);
    // Two steps down from one + 1 pass 1.0 and end at one - 1.
    EXPECT_EQ(m_view->GetZoom(), steps[one - 1]);
    Key(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(m_view->GetZoom(), 1.0);

    // Fit: the whole picture in the window, no bars, top-left.
    Key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(m_view->IsFitting());
    // The view fills the whole frame child, so no scroll bar takes any room.
    EXPECT_EQ(view->size(), m_view->GetFrameChild()->size());
    EXPECT_EQ(m_view->GetScrollPosition(), CPoint(0, 0));
    int w = ScaledExtent(1200, m_view->GetZoom()), h = ScaledExtent(800, m_view->GetZoom());
    // A fit touches the window on at least one side and may leave room on the other. In a view of
    // 600 x 420 the zoom would be 0.5 and the picture 600 x 400.
    EXPECT_TRUE(w == view->width() || h == view->height()) << w << "x" << h;
    EXPECT_LE(w, view->width());
    EXPECT_LE(h, view->height());
    QImage fit = Screen();
    // The picture's last pixel is really drawn: if the painted area were smaller than the computed
    // size, the white background would show here.
    EXPECT_NE(PixelOf(fit, w - 1, h - 1), (Colour{255, 255, 255}));
    // It stays fitted as the window changes.
    Resize(400, 300);
    EXPECT_LE(ScaledExtent(1200, m_view->GetZoom()), View()->width());
    EXPECT_LE(ScaledExtent(800, m_view->GetZoom()), View()->height());
    EXPECT_EQ(View()->size(), m_view->GetFrameChild()->size());
}

// The offset of a centred picture is the subject here, so this test works in the view's own client
// pixels and leaves out the fixture's helpers, which take places relative to the picture.
TEST_F(ZoomEditTest, SmallPictureIsCentredAndAClickAddsThePixelClicked)
{
    Start({HalvesPicture()});
    EXPECT_EQ(m_view->GetZoom(), 1.0);
    EXPECT_EQ(View()->size(), m_view->GetFrameChild()->size()) << "no bars";
    // The whole view with the background around the picture, where Screen() has (0, 0) at the
    // picture's corner when the picture is small.
    auto rawScreen = [&] { return View()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // Sends the client position as it is, without OnScreen, so a wrong offset in the view can't be
    // hidden by the same offset in the helper.
    auto press = [&](CPoint at) {
        Mouse(View(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(View(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    };
    const Colour white{255, 255, 255};
    // Shown with its middle in the view's middle, the window background around it.
    CPoint corner = m_view->PictureToClient({0, 0});
    // Halved in whole numbers: a view 501 wide leaves 150 pixels on the left and 151 on the right.
    EXPECT_EQ(corner, CPoint((View()->width() - 200) / 2, (View()->height() - 100) / 2));
    ASSERT_GT(corner.x, 0);
    ASSERT_GT(corner.y, 0);
    QImage screen = rawScreen();
    // The picture covers corner to corner + (199, 99). These checks take its first and last pixel
    // and then the pixels just beyond each of the four sides, so a shift by one pixel shows.
    EXPECT_EQ(PixelOf(screen, corner.x, corner.y), kRed);
    EXPECT_EQ(PixelOf(screen, corner.x + 199, corner.y + 99), kBlue);
    EXPECT_EQ(PixelOf(screen, corner.x - 1, corner.y), white);
    EXPECT_EQ(PixelOf(screen, corner.x, corner.y - 1), white);
    EXPECT_EQ(PixelOf(screen, corner.x + 200, corner.y + 99), white);
    EXPECT_EQ(PixelOf(screen, corner.x + 199, corner.y + 100), white);
    for (MosaicPoint p : {MosaicPoint{0, 0}, MosaicPoint{199, 99}, MosaicPoint{57, 3}})
        EXPECT_EQ(m_view->ClientToPicture(m_view->PictureToClient(p)), CPoint(p.x, p.y));

    // A press on the screen pixel that shows a picture pixel adds that pixel,
    // at 100% and zoomed in while the picture is still smaller than the view.
    press(m_view->PictureToClient({57, 31}));
    EXPECT_EQ(m_view->Points(), (std::vector<MosaicPoint>{{57, 31}}));
    press(CPoint(corner.x - 1, corner.y + 10));
    EXPECT_EQ(m_view->Points().size(), 1u) << "beside the picture no point";
    m_view->SetZoom(1.5, CPoint(View()->width() / 2, View()->height() / 2));
    // At 1.5 the picture is 300 x 150. This makes sure it is still narrower than the view, so the
    // next press tests zoom and centring together.
    ASSERT_GT(m_view->PictureToClient({0, 0}).x, 0);
    press(m_view->PictureToClient({150, 80}));
    EXPECT_TRUE(Holds(m_view->Points(), {150, 80}));
    EXPECT_EQ(m_view->Points().size(), 2u);
    m_view->SetZoom(1.0, CPoint(0, 0));
    // A centred picture's place follows from the sizes alone, so the different anchor points of
    // the two zoom calls leave no trace.
    EXPECT_EQ(m_view->PictureToClient({0, 0}), corner) << "back where it was";

    // Each side on its own: wider than the view, the picture scrolls sideways
    // and stays centred from top to bottom.
    m_doc->SetModifiedFlag(FALSE);
    ASSERT_TRUE(m_doc->OpenPicture(MakePicture("wide.bmp", 2000, 100, Where).c_str(), FALSE));
    m_frame->RunCommand(ID_VIEW_ACTUAL_SIZE);
    ASSERT_LT(View()->width(), 2000);
    ASSERT_GT(View()->height(), 100);
    m_view->ScrollToPosition(CPoint(300, 0));
    CPoint at = m_view->PictureToClient({0, 0});
    // Sideways the offset is the scroll position with its sign turned, from top to bottom it is
    // the centring margin. At scroll x 300, picture x 360 shows at client x 60.
    EXPECT_EQ(at.x, -m_view->GetScrollPosition().x);
    EXPECT_LT(at.x, 0);
    EXPECT_EQ(at.y, (View()->height() - 100) / 2);
    press(m_view->PictureToClient({360, 70}));
    // Exactly one point: opening the new picture dropped the two from the old one.
    EXPECT_EQ(m_view->Points(), (std::vector<MosaicPoint>{{360, 70}}));
    screen = rawScreen();
    // Row 99 is the last of the 100, so the screen row below it has to be background again.
    CPoint shown = m_view->PictureToClient({305, 99});
    EXPECT_NE(PixelOf(screen, shown.x, shown.y), white);
    EXPECT_EQ(PixelOf(screen, shown.x, shown.y + 1), white);
}

// Records the state after each edit, then walks back and forward through the list. states[0] is
// the opened picture and states[i] what the i-th edit left, ten edits in all, so one undo from
// states[i] must give states[i - 1].
TEST_F(ZoomEditTest, UndoAndRedoGiveBackExactPointsAndDisplayOverEveryKindOfEdit)
{
    Start({MakePicture("where.bmp", 320, 240, Where)});
    m_view->SetZoom(2.0, CPoint(0, 0));
    std::vector<State> states{Now()};
    // Client positions at zoom 2 of picture pixels: (x, y) shows at (2x, 2y).
    for (auto [x, y] : {std::pair{10, 10}, {300, 20}, {150, 200}, {40, 180}, {200, 100}}) {
        Click(2 * x, 2 * y);
        states.push_back(Now());
    }
    // The press is (3, -2) off the point at (300, 400), near enough to pick it up. The point goes
    // to where the mouse is, here (340, 300) / 2 = (170, 150), and doesn't keep the offset of the
    // press, which would leave it at (168, 151).
    CtrlDrag(CPoint(2 * 150 + 3, 2 * 200 - 2), CPoint(2 * 170, 2 * 150));
    ASSERT_TRUE(Holds(m_view->Points(), {170, 150}));
    ASSERT_FALSE(Holds(m_view->Points(), {150, 200}));
    states.push_back(Now());
    // Off by (-4, 1), still within reach, so this removes the point and adds none.
    RightClick(CPoint(2 * 40 - 4, 2 * 180 + 1));
    ASSERT_FALSE(Holds(m_view->Points(), {40, 180}));
    states.push_back(Now());
    Click(2 * 100, 2 * 60);
    states.push_back(Now());
    m_frame->RunCommand(ID_CLEAR_ALL);
    ASSERT_TRUE(m_view->Points().empty());
    states.push_back(Now());
    // A point after "clear all", so the undo has to step from a new mosaic back into the old one.
    Click(2 * 50, 2 * 50);
    states.push_back(Now());

    // Back to the start, one step at a time, by both keys.
    for (size_t i = states.size() - 1; i > 0; --i) {
        // The two undo keys take turns, and so do the two redo keys further down, so each pair is
        // shown to work on the same history.
        if (i % 2)
            Key(Qt::Key_Z, Qt::ControlModifier);
        else
            Key(Qt::Key_Backspace, Qt::AltModifier);
        EXPECT_TRUE(Same(states[i - 1])) << "undo to state " << i - 1;
    }
    // Ten undos for ten edits use up the history, so opening the picture and setting the zoom are
    // not steps of their own.
    EXPECT_FALSE(m_view->m_Model.CanUndo());
    m_view->SetZoom(1.0, CPoint(0, 0));
    // At zoom 1 one screen pixel is one picture pixel, which lets the screen be compared with the
    // raster directly.
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Source));
    m_view->SetZoom(2.0, CPoint(0, 0));
    // And forward again.
    for (size_t i = 1; i < states.size(); ++i) {
        if (i % 2)
            Key(Qt::Key_Y, Qt::ControlModifier);
        else
            Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(Same(states[i])) << "redo to state " << i;
    }
    EXPECT_FALSE(m_view->m_Model.CanRedo());
    // Back before "clear all", where no marker shows: the screen at 1:1 is
    // the display.
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    // There are eleven states, so size() - 3 is states[8], two undos back from states[10]. It
    // holds five points, too many for the markers that show with one or two.
    EXPECT_TRUE(Same(states[states.size() - 3]));
    m_view->SetZoom(1.0, CPoint(0, 0));
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Display));

    // A new edit after an undo drops what could be redone.
    Click(7, 7);
    // The two undone steps, "clear all" and the point after it, can't be reached any more.
    EXPECT_FALSE(m_view->m_Model.CanRedo());
}

// Sends the events one by one instead of through CtrlDrag, so the points and the display can be
// checked while the button is still down.
TEST_F(ZoomEditTest, CtrlDragFollowsLiveAndIsOneStep)
{
    Start({MakePicture("where.bmp", 400, 300, Where)});
    for (auto [x, y] : {std::pair{20, 20}, {380, 30}, {200, 280}, {100, 150}})
        Click(x, y);
    State before = Now();
    QWidget* view = View();
    // (3, 2) off the point at (100, 150), so the press picks it up.
    Mouse(view, QEvent::MouseButtonPress, OnScreen(103, 152), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    Mouse(view, QEvent::MouseMove, OnScreen(150, 160), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(Holds(m_view->Points(), {150, 160})) << "the point follows the mouse";
    EXPECT_FALSE(SamePixels(m_doc->m_Display, before.display)) << "and the mosaic with it";
    // Beyond the picture the point stops at its edge.
    Mouse(view, QEvent::MouseMove, OnScreen(500, 320), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    // The last column and row of a 400 x 300 picture. The drag goes on afterwards: the next move
    // takes the point back inside.
    EXPECT_TRUE(Holds(m_view->Points(), {399, 299}));
    Mouse(view, QEvent::MouseMove, OnScreen(250, 120), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    Mouse(view, QEvent::MouseButtonRelease, OnScreen(250, 120), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    EXPECT_TRUE(Holds(m_view->Points(), {250, 120}));
    // The same count as before, so the drag moved a point and left no copy behind along the way.
    EXPECT_EQ(m_view->Points().size(), before.points.size());
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Display));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Same(before)) << "one undo takes the whole drag back";
}

TEST_F(ZoomEditTest, PressesPickPointsWithinSixScreenPixels)
{
    Start({MakePicture("where.bmp", 400, 300, Where)});
    struct Case {
        double zoom;
        int dx, dy;
        bool picks;
    };
    // The reach is a circle, not a box: (4, 4) is in, with 16 + 16 = 32 against 36, while (5, 4)
    // is out with 41. It is measured on the screen at all zooms, so 6 pixels are two picture
    // pixels at zoom 3 and twelve at zoom 0.5.
    const Case cases[] = {
        {1, 6, 0, true}, {1, 0, -6, true}, {1, 4, 4, true},    {1, 5, 4, false},   {1, 7, 0, false},
        {3, 6, 0, true}, {3, 0, 7, false}, {0.5, 4, -4, true}, {0.5, 6, 3, false},
    };
    for (const Case& c : cases) {
        // Each case starts with no points, as the case before leaves two or four behind.
        m_frame->RunCommand(ID_CLEAR_ALL);
        m_view->SetZoom(c.zoom, CPoint(0, 0));
        for (auto [x, y] : {std::pair{10, 10}, {120, 15}, {60, 90}}) {
            // PictureToClient gives client pixels, while Click passes its place through OnScreen.
            // FromScreen turns the one into the other, so the offset of a centred picture isn't
            // counted twice.
            CPoint at = FromScreen(m_view->PictureToClient({x, y}));
            Click(at.x, at.y);
        }
        // Read back instead of assumed: at zoom 0.5 a click on screen pixel s adds picture pixel
        // 2s + 1, so an even x such as 120 can't be hit exactly.
        std::vector<MosaicPoint> placed = m_view->Points();
        ASSERT_EQ(placed.size(), 3u);
        MosaicPoint target = placed[1];
        CPoint at = FromScreen(m_view->PictureToClient(target));
        RightClick(CPoint(at.x + c.dx, at.y + c.dy));
        EXPECT_EQ(!Holds(m_view->Points(), target), c.picks)
            << "right-click at zoom " << c.zoom << ", " << c.dx << ", " << c.dy;
        if (c.picks) {
            EXPECT_EQ(m_view->Points().size(), 2u);
            continue;
        }
        EXPECT_EQ(m_view->Points(), placed) << "a right-click away from points changes nothing";
        // Ctrl+press out of reach adds a point as a plain press does.
        CtrlDrag(CPoint(at.x + c.dx, at.y + c.dy), CPoint(at.x + c.dx + 30, at.y + c.dy), 2);
        // The target is still there and there is one point more, so the press added a point and
        // did not pick up the target; the moves after it added none.
        EXPECT_TRUE(Holds(m_view->Points(), target));
        EXPECT_EQ(m_view->Points().size(), 4u);
    }
}

// Markers and edges are drawn over the picture at paint time. The copy of the display taken before
// they are switched on is compared after painting and after saving.
TEST_F(ZoomEditTest, MarkersAndEdgesShowOnTheScreenOnly)
{
    Start({HalvesPicture()});
    for (auto [x, y] : {std::pair{20, 20}, {180, 20}, {100, 90}, {30, 80}})
        Click(x, y);
    CRaster display(m_doc->m_Display);
    EXPECT_TRUE(ShowsRaster(Screen(), display)) << "no markers from the third point on";

    // The command is a switch: run once it shows the markers, run again further down it hides
    // them. The edges work the same way.
    m_frame->RunCommand(ID_VIEW_POINTS);
    QImage marked = Screen();
    for (const MosaicPoint& p : m_view->Points()) {
        EXPECT_EQ(PixelOf(marked, p.x, p.y), (Colour{255, 255, 255})) << p.x << ", " << p.y;
        EXPECT_EQ(PixelOf(marked, p.x - 2, p.y), (Colour{0, 0, 0})) << p.x << ", " << p.y;
    }
    m_frame->RunCommand(ID_VIEW_POINTS);
    m_frame->RunCommand(ID_VIEW_EDGES);
    QImage edged = Screen();
    // Half way along each edge of each triangle, the line.
    const auto& P = m_view->Points();
    // An edge shared by two triangles is visited twice and raises both counters twice, so the
    // totals still have to agree.
    int onEdges = 0, edges = 0;
    for (const Triangle& t : m_view->Triangles())
        for (auto [a, b] : {std::pair{t.p1, t.p2}, {t.p2, t.p3}, {t.p3, t.p1}}) {
            int x = (P[size_t(a)].x + P[size_t(b)].x) / 2, y = (P[size_t(a)].y + P[size_t(b)].y) / 2;
            ++edges;
            bool dark = false;
            // The drawn line may pass beside the computed middle, so a dark pixel among the nine
            // around it is enough.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    dark = dark || PixelOf(edged, x + dx, y + dy) == (Colour{40, 40, 40});
            onEdges += dark;
        }
    EXPECT_EQ(onEdges, edges);
    EXPECT_TRUE(SamePixels(m_doc->m_Display, display)) << "the display raster holds no marker and no edge";
    // Saved, the mosaic is the display's.
    std::string saved = m_dir.File("saved.bmp");
    // Saved while the edges are still switched on, so a file taken from the screen instead of the
    // display would differ.
    ASSERT_TRUE(m_doc->OnSaveDocument(saved.c_str()));
    CRaster back;
    ASSERT_TRUE(LoadRaster(back, saved.c_str()));
    EXPECT_TRUE(SamePixels(back, display));
    m_frame->RunCommand(ID_VIEW_EDGES);
    EXPECT_TRUE(ShowsRaster(Screen(), display));
}

TEST_F(ZoomEditTest, DroppedPictureFileOpens)
{
    Start();
    std::string dropped = MakePicture("dropped.bmp", 120, 80, Where);
    QWidget* window = m_frame->GetWidget();
    // Follows Qt's order: the enter event asks whether the data is welcome, and the drop is sent
    // after a yes. The result is false if either one is refused.
    auto drop = [&](QMimeData* mime) {
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
        return event.isAccepted();
    };
    QMimeData text;
    text.setText("not a file");
    EXPECT_FALSE(drop(&text));
    // Width 0 means that no picture is loaded, so the refused text changed nothing.
    EXPECT_FALSE(m_doc->m_Source.m_nWidth);

    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
    EXPECT_TRUE(drop(&file));
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 120);
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Source));
    EXPECT_EQ(m_doc->GetTitle(), "dropped.bmp");
    EXPECT_EQ(m_app->GetRecentFiles().front(), std::filesystem::absolute(dropped).string());

    // With an unsaved mosaic, the drop asks first.
    for (auto [x, y] : {std::pair{10, 10}, {110, 10}, {60, 70}})
        Click(x, y);
    ASSERT_TRUE(m_doc->IsModified());
    // Emptied so that messages[0] is the question this drop raises.
    m_ui.messages.clear();
    QMimeData second;
    second.setUrls({QUrl::fromLocalFile(QString::fromStdString(HalvesPicture()))});
    // The result is ignored: whether the picture opens depends on the answer, and the check is for
    // the question itself.
    drop(&second);
    ASSERT_FALSE(m_ui.messages.empty());
    EXPECT_NE(m_ui.messages[0].type & MB_ICONQUESTION, 0u);
}

// Copies a mosaic, pastes it back, then pastes an image that Qt itself put on the clipboard, and
// last tries text.
TEST_F(ZoomEditTest, CopyPutsTheMosaicOnTheClipboardAndPasteTakesAPicture)
{
    Start({HalvesPicture()});
    for (auto [x, y] : {std::pair{20, 20}, {180, 20}, {100, 90}})
        Click(x, y);
    Key(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasFormat("application/x-pixcodec-dib"));
    ASSERT_TRUE(mime->hasFormat("image/png"));
    QImage png = QImage::fromData(mime->data("image/png"), "PNG").convertToFormat(QImage::Format_RGB32);
    // PNG loses nothing, so the decoded image must match the display pixel for pixel.
    EXPECT_TRUE(ShowsRaster(png, m_doc->m_Display));

    // Pasted back, the mosaic is the new picture, untitled and unsaved.
    CRaster mosaic(m_doc->m_Display);
    // With nothing unsaved, the first paste has no question to ask; the second one below does.
    m_doc->SetModifiedFlag(FALSE);
    Key(Qt::Key_V, Qt::ControlModifier);
    // The mosaic is now the source as well as the display, so its triangles have become plain
    // picture content.
    EXPECT_TRUE(SamePixels(m_doc->m_Source, mosaic));
    EXPECT_TRUE(SamePixels(m_doc->m_Display, mosaic));
    EXPECT_EQ(m_doc->GetTitle(), "제목없음");
    EXPECT_TRUE(m_doc->IsModified());

    // Any picture Qt reads from the clipboard, from other programs.
    QImage other(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            other.setPixel(x, y, qRgb(x * 4, y * 5, 77));
    QGuiApplication::clipboard()->setImage(other);
    m_ui.messages.clear();
    // Answers the question about unsaved changes with no, after which the paste goes on.
    m_ui.answers = {IDNO};
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(m_ui.messages.empty()) << "the unsaved picture is asked about first";
    ASSERT_EQ(m_doc->m_Source.m_nWidth, 64);
    EXPECT_TRUE(ShowsRaster(other, m_doc->m_Source));
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Display));

    // Text is no picture: nothing changes and paste is greyed.
    QGuiApplication::clipboard()->setText("text");
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 64);
    // Asks the frame for the state of the paste command. The call has to report the command as
    // handled before m_bEnable says anything about it.
    CCmdUI ui;
    ui.m_nID = ID_EDIT_PASTE;
    ASSERT_TRUE(m_frame->OnUpdateCmdUI(&ui));
    EXPECT_FALSE(ui.m_bEnable);
}

namespace {
// Answers the next count dialog with count, or cancels it with 0.
void AnswerCount(int count, QString* title)
{
    // Call this before the command that opens the dialog: the command doesn't return until the
    // dialog closes, and the timer fires from the dialog's own event loop. It repeats until a
    // dialog is visible. The title is written at that moment, so the string must live until then.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, count, title] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            // Hidden top-level widgets are listed too, so a dialog that is not on the screen is
            // passed over.
            if (!dialog || !dialog->isVisible())
                continue;
            timer->stop();
            // The timer is still running this very handler, so it is left to the event loop to
            // delete.
            timer->deleteLater();
            *title = dialog->windowTitle();
            if (count) {
                dialog->setIntValue(count);
                dialog->accept();
            } else {
                dialog->reject();
            }
            return;
        }
    });
    timer->start(20);
}
} // namespace

TEST_F(ZoomEditTest, AutoPlaceAsksForTheCountAndIsOneStep)
{
    Start({MakePicture("where.bmp", 160, 120, [](int x, int y) {
        return Colour{x * 255 / 159, y * 2, (x / 20 + y / 20) % 2 ? 240 : 10};
    })});
    for (auto [x, y] : {std::pair{20, 20}, {140, 30}, {70, 100}})
        Click(x, y);
    State before = Now();

    QString title;
    // Placed points are asked about first; 취소 there asks nothing more.
    m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
    // No AnswerCount is waiting yet, so a count dialog opened after 취소 would hold the test here.
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].type, UINT(MB_YESNOCANCEL | MB_ICONQUESTION));
    EXPECT_TRUE(Same(before));
    // IDYES replaces the placed points; IDNO, further down, keeps them. The question comes before
    // the count dialog, so both answers are prepared before the command runs.
    m_ui.answers = {IDYES};
    AnswerCount(0, &title);
    m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
    // Shows that the count dialog did open, so the unchanged state below comes from cancelling it.
    EXPECT_EQ(title, "자동 배치");
    EXPECT_TRUE(Same(before)) << "cancelled, nothing changes";

    m_ui.answers = {IDYES};
    AnswerCount(60, &title);
    m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
    // 60 in all, so the three clicked points are gone and the four corners are part of the count.
    ASSERT_EQ(m_view->Points().size(), 60u);
    for (MosaicPoint corner : {MosaicPoint{0, 0}, {159, 0}, {0, 119}, {159, 119}})
        EXPECT_TRUE(Holds(m_view->Points(), corner)) << corner.x << ", " << corner.y;
    // The picture with the new points' mosaic painted once over it.
    std::vector<MosaicPoint> points = m_view->Points();
    std::vector<Triangle> triangles;
    // Rebuilds the mosaic from the final points on a clean copy of the picture. The display must
    // equal it, so nothing of the earlier mosaic may shine through.
    BuildTriangulation(points, triangles);
    CRaster want(m_doc->m_Source);
    PaintTriangles(points, triangles, m_doc->m_Source, want);
    EXPECT_TRUE(SamePixels(m_doc->m_Display, want));
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Display));
    State placed = Now();

    m_frame->RunCommand(ID_EDIT_UNDO);
    EXPECT_TRUE(Same(before)) << "one undo takes it all back";
    m_frame->RunCommand(ID_EDIT_REDO);
    EXPECT_TRUE(Same(placed));

    // 내 점 유지: the clicked points stay where they are, the placed ones join them.
    m_frame->RunCommand(ID_EDIT_UNDO);
    std::vector<MosaicPoint> mine = m_view->Points();
    m_ui.answers = {IDNO};
    AnswerCount(60, &title);
    m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
    // The count is for the points to be added: 60 new ones and the 3 clicked.
    EXPECT_EQ(m_view->Points().size(), 63u);
    for (MosaicPoint p : mine)
        EXPECT_TRUE(Holds(m_view->Points(), p)) << p.x << ", " << p.y;

    // A rectangle drawn with Shift: the placement fills it, the points outside stay.
    m_frame->RunCommand(ID_EDIT_UNDO);
    QWidget* view = View();
    CPoint from = OnScreen(60, 10), to = OnScreen(150, 110);
    QTest::mousePress(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(from.x, from.y));
    // Built by hand because QTest::mouseMove takes neither held buttons nor modifiers, and the
    // rectangle needs both.
    QMouseEvent drag(QEvent::MouseMove, QPointF(to.x, to.y), view->mapToGlobal(QPointF(to.x, to.y)), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(view, &drag);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(to.x, to.y));
    // Both pixels of the drag belong to the area, while a CRect leaves out its right and bottom:
    // columns 60 to 150 and rows 10 to 110 give 151 and 111.
    EXPECT_EQ(m_view->PlacementArea(), CRect(60, 10, 151, 111));
    EXPECT_EQ(m_view->Points().size(), 3u) << "drawing the rectangle places no point";
    m_ui.answers = {IDYES};
    AnswerCount(30, &title);
    m_frame->RunCommand(ID_EDIT_AUTO_PLACE);
    size_t inside = 0;
    // PtInRect leaves out the right and bottom too, so x = 150 counts as inside and 151 does not.
    // Each hit adds 1.
    for (MosaicPoint p : m_view->Points())
        inside += m_view->PlacementArea().PtInRect(CPoint(p.x, p.y));
    EXPECT_EQ(inside, 30u);
    // (20, 20) is outside; (140, 30) and (70, 100) were inside and are replaced.
    EXPECT_TRUE(Holds(m_view->Points(), MosaicPoint{20, 20}));
    // The 30 placed points and the one outside.
    EXPECT_EQ(m_view->Points().size(), 31u);
    // The rectangle gets points in its own corners, as the whole picture did above; (150, 110) is
    // its last pixel.
    for (MosaicPoint corner : {MosaicPoint{60, 10}, {150, 10}, {60, 110}, {150, 110}})
        EXPECT_TRUE(Holds(m_view->Points(), corner)) << corner.x << ", " << corner.y;
}
