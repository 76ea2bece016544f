// Clicks on the view: which points count, markers, the mosaic, "clear all",
// and the drawing without a picture.
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMainWindow>

#include "EditorFixture.h"
#include "resource.h"

namespace {
struct ClickCase {
    int x, y;
    bool accepted;
};

// Pixel centres inside the triangle (a, b, c), edges included.
bool Inside(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, double x, double y)
{
    auto side = [&](const MosaicPoint& p, const MosaicPoint& q) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    double d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

QAction* FindAction(QMainWindow* window, const QString& text)
{
    for (QAction* top : window->menuBar()->actions())
        if (top->menu())
            for (QAction* item : top->menu()->actions())
                if (item->text() == text)
                    return item;
    return nullptr;
}
} // namespace

TEST_F(EditorTest, ClickCountsOnlyInsideThePicture)
{
    Start({HalvesPicture()});
    const ClickCase cases[] = {
        {200, 50, false}, {50, 100, false}, {-1, 10, false},   {10, -1, false},
        {199, 99, true},  {0, 0, true},     {250, 300, false},
    };
    size_t expected = 0;
    for (const ClickCase& c : cases) {
        Click(c.x, c.y);
        expected += c.accepted;
        EXPECT_EQ(m_view->Points().size(), expected) << "click at " << c.x << ", " << c.y;
    }
}

TEST_F(EditorTest, MarkersForOneAndTwoPointsThenTheTriangleInItsAverage)
{
    Start({HalvesPicture()});
    Click(20, 20);
    QImage one = Screen();
    // A 4 x 4 ring around the point: black outline, white inside.
    EXPECT_EQ(PixelOf(one, 18, 20), (Colour{0, 0, 0}));
    EXPECT_EQ(PixelOf(one, 20, 20), (Colour{255, 255, 255}));
    EXPECT_EQ(PixelOf(one, 23, 20), kRed);
    EXPECT_EQ(PixelOf(one, 20, 23), kRed);

    Click(180, 20);
    QImage two = Screen();
    EXPECT_EQ(PixelOf(two, 20, 20), (Colour{255, 255, 255}));
    EXPECT_EQ(PixelOf(two, 180, 20), (Colour{255, 255, 255}));
    EXPECT_EQ(PixelOf(two, 181, 20), (Colour{0, 0, 0})) << "the box's right edge is excluded";
    EXPECT_EQ(PixelOf(two, 182, 20), kBlue);

    Click(60, 90);
    ASSERT_EQ(m_view->Triangles().size(), 1u);
    QImage three = Screen();
    // Markers are gone: what shows is the display raster, and that is flat
    // inside the triangle in the average of the picture under it.
    EXPECT_TRUE(ShowsRaster(three, m_doc->m_Display));
    const Triangle& t = m_view->Triangles()[0];
    const auto& P = m_view->Points();
    long sum[3] = {0, 0, 0}, count = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (Inside(P[t.p1], P[t.p2], P[t.p3], x + 0.5, y + 0.5)) {
                Colour c = PixelOf(m_doc->m_Source, x, y);
                sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, ++count;
            }
    ASSERT_GT(count, 100);
    Colour inside = PixelOf(three, 90, 40);
    EXPECT_NEAR(inside.r, sum[0] / count, 2);
    EXPECT_NEAR(inside.g, sum[1] / count, 2);
    EXPECT_NEAR(inside.b, sum[2] / count, 2);
    EXPECT_EQ(PixelOf(three, 120, 50), inside);
    EXPECT_EQ(PixelOf(three, 5, 95), kRed) << "outside the triangle the picture stays";
    EXPECT_EQ(PixelOf(three, 195, 95), kBlue);
}

TEST_F(EditorTest, ClearAllRestoresThePictureExactly)
{
    Start({HalvesPicture()});
    for (auto [x, y] : {std::pair{10, 10}, {190, 10}, {100, 90}, {30, 70}, {150, 60}})
        Click(x, y);
    ASSERT_FALSE(SamePixels(m_doc->m_Display, m_doc->m_Source));
    Screen();

    // Through the menu item, as the user reaches it.
    QAction* clear = FindAction(static_cast<QMainWindow*>(m_frame->GetWidget()), "clear all");
    ASSERT_NE(clear, nullptr);
    clear->trigger();
    EXPECT_TRUE(m_view->Points().empty());
    EXPECT_TRUE(m_view->Triangles().empty());
    EXPECT_TRUE(SamePixels(m_doc->m_Display, m_doc->m_Source));
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Source));

    // The next click starts a new mosaic from one point.
    Click(50, 50);
    EXPECT_EQ(m_view->Points().size(), 1u);
}

