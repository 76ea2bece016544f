#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>

#include "DelaunayChecker.h"
#include "DelaunayMesh.h"
#include "HalfEdgeMesh.h"

using mosaic::CDelaunayMesh;
using mosaic::CHalfEdgeMesh;
using mosaic::MosaicTriangle;

namespace {

using Points = std::vector<MosaicPoint>;

// Sorted, so that two triangle sets compare with == whatever order the mesh walks its slots in.
std::vector<MosaicTriangle> TrianglesOf(const CDelaunayMesh& mesh)
{
    std::vector<MosaicTriangle> out;
    mesh.ForEachTriangle([&](const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c) {
        out.push_back(MosaicTriangle{{a, b, c}});
    });
    std::sort(out.begin(), out.end());
    return out;
}

// The full rebuild's triangles of the same points, as corner triples.
std::vector<MosaicTriangle> Rebuilt(Points pts)
{
    std::vector<Triangle> tris;
    // The indices in tris refer to pts as this call leaves it, so the corners are looked up
    // afterwards in the same list. Taking pts by value keeps the caller's order untouched.
    BuildTriangulation(pts, tris);
    std::vector<MosaicTriangle> out;
    for (const Triangle& t : tris)
        out.push_back(MosaicTriangle{{pts[size_t(t.p1)], pts[size_t(t.p2)], pts[size_t(t.p3)]}});
    std::sort(out.begin(), out.end());
    return out;
}

// Everything an edit must leave: sound links, a Delaunay triangulation that
// is the full rebuild's, and a change that turns the old triangles into the new.
std::string Check(const CDelaunayMesh& mesh, const std::vector<MosaicTriangle>& before,
                  const CDelaunayMesh::Change& change)
{
    std::string links = mesh.CheckLinks();
    if (!links.empty())
        return links;
    std::string delaunay = mesh.Mesh().CheckDelaunay();
    if (!delaunay.empty())
        return delaunay;
    Points pts = mesh.Vertices();
    std::vector<MosaicTriangle> now = TrianglesOf(mesh);
    if (pts.size() >= 3) {
        std::sort(pts.begin(), pts.end(),
                  [](const MosaicPoint& a, const MosaicPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        std::vector<Triangle> tris;
        for (const MosaicTriangle& t : now) {
            auto at = [&](const MosaicPoint& p) { return int32_t(std::find(pts.begin(), pts.end(), p) - pts.begin()); };
            tris.push_back(Triangle{at(t.p[0]), at(t.p[1]), at(t.p[2])});
        }
        testsupport::DelaunayCheckOptions options;
        options.bruteForce = pts.size() < 400;
        std::string problem = testsupport::CheckDelaunay(pts, tris, options);
        if (!problem.empty())
            return problem;
        if (now != Rebuilt(pts))
            return "not the full rebuild's triangles";
    } else if (!now.empty()) {
        return "triangles for fewer than three points";
    }
    std::multiset<MosaicTriangle> expect(before.begin(), before.end());
    for (const MosaicTriangle& t : change.removed) {
        auto it = expect.find(t);
        if (it == expect.end())
            return "a removed triangle was not there";
        expect.erase(it);
    }
    expect.insert(change.added.begin(), change.added.end());
    if (std::vector<MosaicTriangle>(expect.begin(), expect.end()) != now)
        return "the change does not lead from the old triangles to the new";
    for (int32_t slot : change.addedSlots)
        if (!mesh.Alive(slot))
            return "an added slot is free";
    return "";
}

enum class Kind { Uniform, Clustered, Grid, Circle, Line, Border, Wide };

MosaicPoint Draw(Kind kind, std::mt19937& rng)
{
    // Both ends are included.
    auto uni = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    switch (kind) {
    case Kind::Uniform: return {uni(0, 199), uni(0, 149)};
    // Two clumps of 7 x 7 points, 100 apart: only 98 different points, so repeated draws are
    // common.
    case Kind::Clustered: return {uni(0, 1) * 100 + uni(0, 6), uni(0, 6)};
    // 49 lattice points. The four corners of each cell lie on one circle, so either diagonal is
    // Delaunay and the mesh must break the tie as the full rebuild does.
    case Kind::Grid: return {uni(0, 6) * 5, uni(0, 6) * 5};
    // 20 points satisfy x * x + y * y == 625, such as (25, 0), (7, 24) and (15, 20), which with
    // the centre makes 21 to draw from.
    case Kind::Circle: {
        // Integer points of the circle of radius 25 around (50, 50), and its centre.
        static const Points ring = [] {
            Points r;
            for (int32_t x = -25; x <= 25; ++x)
                for (int32_t y = -25; y <= 25; ++y)
                    if (x * x + y * y == 625)
                        r.push_back({50 + x, 50 + y});
            r.push_back({50, 50});
            return r;
        }();
        return ring[size_t(uni(0, int32_t(ring.size()) - 1))];
    }
    // Seven draws in eight fall on a lattice with y up to 30, the eighth on the line y = 40 beyond
    // it, so one side of the hull collects many collinear points.
    case Kind::Line: return rng() % 8 ? MosaicPoint{uni(0, 30) * 2, uni(0, 30)} : MosaicPoint{uni(0, 60), 40};
    case Kind::Border: {
        int32_t s = uni(0, 3), t = uni(0, 99);
        return s == 0   ? MosaicPoint{0, t}
               : s == 1 ? MosaicPoint{99, t}
               : s == 2 ? MosaicPoint{t, 0}
                        : MosaicPoint{t, 99};
    }
    // The factor is 1073741821, so the largest coordinate is 2 * 1073741821 + 3 = 2147483645,
    // which still fits 32 bits, while the difference of two coordinates may not.
    case Kind::Wide:
        return {uni(-2, 2) * (INT32_MAX / 2 - 2) + uni(-3, 3), uni(-2, 2) * (INT32_MAX / 2 - 2) + uni(-3, 3)};
    }
    return {};
}

// A random sequence of edits: which points, and how many steps.
struct SequenceCase {
    const char* name;
    Kind kind;
    int steps;
};

TEST(DelaunayMesh, RandomInsertsAndRemovalsStayTheFullRebuild)
{
    const SequenceCase cases[] = {
        {"uniform", Kind::Uniform, 600},   {"clustered", Kind::Clustered, 400}, {"grid", Kind::Grid, 500},
        {"cocircular", Kind::Circle, 300}, {"collinear", Kind::Line, 400},      {"border", Kind::Border, 400},
        {"wide", Kind::Wide, 300},
    };
    for (const auto& c : cases) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            CDelaunayMesh mesh;
            // One Change serves all steps, so each edit must replace what the previous one left
            // there; stale entries would fail the replay in Check.
            CDelaunayMesh::Change change;
            for (int step = 0; step < c.steps; ++step) {
                SCOPED_TRACE(step);
                std::vector<MosaicTriangle> before = TrianglesOf(mesh);
                Points pts = mesh.Vertices();
                // Grow for a while, then shrink and grow in turn.
                bool remove = !pts.empty() && rng() % 100 < (step < c.steps / 3 ? 20u : 50u);
                // With 600 steps, the first 200 remove with a chance of 20 in 100 and the rest
                // with 50 in 100. An empty mesh always gets an insert.
                if (remove) {
                    MosaicPoint p = pts[rng() % pts.size()];
                    ASSERT_TRUE(mesh.Remove(p, &change));
                    ASSERT_FALSE(mesh.Contains(p));
                } else {
                    MosaicPoint p = Draw(c.kind, rng);
                    bool had = mesh.Contains(p);
                    ASSERT_EQ(mesh.Insert(p, &change), !had);
                    // A refused insert is judged by its return value alone; change is not looked
                    // at.
                    if (had)
                        continue;
                }
                ASSERT_EQ(Check(mesh, before, change), "");
            }
        }
    }
}

// The triangles of a point set do not depend on the order the points came in,
// even where many of them lie on one circle.
TEST(DelaunayMesh, OrderOfInsertionDoesNotMatter)
{
    for (Kind kind : {Kind::Grid, Kind::Circle, Kind::Uniform}) {
        std::mt19937 rng(5);
        Points pts;
        for (int i = 0; i < 120; ++i)
            pts.push_back(Draw(kind, rng));
        std::vector<MosaicTriangle> first;
        for (int round = 0; round < 4; ++round) {
            std::shuffle(pts.begin(), pts.end(), rng);
            CDelaunayMesh mesh;
            for (const MosaicPoint& p : pts)
                mesh.Insert(p);
            std::vector<MosaicTriangle> tris = TrianglesOf(mesh);
            if (round == 0)
                first = tris;
            EXPECT_EQ(tris, first);
        }
        // pts still holds repeats, certainly so for the grid, where 120 draws share 49 places, so
        // inserting one by one and rebuilding must both count a repeated point once.
        EXPECT_EQ(first, Rebuilt(pts));
    }
}

TEST(DelaunayMesh, FromNothingToATriangleAndBack)
{
    CDelaunayMesh mesh;
    CDelaunayMesh::Change change;
    EXPECT_TRUE(mesh.Insert({0, 0}, &change));
    EXPECT_TRUE(mesh.Insert({10, 0}, &change));
    EXPECT_TRUE(mesh.Insert({20, 0}, &change)); // three on a line: still no triangle
    EXPECT_EQ(mesh.TriangleCount(), 0u);
    EXPECT_TRUE(change.added.empty());
    // The new point sees both pieces of the line, 0 to 10 and 10 to 20, and forms a triangle with
    // each; they share the edge from (10, 0) to (5, 7).
    EXPECT_TRUE(mesh.Insert({5, 7}, &change));
    EXPECT_EQ(mesh.TriangleCount(), 2u);
    EXPECT_EQ(change.added.size(), 2u);
    EXPECT_TRUE(mesh.Remove({5, 7}, &change));
    EXPECT_EQ(mesh.TriangleCount(), 0u);
    EXPECT_EQ(change.removed.size(), 2u);
    EXPECT_FALSE(mesh.Remove({5, 7}, &change));
    EXPECT_FALSE(mesh.Insert({10, 0}, &change));
    // Neither refused edit altered the set: the three points on the line remain.
    EXPECT_EQ(mesh.VertexCount(), 3u);
}

// The nearest vertex by looking at every one: the smallest squared distance
// within max, the first by x, then y, of equals, and nothing further than
// 2^31 - 1 in x or in y.
bool NearestByHand(const Points& pts, const MosaicPoint& p, int64_t max, MosaicPoint& found)
{
    bool any = false;
    int64_t best = 0;
    for (const MosaicPoint& q : pts) {
        // Widened before subtracting, since the wide points lie up to 4294967290 apart. The limit
        // on each difference below then keeps the sum of squares under 2^63.
        int64_t dx = int64_t(q.x) - p.x, dy = int64_t(q.y) - p.y;
        if (dx > INT32_MAX || dx < -int64_t(INT32_MAX) || dy > INT32_MAX || dy < -int64_t(INT32_MAX))
            continue;
        int64_t d = dx * dx + dy * dy;
        if (d > max)
            continue;
        // Breaking ties by x, then y, makes the answer independent of the order of pts.
        if (!any || d < best || (d == best && (q.x != found.x ? q.x < found.x : q.y < found.y))) {
            best = d;
            found = q;
            any = true;
        }
    }
    return any;
}

// Queries near the vertices, between them (where several are equally near),
// on them and far off, with limits from none to every distance.
TEST(DelaunayMesh, NearestIsTheNearestOfAll)
{
    const SequenceCase cases[] = {
        {"uniform", Kind::Uniform, 300},     {"grid", Kind::Grid, 200},      {"cocircular", Kind::Circle, 150},
        {"clustered", Kind::Clustered, 200}, {"collinear", Kind::Line, 150}, {"wide", Kind::Wide, 150},
    };
    // -1 admits nothing and 0 only a vertex at the query itself. 2^62 is the square of 2^31, one
    // more than the largest difference allowed along an axis.
    const int64_t limits[] = {-1, 0, 1, 2, 25, 60, 4000, (int64_t(1) << 62) - 1, int64_t(1) << 62, INT64_MAX};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(3);
        CDelaunayMesh mesh;
        // A failed ASSERT leaves only this lambda, so the queries after it still run.
        auto check = [&](const MosaicPoint& q, int64_t max) {
            Points pts = mesh.Vertices();
            // No kind draws the point (-7, -7), so a Nearest that returns true without setting got
            // is noticed.
            MosaicPoint want{}, got{-7, -7};
            bool hasWant = NearestByHand(pts, q, max, want);
            ASSERT_EQ(mesh.Nearest(q, max, got), hasWant) << q.x << " " << q.y << " within " << max;
            if (hasWant) {
                ASSERT_EQ(got, want) << q.x << " " << q.y << " within " << max;
            }
        };
        for (int step = 0; step < c.steps; ++step) {
            SCOPED_TRACE(step);
            Points pts = mesh.Vertices();
            if (!pts.empty() && rng() % 4 == 0)
                mesh.Remove(pts[rng() % pts.size()]);
            else
                mesh.Insert(Draw(c.kind, rng));
            pts = mesh.Vertices();
            for (int k = 0; k < 4; ++k) {
                MosaicPoint q = Draw(c.kind, rng);
                if (k == 1 && !pts.empty()) {
                    // Halfway between two vertices, rounded: often equally near to both or more.
                    const MosaicPoint &a = pts[rng() % pts.size()], &b = pts[rng() % pts.size()];
                    // Added in 64 bits, as the sum of two wide coordinates can overflow 32.
                    q = {int32_t((int64_t(a.x) + b.x) / 2), int32_t((int64_t(a.y) + b.y) / 2)};
                } else if (k == 2) {
                    auto near = [&](int32_t v) {
                        // rng() is unsigned: without the cast, taking 2 from a remainder of 0 or 1
                        // would wrap instead of giving -2 or -1.
                        return int32_t(std::clamp<int64_t>(int64_t(v) + int64_t(rng() % 5) - 2, INT32_MIN, INT32_MAX));
                    };
                    q = {near(q.x), near(q.y)};
                } else if (k == 3 && c.kind != Kind::Wide) {
                    // A uniform x of 0 to 199 becomes -500 to 97. Wide points are left out because
                    // tripling them would overflow.
                    q = {q.x * 3 - 500, q.y * 3 - 500}; // often outside the hull
                }
                check(q, limits[rng() % std::size(limits)]);
            }
        }
        // A smaller set in place of all: freed vertex slots are no place to start.
        Points pts = mesh.Vertices();
        pts.resize(pts.size() / 3);
        mesh.Build(pts);
        // check fetches the vertices from the mesh for each query, so these are measured against
        // the smaller set.
        for (int k = 0; k < 40; ++k)
            check(Draw(c.kind, rng), limits[rng() % std::size(limits)]);
    }
}

