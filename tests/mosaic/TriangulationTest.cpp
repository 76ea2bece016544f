/*
 * Feeds point sets to BuildTriangulation and lets CheckDelaunay judge the result, so large sets
 * need no expected triangle list. BuildTriangulation sorts the points in place and returns
 * triangles as indices into that sorted array, which is why the tests keep an untouched copy of
 * the input. CheckDelaunay answers with an empty string on success, and comparing with "" puts its
 * report into the failure message. Fixed sets pin triangle counts, seeded random sets bring in
 * cocircular, repeated and extreme coordinates, and the last tests call the geometric helpers
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "DelaunayChecker.h"
#include "Mosaic.h"

using testsupport::CheckDelaunay;
using testsupport::DelaunayCheckOptions;

namespace {

using Points = std::vector<MosaicPoint>;
using Triangles = std::vector<Triangle>;

// Triangulates a copy of input and checks the result against it.
std::string Triangulate(const Points& input, Points& points, Triangles& triangles)
{
    points = input;
    BuildTriangulation(points, triangles);
    DelaunayCheckOptions options;
    options.input = &input;
    return CheckDelaunay(points, triangles, options);
}

TEST(BuildTriangulation, FewerThanThreePointsChangeNothing)
{
    for (const Points& input : {Points{}, Points{{5, 7}}, Points{{9, 1}, {2, 3}}}) {
        Points points = input;
        // A triangle placed here beforehand tells an untouched list from one that was cleared:
        // with too few points the output must keep its old content.
        Triangles triangles = {{0, 1, 2}};
        BuildTriangulation(points, triangles);
        EXPECT_EQ(points, input);
        EXPECT_EQ(triangles, (Triangles{{0, 1, 2}}));
    }
}

struct Case {
    const char* name;
    Points input;
    // For n distinct points not all on one line, h of them on the hull boundary, this is 2n - 2 -
    // h. The octagon gives 16 - 2 - 8 = 6, the square with centre 10 - 2 - 4 = 4.
    size_t triangles;
};

// Small sets with a known number of triangles, each checked in full.
TEST(BuildTriangulation, KnownSets)
{
    // The flat triple is not collinear: the cross product of its edges from the first point is 116
    // * -1 - 3 * -67 = 85, so one thin triangle must come out.
    const Case cases[] = {
        {"single triangle", {{100, 0}, {0, 0}, {50, 80}}, 1},
        {"flat triple", {{160, 101}, {276, 104}, {93, 100}}, 1},
        {"three on a line", {{0, 0}, {5, 5}, {10, 10}}, 0},
        {"many on a vertical line", {{3, 9}, {3, 1}, {3, 4}, {3, 7}, {3, 2}}, 0},
        {"all the same pixel", {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 0},
        {"two distinct pixels", {{4, 4}, {8, 1}, {4, 4}}, 0},
        {"rectangle", {{10, 20}, {90, 20}, {90, 70}, {10, 70}}, 2},
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 2},
        {"rectangle clicked twice", {{10, 20}, {90, 20}, {90, 70}, {10, 70}, {90, 20}, {10, 20}}, 2},
        // A line of points and one off it: the only triangulation is the fan.
        {"fan", {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {15, 1}}, 3},
        {"apex first", {{15, -1}, {0, 0}, {10, 0}, {20, 0}, {30, 0}}, 3},
        // A long thin hull that a small enclosing triangle would cut off.
        {"thin hull", {{0, 0}, {1000, 3}, {2000, 0}, {1000, -3}, {500, 0}, {1500, 1}}, 6},
        {"square with centre", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, 4},
        {"regular octagon", {{2, 0}, {5, 0}, {7, 2}, {7, 5}, {5, 7}, {2, 7}, {0, 5}, {0, 2}}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Points points;
        Triangles triangles;
        EXPECT_EQ(Triangulate(c.input, points, triangles), "");
        EXPECT_EQ(triangles.size(), c.triangles);
    }
}

TEST(BuildTriangulation, SortsPointsAndKeepsRepeats)
{
    Points points = {{100, 0}, {0, 0}, {50, 80}};
    Triangles triangles;
    BuildTriangulation(points, triangles);
    EXPECT_EQ(points, (Points{{0, 0}, {50, 80}, {100, 0}}));
    EXPECT_EQ(triangles, (Triangles{{0, 1, 2}}));

    // The list still holds the triangle of the first call, so a size of 1 below also shows that
    // old output is replaced. Five points with three distinct positions make one triangle, while
    // both repeats stay in the array.
    points = {{7, 7}, {3, 3}, {7, 7}, {9, 2}, {3, 3}};
    BuildTriangulation(points, triangles);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(std::count(points.begin(), points.end(), MosaicPoint{7, 7}), 2);
    EXPECT_EQ(std::count(points.begin(), points.end(), MosaicPoint{3, 3}), 2);
    ASSERT_EQ(triangles.size(), 1u);
}

// Runs again over its own output: the same points give the same result.
TEST(BuildTriangulation, RepeatedRunIsStable)
{
    std::mt19937 rng(7);
    Points points(300);
    for (auto& p : points)
        p = {int32_t(rng() % 500), int32_t(rng() % 400)};
    Triangles first, second;
    BuildTriangulation(points, first);
    // This run starts from sorted points. With 300 points in 500 columns, equal x values are
    // practically certain, so ties have to keep their order too.
    Points again = points;
    BuildTriangulation(again, second);
    EXPECT_EQ(again, points);
    EXPECT_EQ(second, first);
}

enum class Kind { Uniform, Clustered, Grid, Repeats, Circle, Wide, Huge };

struct RandomCase {
    const char* name;
    Kind kind;
    // Passed to Generate, which treats it as a guide: Circle ignores it, Clustered rounds it down
    // to a multiple of 8, and Huge adds three corner points.
    int count;
};

// Draws from the caller's generator, so the result depends on its state. Braced initializers
// evaluate left to right, which fixes that x is drawn before y.
Points Generate(Kind kind, int count, std::mt19937& rng)
{
    Points p;
    auto uni = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    switch (kind) {
    case Kind::Uniform:
        for (int i = 0; i < count; ++i)
            p.push_back({uni(0, 1999), uni(0, 1499)});
        break;
    case Kind::Clustered: {
        std::normal_distribution<double> spread(0.0, 6.0);
        for (int c = 0; c < 8; ++c) {
            MosaicPoint centre{uni(50, 950), uni(50, 950)};
            for (int i = 0; i < count / 8; ++i)
                p.push_back({centre.x + int32_t(spread(rng)), centre.y + int32_t(spread(rng))});
        }
        break;
    }
    // There are just 100 lattice sites, so the case with 300 points is bound to contain repeats as
    // well.
    case Kind::Grid:
        // Every unit square of a grid is cocircular.
        for (int i = 0; i < count; ++i)
            p.push_back({uni(0, 9) * 7, uni(0, 9) * 7});
        break;
    case Kind::Repeats:
        for (int i = 0; i < count; ++i)
            p.push_back({uni(0, 30), uni(0, 20)});
        break;
    case Kind::Circle: {
        // Points on a circle of radius 65 (many integer solutions), plus the centre.
        const int32_t r2 = 65 * 65;
        // x * x + y * y = 4225 has 36 integer solutions, and uni(0, 1) keeps about half of them,
        // so each seed gets a different cocircular subset.
        for (int32_t x = -65; x <= 65; ++x)
            for (int32_t y = -65; y <= 65; ++y)
                if (x * x + y * y == r2 && uni(0, 1))
                    p.push_back({x + 100, y + 100});
        p.push_back({100, 100});
        break;
    }
    case Kind::Wide:
        // Beyond the 64-bit in-circle range.
        for (int i = 0; i < count; ++i)
            p.push_back({uni(-300000, 300000), uni(-300000, 300000)});
        break;
    // The largest lattice value is 4 * 536870911 = 2147483644, so adding 1 still fits in 32 bits.
    // The corners appended after the loop stretch coordinate differences to 4294967295, which
    // needs a wider type.
    case Kind::Huge:
        // The whole 32-bit range, on a coarse lattice so that cocircular and
        // collinear cases still occur.
        for (int i = 0; i < count; ++i)
            p.push_back({uni(-4, 4) * (INT32_MAX / 4) + uni(-1, 1), uni(-4, 4) * (INT32_MAX / 4) + uni(-1, 1)});
        p.push_back({INT32_MIN, INT32_MIN});
        p.push_back({INT32_MAX, INT32_MAX});
        p.push_back({INT32_MIN, INT32_MAX});
        break;
    }
    return p;
}

TEST(BuildTriangulation, RandomSetsAreDelaunay)
{
    const RandomCase cases[] = {
        {"uniform small", Kind::Uniform, 4},
        {"uniform", Kind::Uniform, 50},
        {"uniform large", Kind::Uniform, 1500},
        {"clustered", Kind::Clustered, 400},
        {"grid", Kind::Grid, 60},
        {"dense grid", Kind::Grid, 300},
        {"repeats", Kind::Repeats, 200},
        {"cocircular", Kind::Circle, 0},
        {"wide coordinates", Kind::Wide, 300},
        {"extreme coordinates", Kind::Huge, 60},
    };
    for (const RandomCase& c : cases) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            // A fresh generator for each seed lets a failing set be reproduced without running the
            // sets before it.
            std::mt19937 rng(seed);
            Points input = Generate(c.kind, c.count, rng);
            Points points;
            Triangles triangles;
            ASSERT_EQ(Triangulate(input, points, triangles), "");
        }
    }
}

// Points clicked one after another, as the editor does: every prefix of the
// click sequence is triangulated from scratch.
TEST(BuildTriangulation, EveryPrefixOfAClickSequence)
{
    std::mt19937 rng(11);
    Points clicks;
    for (int i = 0; i < 120; ++i)
        clicks.push_back({int32_t(rng() % 60), int32_t(rng() % 40)});
    Points points(clicks.begin(), clicks.begin() + 2);
    for (const MosaicPoint& p : std::vector<MosaicPoint>(clicks.begin() + 2, clicks.end())) {
        points.push_back(p);
        // Taken after the new click is added but before sorting. Apart from that click, points
        // already carries the order left by the previous round.
        Points before = points;
        Triangles triangles;
        SCOPED_TRACE(points.size());
        DelaunayCheckOptions options;
        options.input = &before;
        BuildTriangulation(points, triangles);
        ASSERT_EQ(CheckDelaunay(points, triangles, options), "");
    }
}

TEST(TestCircumcircle, CentreRadiusAndBoundary)
{
    double xc, yc, r;
    // Circle through (0, 0), (4, 0), (0, 4): centre (2, 2), radius sqrt(8).
    EXPECT_TRUE(TestCircumcircle({1, 1}, {0, 0}, {4, 0}, {0, 4}, xc, yc, r));
    EXPECT_DOUBLE_EQ(xc, 2);
    EXPECT_DOUBLE_EQ(yc, 2);
    EXPECT_DOUBLE_EQ(r, std::sqrt(8.0));
    EXPECT_TRUE(TestCircumcircle({4, 4}, {0, 0}, {4, 0}, {0, 4}, xc, yc, r));  // on it
    EXPECT_TRUE(TestCircumcircle({4, 4}, {0, 0}, {0, 4}, {4, 0}, xc, yc, r));  // either orientation
    EXPECT_FALSE(TestCircumcircle({5, 4}, {0, 0}, {4, 0}, {0, 4}, xc, yc, r)); // outside
    // No circle for points on one line or a repeated vertex.
    EXPECT_FALSE(TestCircumcircle({1, 1}, {0, 0}, {2, 2}, {4, 4}, xc, yc, r));
    // The radius has to be reset to 0 here, not left at the sqrt(8) of the circle above.
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(TestCircumcircle({1, 1}, {0, 0}, {0, 0}, {4, 4}, xc, yc, r));
    // Exact where doubles are not: far-out points just off the circle and on it.
    const MosaicPoint a{INT32_MIN, INT32_MIN}, b{INT32_MAX - 1, INT32_MIN}, c{INT32_MIN, INT32_MAX - 1};
    EXPECT_FALSE(TestCircumcircle({INT32_MAX - 1, INT32_MAX}, a, b, c, xc, yc, r));
    // The angle at a is a right angle, so b and c span a diameter and the fourth corner of the
    // square lies exactly on the circle. One step further out in x or y is outside.
    EXPECT_TRUE(TestCircumcircle({INT32_MAX - 1, INT32_MAX - 1}, a, b, c, xc, yc, r));
    EXPECT_FALSE(TestCircumcircle({INT32_MAX, INT32_MAX - 1}, a, b, c, xc, yc, r));
}

TEST(MakeSuperTriangle, HoldsEveryVertex)
{
    for (const std::vector<Vertex>& v :
         {std::vector<Vertex>{{5, 5}}, std::vector<Vertex>{{0, 0}, {1000, 2}, {3, 700}}}) {
        std::vector<Vertex> w = v;
        int n = int(v.size());
        MakeSuperTriangle(w, n);
        ASSERT_EQ(w.size(), v.size() + 3);
        // The three new corners follow the n vertices. The references are bound after the call
        // because growing the vector may move its elements.
        const Vertex &a = w[size_t(n)], &b = w[size_t(n) + 1], &c = w[size_t(n) + 2];
        auto side = [](const Vertex& p, const Vertex& q, const Vertex& s) {
            return (q.x - p.x) * (s.y - p.y) - (q.y - p.y) * (s.x - p.x);
        };
        for (int i = 0; i < n; ++i) {
            // Equal signs mean strictly inside whichever way the triangle is oriented; a vertex on
            // an edge gives 0 and fails.
            double s1 = side(a, b, w[size_t(i)]), s2 = side(b, c, w[size_t(i)]), s3 = side(c, a, w[size_t(i)]);
            EXPECT_TRUE((s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0)) << i;
        }
    }
}

TEST(CompareByX, LooksOnlyAtX)
{
    EXPECT_EQ(CompareByX({1, 9}, {2, 0}), -1);
    EXPECT_EQ(CompareByX({2, 0}, {1, 9}), 1);
    // Subtracting these in 32 bits would wrap from -4294967295 to 1 and reverse the order, so the
    // result has to come from a real comparison.
    EXPECT_EQ(CompareByX({INT32_MIN, 0}, {INT32_MAX, 0}), -1);
    EXPECT_EQ(CompareByX({3, 1}, {3, 8}), 0);
}

} // namespace
