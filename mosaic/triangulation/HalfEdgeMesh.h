#pragma once
// The one triangle mesh of the engine: half-edge arrays as HalfEdges.h lays
// them out, over vertex slots that it owns, with the steps of a Delaunay
// edit (locate, split in a triangle, on an edge or outside the hull, flip,
// legalise, and the removal of a vertex), a log of what an edit overwrote so
// that the edit can be taken back, and checks of the links and of the
// Delaunay property. The sweep builds it from a point set at once, into its
// arrays through CMeshBuilder; the incremental mesh adds its point map and
// change reports on top.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HalfEdges.h"
#include "Mosaic.h"

namespace mosaic {

// Half-edge arrays of a triangulation of pts[ids], counter-clockwise with y
// up: half-edge e runs from tri[e] to the start of the next one of its
// triangle (3t, 3t + 1, 3t + 2), half[e] is its twin or -1 on the hull.
// Empty when the points have no area. The same triangles as BuildTriangulation,
// built in a mesh of pts[ids] alone, so that the work does not grow with the
// rest of pts. poll, when given, is called every few thousand points inserted;
// it may throw to stop the work.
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

class CHalfEdgeMesh {
public:
    CHalfEdgeMesh() = default;
    // Vertices 0, 1, ... at these positions, in no triangle yet.
    explicit CHalfEdgeMesh(std::vector<MosaicPoint> positions);

    // --- vertices: slots with a position and a half-edge leaving them ---
    int32_t AddVertex(const MosaicPoint& p); // in no triangle yet; reuses freed slots
    void FreeVertex(int32_t v);              // v is in no triangle
    const MosaicPoint& P(int32_t v) const { return m_pos[size_t(v)]; }
    const std::vector<MosaicPoint>& Positions() const { return m_pos; }
    // A half-edge leaving v, -1 while v is in no triangle.
    int32_t Out(int32_t v) const { return m_out[size_t(v)]; }
    bool InTriangle(int32_t v) const;

    // --- triangles ---
    size_t TriangleCount() const { return m_nTriangles; }
    size_t SlotCount() const { return m_tri.size() / 3; }
    bool Alive(int32_t t) const { return m_tri[3 * size_t(t)] >= 0; }
    int32_t Tri(int32_t e) const { return m_tri[size_t(e)]; }
    int32_t Twin(int32_t e) const { return m_half[size_t(e)]; }
    MosaicTriangle Corners(int32_t t) const;
    // The triangle across the k-th edge of t, -1 on the hull.
    int32_t Neighbour(int32_t t, int k) const
    {
        int32_t h = m_half[3 * size_t(t) + size_t(k)];
        return h < 0 ? -1 : h / 3;
    }

    // Frees every triangle; vertices stay, in no triangle.
    void FreeTriangles();
    // Triangulates vertices ids (distinct, in this order, by the sweep) into
    // the free mesh; false, making nothing, when they lie on one line. poll
    // as for TriangulateMesh; when it throws, the mesh is left free.
    bool Build(const std::vector<int32_t>& ids, const std::function<void()>& poll = nullptr);

    // --- the steps of an edit ---
    // The triangle that holds p, walking from the last one; or -1 with hull
    // a hull edge that sees p. The mesh has triangles.
    int32_t Locate(const MosaicPoint& p, int32_t& hull);
    // v, in no triangle, split into the mesh where its position lies, and
    // the edges legalised. The mesh has triangles and no vertex at p.
    void InsertVertex(int32_t v);
    void SplitTriangle(int32_t v, int32_t t, std::vector<int32_t>& legalize);
    void SplitEdge(int32_t v, int32_t e, std::vector<int32_t>& legalize);
    void SplitOutside(int32_t v, int32_t hull, std::vector<int32_t>& legalize);
    // Flips e and the edges the flips expose opposite the third corner of
    // e's triangle until all are locally Delaunay.
    void Legalize(int32_t e);
    // Takes v, which is in a triangle, out of the mesh: its star is replaced
    // by the Delaunay triangles of its neighbours that lie in it. v stays a
    // vertex slot, in no triangle.
    void RemoveVertex(int32_t v);
    // The triangles that RemoveVertex(v) would put in v's star, as corner
    // triples in the mesh's order, changing nothing.
    void FillAfterRemoval(int32_t v, std::vector<int32_t>& tri) const;
    // v, which is in a triangle, taken out and put in again at `to`, where
    // no vertex is: the triangles are then those of the moved point set.
    // False when the others alone have no area, so that v is left in no
    // triangle and the mesh has none (TakeBack of a logged edit undoes it).
    bool MoveVertex(int32_t v, const MosaicPoint& to);
    // v, which is in a triangle, moved to `to` in place and the edges
    // flipped until all are locally Delaunay: the same triangles as
    // MoveVertex, with far fewer writes, for a move that keeps every
    // triangle around v turning the same way and, on the hull, the hull
    // convex. False, changing nothing, for any other move.
    bool RelocateVertex(int32_t v, const MosaicPoint& to);
    // The same with v's star as Star gives it, for many moves of v that are
    // tried one after another and taken back.
    bool RelocateVertex(int32_t v, const MosaicPoint& to, const std::vector<int32_t>& star);
    // The half-edges leaving v, counter-clockwise from its outgoing hull edge if it has one.
    std::vector<int32_t> Star(int32_t v) const;
    void Star(int32_t v, std::vector<int32_t>& out) const;
    // fn(w) for each neighbour w of v, which is in a triangle.
    template <class F>
    void ForEachNeighbour(int32_t v, F&& fn) const;

