/*
 * Runs the whole application inside a test process, feeds it synthetic mouse and key events and
 * reads back what its view paints. Start builds the application and fills in the frame, view and
 * document pointers that the input and screen helpers use, so it comes before them; drawing a
 * picture file needs only the scratch folder. Clicks and grabs share one shift between picture
 * places and client pixels, so a pixel read from a grab can be compared directly with a raster's.
 * The entry point prepares platform, settings folder and resources before the first test runs.
 */
#include "EditorFixture.h"

#include <filesystem>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "QtResources.h"
#include "RasterIO.h"
#include "resources/TrimosaicResources.h"

std::ostream& operator<<(std::ostream& os, const Colour& c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Colour PixelOf(const CRaster& raster, int x, int y)
{
    // Three bytes a pixel, stored blue, green, red: this reads 24-bit rasters only.
    const BYTE* p = raster.GetRow(y) + 3 * x;
    return {p[2], p[1], p[0]};
}

Colour PixelOf(const QImage& image, int x, int y)
{
    QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

::testing::AssertionResult ShowsRaster(const QImage& image, const CRaster& raster)
{
    if (image.width() < raster.m_nWidth || image.height() < raster.m_nHeight)
        return ::testing::AssertionFailure()
               << "screen " << image.width() << "x" << image.height() << " smaller than the picture";
    for (int y = 0; y < raster.m_nHeight; ++y)
        for (int x = 0; x < raster.m_nWidth; ++x)
            if (!(PixelOf(image, x, y) == PixelOf(raster, x, y)))
                return ::testing::AssertionFailure()
                       << "at (" << x << ", " << y << ") the screen shows " << PixelOf(image, x, y)
                       << ", the picture holds " << PixelOf(raster, x, y);
    return ::testing::AssertionSuccess();
}

bool SamePixels(const CRaster& a, const CRaster& b)
{
    if (a.m_nWidth != b.m_nWidth || a.m_nHeight != b.m_nHeight || a.m_nBitCount != b.m_nBitCount)
        return false;
    // Comparing row by row, and just the pixel bytes, keeps whatever lies between rows out of the
    // result: 30 pixels of 24 bits compare 90 bytes.
    for (int y = 0; y < a.m_nHeight; ++y)
        if (std::memcmp(a.GetRow(y), b.GetRow(y), size_t(a.m_nWidth) * size_t(a.m_nBitCount / 8)) != 0)
            return false;
    return true;
}

void EditorTest::Start(const std::vector<std::string>& args)
{
    m_app = std::make_unique<CTrimosaicApp>();
    // Set before InitInstance, so that boxes raised while the command-line picture opens are
    // already recorded in m_ui.
    SetUiServices(&m_ui);
    m_app->SetCommandLine(args);
    ASSERT_TRUE(m_app->InitInstance());
    m_frame = m_app->m_pMainWnd;
    ASSERT_NE(m_frame, nullptr);
    m_view = dynamic_cast<CTrimosaicView*>(m_frame->GetActiveView());
    ASSERT_NE(m_view, nullptr);
    m_doc = m_view->GetDocument();
    QWidget* window = m_frame->GetWidget();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

void EditorTest::TearDown()
{
    // Tests also call this themselves to restart the editor. The reset makes the fixture's own
    // later call do nothing; the frame, view and document pointers are valid again only after the
    // next Start.
    if (m_app) {
        m_app->ExitInstance();
        m_app->ShutDown();
        m_app.reset();
    }
}

std::string EditorTest::MakePicture(const std::string& name, int w, int h,
                                    const std::function<Colour(int, int)>& colour)
{
    CRaster raster;
    EXPECT_TRUE(raster.SetDimensions(w, h, 24, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Colour c = colour(x, y);
            BYTE* p = raster.GetRow(y) + 3 * x;
            p[0] = BYTE(c.b), p[1] = BYTE(c.g), p[2] = BYTE(c.r);
        }
    std::string path = m_dir.File(name);
    EXPECT_TRUE(SaveRaster(raster, path.c_str()));
    return path;
}

std::string EditorTest::HalvesPicture()
{
    return MakePicture("halves.bmp", 200, 100, [](int x, int) { return x < 100 ? kRed : kBlue; });
}

// A press and a release at (x, y), sent to the view as the window system
// would (QTest would move a click at (0, 0) to the middle of the widget).
CPoint EditorTest::OnScreen(int x, int y) const
{
    // Without a picture the view's coordinates are the picture's.
    if (m_doc->m_Display.IsEmpty())
        return CPoint(x, y);
    // With a content origin of (40, 25) and no scrolling, picture place (10, 10) becomes client
    // pixel (50, 35).
    CPoint origin = m_view->GetContentOrigin(), scroll = m_view->GetScrollPosition();
    return CPoint(x + origin.x + scroll.x, y + origin.y + scroll.y);
}

CPoint EditorTest::FromScreen(CPoint client) const
{
    // OnScreen is a plain shift, so subtracting where it puts (0, 0) undoes it: (50, 35) gives
    // (10, 10) again.
    CPoint zero = OnScreen(0, 0);
    return CPoint(client.x - zero.x, client.y - zero.y);
}

void EditorTest::Click(int x, int y)
{
    QWidget* widget = m_view->GetWidget();
    CPoint at = OnScreen(x, y);
    QPointF pos(at.x, at.y), global = widget->mapToGlobal(pos);
    // The press counts its button among those held, the release no longer does. sendEvent returns
    // after the handlers have run, so callers can check the result at once.
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void EditorTest::DoubleClick(int x, int y)
{
    QWidget* window = m_frame->GetWidget();
    CPoint shown = OnScreen(x, y);
    QPoint at = m_view->GetWidget()->mapTo(window, QPoint(shown.x, shown.y));
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

void EditorTest::MenuKey(Qt::Key menu, Qt::Key item)
{
    QTest::keyClick(m_frame->GetWidget(), menu, Qt::AltModifier);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << "the menu did not open";
    QTest::keyClick(popup, item);
}

void EditorTest::Key(Qt::Key key, Qt::KeyboardModifiers mods)
{
    // The offscreen platform gives no window the focus back when a dialog
    // closes, as a window manager does; shortcuts need it.
    QWidget* window = m_frame->GetWidget();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    QTest::keyClick(window, key, mods);
}

QImage EditorTest::Screen()
{
    QWidget* widget = m_view->GetWidget();
    QImage grabbed = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    CPoint at = OnScreen(0, 0);
    QImage shown(grabbed.size(), QImage::Format_RGB32);
    // The grab is drawn moved up and left by the shift; a shift of (50, 35) leaves 50 columns at
    // the right and 35 rows at the bottom in this colour.
    shown.fill(widget->palette().color(QPalette::Window));
    QPainter(&shown).drawImage(QPoint(-at.x, -at.y), grabbed);
    return shown;
}

int main(int argc, char** argv)
{
    // Qt reads this when the QApplication is built; a platform set by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings go to a scratch folder of this run, never to the user's.
    std::string config = std::filesystem::temp_directory_path() / "trimosaic-test-XXXXXX";
    // mkdtemp writes the real name over the six X's in place, so config names the new folder from
    // here on.
    if (!mkdtemp(config.data()))
        return 1;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    int rc;
    {
        // The block ends the application before its settings folder is removed.
        QApplication app(argc, argv);
        AfxSetResourceTables(&TrimosaicResources());
        AfxInstallFontSubstitutes();
        AfxInstallToolkitTranslation();
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all(config);
    return rc;
}
