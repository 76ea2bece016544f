// The reduced picture's triangle sums: the same blocks as the fill paints,
// whichever way a triangle is summed, middles on edges included.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>

#include "Mosaic.h"
#include "ReducedPicture.h"

namespace {

using mosaic::CReduced;
using mosaic::CStats;

CRaster Noise(int32_t w, int32_t h, uint32_t seed)
{
    CRaster S;
    EXPECT_TRUE(S.SetDimensions(w, h, 24, 1));
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 3 * w; ++x)
            S.GetRow(y)[x] = BYTE(rng());
    return S;
}

// Triangles with upright and level edges, corners on pixels' middles and
// on the picture's border, thin slivers both ways, and plain ones.
std::vector<std::array<MosaicPoint, 3>> Awkward(int32_t w, int32_t h, uint32_t seed)
{
    std::vector<std::array<MosaicPoint, 3>> out = {
        {{{0, 0}, {w - 1, 0}, {0, h - 1}}},     {{{w - 1, 0}, {w - 1, h - 1}, {0, h - 1}}},
        {{{10, 5}, {10, 40}, {30, 20}}},        {{{10, 5}, {30, 5}, {20, 40}}},
        {{{3, 3}, {4, h - 2}, {5, 3}}},         {{{2, 30}, {w - 3, 31}, {w - 3, 29}}},
        {{{7, 9}, {17, 19}, {27, 9}}},          {{{w - 1, 10}, {w - 1, 50}, {w - 30, 30}}},
        {{{0, 10}, {0, 50}, {25, 30}}},         {{{12, 0}, {40, 0}, {26, 20}}},
        {{{12, h - 1}, {40, h - 1}, {26, 20}}},
    };
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; ++i) {
        std::array<MosaicPoint, 3> t;
        // Snapped to a coarse lattice now and then, so that edges meet
        // middles exactly.
        const int32_t snap = i % 3 == 0 ? 6 : 1;
        for (MosaicPoint& p : t)
            p = {int32_t(rng() % uint32_t(w)) / snap * snap, int32_t(rng() % uint32_t(h)) / snap * snap};
        out.push_back(t);
    }
    return out;
}

int64_t Cross(const std::array<MosaicPoint, 3>& t)
{
    return (int64_t(t[1].x) - t[0].x) * (int64_t(t[2].y) - t[0].y) -
           (int64_t(t[1].y) - t[0].y) * (int64_t(t[2].x) - t[0].x);
}

TEST(ReducedPicture, TriangleSumsArePixelsTheFillPaints)
{
    const int32_t w = 64, h = 90;
    CRaster S = Noise(w, h, 3), white;
    ASSERT_TRUE(white.SetDimensions(w, h, 24, 1));
    std::memset(white.m_pBits, 255, white.m_nImageSize);
    const CReduced img(S, 1, 1);
    for (const auto& t : Awkward(w, h, 5)) {
        if (Cross(t) == 0)
            continue;
        SCOPED_TRACE(testing::Message() << "(" << t[0].x << "," << t[0].y << ") (" << t[1].x << "," << t[1].y << ") ("
                                        << t[2].x << "," << t[2].y << ")");
        std::vector<MosaicPoint> pts(t.begin(), t.end());
        std::vector<Triangle> tris = {{0, 1, 2}};
        // The pixels it paints, from a white picture onto black, and the
        // colour it gives them.
        CRaster mask(white), painted(S);
        std::memset(mask.m_pBits, 0, mask.m_nImageSize);
        PaintTriangles(pts, tris, white, mask);
        std::memset(painted.m_pBits, 0, painted.m_nImageSize);
        PaintTriangles(pts, tris, S, painted);
        double n = 0, c[3] = {0, 0, 0};
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (mask.GetRow(y)[3 * x]) {
                    ++n;
                    for (int ch = 0; ch < 3; ++ch)
                        c[ch] += S.GetRow(y)[3 * x + ch];
                }
        const CStats s = img.Triangle(t[0], t[1], t[2]);
        ASSERT_EQ(s.n, n);
        EXPECT_EQ(s.c0, c[0]);
        EXPECT_EQ(s.c1, c[1]);
        EXPECT_EQ(s.c2, c[2]);
    }
}

// Whether the fill's rule puts the point (x, y), in twice the pixel
// coordinates, in the triangle: a row meets the edges that run from above it
// down to it or below it, and covers the points past the left crossing up to
// the right one. In whole numbers: the crossing of an edge from p to q is at
// p.x + (y - p.y) (q.x - p.x) / (q.y - p.y).
bool FillCovers(const std::array<MosaicPoint, 3>& t, int64_t x, int64_t y)
{
    // x against each crossing, as fractions with positive denominators.
    int below = 0, above = 0, on = 0, meets = 0;
    for (int e = 0; e < 3; ++e) {
        MosaicPoint p = t[size_t(e)], q = t[size_t((e + 1) % 3)];
        if (p.y > q.y)
            std::swap(p, q);
        const int64_t py = 2 * int64_t(p.y), qy = 2 * int64_t(q.y), px = 2 * int64_t(p.x), qx = 2 * int64_t(q.x);
        if (!(py < y && y <= qy))
            continue;
        ++meets;
        const int64_t lhs = x * (qy - py), rhs = px * (qy - py) + (y - py) * (qx - px);
        if (lhs < rhs)
            ++below;
        else if (lhs > rhs)
            ++above;
        else
            ++on;
    }
    // Two crossings: the point is past one and not past the other, or on
    // the right one.
    return meets == 2 && ((above == 1 && below == 1) || (above == 1 && on == 1));
}

// Reduced by k: the blocks whose middles the fill's rule puts in the
// triangle, counted one by one.
TEST(ReducedPicture, TriangleSumsOfBlocksAnyShape)
{
    const int32_t w = 120, h = 150;
    CRaster S = Noise(w, h, 9);
    for (int32_t k : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(testing::Message() << "k = " << k);
        const CReduced img(S, k, 2);
        for (const auto& t : Awkward(w, h, uint32_t(k))) {
            if (Cross(t) == 0)
                continue;
            SCOPED_TRACE(testing::Message() << "(" << t[0].x << "," << t[0].y << ") (" << t[1].x << "," << t[1].y
                                            << ") (" << t[2].x << "," << t[2].y << ")");
            double n = 0;
            for (int32_t j = 0; j * k < h; ++j)
                for (int32_t i = 0; i * k < w; ++i)
                    n += FillCovers(t, 2 * i * k + k, 2 * j * k + k - 1);
            EXPECT_EQ(img.Triangle(t[0], t[1], t[2]).n, n);
        }
    }
}

// What a part throws reaches the caller once every part under way has ended,
// on one thread or many, and the pool runs the next loop whole.
TEST(ReducedPicture, ForRangeHandsOnWhatAPartThrows)
{
    for (unsigned threads : {1u, 4u}) {
        try {
            mosaic::ForRange(256, threads, [&](int32_t from, int32_t to) {
                if (from <= 100 && 100 < to)
                    throw std::runtime_error("part");
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "part");
        }
        std::atomic<int> rows{0};
        mosaic::ForRange(256, threads, [&](int32_t from, int32_t to) { rows += to - from; });
        EXPECT_EQ(rows, 256);
    }
}

} // namespace