// Everything a take-back must restore, slot by slot: which slots live, their
// corners and twins, and the vertex positions.
struct Snapshot {
    std::vector<int32_t> tri, half;
    std::vector<MosaicPoint> pos;
    size_t triangles = 0;
    bool Alive(int32_t t) const { return tri[3 * size_t(t)] >= 0; }
    bool operator==(const Snapshot& o) const
    {
        return tri == o.tri && half == o.half && pos == o.pos && triangles == o.triangles;
    }
};

Snapshot Take(const CHalfEdgeMesh& mesh)
{
    Snapshot s;
    for (int32_t e = 0; e < int32_t(3 * mesh.SlotCount()); ++e) {
        bool alive = mesh.Alive(e / 3);
        s.tri.push_back(alive ? mesh.Tri(e) : -1);
        s.half.push_back(alive ? mesh.Twin(e) : -1);
    }
    s.pos = mesh.Positions();
    s.triangles = mesh.TriangleCount();
    return s;
}

// An edit taken back leaves the mesh as it was, down to its free slots: the
// same edit made again gives the same mesh as the first time.
TEST(DelaunayMesh, TakeBackPutsEverySlotBack)
{
    const SequenceCase cases[] = {
        {"uniform", Kind::Uniform, 300},     {"grid", Kind::Grid, 300},     {"cocircular", Kind::Circle, 200},
        {"collinear", Kind::Line, 200},      {"border", Kind::Border, 200}, {"wide", Kind::Wide, 150},
        {"clustered", Kind::Clustered, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        CDelaunayMesh mesh;
        mesh.KeepTakeBack(true);
        CDelaunayMesh::Change change;
        for (int step = 0; step < c.steps; ++step) {
            SCOPED_TRACE(step);
            Points pts = mesh.Vertices();
            const bool remove = !pts.empty() && rng() % 3 == 0;
            const MosaicPoint p = remove ? pts[rng() % pts.size()] : Draw(c.kind, rng);
            auto edit = [&] { return remove ? mesh.Remove(p, &change) : mesh.Insert(p, &change); };
            const Snapshot before = Take(mesh.Mesh());
            const std::vector<MosaicTriangle> triangles = TrianglesOf(mesh);
            if (!edit())
                continue;
            const Snapshot after = Take(mesh.Mesh());
            if (rng() % 2 == 0) {
                ASSERT_TRUE(mesh.TakeBack());
                ASSERT_FALSE(mesh.TakeBack());
                ASSERT_TRUE(Take(mesh.Mesh()) == before);
                ASSERT_EQ(mesh.Contains(p), remove);
                ASSERT_EQ(mesh.CheckLinks(), "");
                ASSERT_TRUE(edit());
                ASSERT_TRUE(Take(mesh.Mesh()) == after);
            }
            ASSERT_EQ(Check(mesh, triangles, change), "");
        }
    }
}

// Edits kept apart and taken back newest first, as the model's undo does,
// give back every state in turn, slot for slot.
TEST(DelaunayMesh, DetachedEditsTakenBackInTurn)
{
    for (Kind kind : {Kind::Uniform, Kind::Grid, Kind::Circle, Kind::Line}) {
        SCOPED_TRACE(int(kind));
        std::mt19937 rng(5);
        CDelaunayMesh mesh;
        mesh.KeepTakeBack(true);
        std::vector<Snapshot> before;
        std::vector<CDelaunayMesh::Edit> edits;
        for (int step = 0; step < 120; ++step) {
            Points pts = mesh.Vertices();
            const bool remove = !pts.empty() && rng() % 3 == 0;
            const Snapshot now = Take(mesh.Mesh());
            if (!(remove ? mesh.Remove(pts[rng() % pts.size()]) : mesh.Insert(Draw(kind, rng))))
                continue;
            before.push_back(now);
            edits.emplace_back();
            ASSERT_TRUE(mesh.DetachEdit(edits.back()));
            ASSERT_FALSE(mesh.TakeBack()); // detached
        }
        while (!edits.empty()) {
            SCOPED_TRACE(edits.size());
            mesh.TakeBack(edits.back());
            edits.pop_back();
            ASSERT_TRUE(Take(mesh.Mesh()) == before.back());
            ASSERT_EQ(mesh.CheckLinks(), "");
            before.pop_back();
        }
        EXPECT_EQ(mesh.VertexCount(), 0u);
    }
}

TEST(DelaunayMesh, WhatCanBeTakenBack)
{
    CDelaunayMesh mesh;
    EXPECT_FALSE(mesh.TakeBack());
    mesh.Build({{0, 0}, {10, 0}, {0, 10}});
    EXPECT_TRUE(mesh.Insert({10, 10}));
    EXPECT_FALSE(mesh.TakeBack()); // not logged
    EXPECT_TRUE(mesh.Remove({10, 10}));
    mesh.KeepTakeBack(true);
    EXPECT_FALSE(mesh.TakeBack()); // a build keeps no record
    EXPECT_TRUE(mesh.Insert({10, 10}));
    EXPECT_FALSE(mesh.Insert({10, 10})); // changes nothing, so the insertion is still the last edit
    EXPECT_FALSE(mesh.Remove({5, 5}));
    EXPECT_TRUE(mesh.TakeBack());
    EXPECT_FALSE(mesh.Contains({10, 10}));
    EXPECT_EQ(mesh.TriangleCount(), 1u);
    EXPECT_FALSE(mesh.TakeBack());
    // From a line to a triangle and back: the rebuild is taken back too.
    mesh.Build({{0, 0}, {10, 0}, {20, 0}});
    EXPECT_TRUE(mesh.Insert({5, 5}));
    EXPECT_EQ(mesh.TriangleCount(), 2u);
    EXPECT_TRUE(mesh.TakeBack());
    EXPECT_EQ(mesh.TriangleCount(), 0u);
    EXPECT_EQ(mesh.VertexCount(), 3u);
    EXPECT_TRUE(mesh.Insert({5, 5}));
    EXPECT_EQ(mesh.CheckLinks(), "");
    EXPECT_TRUE(mesh.Remove({5, 5}));
    EXPECT_TRUE(mesh.TakeBack());
    EXPECT_EQ(mesh.TriangleCount(), 2u);
    EXPECT_EQ(mesh.CheckLinks(), "");
    // An edit whose log would pass the limit keeps none, and is whole all the same.
    mesh.KeepTakeBack(true, 100);
    EXPECT_TRUE(mesh.Insert({10, 3}));
    CDelaunayMesh::Edit edit;
    EXPECT_FALSE(mesh.DetachEdit(edit));
    EXPECT_FALSE(mesh.TakeBack());
    EXPECT_EQ(mesh.CheckLinks(), "");
    EXPECT_EQ(TrianglesOf(mesh), Rebuilt(mesh.Vertices()));
    mesh.KeepTakeBack(true);
    EXPECT_TRUE(mesh.Insert({15, 4}));
    EXPECT_TRUE(mesh.TakeBack());
}

std::vector<MosaicTriangle> TrianglesOf(const CHalfEdgeMesh& mesh)
{
    std::vector<MosaicTriangle> out;
    for (int32_t t = 0; t < int32_t(mesh.SlotCount()); ++t)
        if (mesh.Alive(t))
            out.push_back(mesh.Corners(t));
    std::sort(out.begin(), out.end());
    return out;
}

// A corner triple in the mesh's order as Corners gives it.
MosaicTriangle CornersOf(const CHalfEdgeMesh& mesh, const int32_t* v)
{
    MosaicTriangle k{{mesh.P(v[1]), mesh.P(v[0]), mesh.P(v[2])}};
    while (mosaic::LexLess(k.p[1], k.p[0]) || mosaic::LexLess(k.p[2], k.p[0]))
        k = {{k.p[1], k.p[2], k.p[0]}};
    return k;
}

// What FillAfterRemoval promises: the triangles RemoveVertex leaves in v's star.
std::string FillIsRemoval(const CHalfEdgeMesh& mesh, int32_t v)
{
    std::vector<int32_t> fill, star;
    mesh.FillAfterRemoval(v, fill);
    mesh.Star(v, star);
    std::vector<MosaicTriangle> expected;
    for (int32_t t = 0; t < int32_t(mesh.SlotCount()); ++t)
        if (mesh.Alive(t) && std::none_of(star.begin(), star.end(), [&](int32_t g) { return g / 3 == t; }))
            expected.push_back(mesh.Corners(t));
    for (size_t e = 0; e < fill.size(); e += 3)
        expected.push_back(CornersOf(mesh, &fill[e]));
    std::sort(expected.begin(), expected.end());
    CHalfEdgeMesh removed = mesh;
    removed.RemoveVertex(v);
    return TrianglesOf(removed) == expected ? "" : "vertex " + std::to_string(v) + ": another fill";
}

// Vertices moved one at a time, as the automatic placement moves its points,
// each move checked and some taken back; a copy catches up with the moves
// kept, now and then, from what they wrote.
TEST(HalfEdgeMesh, MovedVerticesGiveTheTrianglesOfTheMovedPoints)
{
    // How many points each kind keeps: fewer than it has places for, so that there is room to move.
    const std::pair<Kind, size_t> cases[] = {
        {Kind::Uniform, 40}, {Kind::Grid, 30}, {Kind::Circle, 9}, {Kind::Clustered, 40}, {Kind::Wide, 40},
    };
    for (const auto& [kind, count] : cases) {
        SCOPED_TRACE(int(kind));
        std::mt19937 rng(7);
        std::set<MosaicPoint, bool (*)(const MosaicPoint&, const MosaicPoint&)> used(mosaic::LexLess);
        CHalfEdgeMesh mesh;
        std::vector<int32_t> ids;
        while (ids.size() < count) {
            MosaicPoint p = Draw(kind, rng);
            if (used.insert(p).second)
                ids.push_back(mesh.AddVertex(p));
        }
        ASSERT_TRUE(mesh.Build(ids));
        ASSERT_EQ(mesh.CheckLinks(), "");
        ASSERT_EQ(mesh.CheckDelaunay(), "");
        CHalfEdgeMesh copy = mesh;
        std::vector<int32_t> written, writtenVertices;
        int relocated = 0, reinserted = 0;
        for (int step = 0; step < 600; ++step) {
            SCOPED_TRACE(step);
            const int32_t v = ids[rng() % ids.size()];
            if (step % 8 == 0) {
                ASSERT_EQ(FillIsRemoval(mesh, v), "");
            }
            const MosaicPoint from = mesh.P(v);
            // In place, by a short step or anywhere (often refused); or out and in again.
            const bool inPlace = rng() % 2 == 0;
            auto near = [&](int32_t c) {
                return int32_t(std::clamp<int64_t>(int64_t(c) + int64_t(rng() % 5) - 2, INT32_MIN, INT32_MAX));
            };
            const MosaicPoint to = inPlace && rng() % 2 ? MosaicPoint{near(from.x), near(from.y)} : Draw(kind, rng);
            if (used.count(to))
                continue;
            const Snapshot before = Take(mesh);
            std::vector<MosaicTriangle> cornersBefore(mesh.SlotCount());
            for (int32_t t = 0; t < int32_t(mesh.SlotCount()); ++t)
                if (mesh.Alive(t))
                    cornersBefore[size_t(t)] = mesh.Corners(t);
            mesh.BeginEdit(true, true);
            const bool moved = inPlace ? mesh.RelocateVertex(v, to) : mesh.MoveVertex(v, to);
            mesh.EndEdit();
            // Every slot whose triangle changed is reported, with its corners before.
            std::set<int32_t> reported(mesh.TouchedSlots().dead.begin(), mesh.TouchedSlots().dead.end());
            for (const auto& [t, k] : mesh.TouchedSlots().before) {
                ASSERT_TRUE(k == cornersBefore[size_t(t)]);
                reported.insert(t);
            }
            for (int32_t t = 0; t < int32_t(mesh.SlotCount()); ++t)
                if (mesh.Alive(t) && (size_t(t) >= cornersBefore.size() || !before.Alive(t) ||
                                      !(mesh.Corners(t) == cornersBefore[size_t(t)]))) {
                    ASSERT_TRUE(reported.count(t)) << "slot " << t << " changed unreported";
                }
            if (inPlace && !moved) {
                ASSERT_TRUE(Take(mesh) == before); // a refused move changes nothing
                continue;
            }
            ++(inPlace ? relocated : reinserted);
            if (!moved || rng() % 3 == 0) {
                mesh.TakeBack();
                ASSERT_TRUE(Take(mesh) == before);
                ASSERT_EQ(mesh.CheckLinks(), "");
                continue;
            }
            used.erase(from);
            used.insert(to);
            ASSERT_EQ(mesh.CheckLinks(), "");
            ASSERT_EQ(mesh.CheckDelaunay(), "");
            ASSERT_EQ(TrianglesOf(mesh), Rebuilt(Points(used.begin(), used.end())));
            mesh.Written(written, writtenVertices);
            if (rng() % 3 == 0) {
                copy.CopyChanges(mesh, written, writtenVertices);
                written.clear();
                writtenVertices.clear();
                ASSERT_TRUE(Take(copy) == Take(mesh));
                for (int32_t u : ids)
                    ASSERT_EQ(copy.Out(u), mesh.Out(u));
                ASSERT_EQ(copy.CheckLinks(), "");
            }
        }
        EXPECT_GT(relocated, 10);
        EXPECT_GT(reinserted, 10);
    }
}

TEST(HalfEdgeMesh, PointsOnOneLineBuildNothing)
{
    CHalfEdgeMesh mesh;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 5; ++i)
        ids.push_back(mesh.AddVertex({3 * i, 2 * i + 1}));
    EXPECT_FALSE(mesh.Build(ids));
    EXPECT_EQ(mesh.TriangleCount(), 0u);
    ids.push_back(mesh.AddVertex({0, 5}));
    EXPECT_TRUE(mesh.Build(ids));
    EXPECT_EQ(mesh.TriangleCount(), 4u); // a fan over the four gaps of the line
    EXPECT_EQ(mesh.CheckDelaunay(), "");
}

