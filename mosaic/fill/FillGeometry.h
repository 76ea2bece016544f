#pragma once
// Where the fill's pixels are: the covered runs of each row of a polygon,
// from its edge crossings, and for triangles an exact walk down their edges.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "FillKernel.h"
#include "Mosaic.h"

namespace mosaic {

struct Span {
    int32_t y;
    int32_t x0; // first covered pixel
    int32_t x1; // one past the last
};

// Where the edge from a to b crosses row y, rounded, when it meets the row:
// from just below its upper end down to its lower end, so that a vertex's
// row counts for one of its two edges. Clamping to -1 .. width changes no
// decision of the fill and keeps the conversion defined for far vertices.
inline bool RowCrossing(const MosaicPoint& a, const MosaicPoint& b, int32_t y, int32_t width, int32_t& x)
{
    if (!((a.y < y && y <= b.y) || (b.y < y && y <= a.y)))
        return false;
    const double at = double(int64_t(y) - a.y) * double(int64_t(b.x) - a.x) / double(int64_t(b.y) - a.y) + a.x + 0.5;
    x = int32_t(std::clamp(at, -1.0, double(width)));
    return true;
}

// Two usable 24-bit rasters of the same size.
bool Compatible(const CRaster& S, const CRaster& D);

// The covered runs of row y: crossings of the edges that meet the row,
// rounded, sorted, taken in pairs and clipped to 0 .. width.
void RowSpans(const MosaicPoint* poly, int n, int32_t y, int32_t width, std::vector<int32_t>& cross,
              std::vector<Span>& spans);

// The crossings of one edge, row after row, in exact integers. The rounded
// crossing of row y is ((y - y0) * (x1 - x0)) / (y1 - y0) + x0 + 0.5, that is
// the fraction (2 (y - y0) (x1 - x0) + (2 x0 + 1) (y1 - y0)) / (2 (y1 - y0)),
// walked as quotient and remainder. Its floor can differ from the truncation
// only below 0, where both mean "left of the raster". While every coordinate
// is within kWalkLimit, the double formula's rounding error stays below
// 1 / (2 (y1 - y0)), the smallest distance of a non-integral crossing from an
// integer, so both give the same pixel.
constexpr int32_t kWalkLimit = 1 << 24;

struct CEdgeWalk {
    // Within kWalkLimit the quotient stays below 2^26 and the denominator
    // below 2^27, so 32 bits hold the walk; a walk up to 16 rows beyond the
    // edge's ends, along its line, keeps the quotient below 2^30.
    int32_t q, r, dq, dr, d;

    // The edge from top to bottom (top.y < bottom.y), at row y.
    void Start(const MosaicPoint& top, const MosaicPoint& bottom, int32_t y)
    {
        int64_t b = int64_t(bottom.x) - top.x, c = int64_t(bottom.y) - top.y;
        int64_t n = 2 * (int64_t(y) - top.y) * b + (2 * int64_t(top.x) + 1) * c;
        int64_t q0 = FloorDiv(n, 2 * c), dq0 = FloorDiv(2 * b, 2 * c);
        d = int32_t(2 * c);
        q = int32_t(q0);
        r = int32_t(n - q0 * d);
        dq = int32_t(dq0);
        dr = int32_t(2 * b - dq0 * d);
    }
    void Step()
    {
        r += dr;
        int32_t carry = r >= d;
        q += dq + carry;
        r -= d & -carry;
    }
    static int64_t FloorDiv(int64_t n, int64_t d)
    {
        int64_t q = n / d;
        return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
    }
};

// A triangle of a whole-list paint: its vertices from the top down, the rows
// of the raster where it may cover pixels, and where its walk stands.
struct CTriangleWalk {
    MosaicPoint s[3];
    int32_t first, last;
    int32_t next; // the next row to emit; for an edge walk its first, the walk going on in a CRowWalk
    int32_t key;  // where it lies across its rows, for the order of the lists
    bool walk;    // coordinates small enough for the edge walk

    // Sorts the corners by y and finds the rows; false when it meets no row
    // of a raster of height H.
    bool Set(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, int32_t H)
    {
        s[0] = a;
        s[1] = b;
        s[2] = c;
        if (s[0].y > s[1].y)
            std::swap(s[0], s[1]);
        if (s[1].y > s[2].y)
            std::swap(s[1], s[2]);
        if (s[0].y > s[1].y)
            std::swap(s[0], s[1]);
        walk = true;
        for (const MosaicPoint& p : s)
            walk = walk && p.x >= -kWalkLimit && p.x <= kWalkLimit && p.y >= -kWalkLimit && p.y <= kWalkLimit;
        // The top row meets no edge.
        first = int32_t(std::max<int64_t>(int64_t(s[0].y) + 1, 0));
        last = std::min(s[2].y, H - 1);
        next = first;
        key = s[0].x;
        return first <= last;
    }

    // Starts at row y of its rows, for a band that begins there.
    void ResumeAt(int32_t y) { next = std::max(first, y); }

    // Sets the edge walks standing at row y, at most a group of rows above
    // next, for runs that name slot. Each row below the top meets the long
    // edge and one of the short ones: the upper one down to the middle
    // corner's row, the lower one below it. A walk that stands above its
    // edge's rows follows the edge's line, exactly, down to them.
    void Prepare(int32_t y, int32_t slot, CRowWalk& hot) const
    {
        const MosaicPoint &top = s[0], &middle = s[1], &bottom = s[2];
        CEdgeWalk e;
        e.Start(top, bottom, y);
        Put(hot.longEdge, hot.d[0], e);
        hot.rows[2] = std::numeric_limits<int32_t>::max();
        hot.lowerEdge[0] = hot.lowerEdge[1] = hot.lowerEdge[2] = hot.lowerEdge[3] = 0;
        hot.d[2] = 1;
        if (next <= middle.y) {
            e.Start(top, middle, y);
            Put(hot.shortEdge, hot.d[1], e);
            if (middle.y < bottom.y) {
                e.Start(middle, bottom, middle.y + 1);
                Put(hot.lowerEdge, hot.d[2], e);
                hot.rows[2] = middle.y + 1;
            }
        } else {
            e.Start(middle, bottom, y);
            Put(hot.shortEdge, hot.d[1], e);
        }
        hot.d[3] = key;
        hot.rows[0] = next;
        hot.rows[1] = last;
        hot.rows[3] = slot;
    }

    // Appends the runs of rows next .. min(last, end) of a triangle too
    // large for the edge walk to the rows' lists; at[y] is where row y's next
    // run goes. Each row gets one run at most.
    void Emit(int32_t index, int32_t end, int32_t W, CRowRun* runs, int32_t* at, std::vector<int32_t>& cross,
              std::vector<Span>& spans)
    {
        int32_t y = next;
        end = std::min(end, last);
        if (y > end)
            return;
        next = end + 1;
        for (; y <= end; ++y) {
            spans.clear();
            RowSpans(s, 3, y, W, cross, spans);
            for (const Span& sp : spans) {
                CRowRun& r = runs[at[y]];
                r.tri = index;
                r.x0 = sp.x0;
                r.count = sp.x1 - sp.x0;
                at[y] += sp.x0 < sp.x1;
            }
        }
    }

private:
    static void Put(int32_t edge[4], int32_t& d, const CEdgeWalk& e)
    {
        edge[0] = e.q;
        edge[1] = e.r;
        edge[2] = e.dq + 1;
        edge[3] = e.dr;
        d = e.d;
    }
};

} // namespace mosaic