TEST_F(EditorTest, WithoutAPictureTrianglesShowInTheGeneratorsColours)
{
    Start();
    // Two triangles from four clicks, all accepted without a picture.
    for (auto [x, y] : {std::pair{20, 20}, {220, 20}, {20, 220}, {220, 230}})
        Click(x, y);
    ASSERT_EQ(m_view->Points().size(), 4u);
    ASSERT_EQ(m_view->Triangles().size(), 2u);
    // No paint has run since the clicks: this one draws the first colours.
    QImage first = Screen();
    const Colour expected[2] = {{190, 35, 41}, {108, 225, 132}};
    for (size_t i = 0; i < 2; ++i) {
        const Triangle& t = m_view->Triangles()[i];
        const auto& P = m_view->Points();
        int cx = (P[t.p1].x + P[t.p2].x + P[t.p3].x) / 3, cy = (P[t.p1].y + P[t.p2].y + P[t.p3].y) / 3;
        EXPECT_EQ(PixelOf(first, cx, cy), expected[i]) << "triangle " << i;
    }
    // Markers at every count.
    EXPECT_EQ(PixelOf(first, 20, 20), (Colour{255, 255, 255}));
    EXPECT_EQ(PixelOf(first, 18, 20), (Colour{0, 0, 0}));
    // Every paint draws new colours.
    const Triangle& t = m_view->Triangles()[0];
    const auto& P = m_view->Points();
    int cx = (P[t.p1].x + P[t.p2].x + P[t.p3].x) / 3, cy = (P[t.p1].y + P[t.p2].y + P[t.p3].y) / 3;
    EXPECT_NE(PixelOf(Screen(), cx, cy), expected[0]);

    // "clear all" empties the lists and clears to the background.
    m_frame->RunCommand(ID_CLEAR_ALL);
    EXPECT_TRUE(m_view->Points().empty());
    QImage cleared = Screen();
    EXPECT_EQ(PixelOf(cleared, cx, cy), (Colour{255, 255, 255}));
    EXPECT_EQ(PixelOf(cleared, 20, 20), (Colour{255, 255, 255}));
}

TEST_F(EditorTest, PartsOfTheMosaicOutsideTheWindowShowWhenTheWindowGrows)
{
    std::string picture = MakePicture("big.bmp", 900, 700, [](int x, int y) {
        return Colour{x % 256, y % 256, (x / 4 + y / 4) % 256};
    });
    Start({picture});
    m_frame->RunCommand(ID_VIEW_ACTUAL_SIZE);
    m_view->ScrollToPosition(CPoint(0, 0));
    m_frame->GetWidget()->resize(400, 300);
    QApplication::processEvents();
    for (auto [x, y] : {std::pair{5, 5}, {250, 20}, {30, 200}, {260, 210}})
        Click(x, y);
    Screen();
    // A point beyond the window, reached through the scroll bars.
    m_view->ScrollToPosition(CPoint(10000, 10000));
    CPoint scroll = m_view->GetScrollPosition();
    ASSERT_GT(scroll.x, 0);
    ASSERT_GT(scroll.y, 0);
    Click(890 - scroll.x, 690 - scroll.y);
    EXPECT_EQ(m_view->Points().size(), 5u);
    Screen();
    m_view->ScrollToPosition(CPoint(0, 0));
    Click(100, 100);
    Screen();
    m_frame->GetWidget()->resize(1000, 800);
    QApplication::processEvents();
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Display));
}
