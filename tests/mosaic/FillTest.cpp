#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "FillKernel.h"
#include "Mosaic.h"

namespace {

using Points = std::vector<MosaicPoint>;

CRaster Filled(int32_t w, int32_t h, BYTE b, BYTE g, BYTE r)
{
    CRaster ras;
    EXPECT_TRUE(ras.SetDimensions(w, h, 24, 1));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ras.SetPixelIndex(x, y, DWORD(b) | DWORD(g) << 8 | DWORD(r) << 16);
    return ras;
}

CRaster Noise(int32_t w, int32_t h, std::mt19937& rng, int bits = 24)
{
    CRaster ras;
    EXPECT_TRUE(ras.SetDimensions(w, h, bits, 1));
    for (DWORD i = 0; i < ras.m_nImageSize; ++i)
        ras.m_pBits[i] = BYTE(rng());
    return ras;
}

// Every test of the fill runs once on each kernel this processor can run.
class FillKernelTest : public ::testing::TestWithParam<const mosaic::CFillKernel*> {
protected:
    void SetUp() override { mosaic::SetFillKernel(GetParam()); }
    void TearDown() override
    {
        mosaic::SetFillKernel(nullptr);
        mosaic::SetFillThreads(0);
    }
};
class PaintTrianglesOn : public FillKernelTest {};
class FillPolygonAverageOn : public FillKernelTest {};

std::string KernelName(const ::testing::TestParamInfo<const mosaic::CFillKernel*>& info) { return info.param->name; }

bool SameBlock(const CRaster& a, const CRaster& b)
{
    return a.m_nImageSize == b.m_nImageSize && std::memcmp(a.m_pBits, b.m_pBits, a.m_nImageSize) == 0;
}

// The crossing rule pixel by pixel: pixel x of row y is inside when an odd
// number of the edges that meet the row cross it at a rounded x of at most x.
bool Covers(const Points& poly, int32_t x, int32_t y)
{
    int inside = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const MosaicPoint& a = poly[i];
        const MosaicPoint& b = poly[i == 0 ? poly.size() - 1 : i - 1];
        if (!((a.y < y && y <= b.y) || (b.y < y && y <= a.y)))
            continue;
        double c = double(int64_t(y) - a.y) * double(int64_t(b.x) - a.x) / double(int64_t(b.y) - a.y) + a.x + 0.5;
        // Truncated toward zero, c is at most x exactly when c < x + 1.
        if (c < double(x) + 1)
            inside ^= 1;
    }
    return inside;
}

void ReferencePaint(const Points& points, const std::vector<Triangle>& triangles, const CRaster& S, CRaster& D)
{
    for (const Triangle& t : triangles) {
        Points poly = {points[size_t(t.p1)], points[size_t(t.p2)], points[size_t(t.p3)]};
        uint64_t sum[3] = {0, 0, 0}, count = 0;
        for (int32_t y = 0; y < S.m_nHeight; ++y)
            for (int32_t x = 0; x < S.m_nWidth; ++x)
                if (Covers(poly, x, y)) {
                    DWORD v = S.GetPixelIndex(x, y);
                    sum[0] += v & 0xFF;
                    sum[1] += v >> 8 & 0xFF;
                    sum[2] += v >> 16;
                    ++count;
                }
        if (count <= 1)
            continue;
        DWORD avg = DWORD(sum[0] / count) | DWORD(sum[1] / count) << 8 | DWORD(sum[2] / count) << 16;
        for (int32_t y = 0; y < S.m_nHeight; ++y)
            for (int32_t x = 0; x < S.m_nWidth; ++x)
                if (Covers(poly, x, y))
                    D.SetPixelIndex(x, y, avg);
    }
}

// Which pixels one triangle paints, as (x, y) pairs, on a 12 x 12 raster.
std::vector<std::pair<int, int>> Painted(const Points& tri)
{
    CRaster S = Filled(12, 12, 200, 100, 50), D = Filled(12, 12, 0, 0, 0);
    PaintTriangles(tri, {{0, 1, 2}}, S, D);
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            if (D.GetPixelIndex(x, y) != 0) {
                EXPECT_EQ(D.GetPixelIndex(x, y), 0x3264C8u);
                out.emplace_back(x, y);
            }
    return out;
}

