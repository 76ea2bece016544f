// Automatic point placement: the right number of distinct points inside the
// picture, a mosaic that covers it, and one that beats random points.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "AutoPlace.h"
#include "DelaunayChecker.h"
#include "Mosaic.h"
#include "Watch.h"

namespace {

using Points = std::vector<MosaicPoint>;

// A disc, a diagonal edge and a soft gradient: places where points pay off
// and places where they do not.
CRaster Shapes(int32_t w, int32_t h)
{
    CRaster S;
    EXPECT_TRUE(S.SetDimensions(w, h, 24, 1));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double dx = x - 0.35 * w, dy = y - 0.4 * h;
            bool disc = dx * dx + dy * dy < 0.06 * w * h;
            bool above = 3 * x + 2 * y > 3 * w;
            DWORD b = disc ? 230 : 20, g = above ? 200 : 40, r = DWORD((x * 200) / w);
            S.SetPixelIndex(x, y, b | g << 8 | r << 16);
        }
    return S;
}

double SquaredError(const CRaster& S, Points pts)
{
    CRaster D(S);
    std::vector<Triangle> tris;
    BuildTriangulation(pts, tris);
    PaintTriangles(pts, tris, S, D);
    double sse = 0;
    for (int32_t y = 0; y < S.m_nHeight; ++y)
        for (int32_t x = 0; x < 3 * S.m_nWidth; ++x) {
            double d = double(S.GetRow(y)[x]) - double(D.GetRow(y)[x]);
            sse += d * d;
        }
    return sse;
}

// Twice the area the triangles cover.
int64_t DoubleArea(const Points& pts, const std::vector<Triangle>& tris)
{
    int64_t a = 0;
    for (const Triangle& t : tris) {
        const MosaicPoint &p = pts[size_t(t.p1)], &q = pts[size_t(t.p2)], &r = pts[size_t(t.p3)];
        a += std::llabs((int64_t(q.x) - p.x) * (int64_t(r.y) - p.y) - (int64_t(q.y) - p.y) * (int64_t(r.x) - p.x));
    }
    return a;
}

TEST(AutoPlacePoints, CountsCornersAndCoversThePicture)
{
    const struct {
        int32_t w, h;
        size_t count;
    } cases[] = {
        {64, 48, 4},     {64, 48, 5},   {64, 48, 60},
        {200, 150, 500}, {3, 50, 20},   {50, 2, 30}, // a picture two pixels high has no inside
        {300, 40, 100},  {17, 13, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.count << " points");
        CRaster S = Shapes(c.w, c.h);
        Points pts;
        ASSERT_TRUE(AutoPlacePoints(S, c.count, pts));
        ASSERT_EQ(pts.size(), c.count);
        std::set<std::pair<int32_t, int32_t>> distinct;
        for (const MosaicPoint& p : pts) {
            EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < c.w && p.y < c.h) << p.x << "," << p.y;
            distinct.insert({p.x, p.y});
        }
        EXPECT_EQ(distinct.size(), c.count);
        for (auto corner : {std::pair{0, 0}, std::pair{c.w - 1, 0}, std::pair{0, c.h - 1}, std::pair{c.w - 1, c.h - 1}})
            EXPECT_TRUE(distinct.count(corner)) << corner.first << "," << corner.second;
        std::vector<Triangle> tris;
        Points sorted = pts;
        BuildTriangulation(sorted, tris);
        testsupport::DelaunayCheckOptions options;
        options.input = &pts;
        EXPECT_EQ(testsupport::CheckDelaunay(sorted, tris, options), "");
        EXPECT_EQ(DoubleArea(sorted, tris), 2 * int64_t(c.w - 1) * (c.h - 1)) << "the triangles fill the picture";
    }
}

