#pragma once
// A Delaunay triangulation that takes single points in and out. It breaks
// ties among cocircular points by the same rule as BuildTriangulation, so
// that its triangles are always those BuildTriangulation gives for the same
// distinct points, whatever the order of the edits. Each edit can report the
// triangles it took away and those it made.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "HalfEdges.h"
#include "Mosaic.h"

namespace mosaic {

// Half-edge arrays of a triangulation of pts[ids], counter-clockwise with y
// up: half-edge e runs from tri[e] to the start of the next one of its
// triangle (3t, 3t + 1, 3t + 2), half[e] is its twin or -1 on the hull.
// Empty when the points have no area. The same triangles as BuildTriangulation.
// poll, when given, is called every few thousand points inserted; it may
// throw to stop the work.
void TriangulateMesh(const std::vector<MosaicPoint>& pts, const std::vector<int32_t>& ids, std::vector<int32_t>& tri,
                     std::vector<int32_t>& half, const std::function<void()>& poll = nullptr);

// Sorts points by x, then y, as BuildTriangulation does.
void SortPoints(std::vector<MosaicPoint>& points);

// A triangle's corners, counter-clockwise on the screen and starting at the
// smallest by x, then y: equal triangles have equal corners.
struct MosaicTriangle {
    MosaicPoint p[3];
    bool operator==(const MosaicTriangle& o) const { return p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2]; }
    bool operator<(const MosaicTriangle& o) const;
};

class CDelaunayMesh {
public:
    // What an edit changed: the triangles that went and those that came. An
    // edit that takes a triangle away and makes it again lists it in neither.
    struct Change {
        std::vector<MosaicTriangle> removed, added;
        // Triangle slots that came, and live ones beside those that went.
        std::vector<int32_t> addedSlots, borderSlots;
        void Clear();
    };

    CDelaunayMesh();

    void Clear();
    // Triangulates these points from scratch; repeats count once.
    void Build(const std::vector<MosaicPoint>& points, Change* change = nullptr);
    // False, changing nothing, when p is already a vertex (or, for Remove, is not).
    bool Insert(const MosaicPoint& p, Change* change = nullptr);
    bool Remove(const MosaicPoint& p, Change* change = nullptr);
    bool Contains(const MosaicPoint& p) const;

    size_t VertexCount() const { return m_map.size(); }
    size_t TriangleCount() const { return m_nTriangles; }
    // The distinct points, in no particular order.
    std::vector<MosaicPoint> Vertices() const;
    // The vertex nearest to p within a squared distance of maxDistance2, the
    // first by x, then y, of equally near ones; false when there is none. A
    // walk over the triangles from the last answer or the nearest of a few
    // vertices spread over the set: a few steps for a query near the last.
    // Vertices further than 2^31 - 1 from p in x or in y never count.
    bool Nearest(const MosaicPoint& p, int64_t maxDistance2, MosaicPoint& found) const;

    // fn(a, b, c) for each triangle, corners as in MosaicTriangle.
    template <class F>
    void ForEachTriangle(F&& fn) const
    {
        for (size_t t = 0; t < m_tri.size() / 3; ++t)
            if (m_tri[3 * t] >= 0) {
                MosaicTriangle k = Corners(int32_t(t));
                fn(k.p[0], k.p[1], k.p[2]);
            }
    }
    // Triangle slots: live ones have Alive(t); Corners(t) and Neighbour(t, k)
    // (the triangle across its k-th edge, -1 on the hull) read them.
    size_t SlotCount() const { return m_tri.size() / 3; }
    bool Alive(int32_t t) const { return m_tri[3 * size_t(t)] >= 0; }
    MosaicTriangle Corners(int32_t t) const;
    int32_t Neighbour(int32_t t, int k) const
    {
        int32_t h = m_half[3 * size_t(t) + size_t(k)];
        return h < 0 ? -1 : h / 3;
    }

    // Empty when every twin link is mutual and joins the same two corners,
    // every hull edge is unshared, and every vertex's recorded half-edge
    // leaves it; otherwise what is wrong. For tests.
    std::string CheckLinks() const;

private:
    struct CFlips;
    const MosaicPoint& P(int32_t v) const { return m_pos[size_t(v)]; }

    int32_t NewVertex(const MosaicPoint& p);
    int32_t NewTriangle(int32_t a, int32_t b, int32_t c);
    void FreeTriangle(int32_t t);
    void Link(int32_t a, int32_t b);
    void Touch(int32_t t);
    void BeginChange(Change* change);
    void EndChange(Change* change);
    // The steps of an insertion: the triangle that holds p (walking from the
    // last one), or a hull edge that sees it; then v split in, in that
    // triangle, on one of its edges or outside the hull, each step listing
    // the edges to legalise.
    int32_t Locate(const MosaicPoint& p, int32_t& hull);
    void InsertInTriangle(int32_t v, int32_t t, std::vector<int32_t>& legalize);
    void InsertOnEdge(int32_t v, int32_t e, std::vector<int32_t>& legalize);
    void InsertOutside(int32_t v, int32_t hull, std::vector<int32_t>& legalize);
    void Legalize(int32_t e);
    // The steps of a removal: the half-edges leaving v, counter-clockwise
    // from its outgoing hull edge if it has one; the triangles of its
    // neighbours on their own that lie in its old star; those put in place of
    // the star and linked to the triangles around it.
    std::vector<int32_t> Star(int32_t v) const;
    void FillHole(const std::vector<int32_t>& out, std::vector<int32_t>& tri, std::vector<int32_t>& keep) const;
    void Stitch(const std::vector<int32_t>& out, const std::vector<int32_t>& tri, const std::vector<int32_t>& keep);
    void Rebuild(Change* change);
    bool Flat() const;
    bool NearestByScan(const MosaicPoint& p, int64_t maxDistance2, MosaicPoint& found) const;
    // fn(w) for each neighbour w of v, which is in a triangle.
    template <class F>
    void ForEachNeighbour(int32_t v, F&& fn) const;

    std::vector<MosaicPoint> m_pos;
    std::vector<int32_t> m_out; // a half-edge leaving each vertex, -1 while in no triangle
    std::vector<int32_t> m_freeVertices;
    std::unordered_map<uint64_t, int32_t> m_map;
    std::vector<int32_t> m_tri, m_half, m_freeTriangles;
    size_t m_nTriangles = 0;
    int32_t m_last = -1; // a live triangle to start walks from
    std::vector<int32_t> m_stack;
    // Slots touched by the edit under way, with their corners before it.
    CEditStamps m_touched;
    std::vector<std::pair<int32_t, MosaicTriangle>> m_before;
    std::vector<int32_t> m_beforeDead;
    std::vector<int32_t> m_freedBeside; // triangles next to ones freed
    bool m_recording = false;
    mutable int32_t m_nearStart = -1; // where the last nearest-point walk ended
};

} // namespace mosaic
