// The mosaic as SVG: the colours are the fill's, and librsvg draws the file
// back to the raster mosaic away from the triangles' edges.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>

#include "Mosaic.h"
#include "SvgWriter.h"
#include "TestSupport.h"

namespace {

using Points = std::vector<MosaicPoint>;

// Smooth shading with sharp blocks and some grain, so that neighbouring
// triangles get different colours.
CRaster Scene(int32_t w, int32_t h)
{
    CRaster S;
    EXPECT_TRUE(S.SetDimensions(w, h, 24, 1));
    std::mt19937 rng(5);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int block = ((x / 13) + (y / 11)) % 2 ? 90 : 0;
            // Green reaches at most 90 + 159 + 6 = 255, so the blocks never saturate or wrap.
            DWORD b = DWORD((x * 255) / w), g = DWORD(std::min(255, block + (y * 160) / h + int(rng() % 7))),
                  r = DWORD((x * y) % 256);
            // Pixel values hold blue in the low byte, then green, then red. The tests below unpack
            // them in the same order.
            S.SetPixelIndex(x, y, b | g << 8 | r << 16);
        }
    return S;
}

CRaster Solid(int32_t w, int32_t h, BYTE v)
{
    CRaster R;
    EXPECT_TRUE(R.SetDimensions(w, h, 24, 1));
    std::memset(R.m_pBits, v, R.m_nImageSize);
    return R;
}

double SegmentDistance(double px, double py, const MosaicPoint& a, const MosaicPoint& b)
{
    // Converting to double before subtracting avoids integer overflow for distant points.
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y, len2 = dx * dx + dy * dy;
    // Clamping t keeps the nearest point on the segment. For (0, 0) to (10, 0) and the point (13,
    // 4), t is 1.3, clamped to 1, and the distance is hypot(3, 4) = 5. Two equal ends give t = 0,
    // the distance to that point.
    double t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0;
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

bool InsideTriangle(double px, double py, const MosaicPoint* t)
{
    auto side = [&](const MosaicPoint& a, const MosaicPoint& b) {
        return (double(b.x) - a.x) * (py - a.y) - (double(b.y) - a.y) * (px - a.x);
    };
    // Accepts either winding, as long as all three signs agree. A point on an edge gives a zero
    // and counts as outside, and so does every point for a triangle with two equal corners.
    double s0 = side(t[0], t[1]), s1 = side(t[1], t[2]), s2 = side(t[2], t[0]);
    return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
}

TEST(TriangleAverage, IsTheColourTheFillPaints)
{
    // Painted pixels take the same colour over two different backgrounds.
    CRaster S = Scene(40, 30);
    std::mt19937 rng(11);
    // The range reaches 15 or more beyond the 40 by 30 raster on every side, so many triangles are
    // partly or wholly clipped.
    std::uniform_int_distribution<int32_t> coord(-15, 55);
    std::vector<std::array<MosaicPoint, 3>> tris = {
        {{{0, 0}, {2, 0}, {0, 2}}},         // one pixel: not painted
        {{{0, 0}, {3, 0}, {0, 3}}},         // three pixels
        {{{5, 5}, {5, 5}, {20, 9}}},        // degenerate
        {{{-30, -30}, {80, 10}, {10, 70}}}, // covers the whole raster
        {{{38, 28}, {39, 29}, {60, 29}}},   // mostly outside
    };
    for (int i = 0; i < 200; ++i)
        tris.push_back({{{coord(rng), coord(rng)}, {coord(rng), coord(rng)}, {coord(rng), coord(rng)}}});
    for (const auto& t : tris) {
        SCOPED_TRACE(testing::Message() << t[0].x << "," << t[0].y << " " << t[1].x << "," << t[1].y << " " << t[2].x
                                        << "," << t[2].y);
        // A pixel the fill leaves alone stays 0 in one raster and 255 in the other, so equal
        // values mark exactly the painted pixels. This finds them without repeating the fill's own
        // coverage rule.
        CRaster dark = Solid(40, 30, 0), light = Solid(40, 30, 255);
        FillPolygonAverage(t.data(), 3, S, dark);
        FillPolygonAverage(t.data(), 3, S, light);
        BYTE bgr[3] = {1, 2, 3};
        bool painted = TriangleAverage(t.data(), S, bgr);
        int seen = 0;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                DWORD a = dark.GetPixelIndex(x, y), b = light.GetPixelIndex(x, y);
                if (a != b)
                    continue;
                ++seen;
                ASSERT_TRUE(painted);
                ASSERT_EQ(a, DWORD(bgr[0]) | DWORD(bgr[1]) << 8 | DWORD(bgr[2]) << 16) << x << "," << y;
            }
        // Also catches the opposite mistake: returning true for a triangle that paints no pixel.
        EXPECT_EQ(painted, seen > 0);
    }
    CRaster grey;
    // tris[3] covers the whole raster, so the pixel depth is the only reason left to refuse it.
    ASSERT_TRUE(grey.SetDimensions(40, 30, 8, 1));
    BYTE bgr[3];
    EXPECT_FALSE(TriangleAverage(tris[3].data(), grey, bgr)) << "only 24-bit pixels are averaged";
}

