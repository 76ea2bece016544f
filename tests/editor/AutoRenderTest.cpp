// trimosaic --render with --auto and with an .svg output: the same points and
// pixels as calling the placement and the vector writer directly.
#include <fstream>

#include "AutoPlace.h"
#include "EditorFixture.h"
#include "RasterIO.h"
#include "SvgWriter.h"

namespace {

// Runs the built program as a separate process and compares its output file with what the library
// calls give for the same input. The fixture draws one picture, which the program reads from disk
// and the test keeps as m_source. Placed repeats the placement and triangulation in the test, and
// PaintTriangles or MosaicSvg then makes the expected result. The two sides agree only while
// placement gives the same points for the same seed.
std::string Program() { return testsupport::BinaryDir() + "/bin/trimosaic"; }

std::string Text(const std::string& path)
{
    auto bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class AutoRenderTest : public EditorTest {
protected:
    void SetUp() override
    {
        m_picture = MakePicture("scene.bmp", 150, 100, [](int x, int y) {
            // A disc of radius 30 around (50, 45) over two ramps and a diagonal edge, so the
            // placement has both sharp borders and smooth areas.
            bool disc = (x - 50) * (x - 50) + (y - 45) * (y - 45) < 900;
            return Colour{disc ? 230 : (x * 255) / 149, (y * 255) / 99, x + y > 160 ? 200 : 30};
        });
        CRaster loaded;
        ASSERT_TRUE(LoadRaster(loaded, m_picture.c_str()));
        // The direct calls need the same 24-bit pixels that the program works on.
        ASSERT_TRUE(ConvertTo24Bits(loaded, m_source));
    }

    testsupport::CommandResult Render(const std::string& out, const std::string& options)
    {
        // Standard error goes to err.txt in the test's folder, which BadAutoOptions reads
        // afterwards; each call overwrites it.
        return testsupport::Run(Program() + " --render " + testsupport::Shell(m_dir.File(out)) + " " + options + " " +
                                testsupport::Shell(m_picture) + " 2>" + testsupport::Shell(m_dir.File("err.txt")));
    }

    // The placed points and their triangulation, as the program makes them.
    void Placed(size_t count, uint32_t seed, std::vector<MosaicPoint>& pts, std::vector<Triangle>& tris)
    {
        // Options other than the seed keep their defaults, so the program must use those defaults
        // too.
        AutoPlaceOptions options;
        options.seed = seed;
        ASSERT_TRUE(AutoPlacePoints(m_source, count, pts, options));
        BuildTriangulation(pts, tris);
    }

    std::string m_picture;
    CRaster m_source;
};

TEST_F(AutoRenderTest, AutoPaintsThePlacedPointsOnceOverThePicture)
{
    for (uint32_t seed : {1u, 5u}) {
        SCOPED_TRACE(seed);
        // Seed 1 is left off the command line, which also checks that 1 is the program's default.
        std::string options = "--auto 80" + (seed == 1 ? std::string() : " --seed " + std::to_string(seed));
        ASSERT_EQ(Render("auto.bmp", options).status, 0);
        CRaster rendered;
        ASSERT_TRUE(LoadRaster(rendered, m_dir.File("auto.bmp").c_str()));
        std::vector<MosaicPoint> pts;
        std::vector<Triangle> tris;
        Placed(80, seed, pts, tris);
        // Starts as a copy of the source, so parts that no triangle covers keep the picture.
        CRaster want(m_source);
        PaintTriangles(pts, tris, m_source, want);
        EXPECT_TRUE(SamePixels(rendered, want));
    }
}

TEST_F(AutoRenderTest, SvgOutputHoldsTheTriangles)
{
    // The capital extension must select the vector output as well.
    ASSERT_EQ(Render("auto.SVG", "--auto 50 --seed 2").status, 0);
    std::vector<MosaicPoint> pts;
    std::vector<Triangle> tris;
    Placed(50, 2, pts, tris);
    EXPECT_EQ(Text(m_dir.File("auto.SVG")), MosaicSvg(pts, tris, m_source));

    // Clicked points: the triangles of the last click.
    std::vector<MosaicPoint> clicks = {{5, 5}, {140, 8}, {75, 95}, {20, 70}, {110, 50}, {60, 30}};
    {
        // The inner block closes the file, and so flushes it, before the program reads it.
        std::ofstream list(m_dir.File("points.txt"));
        for (const MosaicPoint& p : clicks)
            list << p.x << " " << p.y << "\n";
    }
    ASSERT_EQ(Render("clicks.svg", "--points " + testsupport::Shell(m_dir.File("points.txt"))).status, 0);
    // Emptied so that no triangle of the placed points can remain in the expected result.
    tris.clear();
    BuildTriangulation(clicks, tris);
    EXPECT_EQ(Text(m_dir.File("clicks.svg")), MosaicSvg(clicks, tris, m_source));
}

TEST_F(AutoRenderTest, BadAutoOptions)
{
    const std::string bad[] = {
        "--auto 3", // fewer than the corners
        "--auto many",
        "--auto 10 --random 10", // two ways at once
        "--auto 10 --points " + testsupport::Shell(m_dir.File("x")),
    };
    for (const std::string& options : bad) {
        EXPECT_EQ(Render("bad.bmp", options).status, 1) << options;
        auto err = testsupport::ReadFileBytes(m_dir.File("err.txt"));
        // One newline means one line of complaint, without a usage text or a second message behind
        // it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << options;
    }
    EXPECT_EQ(Render("missing/out.svg", "--auto 10").status, 1) << "an SVG that cannot be written";
}

} // namespace
