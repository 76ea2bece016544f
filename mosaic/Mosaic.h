#pragma once
// The mosaic: a Delaunay triangulation of the clicked points, and the fill
// that paints each triangle with the average colour of the picture under it.
#include <cstdint>
#include <vector>

#include "Raster.h"

namespace mosaic {

// A clicked point in image pixel coordinates (row 0 is the top row).
struct MosaicPoint {
    int32_t x;
    int32_t y;
    bool operator==(const MosaicPoint& o) const { return x == o.x && y == o.y; }
};

// The order of points by x, then y: the order the triangulation sorts them
// in and breaks its ties by.
inline bool LexLess(const MosaicPoint& a, const MosaicPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// A point as one key, for maps and sets of points.
inline uint64_t PointKey(const MosaicPoint& p) { return uint64_t(uint32_t(p.x)) << 32 | uint32_t(p.y); }

// Whether r holds a 24-bit picture whose rows all lie inside its pixels.
inline bool Usable24(const CRaster& r)
{
    return r.m_pBits && r.m_nBitCount == 24 && r.m_nWidth > 0 && r.m_nHeight > 0 &&
           int64_t(r.m_nBytesPerRow) >= 3 * int64_t(r.m_nWidth) &&
           int64_t(r.m_nBytesPerRow) * r.m_nHeight <= int64_t(r.m_nImageSize);
}

// Three indices into the point list.
struct Triangle {
    int32_t p1;
    int32_t p2;
    int32_t p3;
    bool operator==(const Triangle& o) const { return p1 == o.p1 && p2 == o.p2 && p3 == o.p3; }
};

// Working vertex of a triangulation, in double precision.
struct Vertex {
    double x;
    double y;
};

// An edge between two vertex indices; -1 marks a cancelled end.
struct Edge {
    int32_t p1;
    int32_t p2;
};

// Order of the point list: -1, 0 or 1 as a.x is below, equal to or above b.x.
// y is not looked at.
int CompareByX(const MosaicPoint& a, const MosaicPoint& b);

// Writes vertices n, n + 1 and n + 2 (growing the list when it is shorter) as
// a triangle that holds every vertex 0 .. n - 1 strictly inside, with a wide
// margin. Does nothing when n is not positive.
void MakeSuperTriangle(std::vector<Vertex>& vertices, int n);

// The circle through p1, p2 and p3: its centre and radius, and whether p lies
// inside it or on it. The inside test is exact; centre and radius are the
// nearest doubles. Three points on one line (or two equal ones) have no circle:
// the result is false and centre and radius are 0.
bool TestCircumcircle(const MosaicPoint& p, const MosaicPoint& p1, const MosaicPoint& p2, const MosaicPoint& p3,
                      double& xc, double& yc, double& r);

// Rebuilds triangles as the Delaunay triangulation of the distinct points and
// rewrites points sorted by x (equal x in any order); the indices refer to
// that order. The triangles cover the convex hull exactly; none is degenerate,
// and each has (x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1) < 0, that is
// counter-clockwise on the screen, where y grows downward. A repeated point
// stays in the list and only one of its copies is used. Points that all lie on
// one line, or fewer than three distinct ones, give no triangle. With fewer
// than three points nothing changes at all.
void BuildTriangulation(std::vector<MosaicPoint>& points, std::vector<Triangle>& triangles);

// a - b, for sorting crossings ascending.
int CompareInt(const int32_t& a, const int32_t& b);

// Paints the n-gon poly of D with the average colour of the pixels of S under
// it. A pixel row y belongs to the polygon from just below its topmost vertex
// down to its lowest vertex's row; within a row from the rounded left crossing
// of its edges up to, not including, the rounded right one. A polygon that
// covers at most one pixel leaves D alone, and so do rasters that are not 24
// bits deep or not of the same size.
void FillPolygonAverage(const MosaicPoint* poly, int n, const CRaster& S, CRaster& D);

// FillPolygonAverage for every triangle in list order: a pixel that two
// triangles cover takes the later one's colour, and pixels that none covers
// keep what D held.
void PaintTriangles(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles, const CRaster& S,
                    CRaster& D);

} // namespace mosaic

// The engine's names as its users write them.
using mosaic::MosaicPoint;
using mosaic::Triangle;
using mosaic::Vertex;
using mosaic::Edge;
using mosaic::CompareByX;
using mosaic::MakeSuperTriangle;
using mosaic::TestCircumcircle;
using mosaic::BuildTriangulation;
using mosaic::CompareInt;
using mosaic::FillPolygonAverage;
using mosaic::PaintTriangles;