// points builds the input for one case from the generator it is given; cases with a fixed layout
// ignore it.
struct RenderCase {
    const char* name;
    int32_t width, height;
    std::function<Points(std::mt19937&)> points;
};

TEST(MosaicSvg, RsvgDrawsTheRasterMosaic)
{
    if (!testsupport::HaveTool("rsvg-convert") || !testsupport::HaveTool("pngtopnm"))
        GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and pngtopnm (netpbm)";
    const RenderCase cases[] = {
        {"uniform with corners", 120, 90,
         [](std::mt19937& rng) {
             Points p = {{0, 0}, {119, 0}, {0, 89}, {119, 89}};
             for (int i = 0; i < 150; ++i)
                 p.push_back({int32_t(rng() % 120), int32_t(rng() % 90)});
             return p;
         }},
        {"grid, every cell cocircular", 64, 64,
         [](std::mt19937&) {
             // Coordinates 0 to 63 in steps of 9 give 8 by 8 points. Each cell can be split along
             // either diagonal, so the drawing has to follow the list in tris.
             Points p;
             for (int32_t y = 0; y <= 63; y += 9)
                 for (int32_t x = 0; x <= 63; x += 9)
                     p.push_back({x, y});
             return p;
         }},
        {"beyond the picture", 80, 50,
         [](std::mt19937& rng) {
             // Corners far outside, and inner points from -20 to 99 across and -20 to 69 down,
             // make triangles cross all four borders of the 80 by 50 picture.
             Points p = {{-40, -30}, {130, -10}, {-5, 90}, {120, 70}};
             for (int i = 0; i < 40; ++i)
                 p.push_back({int32_t(rng() % 120) - 20, int32_t(rng() % 90) - 20});
             return p;
         }},
        {"long slivers", 100, 60,
         [](std::mt19937&) {
             // Fifteen values of x give 45 points on just three rows, which forces long thin
             // triangles.
             Points p;
             for (int32_t x = 0; x < 100; x += 7) {
                 p.push_back({x, 0});
                 p.push_back({99 - x, 59});
                 p.push_back({x / 2, 30});
             }
             return p;
         }},
    };
    testsupport::TempDir dir;
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding again for each case keeps its points independent of the cases before it.
        std::mt19937 rng(3);
        Points pts = c.points(rng);
        std::vector<Triangle> tris;
        // This may reorder pts, and the indices in tris refer to the order it leaves. Everything
        // below has to use this same list.
        BuildTriangulation(pts, tris);
        ASSERT_FALSE(tris.empty());
        CRaster S = Scene(c.width, c.height), D(S);
        PaintTriangles(pts, tris, S, D);

        std::string svg = MosaicSvg(pts, tris, S);
        std::string viewBox = "viewBox=\"0 0 " + std::to_string(c.width) + " " + std::to_string(c.height) + "\"";
        EXPECT_NE(svg.find(viewBox), std::string::npos);
        EXPECT_EQ(svg.find("stroke"), std::string::npos);
        std::string file = dir.File("m.svg");
        ASSERT_TRUE(SaveMosaicSvg(file.c_str(), pts, tris, S));
        std::string png = dir.File("m.png"), ppm = dir.File("m.ppm");
        // Drawing at the viewBox size makes one SVG unit one pixel, so coordinates compare
        // directly. Because of the && a failure of either tool gives a nonzero status.
        ASSERT_EQ(testsupport::Run("rsvg-convert -w " + std::to_string(c.width) + " -h " + std::to_string(c.height) +
                                   " -o " + testsupport::Shell(png) + " " + testsupport::Shell(file) + " && pngtopnm " +
                                   testsupport::Shell(png) + " >" + testsupport::Shell(ppm) + " 2>/dev/null")
                      .status,
                  0);
        testsupport::Rgb drawn;
        ASSERT_TRUE(testsupport::ParsePnm(testsupport::ReadFileBytes(ppm), drawn));
        ASSERT_EQ(drawn.width, c.width);
        ASSERT_EQ(drawn.height, c.height);

        size_t painted = 0, checked = 0;
        for (const Triangle& t : tris) {
            // Corners are copied out through the indices because TriangleAverage takes three
            // points in a row.
            const MosaicPoint v[3] = {pts[size_t(t.p1)], pts[size_t(t.p2)], pts[size_t(t.p3)]};
            BYTE bgr[3];
            // Triangles that paint no pixel have no colour to compare. The others are counted, and
            // the number of paths must match that count at the end.
            if (!TriangleAverage(v, S, bgr))
                continue;
            ++painted;
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x) {
                    // The fill samples row y at the pixel's middle across.
                    double px = x + 0.5, py = y;
                    // Leaves out a band of 2 pixels along each edge, where the renderer and the
                    // fill may decide coverage differently. Slivers narrower than the band add no
                    // checked pixels.
                    if (!InsideTriangle(px, py, v) || SegmentDistance(px, py, v[0], v[1]) < 2 ||
                        SegmentDistance(px, py, v[1], v[2]) < 2 || SegmentDistance(px, py, v[2], v[0]) < 2)
                        continue;
                    ++checked;
                    DWORD want = D.GetPixelIndex(x, y);
                    // The decoded picture is packed as red, green, blue with no row padding, so
                    // the offset is (y * width + x) * 3.
                    const uint8_t* got = &drawn.pixels[(size_t(y) * size_t(c.width) + size_t(x)) * 3];
                    int wr = int(want >> 16 & 0xFF), wg = int(want >> 8 & 0xFF), wb = int(want & 0xFF);
                    ASSERT_LE(std::abs(got[0] - wr), 2) << x << "," << y;
                    ASSERT_LE(std::abs(got[1] - wg), 2) << x << "," << y;
                    ASSERT_LE(std::abs(got[2] - wb), 2) << x << "," << y;
                }
        }
        // Keeps the loop above from passing by checking almost nothing: for 120 by 90 more than
        // 432 comparisons are needed. A pixel lies strictly inside at most one triangle, so none
        // is counted twice.
        EXPECT_GT(checked, size_t(c.width) * size_t(c.height) / 25);

        // Near the edges too, nearly every pixel the fill paints is drawn in
        // its colour: no seams where triangles meet, no blending.
        CRaster dark(S), light(S);
        std::memset(dark.m_pBits, 0, dark.m_nImageSize);
        std::memset(light.m_pBits, 255, light.m_nImageSize);
        PaintTriangles(pts, tris, S, dark);
        PaintTriangles(pts, tris, S, light);
        size_t fill = 0, same = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                DWORD want = dark.GetPixelIndex(x, y);
                if (want != light.GetPixelIndex(x, y))
                    continue;
                ++fill;
                const uint8_t* got = &drawn.pixels[(size_t(y) * size_t(c.width) + size_t(x)) * 3];
                // The comparison yields 0 or 1, so same counts the pixels whose three channels are
                // all within 2.
                same += std::abs(got[0] - int(want >> 16 & 0xFF)) <= 2 &&
                        std::abs(got[1] - int(want >> 8 & 0xFF)) <= 2 && std::abs(got[2] - int(want & 0xFF)) <= 2;
            }
        // With 5000 painted pixels, up to 100 may differ. That leaves room for edge decisions but
        // not for visible seams along every triangle.
        EXPECT_GE(double(same), 0.98 * double(fill)) << same << " of " << fill;
        size_t paths = 0;
        // Searching from at + 1 moves past the match just found, so each path is counted once.
        for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1))
            ++paths;
        EXPECT_EQ(paths, painted);
    }
}

