// trimosaic --render with --auto and with an .svg output: the same points and
// pixels as calling the placement and the vector writer directly.
#include <fstream>

#include "AutoPlace.h"
#include "EditorFixture.h"
#include "RasterIO.h"
#include "SvgWriter.h"

namespace {

std::string Program() { return testsupport::BinaryDir() + "/bin/trimosaic"; }

std::string Text(const std::string& path)
{
    auto bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class AutoRenderTest : public EditorTest {
protected:
    // The picture is written to a file and read back, so m_source holds the pixels the program
    // gets from that same file. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        m_picture = MakePicture("scene.bmp", 150, 100, [](int x, int y) {
            // A disc of radius 30 around (50, 45), its rim left out. It and the blue step at x + y
            // = 160 give the placement sharp edges on top of smooth ramps.
            bool disc = (x - 50) * (x - 50) + (y - 45) * (y - 45) < 900;
            return Colour{disc ? 230 : (x * 255) / 149, (y * 255) / 99, x + y > 160 ? 200 : 30};
        });
        CRaster loaded;
        ASSERT_TRUE(LoadRaster(loaded, m_picture.c_str()));
        ASSERT_TRUE(ConvertTo24Bits(loaded, m_source));
    }

    testsupport::CommandResult Render(const std::string& out, const std::string& options)
    {
        // The options go in unquoted so that each word is an argument of its own; file names
        // inside them must already be quoted by the caller. The error output goes to err.txt,
        // replaced on each run, where BadAutoOptions reads it.
        return testsupport::Run(Program() + " --render " + testsupport::Shell(m_dir.File(out)) + " " + options + " " +
                                testsupport::Shell(m_picture) + " 2>" + testsupport::Shell(m_dir.File("err.txt")));
    }

    // The placed points and their triangulation, as the program makes them.
    void Placed(size_t count, uint32_t seed, std::vector<MosaicPoint>& pts, std::vector<Triangle>& tris)
    {
        AutoPlaceOptions options;
        options.seed = seed;
        // A failed ASSERT leaves only this helper: the calling test goes on with the lists as they
        // are.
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
        // Seed 1 is left out of the command line, so the first round also checks that the
        // program's default seed is 1.
        std::string options = "--auto 80" + (seed == 1 ? std::string() : " --seed " + std::to_string(seed));
        ASSERT_EQ(Render("auto.bmp", options).status, 0);
        CRaster rendered;
        ASSERT_TRUE(LoadRaster(rendered, m_dir.File("auto.bmp").c_str()));
        std::vector<MosaicPoint> pts;
        std::vector<Triangle> tris;
        Placed(80, seed, pts, tris);
        // Starts as a copy of the picture because PaintTriangles covers only the mosaic; the
        // pixels outside it must still match.
        CRaster want(m_source);
        PaintTriangles(pts, tris, m_source, want);
        EXPECT_TRUE(SamePixels(rendered, want));
    }
}

TEST_F(AutoRenderTest, SvgOutputHoldsTheTriangles)
{
    // The upper-case ending checks that the vector output is chosen without regard to case.
    ASSERT_EQ(Render("auto.SVG", "--auto 50 --seed 2").status, 0);
    std::vector<MosaicPoint> pts;
    std::vector<Triangle> tris;
    Placed(50, 2, pts, tris);
    EXPECT_EQ(Text(m_dir.File("auto.SVG")), MosaicSvg(pts, tris, m_source));

    // Clicked points: the triangles of the last click.
    std::vector<MosaicPoint> clicks = {{5, 5}, {140, 8}, {75, 95}, {20, 70}, {110, 50}, {60, 30}};
    {
        // The braces around this block close the stream, so the points are on disk before the
        // program reads them.
        std::ofstream list(m_dir.File("points.txt"));
        for (const MosaicPoint& p : clicks)
            list << p.x << " " << p.y << "\n";
    }
    ASSERT_EQ(Render("clicks.svg", "--points " + testsupport::Shell(m_dir.File("points.txt"))).status, 0);
    // Drops the triangles of the automatic placement, whose indices belong to pts and not to
    // clicks.
    tris.clear();
    BuildTriangulation(clicks, tris);
    EXPECT_EQ(Text(m_dir.File("clicks.svg")), MosaicSvg(clicks, tris, m_source));
}

