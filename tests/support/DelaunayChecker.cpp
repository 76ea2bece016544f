/*
 * Checks a triangle list against the definition of a Delaunay triangulation in exact integers and
 * returns the first fault as text, or an empty string. CheckDelaunay measures the spread of the
 * coordinates and picks the integer type with which the Check template runs. Check then goes
 * through its tests in a fixed order, and later ones lean on earlier ones: indices are proved
 * valid before points are looked up, and orientation before edges are matched by direction. Equal
 * points are merged into one id first, so triangles may refer to any copy of a point.
 */
#include "DelaunayChecker.h"

#include <algorithm>
#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <sstream>
#include <unordered_map>

namespace testsupport {
namespace {

// Orders by x, then y. Hull needs this order, and it puts equal points side by side for
// std::unique and lets lower_bound find ids.
bool LexLess(const MosaicPoint& a, const MosaicPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

std::string Str(const MosaicPoint& p)
{
    std::ostringstream s;
    s << "(" << p.x << ", " << p.y << ")";
    return s.str();
}

std::string Text(const __int128& v)
{
    // The sign is removed in unsigned arithmetic, because negating the smallest signed value would
    // overflow.
    unsigned __int128 u = v < 0 ? -(unsigned __int128)v : (unsigned __int128)v;
    std::string s;
    // A do loop, so that zero still yields one digit.
    do {
        s.insert(s.begin(), char('0' + int(u % 10)));
        u /= 10;
    } while (u);
    return v < 0 ? "-" + s : s;
}

// An overload under the same name lets Check print its areas with either integer type.
std::string Text(const boost::multiprecision::checked_int256_t& v) { return v.str(); }

template <class N>
N Cross(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c)
{
    // Twice the signed area of the triangle, positive when a, b, c turn counter-clockwise with y
    // up: (0,0), (1,0), (0,1) gives 1. Widening to 64 bits comes before the subtraction, and the
    // products are formed in N.
    return N(int64_t(b.x) - a.x) * N(int64_t(c.y) - a.y) - N(int64_t(b.y) - a.y) * N(int64_t(c.x) - a.x);
}

template <class N>
int Sign(const N& v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Whether d lies strictly inside the circle through a, b and c (in either orientation).
template <class N>
bool StrictlyInside(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, const MosaicPoint& d)
{
    // Taking d as the origin leaves only differences, so the size of the numbers depends on the
    // spread of the points and not on where they lie.
    N adx(int64_t(a.x) - d.x), ady(int64_t(a.y) - d.y);
    N bdx(int64_t(b.x) - d.x), bdy(int64_t(b.y) - d.y);
    N cdx(int64_t(c.x) - d.x), cdy(int64_t(c.y) - d.y);
    N det = (adx * adx + ady * ady) * (bdx * cdy - bdy * cdx) + (bdx * bdx + bdy * bdy) * (cdx * ady - cdy * adx) +
            (cdx * cdx + cdy * cdy) * (adx * bdy - ady * bdx);
    // The determinant changes sign with the orientation of a, b, c, and the second factor cancels
    // that. A point on the circle gives 0 and does not count: (1,1) against (0,0), (1,0), (0,1)
    // sums to -2 + 1 + 1.
    return Sign(det) * Sign(Cross<N>(a, b, c)) > 0;
}

// Strict convex hull (no collinear vertices), counter-clockwise with y up.
template <class N>
std::vector<MosaicPoint> Hull(const std::vector<MosaicPoint>& sorted)
{
    // Builds the lower chain from left to right and the upper chain back again. The input must be
    // sorted by LexLess, without duplicates and not empty.
    std::vector<MosaicPoint> h(2 * sorted.size());
    size_t k = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        while (k >= 2 && Cross<N>(h[k - 2], h[k - 1], sorted[i]) <= 0)
            --k;
        h[k++] = sorted[i];
    }
    // The rightmost point is already on the chain, so the walk back starts one before it. The
    // bound lower stops the popping from eating into the finished lower chain.
    for (size_t i = sorted.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && Cross<N>(h[k - 2], h[k - 1], sorted[i]) <= 0)
            --k;
        h[k++] = sorted[i];
    }
    // The walk back ends on the starting point, which is then stored twice, so the last entry is
    // dropped.
    h.resize(k > 1 ? k - 1 : k);
    return h;
}

template <class N>
std::string Check(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles,
                  const DelaunayCheckOptions& options)
{
    // Only x has to ascend; points with equal x may come in any order.
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].x < points[i - 1].x)
            return "points not sorted by x at index " + std::to_string(i);
    if (options.input) {
        // Sorted copies keep their duplicates, so each point must also occur as often as in the
        // input.
        auto a = points, b = *options.input;
        std::sort(a.begin(), a.end(), LexLess);
        std::sort(b.begin(), b.end(), LexLess);
        if (a != b)
            return "points are not a reordering of the input";
    }
    std::vector<MosaicPoint> uniq = points;
    std::sort(uniq.begin(), uniq.end(), LexLess);
    uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
    auto idOf = [&](const MosaicPoint& p) {
        return uint32_t(std::lower_bound(uniq.begin(), uniq.end(), p, LexLess) - uniq.begin());
    };