TEST(MosaicSvg, SkipsWhatTheFillSkips)
{
    CRaster S = Scene(20, 20);
    Points pts = {{0, 0}, {2, 0}, {0, 2}, {19, 19}, {0, 19}};
    // Bad indices, and a triangle of one pixel.
    std::vector<Triangle> tris = {{0, 1, 2}, {0, 3, 4}, {0, 3, 9}, {-1, 0, 3}};
    // Of the four triangles only {0, 3, 4} can be drawn: index 9 is past the five points and -1 is
    // negative.
    std::string svg = MosaicSvg(pts, tris, S);
    // Equal first and last positions mean at most one path, but they also agree when there is
    // none. The next check shows that one exists.
    EXPECT_EQ(svg.find("<path"), svg.rfind("<path"));
    EXPECT_NE(svg.find("d=\"M0 0 19 19 0 19z\""), std::string::npos) << svg;
    CRaster grey;
    ASSERT_TRUE(grey.SetDimensions(20, 20, 8, 1));
    // With an 8-bit picture no triangle has an average colour, so the result holds no paths.
    EXPECT_EQ(MosaicSvg(pts, tris, grey).find("<path"), std::string::npos);
}

TEST(SaveMosaicSvg, ReplacesWholeOrNotAtAll)
{
    testsupport::TempDir dir;
    CRaster S = Scene(30, 30);
    Points pts = {{0, 0}, {29, 0}, {0, 29}, {29, 29}, {14, 15}};
    std::vector<Triangle> tris;
    BuildTriangulation(pts, tris);
    std::string text = MosaicSvg(pts, tris, S);

    std::string file = dir.File("out.svg");
    testsupport::WriteFileBytes(file, {'o', 'l', 'd'});
    // Sets the mode explicitly, since the umask could alter the one given at creation. The save
    // has to carry this mode over to the new content.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(SaveMosaicSvg(file.c_str(), pts, tris, S));
    auto bytes = testsupport::ReadFileBytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_FALSE(SaveMosaicSvg(dir.File("missing/out.svg").c_str(), pts, tris, S));
    // A raster that was never given dimensions makes the save fail although the path is writable.
    // The content from the successful save must survive that.
    CRaster empty;
    EXPECT_FALSE(SaveMosaicSvg(file.c_str(), pts, tris, empty));
    bytes = testsupport::ReadFileBytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << "a failed save keeps the old file";
    size_t files = 0;
    // The iterator does not enter subdirectories. Only out.svg may remain after one good save and
    // two failed ones.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no scratch file is left behind";
}

} // namespace