TEST(AutoPlacePoints, SmallPicturesAndBadInput)
{
    // As many points as pixels, or more, is every pixel.
    for (auto [w, h, count] : {std::tuple{1, 1, 4}, std::tuple{2, 2, 4}, std::tuple{5, 3, 15}, std::tuple{5, 3, 99}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << ", " << count);
        CRaster S = Shapes(w, h);
        Points pts;
        ASSERT_TRUE(AutoPlacePoints(S, size_t(count), pts));
        EXPECT_EQ(pts.size(), size_t(w * h));
        std::set<std::pair<int32_t, int32_t>> distinct;
        for (const MosaicPoint& p : pts)
            distinct.insert({p.x, p.y});
        EXPECT_EQ(distinct.size(), size_t(w * h));
    }
    CRaster S = Shapes(40, 30), grey, empty;
    ASSERT_TRUE(grey.SetDimensions(40, 30, 8, 1));
    Points pts = {{1, 1}};
    EXPECT_FALSE(AutoPlacePoints(S, 3, pts));
    EXPECT_TRUE(pts.empty());
    EXPECT_FALSE(AutoPlacePoints(grey, 50, pts));
    EXPECT_FALSE(AutoPlacePoints(empty, 50, pts));
    EXPECT_TRUE(pts.empty());
}

