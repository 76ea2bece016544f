// A raster we copy must be pasteable by other X11 programs as a bitmap file,
// and an image that another program offers must paste into a raster.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>

#include <string>
#include <vector>

#include "Clipboard.h"
#include "TestSupport.h"
#include "UiServices.h"

#ifdef PIX_WITH_PXUI
#include "QtUiServices.h"
using ClipboardServices = CQtUiServices;
#else
#include "QtClipboard.h"
// Without the PXUI build, the headless services stand in and only the three clipboard calls go to
// Qt, so both builds run the same tests.
class ClipboardServices : public CHeadlessUiServices {
public:
    bool SetClipboardDib(const BYTE* d, size_t n) override { return QtClipboardSetDib(d, n); }
    bool GetClipboardDib(std::vector<BYTE>& d) override { return QtClipboardGetDib(d); }
    bool IsClipboardDibAvailable() override { return QtClipboardIsDibAvailable(); }
};
#endif

using testsupport::Rgb;
using testsupport::Shell;

namespace {

// Keeps the event loop turning until done() holds; false if it never does
// (a guard against hanging, not a measurement).
template <class Done>
bool PumpUntil(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // In milliseconds. done() is asked first, so a condition that already holds succeeds
        // without any events being processed.
        if (timer.elapsed() > 20000)
            return false;
        // Handles pending events for at most 20 ms, then returns so that done() is asked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs a peer while this process keeps answering clipboard requests.
int RunServing(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    // The peer may be asking this very process for the clipboard, and the answer is given from the
    // event loop. A blocking waitForFinished() here would leave each side waiting for the other.
    if (!PumpUntil([&] { return p.state() == QProcess::NotRunning; })) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    // A crash gives -1, like a failed start or a timeout, so callers need only compare with 0.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Lets ImageMagick read the file, as a judge independent of our own codecs. "-depth 8" keeps the
// PPM at one byte a channel.
Rgb PeerDecode(const std::string& file)
{
    auto r = testsupport::Run("convert " + Shell(file) + " -depth 8 ppm:-");
    Rgb rgb;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testsupport::ParsePnm(std::vector<uint8_t>(r.out.begin(), r.out.end()), rgb));
    return rgb;
}

CRaster Gradient(LONG w, LONG h, int bits)
{
    CRaster r;
    r.SetDimensions(w, h, bits);
    if (bits == 8) {
        r.m_nColors = 256;
        // Each entry differs in all channels, so swapped channels show. The cast wraps: entry 40
        // gets blue 40, green 215 and red 280 - 256 = 24.
        for (int i = 0; i < 256; ++i)
            r.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
    }
    // For the 17 by 9 raster used below, x * 13 ends at 208 and y * 17 at 136, so no channel
    // spills into its neighbour; the 8-bit index ends at 80 + 24 = 104.
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x)
            r.SetPixelIndex(
                x, y,
                bits == 8 ? DWORD((x * 5 + y * 3) & 0xFF) : DWORD(x * 13) << 16 | DWORD(y * 17) << 8 | DWORD(x ^ y));
    return r;
}

class ClipboardX11 : public testing::Test {
protected:
    // SetUiServices hands back the services in force before. TearDown must put them back, because
    // m_services dies with the fixture.
    void SetUp() override { m_previous = SetUiServices(&m_services); }
    void TearDown() override { SetUiServices(m_previous); }
    ClipboardServices m_services;
    IUiServices* m_previous = nullptr;
};

TEST_F(ClipboardX11, CopiedRasterIsABitmapForOtherPrograms)
{
    for (int bits : {24, 8}) {
        SCOPED_TRACE(bits);
        // The odd width matters: rows of 51 or 17 bytes must be padded to 52 or 20 in a bitmap.
        CRaster raster = Gradient(17, 9, bits);
        ASSERT_EQ(CopyToClipboard(raster), 1);

        QByteArray targets;
        ASSERT_EQ(RunServing("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}, &targets), 0);
        EXPECT_TRUE(targets.contains("image/bmp")) << targets.toStdString();

        QByteArray bmp;
        ASSERT_EQ(RunServing("xclip", {"-selection", "clipboard", "-t", "image/bmp", "-o"}, &bmp), 0);
        // 54 bytes are the 14-byte file header and a 40-byte info header, so there must be data
        // beyond them.
        ASSERT_GT(bmp.size(), 54);
        testsupport::TempDir dir;
        std::string file = dir.File("pasted.bmp");
        testsupport::WriteFileBytes(file, std::vector<uint8_t>(bmp.begin(), bmp.end()));
        Rgb peer = PeerDecode(file);
        Rgb ours = testsupport::ToRgb(raster);
        EXPECT_TRUE(peer == ours) << testsupport::DescribeDifference(peer, ours);
    }
}

TEST_F(ClipboardX11, ImageOfferedByAnotherProgramPastes)
{
    // PNG goes through Qt's image readers; ImageMagick's BMP carries a V5
    // header, which is turned into a classic packed bitmap.
    for (const char* type : {"png", "bmp"}) {
        SCOPED_TRACE(type);
        testsupport::TempDir dir;
        std::string file = dir.File(std::string("offer.") + type);
        // TrueColor keeps ImageMagick from writing a palette picture.
        ASSERT_EQ(testsupport::Run("convert -size 11x6 gradient:red-blue -type TrueColor " + Shell(file)).status, 0);
        Rgb expected = PeerDecode(file);

        QProcess xclip;
        // With -quiet xclip stays in the foreground; otherwise it would move to the background,
        // out of reach of the kill() below.
        xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", QString("image/") + type, "-i",
                              QString::fromStdString(file)});
        ASSERT_TRUE(xclip.waitForStarted(10000));
        QClipboard* clipboard = QGuiApplication::clipboard();
        ASSERT_TRUE(PumpUntil([&] {
            // Our own copy offers PNG too: wait until the other program holds it.
            const QMimeData* m = clipboard->mimeData();
            return !clipboard->ownsClipboard() && m && m->hasFormat(QString("image/") + type);
        }));

        CRaster pasted;
        EXPECT_EQ(CopyFromClipboard(pasted), 1);
        Rgb ours = testsupport::ToRgb(pasted);
        EXPECT_TRUE(ours == expected) << testsupport::DescribeDifference(ours, expected);
        xclip.kill();
        xclip.waitForFinished();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The clipboard needs a living application object, hence a main of our own. Qt takes its
    // arguments out of argv first, then gtest takes its own.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
