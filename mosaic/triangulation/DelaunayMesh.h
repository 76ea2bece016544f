#pragma once
// A Delaunay triangulation that takes single points in and out: the mesh of
// HalfEdgeMesh.h with a map from points to its vertices. It breaks
// ties among cocircular points by the same rule as BuildTriangulation, so
// that its triangles are always those BuildTriangulation gives for the same
// distinct points, whatever the order of the edits. Each edit can report the
// triangles it took away and those it made.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "HalfEdgeMesh.h"
#include "Mosaic.h"

namespace mosaic {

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
    size_t TriangleCount() const { return m_mesh.TriangleCount(); }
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
        for (size_t t = 0; t < m_mesh.SlotCount(); ++t)
            if (m_mesh.Alive(int32_t(t))) {
                MosaicTriangle k = m_mesh.Corners(int32_t(t));
                fn(k.p[0], k.p[1], k.p[2]);
            }
    }
    // Triangle slots: live ones have Alive(t); Corners(t) and Neighbour(t, k)
    // (the triangle across its k-th edge, -1 on the hull) read them.
    size_t SlotCount() const { return m_mesh.SlotCount(); }
    bool Alive(int32_t t) const { return m_mesh.Alive(t); }
    MosaicTriangle Corners(int32_t t) const { return m_mesh.Corners(t); }
    int32_t Neighbour(int32_t t, int k) const { return m_mesh.Neighbour(t, k); }
    // The mesh under the point map.
    const CHalfEdgeMesh& Mesh() const { return m_mesh; }

    // While keep is set, each Insert and Remove logs what it overwrites
    // (which costs a little on every edit; an edit whose log would pass
    // limit bytes keeps none), and TakeBack puts back what the last of them
    // changed, slots and all; false, changing nothing, when that is not the
    // last edit (Build and Clear keep nothing to take back), it was not
    // logged or it was taken back already.
    void KeepTakeBack(bool keep, size_t limit = SIZE_MAX)
    {
        m_bKeepTakeBack = keep;
        m_nLogLimit = limit;
    }
    bool TakeBack();

    // A logged edit kept apart from the mesh, to be taken back later.
    struct Edit {
        CHalfEdgeMesh::CEditLog log;
        bool inserted = false; // or removed
        MosaicPoint point{};
        int32_t vertex = -1;
        size_t Bytes() const { return sizeof(*this) - sizeof(log) + log.Bytes(); }
    };
    // What TakeBack would undo, moved into edit, so that TakeBack is then
    // false; false, leaving edit alone, when there is nothing to take back.
    bool DetachEdit(Edit& edit);
    // Puts back what edit changed, slots and all. The mesh must be as edit
    // left it: the edits after it taken back already, newest first.
    void TakeBack(const Edit& edit);

    // Empty when the mesh's links are sound (CHalfEdgeMesh::CheckLinks) and,
    // while there are triangles, every point is in one; otherwise what is
    // wrong. For tests.
    std::string CheckLinks() const;

private:
    void BeginChange(Change* change, bool log);
    void Unmap(bool inserted, const MosaicPoint& p, int32_t v);
    void EndChange(Change* change);
    void Rebuild();
    bool Flat() const;
    bool NearestByScan(const MosaicPoint& p, int64_t maxDistance2, MosaicPoint& found) const;

    CHalfEdgeMesh m_mesh;
    std::unordered_map<uint64_t, int32_t> m_map;
    // What TakeBack undoes in the map: the point the last edit put in (or
    // took out), and its vertex.
    enum class Last { kNone, kInserted, kRemoved } m_lastEdit = Last::kNone;
    bool m_bKeepTakeBack = false;
    size_t m_nLogLimit = SIZE_MAX;
    MosaicPoint m_lastPoint{};
    int32_t m_lastVertex = -1;
    mutable int32_t m_nearStart = -1; // where the last nearest-point walk ended
};

} // namespace mosaic