TEST(AutoPlacePoints, SameSeedSamePoints)
{
    CRaster S = Shapes(160, 120);
    Points a, b, c;
    AutoPlaceOptions options;
    options.seed = 7;
    ASSERT_TRUE(AutoPlacePoints(S, 150, a, options));
    options.threads = 1;
    ASSERT_TRUE(AutoPlacePoints(S, 150, b, options));
    options.seed = 8;
    ASSERT_TRUE(AutoPlacePoints(S, 150, c, options));
    std::sort(a.begin(), a.end(), [](auto p, auto q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
    std::sort(b.begin(), b.end(), [](auto p, auto q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

// The points of a seed, searched on every pixel and on a reduced picture:
// a change to how the search orders its work (the mesh's slots, the sums of
// errors) shows here. A change meant to move the points updates the figures.
TEST(AutoPlacePoints, PointsOfASeedStayTheSame)
{
    const struct {
        int32_t w, h;
        size_t count;
        uint32_t seed;
        uint64_t fingerprint;
    } cases[] = {{160, 120, 150, 7, 0xf8be605b8d747135ull}, {1000, 920, 120, 3, 0x3a7432bdc96d19c9ull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.count << " points");
        Points pts;
        AutoPlaceOptions options;
        options.seed = c.seed;
        ASSERT_TRUE(AutoPlacePoints(Shapes(c.w, c.h), c.count, pts, options));
        std::sort(pts.begin(), pts.end(), [](auto p, auto q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
        uint64_t h = 14695981039346656037ull; // FNV-1a over the coordinates
        for (const MosaicPoint& p : pts)
            for (int32_t v : {p.x, p.y})
                h = (h ^ uint32_t(v)) * 1099511628211ull;
        EXPECT_EQ(h, c.fingerprint);
    }
}

TEST(AutoPlacePoints, BeatsUniformRandomPoints)
{
    const struct {
        int32_t w, h;
        size_t count;
    } cases[] = {{160, 120, 60}, {400, 300, 300}, {90, 240, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.count << " points");
        CRaster S = Shapes(c.w, c.h);
        Points ours;
        ASSERT_TRUE(AutoPlacePoints(S, c.count, ours));
        double best = SquaredError(S, ours), uniform = 0;
        std::mt19937 rng(1);
        for (int seed = 0; seed < 3; ++seed) {
            Points pts = {{0, 0}, {c.w - 1, 0}, {0, c.h - 1}, {c.w - 1, c.h - 1}};
            while (pts.size() < c.count)
                pts.push_back({int32_t(rng() % uint32_t(c.w)), int32_t(rng() % uint32_t(c.h))});
            uniform += SquaredError(S, pts) / 3;
        }
        // Half the error is far from what the search reaches here; a broken
        // move or exchange step lands near the random points.
        EXPECT_LT(best, 0.5 * uniform);
    }
}

// Boards of many widths and colours side by side, lit from above: a mosaic
// needs its triangles between the boards' edges.
TEST(AutoPlacePoints, FollowsStripes)
{
    const int32_t w = 480, h = 320;
    CRaster S;
    ASSERT_TRUE(S.SetDimensions(w, h, 24, 1));
    std::mt19937 rng(4);
    std::vector<int32_t> edges = {0};
    while (edges.back() < w - 1)
        edges.push_back(std::min(w - 1, edges.back() + 6 + int32_t(rng() % 15)));
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        const DWORD colour = rng() & 0xffffff;
        for (int32_t y = 0; y < h; ++y) {
            const double light = 0.5 + 0.5 * std::sin(3.0 * y / h);
            for (int32_t x = edges[b]; x <= edges[b + 1]; ++x) {
                DWORD c = 0;
                for (int ch = 0; ch < 3; ++ch)
                    c |= DWORD(light * double(colour >> (8 * ch) & 255)) << (8 * ch);
                S.SetPixelIndex(x, y, c);
            }
        }
    }
    // Points on every board's edge in five rows: what one would place by hand.
    Points byHand;
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t x : edges)
            byHand.push_back({x, (h - 1) * r / 4});
    Points ours;
    ASSERT_TRUE(AutoPlacePoints(S, byHand.size(), ours));
    EXPECT_LE(SquaredError(S, ours), SquaredError(S, byHand));
}

TEST(AutoPlacePoints, ReportsProgressAndStopsWhenAsked)
{
    CRaster S = Shapes(200, 150);
    std::vector<double> seen;
    AutoPlaceOptions options;
    options.progress = [&](double done) {
        seen.push_back(done);
        return true;
    };
    Points pts;
    ASSERT_TRUE(AutoPlacePoints(S, 200, pts, options));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);

    // Stopped at once: still the full count, from the starting placement.
    int calls = 0;
    options.progress = [&](double) { return ++calls < 2; };
    Points early;
    ASSERT_TRUE(AutoPlacePoints(S, 200, early, options));
    EXPECT_EQ(early.size(), 200u);
    EXPECT_LT(calls, int(seen.size()));
    EXPECT_GE(SquaredError(S, early), SquaredError(S, pts));

    // Stopped at the very first call, which comes during the start: the
    // start is made and given whole.
    calls = 0;
    options.progress = [&](double) { return ++calls > 1; };
    Points start;
    ASSERT_TRUE(AutoPlacePoints(S, 200, start, options));
    EXPECT_EQ(start.size(), 200u);
    EXPECT_GE(SquaredError(S, start), SquaredError(S, pts));
}

// Flat blocks crossed by dark diagonal stripes: a picture on which the grid
// start and the edge start come close enough that both are searched, side by
// side.
CRaster BlocksAndStripes(int32_t w, int32_t h)
{
    CRaster S;
    EXPECT_TRUE(S.SetDimensions(w, h, 24, 1));
    uint32_t state = 7;
    DWORD colours[45];
    for (DWORD& c : colours) {
        state = state * 1664525u + 1013904223u;
        c = state >> 8 & 0xFFFFFF;
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            S.SetPixelIndex(x, y, (x + y) % 50 < 40 ? colours[(x / 15) % 5 * 9 + (y / 40) % 9] : 0);
    return S;
}

// A stop asked for while two searches run side by side ends both, and the
// placement gives what they have found, whichever thread noticed the stop.
TEST(AutoPlacePoints, AStopDuringSideBySideSearchesGivesTheirBest)
{
    CRaster S = BlocksAndStripes(300, 200);
    AutoPlaceOptions options;
    options.threads = 2;
    std::atomic<bool> stopped{false};
    options.progress = [&](double done) {
        // Well into the searches, so that the caller's task has run long
        // enough to look for a stop before it takes the next.
        if (done > 0.1 && !stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            stopped = true;
        }
        return !stopped;
    };
    Points pts;
    ASSERT_TRUE(AutoPlacePoints(S, 200, pts, options));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(200u, pts.size());
}

// Progress that a search on a pool thread reports is heard at the caller's
// next poll, on the caller's thread.
TEST(AutoPlacePoints, ProgressFromAnotherThreadIsHeardOnTheCallers)
{
    std::vector<std::pair<std::thread::id, double>> heard;
    AutoPlaceOptions options;
    options.progress = [&](double done) {
        heard.emplace_back(std::this_thread::get_id(), done);
        return true;
    };
    mosaic::CWatch watch(options);
    watch.SearchBegins();
    std::thread([&] { EXPECT_TRUE(watch.ReportSearch(0.5)); }).join();
    EXPECT_TRUE(heard.empty());
    watch.Poll();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(std::this_thread::get_id(), heard[0].first);
    EXPECT_DOUBLE_EQ(mosaic::CWatch::kStartShare + (1 - mosaic::CWatch::kStartShare) * 0.5, heard[0].second);
}

// A cancel at any stage: set before the call, from progress at its first
// call (the start) or late in the search, or from another thread while
// progress waits for it. The placement gives up: false, no points.
TEST(AutoPlacePoints, CancelledAtAnyStageGivesNoPoints)
{
    CRaster S = Shapes(200, 150);
    enum How { Before, FirstCall, LateInSearch, OtherThread };
    for (How how : {Before, FirstCall, LateInSearch, OtherThread})
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << "case " << int(how) << ", " << threads << " threads");
            std::atomic<bool> cancel{how == Before};
            std::atomic<int> calls{0};
            std::mutex lock;
            std::condition_variable asked;
            bool ask = false;
            std::thread other([&] {
                std::unique_lock<std::mutex> wait(lock);
                asked.wait(wait, [&] { return ask; });
                cancel = how == OtherThread;
            });
            AutoPlaceOptions options;
            options.threads = threads;
            options.cancel = &cancel;
            bool late = false;
            options.progress = [&](double done) {
                ++calls;
                if ((how == FirstCall && calls == 1) || (how == LateInSearch && done >= 0.5))
                    late = cancel = true;
                if (how == OtherThread && calls == 2) {
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        ask = true;
                    }
                    asked.notify_one();
                    while (!cancel)
                        std::this_thread::yield();
                }
                return true;
            };
            Points pts = {{1, 1}};
            EXPECT_FALSE(AutoPlacePoints(S, 300, pts, options));
            EXPECT_TRUE(pts.empty());
            EXPECT_EQ(late, how == LateInSearch || how == FirstCall);
            EXPECT_EQ(calls == 0, how == Before);
            {
                std::lock_guard<std::mutex> hold(lock);
                ask = true;
            }
            asked.notify_one();
            other.join();
        }
    // Every pixel, without a search: a cancel still gives none.
    std::atomic<bool> cancel{true};
    AutoPlaceOptions options;
    options.cancel = &cancel;
    Points pts;
    EXPECT_FALSE(AutoPlacePoints(Shapes(5, 3), 15, pts, options));
    EXPECT_TRUE(pts.empty());
}

// A flag that is never set changes no point; progress comes from the start
// on, in order.
TEST(AutoPlacePoints, FlagNeverSetChangesNothing)
{
    CRaster S = Shapes(200, 150);
    Points plain, watched;
    ASSERT_TRUE(AutoPlacePoints(S, 300, plain));
    std::atomic<bool> cancel{false};
    std::vector<double> seen;
    AutoPlaceOptions options;
    options.cancel = &cancel;
    options.progress = [&](double done) {
        seen.push_back(done);
        return true;
    };
    ASSERT_TRUE(AutoPlacePoints(S, 300, watched, options));
    EXPECT_EQ(plain, watched);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(AutoPlacePoints, FlatPictureNeedsNoSearch)
{
    CRaster S;
    ASSERT_TRUE(S.SetDimensions(120, 80, 24, 1));
    std::memset(S.m_pBits, 77, S.m_nImageSize);
    Points pts;
    ASSERT_TRUE(AutoPlacePoints(S, 100, pts));
    EXPECT_EQ(pts.size(), 100u);
    EXPECT_EQ(SquaredError(S, pts), 0.0);
}

// Detail well inside the picture and flat sides: points on the sides do
// nothing there, and the search takes them where the detail is.
TEST(AutoPlacePoints, NoPointsWastedOnFlatSides)
{
    const int32_t w = 240, h = 160;
    CRaster S;
    ASSERT_TRUE(S.SetDimensions(w, h, 24, 1));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - 0.5 * w, dy = y - 0.5 * h;
            const bool ring = std::abs(std::hypot(dx, dy) - 45.0) < 8.0,
                       spot = (x / 12 + y / 12) % 2 && dx * dx + dy * dy < 900;
            S.SetPixelIndex(x, y, ring ? 0xE0C020u : spot ? 0x2040E0u : 0x606060u);
        }
    Points pts;
    ASSERT_TRUE(AutoPlacePoints(S, 120, pts));
    int sides = 0;
    for (const MosaicPoint& p : pts)
        sides += p.x == 0 || p.y == 0 || p.x == w - 1 || p.y == h - 1;
    // Evenly spaced, as they start, about 26 would lie on the sides.
    EXPECT_LE(sides, 10) << sides << " points on the sides";
}

} // namespace