    std::vector<MosaicPoint> hull = uniq.size() >= 3 ? Hull<N>(uniq) : std::vector<MosaicPoint>();
    // Covers fewer than three distinct points as well as points all on one line, where Hull
    // returns just the two ends. An empty triangle list is then the only right answer.
    if (hull.size() < 3) {
        if (!triangles.empty())
            return "triangles for points that have no area";
        return "";
    }

    const int64_t n = int64_t(points.size());
    std::vector<std::array<uint32_t, 3>> ids(triangles.size());
    std::vector<bool> used(uniq.size(), false);
    N area2 = 0;
    for (size_t t = 0; t < triangles.size(); ++t) {
        const Triangle& tr = triangles[t];
        for (int32_t v : {tr.p1, tr.p2, tr.p3})
            if (v < 0 || v >= n)
                return "triangle " + std::to_string(t) + " has index " + std::to_string(v);
        const MosaicPoint &a = points[size_t(tr.p1)], &b = points[size_t(tr.p2)], &c = points[size_t(tr.p3)];
        N cross = Cross<N>(a, b, c);
        // Triangles must run clockwise with y up, so cross is negative and subtracting it below
        // adds a positive area.
        if (cross >= 0)
            return "triangle " + std::to_string(t) + " " + Str(a) + Str(b) + Str(c) +
                   (cross == 0 ? " is degenerate" : " has the wrong orientation");
        area2 -= cross;
        ids[t] = {idOf(a), idOf(b), idOf(c)};
        for (uint32_t v : ids[t])
            used[v] = true;
    }
    for (size_t v = 0; v < uniq.size(); ++v)
        if (!used[v])
            return "point " + Str(uniq[v]) + " is not a vertex";

    // Directed edges p1 -> p2 -> p3 -> p1; each at most once.
    auto key = [](uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; };
    std::unordered_map<uint64_t, uint32_t> edges; // edge -> triangle
    edges.reserve(3 * triangles.size());
    // Two neighbours with the same orientation run along their shared edge in opposite directions.
    // Meeting one direction twice therefore means that triangles overlap or are repeated.
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            if (!edges.emplace(key(ids[t][size_t(k)], ids[t][size_t((k + 1) % 3)]), uint32_t(t)).second)
                return "edge " + Str(uniq[ids[t][size_t(k)]]) + Str(uniq[ids[t][size_t((k + 1) % 3)]]) +
                       " is used twice in one direction";

