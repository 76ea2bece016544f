// trimosaic --render: the same pixels as clicking the same points.
#include <filesystem>
#include <fstream>

#include "EditorFixture.h"
#include "RasterIO.h"

namespace {
// Runs the built trimosaic program as a separate process and checks its exit status, its messages
// and the picture files it leaves. Points reach it through a text file with one "x y" pair a line,
// or as a random count with a seed. The editor gives the reference: Start opens the same picture
// in this process, Click adds the same points, and the document's rasters are compared with the
// rendered file loaded back. Commands are shell strings, so the full paths of test files go
// through testsupport::Shell.
std::string Program() { return testsupport::BinaryDir() + "/bin/trimosaic"; }
} // namespace

TEST_F(EditorTest, RenderGivesThePixelsOfClickingTheSamePoints)
{
    // Red climbs from 0 to 255 across the columns, green does so down the rows, and blue wraps:
    // pixel (159, 119) is (255, 255, 154), since 278 * 7 = 1946 and 1946 % 256 = 154. Neighbours
    // differ, so a triangle filled with one colour cannot pass for the picture.
    std::string picture = MakePicture("scene.bmp", 160, 120, [](int x, int y) {
        return Colour{(x * 255) / 159, (y * 255) / 119, ((x + y) * 7) % 256};
    });
    // Includes a point outside the picture, which counts for nothing.
    const std::pair<int, int> points[] = {{5, 5}, {150, 10}, {80, 110}, {20, 90}, {300, 40}, {120, 60}, {60, 30}};
    std::string list = m_dir.File("points.txt");
    {
        // The inner block ends the stream's life, which flushes and closes the file before the
        // program is started to read it.
        std::ofstream out(list);
        for (auto [x, y] : points)
            out << x << " " << y << "\n";
    }
    std::string out = m_dir.File("out.bmp");
    auto run = testsupport::Run(Program() + " --render " + testsupport::Shell(out) + " --points " +
                                testsupport::Shell(list) + " " + testsupport::Shell(picture));
    ASSERT_EQ(run.status, 0);
    CRaster rendered;
    ASSERT_TRUE(LoadRaster(rendered, out.c_str()));

    // Start and Click work in this process, after the program has finished. The point (300, 40) is
    // clicked too: its x is beyond the last column, 159, so the editor and the program must both
    // leave it out.
    Start({picture});
    for (auto [x, y] : points)
        Click(x, y);
    // The render has to match the document's raster and also what the window shows. The last check
    // fails a render that merely copied the picture, which the first two would miss if the clicks
    // did nothing either.
    EXPECT_TRUE(SamePixels(rendered, m_doc->m_Display));
    EXPECT_TRUE(ShowsRaster(Screen(), rendered));
    EXPECT_FALSE(SamePixels(rendered, m_doc->m_Source));
}

// A points file as Windows editors save it, with a byte order mark and
// CRLF line ends, gives the points of a plain one.
TEST_F(EditorTest, RenderReadsAPointsFileWithAByteOrderMark)
{
    std::string picture = HalvesPicture();
    // The bytes spell the points 5 5, 190 9 and 90 95, enough for one triangle. They are written
    // one by one so that the line ends are exactly those given.
    testsupport::WriteFileBytes(m_dir.File("plain.txt"),
                                {'5', ' ', '5', '\n', '1', '9', '0', ' ', '9', '\n', '9', '0', ' ', '9', '5', '\n'});
    // EF BB BF is the UTF-8 byte order mark. It stands directly before the first digit, so a
    // reader that does not skip it fails to parse the first number.
    testsupport::WriteFileBytes(m_dir.File("bom.txt"), {0xEF, 0xBB, 0xBF, '5',  ' ', '5', '\r', '\n', '1', '9',  '0',
                                                        ' ',  '9',  '\r', '\n', '9', '0', ' ',  '9',  '5', '\r', '\n'});
    for (const char* list : {"plain", "bom"}) {
        // 2>&1 joins the error messages to run.out, which the assertion below prints when the
        // status is not 0.
        auto run = testsupport::Run(
            Program() + " --render " + testsupport::Shell(m_dir.File(list + std::string(".bmp"))) + " --points " +
            testsupport::Shell(m_dir.File(list + std::string(".txt"))) + " " + testsupport::Shell(picture) + " 2>&1");
        ASSERT_EQ(run.status, 0) << list << ": " << run.out;
    }
    EXPECT_EQ(testsupport::ReadFileBytes(m_dir.File("plain.bmp")), testsupport::ReadFileBytes(m_dir.File("bom.bmp")));
    EXPECT_NE(testsupport::ReadFileBytes(m_dir.File("plain.bmp")), testsupport::ReadFileBytes(picture));
}