// A build that its poll stops leaves the mesh free, whether its slots were new or reused.
TEST(HalfEdgeMesh, BuildStoppedByItsPollLeavesTheMeshFree)
{
    std::mt19937 rng(3);
    std::set<MosaicPoint, bool (*)(const MosaicPoint&, const MosaicPoint&)> used(mosaic::LexLess);
    CHalfEdgeMesh mesh;
    std::vector<int32_t> ids;
    while (ids.size() < 10000) {
        MosaicPoint p = Draw(Kind::Uniform, rng);
        if (used.insert(p).second)
            ids.push_back(mesh.AddVertex(p));
    }
    for (bool reused : {false, true}) {
        SCOPED_TRACE(reused);
        if (reused) {
            ASSERT_TRUE(mesh.Build(ids));
            mesh.FreeTriangles();
        }
        int polls = 0;
        EXPECT_THROW(mesh.Build(ids,
                                [&] {
                                    if (++polls == 2)
                                        throw 1;
                                }),
                     int);
        EXPECT_EQ(mesh.TriangleCount(), 0u);
        EXPECT_EQ(mesh.CheckLinks(), "");
        ASSERT_TRUE(mesh.Build(ids));
        EXPECT_EQ(mesh.CheckLinks(), "");
        EXPECT_EQ(TrianglesOf(mesh), Rebuilt(Points(used.begin(), used.end())));
        mesh.FreeTriangles();
    }
}

} // namespace

// An edit meets each slot first once, however many it touches (a few are
// kept in a list, more in stamps), and the next edit meets them anew.
TEST(EditStamps, EachSlotIsFirstOncePerEdit)
{
    mosaic::CEditStamps stamps;
    std::mt19937 rng(3);
    for (int32_t touched : {0, 1, 5, 31, 32, 33, 64, 500, 3, 40, 2}) {
        SCOPED_TRACE(touched);
        stamps.Begin();
        std::set<int32_t> met;
        // Slots drawn with repeats, from a range past what the stamps hold yet.
        for (int32_t i = 0; i < 3 * touched; ++i) {
            const int32_t t = int32_t(rng() % uint32_t(2 * touched + 1)) * 7;
            ASSERT_EQ(stamps.First(t), met.insert(t).second) << "slot " << t;
        }
        for (int32_t t : met)
            ASSERT_FALSE(stamps.First(t));
    }
}