    // Counts the unshared edges for the triangle count below. A square's 4 corners have 4 such
    // edges and need 2*4 - 2 - 4 = 2 triangles; with a centre point added it is 2*5 - 2 - 4 = 4.
    size_t boundary = 0;
    for (size_t t = 0; t < triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            uint32_t a = ids[t][size_t(k)], b = ids[t][size_t((k + 1) % 3)], c = ids[t][size_t((k + 2) % 3)];
            auto other = edges.find(key(b, a));
            if (other == edges.end()) {
                ++boundary;
                bool onHull = false;
                for (size_t h = 0; h < hull.size() && !onHull; ++h) {
                    const MosaicPoint &h0 = hull[h], &h1 = hull[(h + 1) % hull.size()];
                    // Both ends must lie on the line of the same hull side. As no point lies
                    // outside the hull, being on that line means being on the side itself.
                    onHull = Cross<N>(h0, h1, uniq[a]) == 0 && Cross<N>(h0, h1, uniq[b]) == 0;
                }
                if (!onHull)
                    return "unshared edge " + Str(uniq[a]) + Str(uniq[b]) + " is not on the convex hull";
                continue;
            }
            if (options.bruteForce)
                continue;
            const auto& o = ids[other->second];
            // Picks the neighbour's corner that is not on the shared edge. With o = {4, 7, 9}, a =
            // 7 and b = 4 the first two are ruled out and d is 9.
            uint32_t d = o[0] != a && o[0] != b ? o[0] : o[1] != a && o[1] != b ? o[1] : o[2];
            if (StrictlyInside<N>(uniq[a], uniq[b], uniq[c], uniq[d]))
                return "edge " + Str(uniq[a]) + Str(uniq[b]) + " is not locally Delaunay: " + Str(uniq[d]) +
                       " is inside the circle of " + Str(uniq[c]);
        }
    }

    // A fan of triangles from hull[0]; the hull runs counter-clockwise, so each term is positive
    // and the sum compares directly with area2.
    N hullArea2 = 0;
    for (size_t h = 1; h + 1 < hull.size(); ++h)
        hullArea2 += Cross<N>(hull[0], hull[h], hull[h + 1]);
    if (area2 != hullArea2) {
        return "twice the triangles' area is " + Text(area2) + ", twice the hull's " + Text(hullArea2);
    }
    // Euler's relation for a triangulation whose boundary passes through
    // `boundary` of the points.
    if (triangles.size() != 2 * uniq.size() - 2 - boundary)
        return std::to_string(triangles.size()) + " triangles for " + std::to_string(uniq.size()) + " points with " +
               std::to_string(boundary) + " on the boundary";

    // Takes time in proportion to triangles times distinct points, so large inputs are better
    // checked with the option off.
    if (options.bruteForce) {
        for (size_t t = 0; t < triangles.size(); ++t) {
            const auto& v = ids[t];
            for (uint32_t d = 0; d < uniq.size(); ++d) {
                if (d == v[0] || d == v[1] || d == v[2])
                    continue;
                if (StrictlyInside<N>(uniq[v[0]], uniq[v[1]], uniq[v[2]], uniq[d]))
                    return "point " + Str(uniq[d]) + " is inside the circumcircle of triangle " + std::to_string(t);
            }
        }
    }
    return "";
}

} // namespace

std::string CheckDelaunay(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles,
                          const DelaunayCheckOptions& options)
{
    int64_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const MosaicPoint& p = points[i];
        // The first point sets all four limits; starting from 0 would stretch the range for points
        // far from the origin. An empty list leaves the spread at 0.
        xmin = i ? std::min<int64_t>(xmin, p.x) : p.x;
        xmax = i ? std::max<int64_t>(xmax, p.x) : p.x;
        ymin = i ? std::min<int64_t>(ymin, p.y) : p.y;
        ymax = i ? std::max<int64_t>(ymax, p.y) : p.y;
    }
    // 128 bits hold the in-circle sum while differences stay below 2^30.
    if (std::max(xmax - xmin, ymax - ymin) < (int64_t(1) << 30))
        return Check<__int128>(points, triangles, options);
    // The checked type throws on overflow instead of wrapping, so a sum too large for it cannot
    // pass as a result.
    return Check<boost::multiprecision::checked_int256_t>(points, triangles, options);
}

} // namespace testsupport