TEST_F(EditorTest, RenderWithRandomClicksAndItsErrors)
{
    std::string picture = HalvesPicture();
    // The options go in unquoted because one string may hold several arguments; a caller quotes
    // the paths inside it. The shell empties err.txt for each run, so it holds the messages of the
    // latest run only.
    auto render = [&](const std::string& out, const std::string& options) {
        return testsupport::Run(Program() + " --render " + testsupport::Shell(m_dir.File(out)) + " " + options + " " +
                                testsupport::Shell(picture) + " 2>" + testsupport::Shell(m_dir.File("err.txt")));
    };
    // The same seed must give the same file byte for byte, and another seed a different one.
    ASSERT_EQ(render("a.bmp", "--random 40 --seed 7").status, 0);
    ASSERT_EQ(render("b.bmp", "--random 40 --seed 7").status, 0);
    ASSERT_EQ(render("c.bmp", "--random 40 --seed 8").status, 0);
    auto a = testsupport::ReadFileBytes(m_dir.File("a.bmp"));
    EXPECT_EQ(a, testsupport::ReadFileBytes(m_dir.File("b.bmp")));
    EXPECT_NE(a, testsupport::ReadFileBytes(m_dir.File("c.bmp")));

    // Each row leaves the program without exactly one usable source of points.
    const std::string bad[] = {
        "--random 40 --points " + testsupport::Shell(m_dir.File("x")), // both
        "",                                                            // neither
        "--random many",
        "--points " + testsupport::Shell(m_dir.File("missing.txt")),
        "--points " + testsupport::Shell(m_dir.Path()), // a folder reads as no points at all
    };
    for (const std::string& options : bad) {
        // Counting line ends demands a message of one line: silence gives 0, and a usage text of
        // several lines gives more than 1.
        EXPECT_EQ(render("d.bmp", options).status, 1) << options;
        auto err = testsupport::ReadFileBytes(m_dir.File("err.txt"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << options;
    }
    auto missing = testsupport::Run(Program() + " --render " + testsupport::Shell(m_dir.File("e.bmp")) +
                                    " --random 3 " + testsupport::Shell(m_dir.File("nothing.bmp")) + " 2>/dev/null");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(render("f.xyz", "--random 3").status, 1) << "no codec for the output";
}

// After "--" the picture's name may begin with '-', for --render and for the window.
TEST_F(EditorTest, APictureNamedAfterADoubleDashMayBeginWithADash)
{
    // Called for the file it leaves in m_dir, halves.bmp, which is then renamed.
    HalvesPicture();
    std::filesystem::rename(m_dir.File("halves.bmp"), m_dir.File("-halves.bmp"));
    // The picture must be given by its bare name, since a full path would begin with '/' and not
    // '-'. The cd happens in the child's shell and leaves the test's own folder alone.
    const std::string cd = "cd " + testsupport::Shell(m_dir.Path()) + " && " + Program();
    auto run = testsupport::Run(cd + " --render out.bmp --random 5 -- -halves.bmp 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("out.bmp")));
    // Without "--" the name is read as an option. After "--" nothing is an option any more, so
    // "--random 5" placed there no longer supplies points.
    for (const char* args :
         {" --render out.bmp --random 5 -halves.bmp", " --render out.bmp -- -halves.bmp --random 5"}) {
        run = testsupport::Run(cd + args + " 2>&1");
        EXPECT_EQ(run.status, 1) << args << ": " << run.out;
    }

    const std::filesystem::path here = std::filesystem::current_path();
    // Start runs in this process, so the process itself has to change folder for the bare name to
    // be found. It goes back at once, as the folder would otherwise stay changed for whatever runs
    // next.
    std::filesystem::current_path(m_dir.Path());
    Start({"--", "-halves.bmp"});
    std::filesystem::current_path(here);
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 200);
}

// A device that takes no bytes makes the render fail, whatever the format.
TEST_F(EditorTest, RenderToAFullDeviceFails)
{
    // /dev/full can be opened like a file and refuses only the writes. With buffered output the
    // error may not show before the flush or the close.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    std::string picture = HalvesPicture();
    for (const char* name : {"full.pcx", "full.pgm", "full.ppm", "full.bmp", "full.gif", "full.tif"}) {
        SCOPED_TRACE(name);
        // The link gives the device a name with the extension of the format to be written.
        std::filesystem::create_symlink("/dev/full", m_dir.File(name));
        auto run = testsupport::Run(Program() + " --render " + testsupport::Shell(m_dir.File(name)) +
                                    " --random 20 --seed 3 " + testsupport::Shell(picture) + " 2>/dev/null");
        EXPECT_EQ(run.status, 1);
    }
}

// --replay clicks the points one by one and shows what the editor shows; the
// single pass differs where a final triangle covers one pixel, which then keeps
// the picture instead of an earlier mosaic's colour.
TEST_F(EditorTest, ReplayClicksAndRenderPaintsOnce)
{
    // Neighbouring pixels differ strongly: (0, 0) is (0, 0, 0), (1, 0) is (37, 5, 0) and (0, 1) is
    // (11, 53, 0). An averaged colour at (0, 1) can therefore be told from the picture's own.
    std::string picture = MakePicture("grain.bmp", 40, 30, [](int x, int y) {
        return Colour{(x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y) % 256};
    });
    // The square's mosaic paints (0, 1); the last two points leave it to the
    // triangle (0, 0), (2, 0), (0, 2), which covers only that pixel.
    const std::pair<int, int> points[] = {{0, 0}, {20, 0}, {0, 20}, {20, 20}, {2, 0}, {0, 2}};
    std::string list = m_dir.File("points.txt");
    {
        std::ofstream out(list);
        for (auto [x, y] : points)
            out << x << " " << y << "\n";
    }
    // The options follow the list's path directly, so a caller begins them with a space, as in "
    // --replay".
    auto render = [&](const std::string& out, const std::string& options) {
        return testsupport::Run(Program() + " --render " + testsupport::Shell(m_dir.File(out)) + " --points " +
                                testsupport::Shell(list) + options + " " + testsupport::Shell(picture));
    };
    ASSERT_EQ(render("replay.bmp", " --replay").status, 0);
    ASSERT_EQ(render("once.bmp", "").status, 0);
    CRaster replay, once;
    ASSERT_TRUE(LoadRaster(replay, m_dir.File("replay.bmp").c_str()));
    ASSERT_TRUE(LoadRaster(once, m_dir.File("once.bmp").c_str()));

    Start({picture});
    for (auto [x, y] : points)
        Click(x, y);
    EXPECT_TRUE(SamePixels(replay, m_doc->m_Display));
    // Pixel (0, 1) separates the two modes: the single pass keeps the picture there, while the
    // replay keeps the colour painted before the last two points came.
    EXPECT_EQ(once.GetPixelIndex(0, 1), m_doc->m_Source.GetPixelIndex(0, 1));
    EXPECT_NE(replay.GetPixelIndex(0, 1), m_doc->m_Source.GetPixelIndex(0, 1));
    // Everywhere else the two agree.
    once.SetPixelIndex(0, 1, replay.GetPixelIndex(0, 1));
    // With that one pixel copied over, equal rasters prove that it was the only difference.
    EXPECT_TRUE(SamePixels(once, replay));
}

TEST(Trimosaic, HelpNamesTheRenderOptions)
{
    auto run = testsupport::Run(testsupport::BinaryDir() + "/bin/trimosaic --help");
    ASSERT_EQ(run.status, 0);
    for (const char* text : {"--render OUT", "--points FILE", "--random N", "--seed S", "--replay", "--svg-picture"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

TEST(Trimosaic, VersionShowsTheVersionBlock)
{
    auto run = testsupport::Run(testsupport::BinaryDir() + "/bin/trimosaic --version");
    ASSERT_EQ(run.status, 0);
    // The version is looked for in two spellings, "1, 0, 0, 1" in the text entry and "1,0,0,1" in
    // the FILEVERSION line.
    for (const char* text :
         {"FileDescription: Trimosaic MFC 응용 프로그램", "InternalName: Trimosaic",
          "ProductName: Trimosaic 응용 프로그램", "ProductVersion: 1, 0, 0, 1", "FILEVERSION 1,0,0,1"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}