    // --- an edit's record ---
    // From BeginEdit to EndEdit the mesh keeps, when report is set, the
    // triangle slots the edit touched (Touched) and, when log is set, what it
    // overwrote, so that TakeBack can put everything back as it was at
    // BeginEdit. An edit whose log would grow past logLimit bytes keeps none.
    // Without corners the report leaves out the corners before, for an edit
    // that needs only the slots.
    void BeginEdit(bool report, bool log, size_t logLimit = SIZE_MAX, bool corners = true);
    void EndEdit();
    bool CanTakeBack() const { return m_bLogKept; }
    void TakeBack();

private:
    struct LogEntry {
        enum Kind : int32_t { kSlot, kVertex, kTookTriangle, kGaveTriangle, kTookVertex, kGaveVertex };
        Kind kind;
        int32_t index;
        int32_t value[6];
        MosaicPoint p;
    };

public:
    // An edit's log kept apart from the mesh, as an undo history keeps one
    // for each of its recent steps.
    class CEditLog {
    public:
        size_t Bytes() const { return sizeof(*this) + m_entries.capacity() * sizeof(LogEntry); }

    private:
        friend class CHalfEdgeMesh;
        std::vector<LogEntry> m_entries;
        size_t m_slots = 0, m_vertices = 0, m_triangles = 0; // the counts at BeginEdit
        int32_t m_last = -1;
    };
    // The last edit's log moved into log, so that CanTakeBack is false;
    // false, leaving log alone, when there is none.
    bool DetachLog(CEditLog& log);
    // Puts back what log's edit changed. The mesh must be as that edit left
    // it: the edits after it taken back already, newest first.
    void TakeBack(const CEditLog& log);

    struct Touched {
        std::vector<std::pair<int32_t, MosaicTriangle>> before; // live slots and their corners before
        std::vector<int32_t> dead;                              // slots that were free
        std::vector<int32_t> freedBeside;                       // slots next to ones freed
    };
    const Touched& TouchedSlots() const { return m_report; }

    // Appends the slots and vertices that the logged edit wrote, while it
    // can be taken back.
    void Written(std::vector<int32_t>& slots, std::vector<int32_t>& vertices) const;
    // Makes this mesh, a copy of from since which from has written only
    // these slots and vertices, equal to from again: how a copy on another
    // thread catches up with a few edits.
    void CopyChanges(const CHalfEdgeMesh& from, const std::vector<int32_t>& slots,
                     const std::vector<int32_t>& vertices);

    // --- checks, for tests and debug builds ---
    // Empty when every twin link is mutual and joins the same two corners,
    // every hull edge is unshared, the count is right and every corner's
    // recorded half-edge leaves it; otherwise what is wrong.
    std::string CheckLinks() const;
    // Empty when every live triangle runs counter-clockwise and every
    // shared edge is locally Delaunay under the ties rule of the sweep.
    std::string CheckDelaunay() const;
    // The same checks on these slots alone (free ones are passed over), for
    // the slots an edit touched; the triangle count is not checked.
    std::string CheckLinks(const std::vector<int32_t>& slots) const;
    std::string CheckDelaunay(const std::vector<int32_t>& slots) const;

private:
    friend class CMeshBuilder;
    struct CFlips;

