/*
 * Drives a mosaic model with scripted and pseudo-random edits and compares its points, triangles
 * and display with a slower reference that rebuilds the triangulation and repaints it whole. The
 * tests attach a source raster S and a display raster D, let the model paint into D, and read D
 * back directly. FullClick and AfterEdit compute the display a click or an edit must leave, while
 * CheckModel judges the geometry. Later tests record a state per accepted edit and walk them
 * backwards and forwards through undo and redo. Seeds are fixed, so a failing step comes back on
 * the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

#include "DelaunayChecker.h"
#include "MosaicModel.h"

namespace {

using Points = std::vector<MosaicPoint>;

CRaster Noise(int32_t w, int32_t h, uint32_t seed)
{
    // The generator is local and seeded by the caller, so equal arguments give equal pictures, and
    // two seeds give two pictures of the same size.
    std::mt19937 rng(seed);
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(w, h, 24, 1));
    // Smooth with grain, so that neighbouring triangles get different colours.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Three bytes per pixel, as set by the 24 above. The sums wrap at 256: at x = 80 the
            // first byte is 240 plus up to 31, so 271 becomes 15.
            BYTE* p = r.GetRow(y) + 3 * x;
            p[0] = BYTE(x * 3 + (rng() & 31));
            p[1] = BYTE(y * 2 + (rng() & 31));
            p[2] = BYTE((x ^ y) + (rng() & 15));
        }
    return r;
}

bool SameBytes(const CRaster& a, const CRaster& b)
{
    // The sizes are compared first, so memcmp never reads past the smaller buffer.
    return a.m_nImageSize == b.m_nImageSize && std::memcmp(a.m_pBits, b.m_pBits, a.m_nImageSize) == 0;
}

std::string FirstDifference(const CRaster& a, const CRaster& b)
{
    // Walks the size of a, so b must be at least as large. An empty result means equal; otherwise
    // the failure message names the first differing pixel, row by row.
    for (int32_t y = 0; y < a.m_nHeight; ++y)
        for (int32_t x = 0; x < a.m_nWidth; ++x)
            if (a.GetPixelIndex(x, y) != b.GetPixelIndex(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return "";
}

Points Sorted(Points p)
{
    std::sort(p.begin(), p.end(),
              [](const MosaicPoint& a, const MosaicPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return p;
}

// What the editor's full path shows: rebuild, then paint every triangle over the display.
void FullClick(Points& points, const MosaicPoint& p, const CRaster& S, CRaster& D)
{
    // The bounds are half open: at width 61, x = 60 is taken and x = 61 is not. A refused click
    // still goes on to rebuild and paint.
    if (p.x >= 0 && p.y >= 0 && p.x < S.m_nWidth && p.y < S.m_nHeight)
        points.push_back(p);
    std::vector<Triangle> tris;
    // The rebuild may reorder the caller's vector, and that order is kept for the next click; the
    // tests compare it with the order of the model's points.
    BuildTriangulation(points, tris);
    PaintTriangles(points, tris, S, D);
}

// The rule after a removal or a move: outside rect the display as before,
// inside it the picture with the current triangles painted over it.
CRaster AfterEdit(const CRaster& before, const CRect& rect, const Points& now, const CRaster& S)
{
    // The triangles are painted without a clip, so they go onto a scratch copy and the rectangle
    // alone is taken from it. With an empty rectangle the result equals before, so an edit that
    // reports one must have left the display untouched.
    CRaster painted = before;
    for (LONG y = rect.top; y < rect.bottom; ++y)
        std::memcpy(painted.GetRow(y) + 3 * rect.left, S.GetRow(y) + 3 * rect.left, 3 * size_t(rect.Width()));
    // A copy, because the rebuild needs a vector it can reorder.
    Points pts = now;
    std::vector<Triangle> tris;
    BuildTriangulation(pts, tris);
    if (pts.size() < 3)
        tris.clear();
    PaintTriangles(pts, tris, S, painted);
    CRaster out = before;
    for (LONG y = rect.top; y < rect.bottom; ++y)
        std::memcpy(out.GetRow(y) + 3 * rect.left, painted.GetRow(y) + 3 * rect.left, 3 * size_t(rect.Width()));
    return out;
}

// The model's triangles are a Delaunay triangulation of its points, and
// exactly the list the full rebuild gives for them, once sorted.
std::string CheckModel(const CMosaicModel& model)
{
    Points pts = model.Points();
    std::vector<Triangle> tris = model.Triangles();
    if (pts.size() < 3)
        return tris.empty() ? "" : "triangles for fewer than three points";
    // The geometric check stands on its own: comparing with the rebuild alone would miss a mistake
    // that both share.
    std::string problem = testsupport::CheckDelaunay(pts, tris);
    if (!problem.empty())
        return problem;
    // Rebuilding from a copy shows whether the model's points already stand in the order the
    // rebuild would give them.
    Points again = pts;
    std::vector<Triangle> full;
    BuildTriangulation(again, full);
    // Just the rebuilt list is sorted here. The model's list is compared as it comes, so it must
    // already be ordered by corner indices, with the same corner first in each triangle.
    std::sort(full.begin(), full.end(), [](const Triangle& a, const Triangle& b) {
        return std::tie(a.p1, a.p2, a.p3) < std::tie(b.p1, b.p2, b.p3);
    });
    if (again != pts)
        return "the points are not in the order of the full rebuild";
    if (full != tris)
        return "the triangles differ from the full rebuild's";
    return "";
}

// Each kind strains the triangulation differently: clusters give tiny triangles and duplicates,
// grids give points on common lines and circles, repeats give many duplicates, and borders give
// long runs along the picture's edges.
enum class Kind { Uniform, Clustered, Grid, Repeats, Border };

MosaicPoint Draw(Kind kind, std::mt19937& rng, int32_t w, int32_t h)
{
    auto uni = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    switch (kind) {
    case Kind::Uniform: return {uni(0, w - 1), uni(0, h - 1)};
    case Kind::Clustered: {
        // With w = 61 and h = 47 the centres are (15, 23) and (45, 23), each with a patch of 9 by
        // 9 pixels around it.
        int32_t cx = (rng() & 1) ? w / 4 : 3 * w / 4, cy = h / 2;
        return {std::clamp(cx + uni(-4, 4), 0, w - 1), std::clamp(cy + uni(-4, 4), 0, h - 1)};
    }
    // For 61 by 47 this gives x from 0 to 56 and y from 0 to 40, 48 places in all. The four
    // corners of a cell lie on one circle, so either diagonal is Delaunay and the tie must be
    // broken as the rebuild breaks it.
    case Kind::Grid: return {uni(0, (w - 1) / 8) * 8, uni(0, (h - 1) / 8) * 8};
    // Just 30 places, so 150 clicks must hit some of them again. The size is not consulted: x
    // reaches 45 and y 36, which fits the rasters of the tests that use this kind.
    case Kind::Repeats: return {uni(0, 5) * 9, uni(0, 4) * 9};
    case Kind::Border: {
        switch (rng() % 5) {
        case 0: return {0, uni(0, h - 1)};
        case 1: return {w - 1, uni(0, h - 1)};
        case 2: return {uni(0, w - 1), 0};
        case 3: return {uni(0, w - 1), h - 1};
        default: return {uni(0, w - 1), uni(0, h - 1)};
        }
    }
    }
    return {};
}

const struct {
    const char* name;
    Kind kind;
} kKinds[] = {
    {"uniform", Kind::Uniform}, {"clustered", Kind::Clustered}, {"grid", Kind::Grid},
    {"repeats", Kind::Repeats}, {"border", Kind::Border},
};

TEST(MosaicModel, ClicksMatchTheFullPathAfterEveryClick)
{
    const int32_t W = 61, H = 47;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        std::mt19937 rng(17);
        CRaster S = Noise(W, H, 3), D = S, expect = S;
        CMosaicModel model;
        model.Attach(&S, &D);
        Points points;
        for (int i = 0; i < 150; ++i) {
            // Now and then a press outside the picture, which adds nothing.
            MosaicPoint p = i % 23 == 7 ? MosaicPoint{W, int32_t(rng() % H)} : Draw(k.kind, rng, W, H);
            SCOPED_TRACE("click " + std::to_string(i));
            // Copied before the click, because AddPoint paints straight into D.
            CRaster before = D;
            MosaicChange change = model.AddPoint(p);
            // The expected display is carried from click to click, not restarted from S, so paint
            // left by earlier triangles counts on both sides.
            FullClick(points, p, S, expect);
            ASSERT_EQ(FirstDifference(D, expect), "");
            ASSERT_EQ(model.Points(), points);
            // Refusals fall at i = 7, 30, 53 and so on up to 145, where x equals W, the first
            // column outside.
            EXPECT_EQ(change.done, i % 23 != 7);
            // Nothing changed outside the reported rectangle.
            CRaster outside = D;
            // Puts the old bytes back inside the rectangle; whatever still differs from before was
            // painted outside it.
            for (LONG y = change.dirty.top; y < change.dirty.bottom; ++y)
                std::memcpy(outside.GetRow(y) + 3 * change.dirty.left, before.GetRow(y) + 3 * change.dirty.left,
                            3 * size_t(change.dirty.Width()));
            ASSERT_TRUE(SameBytes(outside, before));
            ASSERT_EQ(CheckModel(model), "");
        }
    }
}

TEST(MosaicModel, RemoveAndMoveRepaintOnlyTheirRegion)
{
    const int32_t W = 53, H = 41;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        std::mt19937 rng(29);
        CRaster S = Noise(W, H, 5), D = S;
        CMosaicModel model;
        model.Attach(&S, &D);
        for (int i = 0; i < 40; ++i)
            model.AddPoint(Draw(k.kind, rng, W, H));
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            CRaster before = D;
            Points pts = model.Points();
            MosaicChange change;
            int what = int(rng() % 3);
            // The empty test also guards the modulo by pts.size() further down.
            if (pts.empty() || what == 0) {
                // A click among the edits still gives what the full path gives.
                MosaicPoint p = Draw(k.kind, rng, W, H);
                CRaster expect = before;
                // Starts from the current display, since earlier removals and moves may have left
                // it unlike a fresh painting. The call changes pts, so this branch ends without
                // using it again.
                FullClick(pts, p, S, expect);
                model.AddPoint(p);
                ASSERT_EQ(FirstDifference(D, expect), "");
                ASSERT_EQ(CheckModel(model), "");
                continue;
            }
            // Chosen by value, so a duplicate may remain after the edit. The checks therefore read
            // the points back from the model and do not predict them.
            MosaicPoint victim = pts[rng() % pts.size()];
            if (what == 1)
                change = model.RemovePoint(victim);
            else
                change = model.MovePoint(victim, Draw(k.kind, rng, W, H));
            ASSERT_EQ(CheckModel(model), "");
            ASSERT_EQ(FirstDifference(D, AfterEdit(before, change.dirty, model.Points(), S)), "");
        }
    }
}

// The triangles in the model's own order, which follows the mesh's slots.
Points SlotOrder(const CMosaicModel& model)
{
    // Three entries per triangle, so comparing two such lists checks the order of the triangles
    // and also which corner comes first.
    Points out;
    model.ForEachTriangle([&](const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c) {
        out.insert(out.end(), {a, b, c});
    });
    return out;
}

TEST(MosaicModel, UndoAndRedoGiveBackEveryState)
{
    const int32_t W = 40, H = 30;
    std::mt19937 rng(41);
    CRaster S = Noise(W, H, 7), D = S;
    CMosaicModel model;
    model.Attach(&S, &D);
    struct State {
        Points points;
        CRaster display;
        Points order;
    };
    std::vector<State> states{{model.Points(), D, SlotOrder(model)}};
    size_t lastRebuild = 0; // the last state that Clear or SetPoints made
    // The last 30 steps neither clear nor set the points.
    for (int step = 0; step < 110; ++step) {
        Points pts = model.Points();
        MosaicChange change;
        bool rebuild = false;
        // With no points the choice is 0, an added point, so that no case indexes an empty vector.
        // From step 80 on, modulo 5 leaves cases 5 and 6 out.
        switch (pts.empty() ? 0 : rng() % (step < 80 ? 7 : 5)) {
        case 0:
        case 1:
        case 2: change = model.AddPoint(Draw(Kind::Uniform, rng, W, H)); break;
        case 3: change = model.RemovePoint(pts[rng() % pts.size()]); break;
        case 4: change = model.MovePoint(pts[rng() % pts.size()], Draw(Kind::Grid, rng, W, H)); break;
        case 5:
            rebuild = step % 3 == 0;
            // On steps not divisible by 3 this adds a duplicate of an existing point.
            change = rebuild ? model.Clear() : model.AddPoint(pts[0]);
            break;
        case 6:
            rebuild = true;
            change = model.SetPoints({{0, 0}, {W - 1, 0}, {0, H - 1}, Draw(Kind::Uniform, rng, W, H)});
            break;
        }
        // Refused edits leave no state, so neighbouring states are exactly one undo apart and n
        // states need n - 1 undos.
        if (change.done) {
            states.push_back({model.Points(), D, SlotOrder(model)});
            if (rebuild)
                lastRebuild = states.size() - 1;
        }
    }
    // The decrement sits in the test so that the unsigned index stops properly: with 5 states the
    // body sees 3, 2, 1, 0.
    for (size_t i = states.size() - 1; i-- > 0;) {
        SCOPED_TRACE("undo to " + std::to_string(i));
        ASSERT_TRUE(model.CanUndo());
        model.Undo();
        ASSERT_EQ(model.Points(), states[i].points);
        ASSERT_EQ(FirstDifference(D, states[i].display), "");
        // Since the last rebuild undo puts every triangle back in its slot,
        // and a redo from there makes the very slots of the first time.
        if (i >= lastRebuild) {
            ASSERT_EQ(SlotOrder(model), states[i].order);
            // At even states the extra redo and undo checks that a redo leaves its step undoable;
            // at odd ones the undos simply run on.
            if (i % 2 == 0) {
                model.Redo();
                ASSERT_EQ(SlotOrder(model), states[i + 1].order);
                model.Undo();
                ASSERT_EQ(SlotOrder(model), states[i].order);
            }
        }
    }
    EXPECT_FALSE(model.CanUndo());
    EXPECT_FALSE(model.Undo().done);
    for (size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE("redo to " + std::to_string(i));
        ASSERT_TRUE(model.CanRedo());
        model.Redo();
        ASSERT_EQ(model.Points(), states[i].points);
        ASSERT_EQ(FirstDifference(D, states[i].display), "");
    }
    EXPECT_FALSE(model.CanRedo());
    // A new edit after an undo drops what could have been redone.
    model.Undo();
    // The point lies inside the 40 by 30 picture, so the edit is accepted; that is what must
    // discard the redo step.
    model.AddPoint({3, 3});
    EXPECT_FALSE(model.CanRedo());
}

// The first point off a long line makes every triangle at once: too much
// to log, so that its undo and those of the steps before it are inverse
// edits, while the clicks after it are still undone slot for slot.
TEST(MosaicModel, AnEditTooLargeToLogIsUndoneAllTheSame)
{
    const int32_t W = 9000, H = 4;
    CRaster S = Noise(W, H, 3), D = S;
    CMosaicModel model;
    model.Attach(&S, &D);
    Points line;
    // Makes 8999 points, x from 0 to 8998, all with y = 0, so there is no triangle yet.
    for (int32_t x = 0; x + 1 < W; ++x)
        line.push_back({x, 0});
    model.SetPoints(line);
    struct State {
        Points points, order;
        CRaster display;
    };
    std::vector<State> states{{model.Points(), SlotOrder(model), D}};
    // State 0 is the line and state 1 adds its last point, still without triangles. State 2 joins
    // (4500, 3) to the 8999 gaps between 9000 points, which makes 8999 triangles in one edit.
    const size_t big = 2; // the state the point off the line makes
    for (MosaicPoint p : Points{{W - 1, 0}, {4500, 3}, {100, 2}, {8000, 1}, {4500, 1}}) {
        ASSERT_TRUE(model.AddPoint(p).done);
        states.push_back({model.Points(), SlotOrder(model), D});
    }
    for (size_t i = states.size() - 1; i-- > 0;) {
        SCOPED_TRACE("undo to " + std::to_string(i));
        ASSERT_TRUE(model.Undo().done);
        ASSERT_EQ(model.Points(), states[i].points);
        ASSERT_EQ(FirstDifference(D, states[i].display), "");
        // States 4, 3 and 2 must return slot for slot. States 1 and 0 have all points on one line,
        // so there the triangle count must be zero.
        if (i >= big)
            ASSERT_EQ(SlotOrder(model), states[i].order);
        else
            ASSERT_EQ(model.TriangleCount(), 0u);
    }
    for (size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE("redo to " + std::to_string(i));
        ASSERT_TRUE(model.Redo().done);
        ASSERT_EQ(model.Points(), states[i].points);
        ASSERT_EQ(FirstDifference(D, states[i].display), "");
    }
}

TEST(MosaicModel, HistoryIsBoundedByItsBytes)
{
    CRaster S = Noise(64, 64, 9), D = S;
    CMosaicModel model;
    model.Attach(&S, &D);
    EXPECT_EQ(model.HistoryLimit(), size_t(256) << 20);
    model.SetPoints({{0, 0}, {63, 0}, {0, 63}, {63, 63}});
    // Clear saves the whole display, two flat triangles kept as runs of one
    // colour: more than a limit of 1 kB.
    model.SetHistoryLimit(1024);
    model.Clear();
    EXPECT_FALSE(model.CanUndo());
    // The points are distinct and inside the picture: x runs from 1 to 40 and y stays within 2 to
    // 61.
    for (int i = 0; i < 40; ++i)
        model.AddPoint({1 + i, 2 + (i * 7) % 60});
    EXPECT_LE(model.HistoryBytes(), size_t(1024));
    EXPECT_TRUE(model.CanUndo());
    int undone = 0;
    // Undo reports done as false once nothing is left, which ends the loop. A count from 1 to 39
    // shows that old steps were dropped to keep the limit while recent ones survived.
    while (model.Undo().done)
        ++undone;
    EXPECT_GT(undone, 0);
    EXPECT_LT(undone, 40);
    // The loop above has left steps to redo, so this also checks that clearing the history empties
    // the redo side.
    model.ClearHistory();
    EXPECT_EQ(model.HistoryBytes(), 0u);
    EXPECT_FALSE(model.CanRedo());
}

TEST(MosaicModel, ClickRules)
{
    CRaster S = Noise(200, 100, 11), D = S;
    CMosaicModel model;
    model.Attach(&S, &D);
    const struct {
        MosaicPoint p;
        bool taken;
    } cases[] = {{{200, 50}, false}, {{50, 100}, false}, {{-1, 5}, false},
                 {{5, -1}, false},   {{199, 99}, true},  {{0, 0}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
        EXPECT_EQ(model.AddPoint(c.p).done, c.taken);
    }
    // Two points make no triangle and stay in click order; sorted, (0, 0) would come first.
    EXPECT_EQ(model.Points(), (Points{{199, 99}, {0, 0}}));
    EXPECT_FALSE(model.MovePoint({0, 0}, {200, 0}).done);
    EXPECT_FALSE(model.RemovePoint({7, 7}).done);

    // Without a picture every point is taken and nothing is painted.
    CMosaicModel bare;
    EXPECT_TRUE(bare.AddPoint({-50, 1000000}).done);
    EXPECT_TRUE(bare.AddPoint({5, 5}).done);
    EXPECT_TRUE(bare.AddPoint({90, -3}).done);
    // The three points are not on one line, so they give exactly one triangle, even with
    // coordinates far outside a usual picture.
    EXPECT_EQ(bare.Triangles().size(), 1u);
    EXPECT_TRUE(bare.AddPoint({5, 5}).dirty.IsRectEmpty());
}

TEST(MosaicModel, ClearAndSetPoints)
{
    CRaster S = Noise(50, 40, 13), D = S;
    CMosaicModel model;
    model.Attach(&S, &D);
    for (MosaicPoint p : Points{{0, 0}, {49, 0}, {0, 39}, {49, 39}, {20, 20}})
        model.AddPoint(p);
    // Shows that the clicks really painted something; without it the comparison after Clear could
    // pass on an untouched display.
    EXPECT_FALSE(SameBytes(D, S));
    MosaicChange c = model.Clear();
    EXPECT_TRUE(SameBytes(D, S));
    EXPECT_TRUE(model.Points().empty());
    EXPECT_EQ(c.dirty, CRect(0, 0, 50, 40));

    // One pass: the picture, then the mosaic of the points taken, painted once.
    D = Noise(50, 40, 99);
    // D now holds unrelated noise, so pixels that SetPoints failed to restore from S would show.
    // (-3, 3) and (60, 1) lie outside and are dropped, while both copies of (10, 5) stay.
    Points given = {{10, 5}, {40, 8}, {-3, 3}, {25, 35}, {60, 1}, {10, 5}};
    model.SetPoints(given);
    EXPECT_EQ(model.Points(), Sorted({{10, 5}, {40, 8}, {25, 35}, {10, 5}}));
    CRaster expect = S;
    Points pts = model.Points();
    std::vector<Triangle> tris;
    BuildTriangulation(pts, tris);
    PaintTriangles(pts, tris, S, expect);
    EXPECT_EQ(FirstDifference(D, expect), "");
}

TEST(MosaicModel, NewPictureRepaintsTheWholeMosaicOnTheNextClick)
{
    CRaster S = Noise(30, 30, 15), D = S;
    CMosaicModel model;
    model.Attach(&S, &D);
    Points points;
    for (MosaicPoint p : Points{{0, 0}, {29, 0}, {0, 29}, {29, 29}})
        model.AddPoint(p);
    model.AddPoint({10, 12});
    EXPECT_TRUE(model.CanUndo());
    // The document loads another picture into both rasters.
    S = Noise(30, 30, 16);
    // Assignment keeps the addresses of S and D, so the pointers given to Attach still hold, but
    // the model must be told that the pixels changed.
    D = S;
    model.PictureChanged();
    EXPECT_FALSE(model.CanUndo());
    CRaster expect = S;
    // The points outlive the change of picture, while the undo steps do not.
    points = model.Points();
    FullClick(points, {300, 300}, S, expect); // a refused click repaints all
    model.AddPoint({300, 300});
    EXPECT_EQ(FirstDifference(D, expect), "");
}

} // namespace