TEST_P(PaintTrianglesOn, CoveredPixels)
{
    using P = std::vector<std::pair<int, int>>;
    struct {
        const char* name;
        Points tri;
        P pixels;
    } cases[] = {
        {"right triangle of 4", {{0, 0}, {4, 0}, {0, 4}}, {{0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}}},
        {"one pixel is not painted", {{0, 0}, {2, 0}, {0, 2}}, {}},
        {"three pixels are", {{0, 0}, {3, 0}, {0, 3}}, {{0, 1}, {1, 1}, {0, 2}}},
        {"degenerate", {{3, 3}, {3, 3}, {9, 9}}, {}},
        {"on one line", {{0, 0}, {5, 5}, {10, 10}}, {}},
        {"other orientation", {{0, 0}, {0, 4}, {4, 0}}, {{0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}}},
        {"above the raster", {{0, -9}, {9, -9}, {0, -1}}, {}},
        {"right of the raster", {{12, 0}, {20, 0}, {12, 8}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Painted(c.tri), c.pixels);
    }
    // Bottom row 10 (x 0 to 9) belongs to the triangle, the apex row 0 does not.
    P tall = Painted({{5, 0}, {0, 10}, {10, 10}});
    P row10, row0;
    for (auto [x, y] : tall) {
        if (y == 10)
            row10.push_back({x, y});
        if (y == 0)
            row0.push_back({x, y});
    }
    EXPECT_TRUE(row0.empty());
    EXPECT_EQ(row10.size(), 10u);
    EXPECT_EQ(row10.front().first, 0);
    EXPECT_EQ(row10.back().first, 9);
}

TEST_P(PaintTrianglesOn, AveragesTruncate)
{
    // Row 1 of the triangle holds x 0 and 1: black and white.
    CRaster S = Filled(4, 3, 0, 0, 0), D = Filled(4, 3, 9, 9, 9);
    S.SetPixelIndex(1, 1, 0xFFFFFF);
    PaintTriangles({{0, 0}, {3, 0}, {0, 2}}, {{0, 1, 2}}, S, D);
    EXPECT_EQ(D.GetPixelIndex(0, 1), 0x7F7F7Fu);
    EXPECT_EQ(D.GetPixelIndex(1, 1), 0x7F7F7Fu);
    EXPECT_EQ(D.GetPixelIndex(0, 0), 0x090909u);
}

TEST_P(PaintTrianglesOn, LeavesRastersItCannotUse)
{
    std::mt19937 rng(3);
    const Points pts = {{0, 0}, {30, 0}, {0, 30}};
    const std::vector<Triangle> tris = {{0, 1, 2}};
    struct {
        const char* name;
        CRaster S, D;
    } cases[] = {
        {"8-bit", Noise(20, 20, rng, 8), Noise(20, 20, rng, 8)},
        {"16-bit", Noise(20, 20, rng, 16), Noise(20, 20, rng, 16)},
        {"32-bit", Noise(20, 20, rng, 32), Noise(20, 20, rng, 32)},
        {"source 8-bit", Noise(20, 20, rng, 8), Noise(20, 20, rng)},
        {"other width", Noise(21, 20, rng), Noise(20, 20, rng)},
        {"other height", Noise(20, 20, rng), Noise(20, 19, rng)},
        {"empty source", CRaster(), Noise(20, 20, rng)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster before = c.D;
        PaintTriangles(pts, tris, c.S, c.D);
        EXPECT_TRUE(SameBlock(before, c.D));
    }
    // Nor do an empty list or indices outside the point list change anything.
    CRaster S = Noise(20, 20, rng), D = Noise(20, 20, rng), before = D;
    PaintTriangles(pts, {}, S, D);
    PaintTriangles(pts, {{0, 1, 3}, {-1, 0, 1}}, S, D);
    EXPECT_TRUE(SameBlock(before, D));
}

// Random triangles, many reaching past the raster, against the per-pixel rule.
TEST_P(PaintTrianglesOn, MatchesPerPixelReference)
{
    std::mt19937 rng(5);
    for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 64}, std::pair{1, 50}, std::pair{50, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        CRaster S = Noise(w, h, rng), D = Noise(w, h, rng), expect = D;
        Points points;
        std::vector<Triangle> tris;
        std::uniform_int_distribution<int32_t> xs(-w / 2, w + w / 2), ys(-h / 2, h + h / 2);
        for (int i = 0; i < 90; ++i)
            points.push_back({xs(rng), ys(rng)});
        // Far-away vertices too, whose crossings lie far outside.
        points.push_back({INT32_MIN, 5});
        points.push_back({INT32_MAX, h / 2});
        points.push_back({w / 2, INT32_MAX});
        points.push_back({3, INT32_MIN});
        // And vertices at the edge walk's limit: edges so flat that a walk
        // standing a few rows above them moves by 2^25 a row.
        points.push_back({-(1 << 24), h / 3});
        points.push_back({1 << 24, h / 3 + 1});
        points.push_back({w / 3, -(1 << 24)});
        points.push_back({1 << 24, 1 << 24});
        std::uniform_int_distribution<int32_t> pick(0, int32_t(points.size()) - 1);
        for (int i = 0; i < 150; ++i)
            tris.push_back({pick(rng), pick(rng), pick(rng)});
        PaintTriangles(points, tris, S, D);
        ReferencePaint(points, tris, S, expect);
        EXPECT_TRUE(SameBlock(expect, D));
    }
}

// Triangles with a corner on a side of the raster, just past it or just
// inside: the runs of the first ones end exactly at the side, the others
// are cut there.
TEST_P(PaintTrianglesOn, CornersAtTheSidesMatchPerPixelReference)
{
    std::mt19937 rng(23);
    const int32_t w = 45, h = 30;
    struct {
        const char* name;
        Points tri;
    } cases[] = {
        {"corner at the right side", {{10, 2}, {w, 15}, {12, 28}}},
        {"corner one past it", {{10, 2}, {w + 1, 15}, {12, 28}}},
        {"corner one inside it", {{10, 2}, {w - 1, 15}, {12, 28}}},
        {"corner at the left side", {{30, 1}, {0, 14}, {33, 29}}},
        {"corner one left of it", {{30, 1}, {-1, 14}, {33, 29}}},
        {"an edge along the right side", {{w, 0}, {w, h - 1}, {20, 12}}},
        {"across the raster", {{0, 0}, {w, 3}, {2, h - 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster S = Noise(w, h, rng), D = Noise(w, h, rng), expect = D;
        PaintTriangles(c.tri, {{0, 1, 2}}, S, D);
        ReferencePaint(c.tri, {{0, 1, 2}}, S, expect);
        EXPECT_TRUE(SameBlock(expect, D));
    }
}

// Thin triangles whose middle corner lies just left or right of the long
// edge, or on it, for steep, flat and both leaning edges, in every order of
// the corners: each row's run lies between the two edges it meets.
TEST_P(PaintTrianglesOn, SliversMatchPerPixelReference)
{
    std::mt19937 rng(17);
    CRaster S = Noise(64, 64, rng), D = Noise(64, 64, rng), expect = D;
    const std::pair<MosaicPoint, MosaicPoint> edges[] = {
        {{5, 0}, {60, 63}}, {{60, 0}, {3, 63}}, {{0, 10}, {63, 21}}, {{30, 0}, {31, 63}}, {{-20, -5}, {80, 70}}};
    Points points;
    std::vector<Triangle> tris;
    for (auto [top, bottom] : edges)
        for (int quarter = 1; quarter <= 3; ++quarter)
            for (int32_t offset = -2; offset <= 2; ++offset) {
                const int32_t y = top.y + (bottom.y - top.y) * quarter / 4;
                const int32_t x = top.x + (bottom.x - top.x) * (y - top.y) / (bottom.y - top.y) + offset;
                const int32_t at = int32_t(points.size());
                points.insert(points.end(), {top, bottom, {x, y}});
                tris.push_back(offset % 2 ? Triangle{at, at + 1, at + 2} : Triangle{at + 2, at + 1, at});
            }
    PaintTriangles(points, tris, S, D);
    ReferencePaint(points, tris, S, expect);
    EXPECT_TRUE(SameBlock(expect, D));
}

// Runs that reach a row's list out of order (a triangle that starts further
// right lies further left below) and overlap only the run next to them once
// sorted, on the right or on the left: the later triangle in the list must
// still end up on top.
TEST_P(PaintTrianglesOn, OverlapOfRunsThatArriveOutOfOrder)
{
    std::mt19937 rng(29);
    struct {
        const char* name;
        Points points;
        std::vector<Triangle> tris;
    } cases[] = {
        {"overlaps the run it moves before",
         {{10, 0}, {30, 10}, {12, 10}, {15, 0}, {0, 10}, {14, 10}},
         {{0, 1, 2}, {3, 4, 5}}},
        {"overlaps the run it moves after",
         {{20, 0}, {0, 10}, {8, 10}, {5, 0}, {0, 10}, {24, 10}, {12, 0}, {30, 10}, {31, 1}},
         {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster S = Noise(32, 12, rng), D = Noise(32, 12, rng), expect = D;
        PaintTriangles(c.points, c.tris, S, D);
        ReferencePaint(c.points, c.tris, S, expect);
        EXPECT_TRUE(SameBlock(expect, D));
    }
}

// A mosaic of a real triangulation covers the hull of the points.
TEST_P(PaintTrianglesOn, MosaicOfATriangulation)
{
    std::mt19937 rng(9);
    CRaster S = Noise(80, 60, rng), D = S, expect = S;
    Points points = {{0, 0}, {79, 0}, {0, 59}, {79, 59}};
    for (int i = 0; i < 40; ++i)
        points.push_back({int32_t(rng() % 80), int32_t(rng() % 60)});
    std::vector<Triangle> tris;
    BuildTriangulation(points, tris);
    PaintTriangles(points, tris, S, D);
    ReferencePaint(points, tris, S, expect);
    EXPECT_TRUE(SameBlock(expect, D));
}

// Clicks that do not reach the picture's edges: rows that the mosaic covers
// only in part keep D's pixels outside it, and in the gaps that triangles of
// one pixel or none leave between painted runs (close pairs of points).
TEST_P(PaintTrianglesOn, MosaicWithMarginsAndUnpaintedSlivers)
{
    struct {
        int32_t w, h, margin;
    } cases[] = {{97, 41, 3}, {300, 60, 11}, {64, 64, 1}};
    std::mt19937 rng(31);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        CRaster S = Noise(c.w, c.h, rng), D = Noise(c.w, c.h, rng), expect = D;
        Points points;
        std::uniform_int_distribution<int32_t> xs(c.margin, c.w - 1 - c.margin), ys(c.margin, c.h - 1 - c.margin);
        for (int i = 0; i < 60; ++i) {
            MosaicPoint p{xs(rng), ys(rng)};
            points.push_back(p);
            if (i % 4 == 0) // a neighbour one pixel away
                points.push_back({std::min(p.x + 1, c.w - 1 - c.margin), p.y});
        }
        std::vector<Triangle> tris;
        BuildTriangulation(points, tris);
        PaintTriangles(points, tris, S, D);
        ReferencePaint(points, tris, S, expect);
        EXPECT_TRUE(SameBlock(expect, D));
    }
}

TEST_P(FillPolygonAverageOn, SumsWiderThan32Bits)
{
    // 9 million white pixels: their sum overflows 32 bits.
    CRaster S = Filled(3000, 3000, 255, 255, 255), D;
    ASSERT_TRUE(D.SetDimensions(3000, 3000, 24, 1));
    const MosaicPoint square[4] = {{-1, -1}, {3001, -1}, {3001, 3000}, {-1, 3000}};
    FillPolygonAverage(square, 4, S, D);
    EXPECT_EQ(D.GetPixelIndex(0, 0), 0xFFFFFFu);
    EXPECT_EQ(D.GetPixelIndex(2999, 2999), 0xFFFFFFu);
    EXPECT_EQ(D.GetPixelIndex(1500, 700), 0xFFFFFFu);
}

TEST_P(FillPolygonAverageOn, ConcavePolygonUsesPairsOfCrossings)
{
    // A U shape: rows 3 to 8 meet four edges, and the notch stays unpainted.
    CRaster S = Filled(10, 10, 10, 20, 30), D = Filled(10, 10, 0, 0, 0);
    const MosaicPoint u[8] = {{0, 0}, {3, 0}, {3, 6}, {6, 6}, {6, 0}, {9, 0}, {9, 9}, {0, 9}};
    FillPolygonAverage(u, 8, S, D);
    EXPECT_EQ(D.GetPixelIndex(1, 3), 0x1E140Au);
    EXPECT_EQ(D.GetPixelIndex(7, 3), 0x1E140Au);
    EXPECT_EQ(D.GetPixelIndex(4, 3), 0u);
    EXPECT_EQ(D.GetPixelIndex(4, 8), 0x1E140Au);
}

// Bands of rows on several threads give the bytes of one thread: triangles
// that span bands, rows where triangles overlap, triangles reaching past the
// raster, and more bands than the rows can hold.
TEST_P(PaintTrianglesOn, ThreadsPaintTheSameBytes)
{
    std::mt19937 rng(21);
    const int32_t W = 301, H = 207;
    CRaster S = Noise(W, H, rng), start = Noise(W, H, rng);
    Points points;
    std::uniform_int_distribution<int32_t> xs(-40, W + 40), ys(-40, H + 40);
    for (int i = 0; i < 400; ++i)
        points.push_back({xs(rng), ys(rng)});
    std::vector<Triangle> mosaic;
    BuildTriangulation(points, mosaic);
    std::vector<Triangle> loose = mosaic;
    std::uniform_int_distribution<int32_t> pick(0, int32_t(points.size()) - 1);
    for (int i = 0; i < 60; ++i)
        loose.push_back({pick(rng), pick(rng), pick(rng)});
    for (const auto* tris : {&mosaic, &loose}) {
        mosaic::SetFillThreads(1);
        CRaster one = start;
        PaintTriangles(points, *tris, S, one);
        for (int threads : {2, 3, 7, 16, 500}) {
            SCOPED_TRACE(threads);
            mosaic::SetFillThreads(threads);
            CRaster many = start;
            PaintTriangles(points, *tris, S, many);
            EXPECT_TRUE(SameBlock(one, many));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PaintTrianglesOn, ::testing::ValuesIn(mosaic::UsableFillKernels()), KernelName);
INSTANTIATE_TEST_SUITE_P(Kernels, FillPolygonAverageOn, ::testing::ValuesIn(mosaic::UsableFillKernels()), KernelName);

TEST(FillKernels, EveryProcessorRunsThePortableOne)
{
    std::vector<const mosaic::CFillKernel*> k = mosaic::UsableFillKernels();
    ASSERT_FALSE(k.empty());
    EXPECT_STREQ(k.front()->name, "portable");
    mosaic::SetFillKernel(k.front());
    EXPECT_EQ(&mosaic::CurrentFillKernel(), k.front());
    mosaic::SetFillKernel(nullptr);
}

TEST(CompareInt, Difference)
{
    EXPECT_EQ(CompareInt(7, 3), 4);
    EXPECT_EQ(CompareInt(3, 7), -4);
    EXPECT_EQ(CompareInt(5, 5), 0);
    EXPECT_LT(CompareInt(INT32_MIN, INT32_MAX), 0);
    EXPECT_GT(CompareInt(INT32_MAX, INT32_MIN), 0);
}

} // namespace