    int32_t NewTriangle(int32_t a, int32_t b, int32_t c);
    void FreeTriangle(int32_t t);
    void Link(int32_t a, int32_t b);
    void SetTwin(int32_t e, int32_t h);
    void SetOut(int32_t v, int32_t e);
    // Record slot t or vertex v for the report or the log, where one is kept:
    // the test is inline so that an edit without them pays only for it.
    void Report(int32_t t)
    {
        if (m_bReport)
            ReportSlot(t);
    }
    void LogSlot(int32_t t)
    {
        if (m_bLog)
            LogSlotBefore(t);
    }
    void LogVertex(int32_t v)
    {
        if (m_bLog)
            LogVertexBefore(v);
    }
    void ReportSlot(int32_t t);
    void Log(const LogEntry& entry);
    void LogSlotBefore(int32_t t);
    void LogVertexBefore(int32_t v);
    // The hull edge after (before) hull edge e, counter-clockwise.
    int32_t NextHull(int32_t e) const;
    int32_t PrevHull(int32_t e) const;
    void FillHole(const std::vector<int32_t>& out, std::vector<int32_t>& tri, std::vector<int32_t>& keep) const;
    void Stitch(const std::vector<int32_t>& out, const std::vector<int32_t>& tri, const std::vector<int32_t>& keep);
    std::string CheckSlotLinks(int32_t t) const;
    std::string CheckSlotDelaunay(int32_t t) const;
    std::string CheckSlots(const std::vector<int32_t>& slots, std::string (CHalfEdgeMesh::*check)(int32_t) const) const;

    std::vector<MosaicPoint> m_pos;
    std::vector<int32_t> m_out, m_freeVertices;
    std::vector<int32_t> m_tri, m_half, m_freeTriangles;
    size_t m_nTriangles = 0;
    int32_t m_last = -1; // a live triangle to start walks from
    std::vector<int32_t> m_stack, m_starBuf;

    bool m_bReport = false, m_bLog = false, m_bLogKept = false, m_bCorners = true;
    CEditStamps m_reported, m_loggedSlots, m_loggedVertices;
    Touched m_report;
    CEditLog m_log;
    size_t m_logLimit = SIZE_MAX; // entries
};

// The sweep's way into a mesh (Delaunay.cpp). It makes each triangle here, so
// that a slot it reuses is reported and logged as the edit's first write of
// it, and then links and flips the triangles it made in the arrays directly:
// they are all its own, and it keeps the hull's records itself. Finish gives
// the corners their half-edges and counts what was made.
class CMeshBuilder {
public:
    explicit CMeshBuilder(CHalfEdgeMesh& mesh);
    void Reserve(size_t triangles);
    // Triangle a, b, c with no twins yet: its first half-edge.
    int32_t NewTriangle(int32_t a, int32_t b, int32_t c)
    {
        if (!m_bAppend)
            return Reuse(a, b, c);
        // A mesh without free slots: the new slots follow the last, in arrays
        // sized ahead (their twins -1), and an edit's record of them is kept
        // at Finish.
        if (m_end == m_mesh.m_tri.size())
            Grow();
        int32_t* tri = m_mesh.m_tri.data() + m_end;
        tri[0] = a;
        tri[1] = b;
        tri[2] = c;
        m_end += 3;
        return int32_t(m_end - 3);
    }
    int32_t* Tri() { return m_mesh.m_tri.data(); }
    int32_t* Half() { return m_mesh.m_half.data(); }
    // The corners renamed by names[v] where names is given (for a sweep over
    // a copy of the points), and each given a half-edge leaving it, unless
    // the mesh is only read out and dropped (corners false). Whether a
    // triangle was made.
    bool Finish(const std::vector<int32_t>* names = nullptr, bool corners = true);
    // What was made freed again, for a sweep stopped by its poll.
    void Abandon();
    // The arrays of a mesh built apart, handed over; the mesh is left empty.
    void Release(std::vector<int32_t>& tri, std::vector<int32_t>& half);

private:
    int32_t Reuse(int32_t a, int32_t b, int32_t c);
    void Grow();

    CHalfEdgeMesh& m_mesh;
    bool m_bAppend;
    size_t m_first;              // the first slot made, when they follow the last
    size_t m_end;                // the end of the half-edges made, when they do
    std::vector<int32_t> m_made; // the slots made, in order, when free ones are reused
};

template <class F>
void CHalfEdgeMesh::ForEachNeighbour(int32_t v, F&& fn) const
{
    // Counter-clockwise from one half-edge leaving v; where that meets the
    // hull, clockwise from it too.
    const int32_t first = m_out[size_t(v)];
    int32_t g = first;
    for (;;) {
        fn(m_tri[size_t(NextEdge(g))]);
        int32_t h = m_half[size_t(PrevEdge(g))];
        if (h == first)
            return;
        if (h < 0) {
            fn(m_tri[size_t(PrevEdge(g))]);
            break;
        }
        g = h;
    }
    for (int32_t h = m_half[size_t(first)]; h >= 0;) {
        g = NextEdge(h);
        fn(m_tri[size_t(NextEdge(g))]);
        h = m_half[size_t(g)];
    }
}

} // namespace mosaic