// Rendered by librsvg, the SVG with the picture shows the pixels of the PNG
// render; the triangles alone leave the top row, the right column and
// everything outside the mosaic empty.
TEST_F(AutoRenderTest, SvgWithThePictureShowsWhatThePictureRenderShows)
{
    std::vector<MosaicPoint> clicks = {{30, 20}, {120, 15}, {75, 80}, {40, 60}, {100, 50}};
    {
        std::ofstream list(m_dir.File("points.txt"));
        for (const MosaicPoint& p : clicks)
            list << p.x << " " << p.y << "\n";
    }
    std::string points = "--points " + testsupport::Shell(m_dir.File("points.txt"));
    ASSERT_EQ(Render("want.png", points).status, 0);
    ASSERT_EQ(Render("with.svg", points + " --svg-picture").status, 0);
    ASSERT_EQ(Render("plain.svg", points).status, 0);
    // The option is refused for a bitmap output instead of being ignored.
    EXPECT_EQ(Render("bad.png", points + " --svg-picture").status, 1) << "only an SVG carries the picture";
    std::string svg = Text(m_dir.File("with.svg"));
    EXPECT_NE(svg.find("<image "), std::string::npos);
    EXPECT_NE(svg.find("data:image/png;base64,"), std::string::npos);
    // Equal offsets mean that what precedes the picture is as long as what precedes the triangles
    // in the plain file, so the picture sits directly in front of them.
    EXPECT_EQ(svg.find("<image "), Text(m_dir.File("plain.svg")).find("<g transform="))
        << "the picture first, then the triangles as they are alone";

    CRaster want;
    ASSERT_TRUE(LoadRaster(want, m_dir.File("want.png").c_str()));
    for (const char* name : {"with", "plain"}) {
        std::string svgFile = m_dir.File(std::string(name) + ".svg"), png = m_dir.File(std::string(name) + "-svg.png");
        // The white background fills what the SVG leaves transparent, so bare areas become pixels
        // that can be compared.
        auto run = testsupport::Run("rsvg-convert -b white -o " + testsupport::Shell(png) + " " +
                                    testsupport::Shell(svgFile));
        ASSERT_EQ(run.status, 0) << "rsvg-convert (librsvg2-bin) renders the SVG";
        CRaster loaded, shown;
        ASSERT_TRUE(LoadRaster(loaded, png.c_str()));
        // Brings the PNG to 24 bits, whatever depth it was loaded with, before pixels are
        // compared.
        ASSERT_TRUE(ConvertTo24Bits(loaded, shown));
        ASSERT_EQ(shown.m_nWidth, want.m_nWidth);
        // Pixels whose sample lies exactly on an edge are ties that librsvg may
        // decide for a triangle where the fill leaves the picture.
        std::vector<Triangle> tris;
        // The triangle corners are indices into this list as BuildTriangulation leaves it, so the
        // lookups below use the same copy.
        std::vector<MosaicPoint> sorted = clicks;
        BuildTriangulation(sorted, tris);
        // True when the sample lies on the line through two corners of a triangle. Both sides are
        // doubled to keep the half pixel in whole numbers: for the corners (30, 20) and (40, 60),
        // pixel (30, 22) gives 10 * 4 = 40 * 1, a tie.
        auto onAnEdge = [&](int x, int y) {
            for (const Triangle& t : tris) {
                const int32_t idx[3] = {t.p1, t.p2, t.p3};
                for (int e = 0; e < 3; ++e) {
                    MosaicPoint p = sorted[size_t(idx[e])], q = sorted[size_t(idx[(e + 1) % 3])];
                    // The fill samples a pixel at (x + 1/2, y).
                    if (int64_t(q.x - p.x) * (2 * y - 2 * p.y) == int64_t(q.y - p.y) * (2 * x + 1 - 2 * p.x))
                        return true;
                }
            }
            return false;
        };
        int differ = 0, offEdges = 0;
        for (int y = 0; y < want.m_nHeight; ++y)
            for (int x = 0; x < want.m_nWidth; ++x)
                if (!(PixelOf(shown, x, y) == PixelOf(want, x, y))) {
                    ++differ;
                    offEdges += !onAnEdge(x, y);
                }
        if (std::string(name) == "with") {
            EXPECT_EQ(offEdges, 0);
            // With a picture 150 pixels wide, fewer than 15 ties may be decided differently, and
            // no other pixel may differ.
            EXPECT_LT(differ, want.m_nWidth / 10);
        } else {
            // The counterpart: more than 150 pixels off the edges must differ, which shows that
            // the comparison does notice a missing picture.
            EXPECT_GT(offEdges, want.m_nWidth) << "without the picture the SVG differs from the screen";
        }
    }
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
        // Exactly one line of error text for each bad call.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << options;
    }
    // The options are valid here; the folder in the output name does not exist.
    EXPECT_EQ(Render("missing/out.svg", "--auto 10").status, 1) << "an SVG that cannot be written";
}

} // namespace
