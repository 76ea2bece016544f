// Point insertion by walking to the triangle that holds the point, splitting
// it (or the edge the point lies on, or fanning out to the hull edges that
// see it) and flipping edges until all are locally Delaunay. Removal
// triangulates the removed point's neighbours on their own and keeps the
// triangles that fall inside its old star: with ties broken by one fixed
// rule, those are exactly the triangles of the new triangulation there.
// Every write to the arrays goes through a few helpers that keep the edit's
// report and log.
#include "HalfEdgeMesh.h"

#include <algorithm>

#include "ExactPredicates.h"

namespace mosaic {
namespace {

// Keeps a triangulation in flat arrays: m_tri holds the vertex each half-edge leaves, m_half its
// twin or -1 on the hull, and the three entries from 3 * t make up slot t. Insertion and removal
// take slots apart with FreeTriangle, fill them with NewTriangle and join them with Link, while
// m_out keeps a half-edge leaving each vertex that is in a triangle. BeginEdit and EndEdit bracket
// an edit; in between, old values are saved before their first overwrite, so that TakeBack can
// restore them. CMeshBuilder fills the same arrays in bulk, and the checks return the first broken
// rule as text.
int Orient(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c) { return Exact256::Orient(a, b, c); }

// The narrowest exact kernel for the four points at hand.
int InCircleSign(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, const MosaicPoint& d)
{
    // The extent is taken in 64 bits, since a difference of two 32-bit coordinates can overflow
    // 32. Points (0, 0), (100, 0), (0, 100) and (30000, 5) spread 30000, too much for Exact64, so
    // Exact128 decides. The choice affects speed, not the sign, as the chosen kernel is exact.
    int64_t xmin = a.x, xmax = a.x, ymin = a.y, ymax = a.y;
    for (const MosaicPoint* q : {&b, &c, &d}) {
        xmin = std::min<int64_t>(xmin, q->x);
        xmax = std::max<int64_t>(xmax, q->x);
        ymin = std::min<int64_t>(ymin, q->y);
        ymax = std::max<int64_t>(ymax, q->y);
    }
    return WithKernel(std::max(xmax - xmin, ymax - ymin),
                      [&](auto k) { return InCirclePerturbed<decltype(k)>(a, b, c, d); });
}

// Whether the point s / 3 lies in the closed triangle a, b, c (counter-clockwise with y up).
bool InsideScaled(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, int64_t sx, int64_t sy)
{
    // Tripling the corners instead of dividing the sum by 3 keeps the test in integers. For (0,
    // 0), (1, 0), (0, 1) the sum is (1, 1) and the three sides give 3, 3 and 3, so the centroid is
    // inside. The products can pass 64 bits, hence i128.
    auto side = [&](const MosaicPoint& p, const MosaicPoint& q) {
        i128 px = 3 * int64_t(p.x), py = 3 * int64_t(p.y), qx = 3 * int64_t(q.x), qy = 3 * int64_t(q.y);
        return (qx - px) * (sy - py) - (qy - py) * (sx - px) >= 0;
    };
    return side(a, b) && side(b, c) && side(c, a);
}

} // namespace

bool MosaicTriangle::operator<(const MosaicTriangle& o) const
{
    // The first corner that differs decides, and equal triangles compare as not less, which
    // sorting needs. Corners puts the least corner first, so one triangle has one form here.
    for (int i = 0; i < 3; ++i) {
        if (LexLess(p[i], o.p[i]))
            return true;
        if (LexLess(o.p[i], p[i]))
            return false;
    }
    return false;
}

// --- vertices ---

CHalfEdgeMesh::CHalfEdgeMesh(std::vector<MosaicPoint> positions) : m_pos(std::move(positions)), m_out(m_pos.size(), -1)
{}

int32_t CHalfEdgeMesh::AddVertex(const MosaicPoint& p)
{
    // The new vertex is in no triangle yet, which the -1 in m_out says; InsertVertex links it in.
    int32_t v;
    if (!m_freeVertices.empty()) {
        v = m_freeVertices.back();
        m_freeVertices.pop_back();
        if (m_bLog)
            Log({LogEntry::kTookVertex, v, {}, {}});
        LogVertex(v);
        m_pos[size_t(v)] = p;
        m_out[size_t(v)] = -1;
    } else {
        // An appended vertex needs no log entry, because TakeBack cuts the arrays to their length
        // before the edit.
        v = int32_t(m_pos.size());
        m_pos.push_back(p);
        m_out.push_back(-1);
    }
    return v;
}

void CHalfEdgeMesh::FreeVertex(int32_t v)
{
    // Position and m_out stay as they are. The vertex must have left the triangles first, or they
    // would change shape when AddVertex stores another point at this index.
    m_freeVertices.push_back(v);
    if (m_bLog)
        Log({LogEntry::kGaveVertex, v, {}, {}});
}

bool CHalfEdgeMesh::InTriangle(int32_t v) const
{
    // m_out may be stale, so the half-edge is checked to exist and to leave v. If m_out[7] is 12
    // and slot 4 has been freed, m_tri[12] is -1 and vertex 7 counts as in no triangle.
    int32_t e = m_out[size_t(v)];
    return e >= 0 && size_t(e) < m_tri.size() && m_tri[size_t(e)] == v;
}

// --- the record of an edit ---

void CHalfEdgeMesh::BeginEdit(bool report, bool log, size_t logLimit, bool corners)
{
    m_bReport = report;
    m_bCorners = corners;
    m_bLog = log;
    // Starting an edit gives up the previous log even when this one keeps none, since that log
    // describes a state the mesh is about to leave.
    m_bLogKept = false;
    if (report) {
        m_reported.Begin();
        m_report.before.clear();
        m_report.dead.clear();
        m_report.freedBeside.clear();
    }
    if (log) {
        m_loggedSlots.Begin();
        m_loggedVertices.Begin();
        m_log.m_entries.clear();
        // Slots and vertices at or past these lengths are the edit's own; TakeBack drops them by
        // length instead of by record.
        m_log.m_slots = SlotCount();
        m_log.m_vertices = m_pos.size();
        m_log.m_triangles = m_nTriangles;
        m_log.m_last = m_last;
        // The limit becomes a number of entries, rounded down. With room for none, the first call
        // of Log drops the log.
        m_logLimit = logLimit / sizeof(LogEntry);
    }
}

void CHalfEdgeMesh::EndEdit()
{
    // m_bLog is still set here unless Log ran out of room. A log without entries is kept too, as
    // its lengths and counts still describe the state before.
    m_bLogKept = m_bLog;
    m_bReport = m_bLog = false;
}

void CHalfEdgeMesh::ReportSlot(int32_t t)
{
    if (!m_reported.First(t))
        return;
    // This must run before the slot is written, since it reads the corners from before the edit. A
    // slot that is free or newly appended at its first touch goes to dead instead.
    if (size_t(t) < SlotCount() && Alive(t))
        m_report.before.emplace_back(t, m_bCorners ? Corners(t) : MosaicTriangle{});
    else
        m_report.dead.push_back(t);
}

void CHalfEdgeMesh::Log(const LogEntry& entry)
{
    if (m_log.m_entries.size() < m_logLimit) {
        m_log.m_entries.push_back(entry);
        return;
    }
    // Too long to keep: the rest of the edit goes unlogged, and its memory back.
    m_bLog = false;
    // Swapping with an empty vector releases the buffer, where clear would hold on to its
    // capacity. With m_bLog off, EndEdit then marks nothing as kept.
    std::vector<LogEntry>().swap(m_log.m_entries);
}

void CHalfEdgeMesh::LogSlotBefore(int32_t t)
{
    // Slots made by the edit go when it is taken back; they need no record.
    if (size_t(t) >= m_log.m_slots || !m_loggedSlots.First(t))
        return;
    // One entry holds the three corners and then the three twins, the layout TakeBack reads. It is
    // made at the first touch, because a later one would save values the edit itself wrote.
    LogEntry entry{LogEntry::kSlot, t, {}, {}};
    for (int k = 0; k < 3; ++k) {
        entry.value[k] = m_tri[3 * size_t(t) + size_t(k)];
        entry.value[3 + k] = m_half[3 * size_t(t) + size_t(k)];
    }
    Log(entry);
}

void CHalfEdgeMesh::LogVertexBefore(int32_t v)
{
    if (size_t(v) >= m_log.m_vertices || !m_loggedVertices.First(v))
        return;
    Log({LogEntry::kVertex, v, {m_out[size_t(v)]}, m_pos[size_t(v)]});
}

bool CHalfEdgeMesh::DetachLog(CEditLog& log)
{
    if (!m_bLogKept)
        return false;
    // A copy of its own size; the mesh keeps its buffer for the next edit.
    log.m_entries.assign(m_log.m_entries.begin(), m_log.m_entries.end());
    // The lengths, the triangle count and m_last go along with the entries, since TakeBack takes
    // them from the log. Once m_bLogKept is cleared below, the mesh's own TakeBack does nothing.
    log.m_slots = m_log.m_slots;
    log.m_vertices = m_log.m_vertices;
    log.m_triangles = m_log.m_triangles;
    log.m_last = m_log.m_last;
    m_log.m_entries.clear();
    m_bLogKept = false;
    return true;
}

void CHalfEdgeMesh::TakeBack()
{
    if (!m_bLogKept)
        return;
    TakeBack(m_log);
    m_log.m_entries.clear();
    m_bLogKept = false;
}

void CHalfEdgeMesh::TakeBack(const CEditLog& log)
{
    // Running from the newest entry back unwinds the free lists as stacks. If the edit freed slot
    // 5 and then took it again, the replay first pushes 5 and then pops it, leaving the list as it
    // was. This holds only if the mesh is in the state the logged edit left.
    for (auto it = log.m_entries.rbegin(); it != log.m_entries.rend(); ++it) {
        const size_t i = size_t(it->index);
        switch (it->kind) {
        case LogEntry::kSlot:
            for (size_t k = 0; k < 3; ++k) {
                m_tri[3 * i + k] = it->value[k];
                m_half[3 * i + k] = it->value[3 + k];
            }
            break;
        case LogEntry::kVertex:
            m_out[i] = it->value[0];
            m_pos[i] = it->p;
            break;
        case LogEntry::kTookTriangle: m_freeTriangles.push_back(it->index); break;
        case LogEntry::kGaveTriangle: m_freeTriangles.pop_back(); break;
        case LogEntry::kTookVertex: m_freeVertices.push_back(it->index); break;
        case LogEntry::kGaveVertex: m_freeVertices.pop_back(); break;
        }
    }
    // By now the replay has taken the edit's own slots and vertices off the free lists, so cutting
    // them here leaves no index past the end.
    m_tri.resize(3 * log.m_slots);
    m_half.resize(3 * log.m_slots);
    m_pos.resize(log.m_vertices);
    m_out.resize(log.m_vertices);
    m_nTriangles = log.m_triangles;
    m_last = log.m_last;
    m_bLogKept = false; // whatever the last edit logged is of another state now
}

void CHalfEdgeMesh::Written(std::vector<int32_t>& slots, std::vector<int32_t>& vertices) const
{
    // The lists are added to, not cleared. When no log was kept nothing is added, so empty lists
    // do not prove that nothing changed.
    if (!m_bLogKept)
        return;
    for (const LogEntry& entry : m_log.m_entries)
        if (entry.kind == LogEntry::kSlot)
            slots.push_back(entry.index);
        else if (entry.kind == LogEntry::kVertex)
            vertices.push_back(entry.index);
    // What the edit made anew has no record.
    for (size_t t = m_log.m_slots; t < SlotCount(); ++t)
        slots.push_back(int32_t(t));
    for (size_t v = m_log.m_vertices; v < m_pos.size(); ++v)
        vertices.push_back(int32_t(v));
}

void CHalfEdgeMesh::CopyChanges(const CHalfEdgeMesh& from, const std::vector<int32_t>& slots,
                                const std::vector<int32_t>& vertices)
{
    // This mesh must equal what from was before the edit. Entries gained by resizing hold 0 until
    // the loops fill them, so the lists have to name the new slots and vertices as well, as
    // Written does. The free lists are copied whole.
    m_tri.resize(from.m_tri.size());
    m_half.resize(from.m_half.size());
    m_pos.resize(from.m_pos.size());
    m_out.resize(from.m_out.size());
    for (int32_t t : slots)
        for (size_t e = 3 * size_t(t); e < 3 * size_t(t) + 3; ++e) {
            m_tri[e] = from.m_tri[e];
            m_half[e] = from.m_half[e];
        }
    for (int32_t v : vertices) {
        m_pos[size_t(v)] = from.m_pos[size_t(v)];
        m_out[size_t(v)] = from.m_out[size_t(v)];
    }
    m_freeTriangles = from.m_freeTriangles;
    m_freeVertices = from.m_freeVertices;
    m_nTriangles = from.m_nTriangles;
    m_last = from.m_last;
}

// --- the writes ---

int32_t CHalfEdgeMesh::NewTriangle(int32_t a, int32_t b, int32_t c)
{
    int32_t t;
    if (!m_freeTriangles.empty()) {
        t = m_freeTriangles.back();
        m_freeTriangles.pop_back();
        if (m_bLog)
            Log({LogEntry::kTookTriangle, t, {}, {}});
    } else {
        t = int32_t(SlotCount());
        // Corners of -1 make the appended slot count as free, so the Report below files it under
        // dead and not under before.
        m_tri.insert(m_tri.end(), {-1, -1, -1});
        m_half.insert(m_half.end(), {-1, -1, -1});
    }
    Report(t);
    LogSlot(t);
    size_t e = 3 * size_t(t);
    m_tri[e] = a;
    m_tri[e + 1] = b;
    m_tri[e + 2] = c;
    // The edges start out as hull edges; the caller links those that have a neighbour.
    m_half[e] = m_half[e + 1] = m_half[e + 2] = -1;
    ++m_nTriangles;
    return t;
}

void CHalfEdgeMesh::FreeTriangle(int32_t t)
{
    Report(t);
    // Dividing a half-edge by 3 gives its slot: 14 lies in slot 4. The list may repeat a slot or
    // name one that the same edit frees later. The neighbours' twins still point at this slot, so
    // the caller must relink them.
    if (m_bReport)
        for (int k = 0; k < 3; ++k)
            if (m_half[3 * size_t(t) + size_t(k)] >= 0)
                m_report.freedBeside.push_back(m_half[3 * size_t(t) + size_t(k)] / 3);
    LogSlot(t);
    size_t e = 3 * size_t(t);
    // The -1 corners mark the slot as free and make InTriangle reject an m_out that still points
    // here.
    m_tri[e] = m_tri[e + 1] = m_tri[e + 2] = -1;
    m_freeTriangles.push_back(t);
    if (m_bLog)
        Log({LogEntry::kGaveTriangle, t, {}, {}});
    --m_nTriangles;
}

void CHalfEdgeMesh::Link(int32_t a, int32_t b)
{
    // Here a must be a half-edge, while b may be -1, which makes a a hull edge.
    SetTwin(a, b);
    if (b >= 0)
        SetTwin(b, a);
}

void CHalfEdgeMesh::SetTwin(int32_t e, int32_t h)
{
    // Only this side is written; the twin's own entry is the caller's matter. Stitch uses that to
    // set both sides in separate turns.
    LogSlot(e / 3);
    m_half[size_t(e)] = h;
}

void CHalfEdgeMesh::SetOut(int32_t v, int32_t e)
{
    LogVertex(v);
    m_out[size_t(v)] = e;
}

MosaicTriangle CHalfEdgeMesh::Corners(int32_t t) const
{
    // Stored counter-clockwise with y up; the first two exchanged run
    // counter-clockwise on the screen.
    const MosaicPoint& a = P(m_tri[3 * size_t(t) + 1]);
    // Rotating the least corner to the front keeps the direction. Stored (0, 0), (4, 0), (0, 4)
    // gives a = (4, 0), b = (0, 0), c = (0, 4), and b is least, so the result is (0, 0), (0, 4),
    // (4, 0).
    const MosaicPoint& b = P(m_tri[3 * size_t(t)]);
    const MosaicPoint& c = P(m_tri[3 * size_t(t) + 2]);
    MosaicTriangle k;
    if (LexLess(b, a) && LexLess(b, c))
        k = {{b, c, a}};
    else if (LexLess(c, a) && LexLess(c, b))
        k = {{c, a, b}};
    else
        k = {{a, b, c}};
    return k;
}

// --- building ---

void CHalfEdgeMesh::FreeTriangles()
{
    // The slots stay allocated on the free list, so a CMeshBuilder made after this on a mesh that
    // had triangles reuses slots instead of appending. The vertices keep stale m_out values, which
    // InTriangle rejects.
    for (int32_t t = 0; t < int32_t(SlotCount()); ++t)
        if (Alive(t))
            FreeTriangle(t);
}

// The sweep that fills the mesh is Build, in Delaunay.cpp; here is what it
// writes through.

CMeshBuilder::CMeshBuilder(CHalfEdgeMesh& mesh)
    : m_mesh(mesh), m_bAppend(mesh.m_freeTriangles.empty()), m_first(mesh.SlotCount()), m_end(mesh.m_tri.size())
{}

void CMeshBuilder::Reserve(size_t triangles)
{
    // The arrays may run past m_end, the end of what is written; the spare corners are 0 and not
    // -1, so they must not be read as triangles before Finish cuts them off. Resizing can move the
    // arrays, so pointers into them have to be fetched again.
    if (m_bAppend && m_mesh.m_tri.size() < m_end + 3 * triangles) {
        m_mesh.m_tri.resize(m_end + 3 * triangles);
        m_mesh.m_half.resize(m_end + 3 * triangles, -1);
    }
}

// The used length doubles, with at least 16 triangles more: m_end of 300 makes room for 600
// entries, m_end of 30 for 78.
void CMeshBuilder::Grow() { Reserve(std::max<size_t>(m_end / 3, 16)); }

int32_t CMeshBuilder::Reuse(int32_t a, int32_t b, int32_t c)
{
    // Free slots come in no useful order, so m_made remembers which ones this build took. Going
    // through NewTriangle reports, logs and counts them at once.
    const int32_t t = m_mesh.NewTriangle(a, b, c);
    m_made.push_back(t);
    return 3 * t;
}

bool CMeshBuilder::Finish(const std::vector<int32_t>* names, bool corners)
{
    CHalfEdgeMesh& m = m_mesh;
    auto finish = [&](int32_t t) {
        if (!names && !corners)
            return;
        // The names come first, since SetOut needs the mesh's vertex: with names {7, 3, 9}, corner
        // 1 becomes 3. A vertex with several triangles ends up with the half-edge visited last,
        // and whichever leaves it will do.
        for (int32_t e = 3 * t; e < 3 * t + 3; ++e) {
            int32_t& v = m.m_tri[size_t(e)];
            if (names)
                v = (*names)[size_t(v)];
            if (corners)
                m.SetOut(v, e);
        }
    };
    if (!m_bAppend) {
        for (int32_t t : m_made)
            finish(t);
        m.m_last = m_made.empty() ? -1 : m_made.front();
        return !m_made.empty();
    }
    // The spare room goes before the slots are counted, or it would pass for triangles.
    m.m_tri.resize(m_end);
    m.m_half.resize(m_end);
    const size_t end = m.SlotCount();
    for (size_t t = m_first; t < end; ++t) {
        if (m.m_bReport && m.m_reported.First(int32_t(t)))
            m.m_report.dead.push_back(int32_t(t)); // new slots
        finish(int32_t(t));
    }
    // Appended triangles did not go through NewTriangle, so they are counted here, in one step;
    // reused ones were counted as they were made.
    m.m_nTriangles += end - m_first;
    m.m_last = end > m_first ? int32_t(m_first) : -1;
    return end > m_first;
}

void CMeshBuilder::Abandon()
{
    // This stands in place of Finish and must not follow it: appended triangles are not yet in the
    // count, so cutting them off needs no correction.
    if (m_bAppend) {
        m_mesh.m_tri.resize(3 * m_first);
        m_mesh.m_half.resize(3 * m_first);
        m_end = 3 * m_first;
        return;
    }
    for (int32_t t : m_made)
        m_mesh.FreeTriangle(t);
    m_made.clear();
}

void CMeshBuilder::Release(std::vector<int32_t>& tri, std::vector<int32_t>& half)
{
    // Finish has to come first, as it trims the spare entries. The mesh is left empty, its
    // positions included.
    tri.swap(m_mesh.m_tri);
    half.swap(m_mesh.m_half);
    m_mesh = CHalfEdgeMesh();
}

// --- insertion ---

// The flip loop's questions, answered for the mesh: flips are reported and
// logged, and the corners keep a half-edge that leaves them.
struct CHalfEdgeMesh::CFlips {
    CHalfEdgeMesh& mesh;
    int InCircle(int32_t A, int32_t B, int32_t C, int32_t D) const
    {
        return InCircleSign(mesh.P(A), mesh.P(B), mesh.P(C), mesh.P(D));
    }
    void Flipping(int32_t a, int32_t b)
    {
        // Only the two triangles of the flip are reported, since their neighbours keep their
        // corners; the neighbours are logged because one of their twins changes. This has to run
        // before the flip, or the new state would be saved as the old one.
        mesh.Report(a / 3);
        mesh.Report(b / 3);
        // The flip writes both triangles and the twins of their far edges.
        for (int32_t e : {a, b, mesh.m_half[size_t(PrevEdge(a))], mesh.m_half[size_t(PrevEdge(b))]})
            if (e >= 0)
                mesh.LogSlot(e / 3);
    }
    void Flipped(int32_t a, int32_t b, int32_t A, int32_t B, int32_t C, int32_t D)
    {
        // The slots now hold (D, B, C) and (C, A, D), with the new diagonal at PrevEdge of a and
        // of b. The four corners may have kept a half-edge that has changed its start, so each
        // gets one known to leave it.
        mesh.SetOut(D, a);
        mesh.SetOut(B, NextEdge(a));
        mesh.SetOut(C, b);
        mesh.SetOut(A, NextEdge(b));
    }
    int32_t* HullSlot(int32_t) { return &m_sink; } // hull edges need no record
    int32_t m_sink = 0;
};

void CHalfEdgeMesh::Legalize(int32_t a)
{
    // Flips rewrite slots in place and add none, so the raw array pointers stay valid throughout.
    CFlips flips{*this};
    LegalizeEdges(a, m_tri.data(), m_half.data(), m_stack, flips);
}

int32_t CHalfEdgeMesh::Locate(const MosaicPoint& p, int32_t& hull)
{
    // m_last is a hint that may name a slot freed since. There must be a live triangle, as the
    // scan stops only at one.
    if (m_last < 0 || size_t(m_last) >= SlotCount() || !Alive(m_last))
        for (m_last = 0; !Alive(m_last); ++m_last) {}
    // Walk towards p across the edges that have it on their outer side.
    int32_t t = m_last;
    hull = -1;
    for (uint32_t step = 0;; ++step) {
        bool moved = false;
        for (int i = 0; i < 3 && !moved; ++i) {
            // The edge tested first changes with the step, so that the walk does not favour one
            // side: at step 2 the order is 2, 0, 1.
            int32_t e = 3 * t + int32_t((i + step) % 3);
            // A point exactly on an edge gives 0 and counts as inside. On a hull edge it therefore
            // returns with hull at -1, and InsertVertex splits that edge instead of fanning out.
            if (Orient(P(m_tri[size_t(e)]), P(m_tri[size_t(NextEdge(e))]), p) < 0) {
                if (m_half[size_t(e)] < 0) {
                    hull = e;
                    break;
                }
                t = m_half[size_t(e)] / 3;
                moved = true;
            }
        }
        if (!moved)
            return t;
    }
}

void CHalfEdgeMesh::InsertVertex(int32_t v)
{
    // v must hold a point that is not yet a corner; otherwise it would lie on two edges at once
    // and the split would make flat triangles. The reference stays good because nothing below adds
    // to m_pos.
    const MosaicPoint& p = P(v);
    int32_t hull = -1;
    const int32_t t = Locate(p, hull);
    std::vector<int32_t> legalize;
    if (hull >= 0) {
        SplitOutside(v, hull, legalize);
    } else {
        int32_t onEdge = -1;
        for (int k = 0; k < 3; ++k) {
            int32_t e = 3 * t + k;
            if (Orient(P(m_tri[size_t(e)]), P(m_tri[size_t(NextEdge(e))]), p) == 0)
                onEdge = e;
        }
        if (onEdge < 0)
            SplitTriangle(v, t, legalize);
        else
            SplitEdge(v, onEdge, legalize);
    }
    // These are the edges facing v in its new triangles. The edges that end at v need no test of
    // their own at the start.
    for (int32_t e : legalize)
        Legalize(e);
    m_last = m_out[size_t(v)] / 3;
}

int32_t CHalfEdgeMesh::NextHull(int32_t e) const
{
    // Gives the hull edge that starts where e ends, by turning round that vertex: NextEdge of a
    // twin leaves it again. e must be on the hull, as round an inner vertex no edge without a twin
    // would end the loop.
    int32_t g = NextEdge(e);
    while (m_half[size_t(g)] >= 0)
        g = NextEdge(m_half[size_t(g)]);
    return g;
}

int32_t CHalfEdgeMesh::PrevHull(int32_t e) const
{
    // The mirror of NextHull: g leaves e's start throughout, and the PrevEdge without a twin is
    // the hull edge that ends there.
    int32_t g = e;
    while (m_half[size_t(PrevEdge(g))] >= 0)
        g = m_half[size_t(PrevEdge(g))];
    return PrevEdge(g);
}

void CHalfEdgeMesh::SplitOutside(int32_t v, int32_t hull, std::vector<int32_t>& legalize)
{
    // Fan out to every hull edge that sees v.
    const MosaicPoint& p = P(v);
    int32_t after = NextHull(hull), before = PrevHull(hull);
    const int32_t a = m_tri[size_t(hull)], b = m_tri[size_t(NextEdge(hull))];
    int32_t t0 = NewTriangle(b, a, v);
    Link(3 * t0, hull);
    legalize.push_back(3 * t0);
    SetOut(v, 3 * t0 + 2);
    SetOut(a, 3 * t0 + 1);
    int32_t vb = 3 * t0 + 2, av = 3 * t0 + 1; // the fan's open hull edges v -> b and a -> v
    // Each way round the hull from there, the edges that see p join the fan.
    auto fan = [&](int32_t g, bool forward, int32_t& open) {
        // The test is strict, as an edge in line with p would make a flat triangle. For the
        // triangle (0, 0), (4, 0), (0, 4) and p = (6, -1), the edges from (0, 0) and from (4, 0)
        // both give -4 and join, while the edge from (0, 4) gives 24 and stops the fan.
        while (Orient(P(m_tri[size_t(g)]), P(m_tri[size_t(NextEdge(g))]), p) < 0) {
            const int32_t gn = forward ? NextHull(g) : PrevHull(g);
            const int32_t from = m_tri[size_t(g)];
            const int32_t tn = NewTriangle(m_tri[size_t(NextEdge(g))], from, v);
            Link(3 * tn, g);
            Link(3 * tn + (forward ? 1 : 2), open);
            legalize.push_back(3 * tn);
            if (!forward)
                SetOut(v, 3 * tn + 2);
            SetOut(from, 3 * tn + 1);
            open = 3 * tn + (forward ? 2 : 1);
            g = gn;
        }
    };
    fan(after, true, vb);
    fan(before, false, av);
}

void CHalfEdgeMesh::SplitTriangle(int32_t v, int32_t t, std::vector<int32_t>& legalize)
{
    const int32_t e0 = 3 * t;
    const int32_t a = m_tri[size_t(e0)], b = m_tri[size_t(e0 + 1)], c = m_tri[size_t(e0 + 2)];
    // The twins are read before FreeTriangle, because the free list hands slot t straight back to
    // the first NewTriangle, which resets them to -1.
    const int32_t h0 = m_half[size_t(e0)], h1 = m_half[size_t(e0 + 1)], h2 = m_half[size_t(e0 + 2)];
    FreeTriangle(t);
    int32_t t0 = NewTriangle(a, b, v), t1 = NewTriangle(b, c, v), t2 = NewTriangle(c, a, v);
    Link(3 * t0, h0);
    Link(3 * t1, h1);
    Link(3 * t2, h2);
    // The three spokes: b -> v in t0 meets v -> b in t1, and so on round v.
    Link(3 * t0 + 1, 3 * t1 + 2);
    Link(3 * t1 + 1, 3 * t2 + 2);
    Link(3 * t2 + 1, 3 * t0 + 2);
    SetOut(v, 3 * t0 + 2);
    SetOut(a, 3 * t0);
    SetOut(b, 3 * t1);
    SetOut(c, 3 * t2);
    legalize = {3 * t0, 3 * t1, 3 * t2};
}

void CHalfEdgeMesh::SplitEdge(int32_t v, int32_t e, std::vector<int32_t>& legalize)
{
    // On the edge a -> b of (a, b, c), and of (b, a, d) across it if any.
    const int32_t g = m_half[size_t(e)];
    const int32_t a = m_tri[size_t(e)], b = m_tri[size_t(NextEdge(e))], c = m_tri[size_t(PrevEdge(e))];
    const int32_t hbc = m_half[size_t(NextEdge(e))], hca = m_half[size_t(PrevEdge(e))];
    int32_t d = -1, had = -1, hdb = -1;
    // g runs b -> a in the triangle (b, a, d), so the edge after it is a -> d and the one before
    // it d -> b. Both twins are saved before the slot is freed.
    if (g >= 0) {
        d = m_tri[size_t(PrevEdge(g))];
        had = m_half[size_t(NextEdge(g))];
        hdb = m_half[size_t(PrevEdge(g))];
        FreeTriangle(g / 3);
    }
    FreeTriangle(e / 3);
    int32_t t0 = NewTriangle(v, b, c), t1 = NewTriangle(a, v, c);
    Link(3 * t0 + 1, hbc);
    Link(3 * t1 + 2, hca);
    Link(3 * t0 + 2, 3 * t1 + 1);
    SetOut(v, 3 * t0);
    SetOut(b, 3 * t0 + 1);
    SetOut(c, 3 * t0 + 2);
    SetOut(a, 3 * t1);
    legalize = {3 * t0 + 1, 3 * t1 + 2};
    // Without a triangle across, a -> v and v -> b keep the -1 that NewTriangle gave them and
    // become two hull edges in place of one.
    if (g >= 0) {
        int32_t u0 = NewTriangle(v, a, d), u1 = NewTriangle(b, v, d);
        Link(3 * u0 + 1, had);
        Link(3 * u1 + 2, hdb);
        Link(3 * u0 + 2, 3 * u1 + 1);
        Link(3 * t1, 3 * u0);
        Link(3 * t0, 3 * u1);
        SetOut(d, 3 * u0 + 2);
        legalize.push_back(3 * u0 + 1);
        legalize.push_back(3 * u1 + 2);
    }
}

// --- removal ---

void CHalfEdgeMesh::RemoveVertex(int32_t v)
{
    // Star and FillHole only read, so the new triangles are settled before Stitch frees the old
    // ones. The index v stays taken until FreeVertex.
    const std::vector<int32_t> out = Star(v);
    std::vector<int32_t> tri, keep;
    FillHole(out, tri, keep);
    Stitch(out, tri, keep);
    SetOut(v, -1);
    if (m_nTriangles == 0)
        m_last = -1;
}

void CHalfEdgeMesh::FillAfterRemoval(int32_t v, std::vector<int32_t>& tri) const
{
    // The same work as RemoveVertex up to the point of writing; the result is three vertex indices
    // for each triangle that would fill the hole.
    std::vector<int32_t> all, keep;
    FillHole(Star(v), all, keep);
    tri.clear();
    for (int32_t t : keep)
        tri.insert(tri.end(), {all[3 * size_t(t)], all[3 * size_t(t) + 1], all[3 * size_t(t) + 2]});
}

bool CHalfEdgeMesh::MoveVertex(int32_t v, const MosaicPoint& to)
{
    RemoveVertex(v);
    LogVertex(v);
    m_pos[size_t(v)] = to;
    // The other points span no triangle, so Locate would have nowhere to start. The new position
    // is already stored and v is in no triangle; the caller has to build again.
    if (m_nTriangles == 0)
        return false;
    InsertVertex(v);
    return true;
}

bool CHalfEdgeMesh::RelocateVertex(int32_t v, const MosaicPoint& to)
{
    Star(v, m_starBuf);
    return RelocateVertex(v, to, m_starBuf);
}

bool CHalfEdgeMesh::RelocateVertex(int32_t v, const MosaicPoint& to, const std::vector<int32_t>& out)
{
    // The new place must lie strictly inside every edge facing v, or a triangle would turn flat or
    // over. With neighbours (0, 0), (4, 0), (4, 4), (0, 4), (2, 3) passes, but (5, 2) gives -4
    // against the edge from (4, 0) to (4, 4) and is refused before anything is written.
    for (int32_t g : out)
        if (Orient(to, P(m_tri[size_t(NextEdge(g))]), P(m_tri[size_t(PrevEdge(g))])) <= 0)
            return false;
    // Flips leave the hull alone, so it has to be convex before they start. Star puts v's outgoing
    // hull edge first, which makes this one test enough. Straight turns of 0 are allowed.
    if (m_half[size_t(out.front())] < 0) {
        // On the hull, from v -> n round to p -> v: the turns at p, v and n stay left ones.
        const int32_t next = out.front(), prev = PrevEdge(out.back());
        const MosaicPoint &n = P(m_tri[size_t(NextEdge(next))]), &pv = P(m_tri[size_t(prev)]);
        const MosaicPoint &nn = P(m_tri[size_t(NextEdge(NextHull(next)))]), &pp = P(m_tri[size_t(PrevHull(prev))]);
        if (Orient(pp, pv, to) < 0 || Orient(pv, to, n) < 0 || Orient(to, n, nn) < 0)
            return false;
    }
    // The triangles around v change their shape, flipped or not.
    for (int32_t g : out)
        Report(g / 3);
    // The reports above read the corners through m_pos, so they and this record must come before
    // the position changes.
    LogVertex(v);
    m_pos[size_t(v)] = to;
    // Lawson's flips from the edges of the star out: any edge that a flip
    // leaves on the outside of its quadrilateral is looked at again.
    std::vector<int32_t>& stack = m_stack;
    stack.clear();
    for (int32_t g : out)
        stack.insert(stack.end(), {g, NextEdge(g), PrevEdge(g)});
    CFlips flips{*this};
    while (!stack.empty()) {
        const int32_t a = stack.back();
        stack.pop_back();
        // The twin is looked up only now, because flips made since the push may have changed what
        // this half-edge joins.
        const int32_t b = m_half[size_t(a)];
        if (b < 0 || flips.InCircle(m_tri[size_t(a)], m_tri[size_t(NextEdge(a))], m_tri[size_t(PrevEdge(a))],
                                    m_tri[size_t(PrevEdge(b))]) <= 0)
            continue;
        FlipEdge(a, b, m_tri.data(), m_half.data(), flips);
        // The four outer sides of the quadrilateral; the diagonal just made sits at the two
        // PrevEdge places and is left out.
        stack.insert(stack.end(), {a, NextEdge(a), b, NextEdge(b)});
    }
    return true;
}

std::vector<int32_t> CHalfEdgeMesh::Star(int32_t v) const
{
    std::vector<int32_t> out;
    Star(v, out);
    return out;
}

void CHalfEdgeMesh::Star(int32_t v, std::vector<int32_t>& out) const
{
    out.clear();
    // Counter-clockwise from v's outgoing hull edge if it has one: most
    // vertices have none, and one walk round them closes.
    int32_t start = m_out[size_t(v)];
    // v must be in a triangle. PrevEdge(g) ends at v, so its twin is the next half-edge that
    // leaves v counter-clockwise. Coming back to start means v is inside the mesh.
    for (int32_t g = start;;) {
        out.push_back(g);
        int32_t h = m_half[size_t(PrevEdge(g))];
        if (h == start)
            return;
        if (h < 0)
            break;
        g = h;
    }
    out.clear();
    // A hull cut the round short, so this goes clockwise to the half-edge without a twin, and the
    // loop after it collects the star from there.
    for (int32_t g = start;;) {
        int32_t h = m_half[size_t(g)];
        if (h < 0) {
            start = g;
            break;
        }
        g = NextEdge(h);
    }
    for (int32_t g = start;;) {
        out.push_back(g); // v -> x_i
        int32_t h = m_half[size_t(PrevEdge(g))];
        if (h < 0 || h == start)
            break;
        g = h;
    }
}

void CHalfEdgeMesh::FillHole(const std::vector<int32_t>& out, std::vector<int32_t>& tri,
                             std::vector<int32_t>& keep) const
{
    std::vector<int32_t> ids;
    for (int32_t g : out)
        ids.push_back(m_tri[size_t(NextEdge(g))]);
    // An open star has one neighbour more than it has triangles: three triangles on the hull touch
    // four neighbours, three round an inner vertex touch three.
    if (m_half[size_t(PrevEdge(out.back()))] < 0)
        ids.push_back(m_tri[size_t(PrevEdge(out.back()))]);
    std::vector<MosaicPoint> star; // v's triangles, as corner triples
    for (int32_t g : out)
        for (int32_t e : {g, NextEdge(g), PrevEdge(g)})
            star.push_back(P(m_tri[size_t(e)]));

    // The neighbours alone, so that the sweep's work follows the star and
    // not the whole mesh.
    std::vector<MosaicPoint> around;
    // The sweep works on indices into around, and the loop after it turns them back into the
    // mesh's vertices.
    std::vector<int32_t> local(ids.size()), half;
    for (size_t i = 0; i < ids.size(); ++i) {
        around.push_back(P(ids[i]));
        local[i] = int32_t(i);
    }
    TriangulateMesh(around, local, tri, half);
    for (int32_t& v : tri)
        v = ids[size_t(v)];
    keep.clear();
    for (size_t t = 0; t < tri.size() / 3; ++t) {
        const MosaicPoint &a = P(tri[3 * t]), &b = P(tri[3 * t + 1]), &c = P(tri[3 * t + 2]);
        // The sweep fills the convex hull of the neighbours, which can reach beyond the star, so
        // each triangle's centroid is tested against the star. The sum of three coordinates needs
        // 64 bits.
        int64_t sx = int64_t(a.x) + b.x + c.x, sy = int64_t(a.y) + b.y + c.y;
        for (size_t s = 0; s < star.size(); s += 3)
            if (InsideScaled(star[s], star[s + 1], star[s + 2], sx, sy)) {
                keep.push_back(int32_t(t));
                // One hit is enough; a centroid on a spoke lies in two of the star's triangles and
                // would list the triangle twice.
                break;
            }
    }
}

void CHalfEdgeMesh::Stitch(const std::vector<int32_t>& out, const std::vector<int32_t>& tri,
                           const std::vector<int32_t>& keep)
{
    // Twins and edge keys are read before the star is freed: FreeTriangle clears the corners, and
    // NewTriangle resets the twins of the slots it reuses.
    std::vector<int32_t> outer;
    for (int32_t g : out)
        outer.push_back(m_half[size_t(NextEdge(g))]);
    // The start goes in the upper 32 bits and the end in the lower, so 3 -> 5 becomes 3 * 2^32 +
    // 5. Both the sorting and the search for a twin rest on this.
    auto edgeKey = [](int32_t a, int32_t b) { return uint64_t(uint32_t(a)) << 32 | uint32_t(b); };
    std::vector<std::pair<uint64_t, size_t>> linkEdges; // x_i -> x_i+1, and its index
    for (size_t i = 0; i < out.size(); ++i)
        linkEdges.emplace_back(edgeKey(m_tri[size_t(NextEdge(out[i]))], m_tri[size_t(PrevEdge(out[i]))]), i);
    std::sort(linkEdges.begin(), linkEdges.end());
    for (int32_t g : out)
        FreeTriangle(g / 3);
    // Link vertices keep a way into the triangles outside the star.
    for (int32_t o : outer)
        if (o >= 0) {
            // Their m_out may lead into a slot just freed, and a neighbour that no kept triangle
            // touches would not get another one below.
            SetOut(m_tri[size_t(o)], o);
            SetOut(m_tri[size_t(NextEdge(o))], NextEdge(o));
        }
    std::vector<char> linked(out.size(), 0);
    std::vector<std::pair<uint64_t, int32_t>> made; // directed edge -> half-edge
    for (int32_t t : keep) {
        int32_t n = NewTriangle(tri[3 * size_t(t)], tri[3 * size_t(t) + 1], tri[3 * size_t(t) + 2]);
        for (int k = 0; k < 3; ++k) {
            int32_t e = 3 * n + k;
            made.emplace_back(edgeKey(m_tri[size_t(e)], m_tri[size_t(NextEdge(e))]), e);
            SetOut(m_tri[size_t(e)], e);
        }
        m_last = n;
    }
    std::sort(made.begin(), made.end());
    for (const auto& [key, e] : made) {
        // Exchanging the halves gives the opposite edge, 5 -> 3 for 3 -> 5. The -1 in the search
        // sorts before real half-edges, so lower_bound lands on the first entry with that key.
        uint64_t twin = key << 32 | key >> 32;
        auto inside = std::lower_bound(made.begin(), made.end(), std::make_pair(twin, int32_t(-1)));
        if (inside != made.end() && inside->first == twin) {
            // One side is enough, since the twin sets its own entry in its turn of the loop.
            SetTwin(e, inside->second);
            continue;
        }
        // A new triangle on the rim lies on the same side of the edge as the old one did, so the
        // direction matches and the key needs no exchange.
        auto link = std::lower_bound(linkEdges.begin(), linkEdges.end(), std::make_pair(key, size_t(0)));
        if (link != linkEdges.end() && link->first == key) {
            Link(e, outer[link->second]);
            linked[link->second] = 1;
        } else {
            SetTwin(e, -1); // a new hull edge
        }
    }
    // Link edges with nothing inside them any more are hull edges now.
    for (size_t i = 0; i < out.size(); ++i)
        if (!linked[i] && outer[i] >= 0) {
            SetTwin(outer[i], -1);
            // If no triangle was kept, m_last may still name a freed slot; this one outside the
            // star is live.
            m_last = outer[i] / 3;
        }
}

// --- checks ---

std::string CHalfEdgeMesh::CheckSlotLinks(int32_t t) const
{
    // The order matters: the vertex is checked to be in range before InTriangle indexes with it,
    // and the twin's triangle to be live before its corners are compared.
    for (int k = 0; k < 3; ++k) {
        int32_t e = 3 * t + k, h = m_half[size_t(e)], v = m_tri[size_t(e)];
        if (v < 0 || size_t(v) >= m_pos.size())
            return "half-edge " + std::to_string(e) + " starts at no vertex";
        if (!InTriangle(v))
            return "vertex " + std::to_string(v) + " has no half-edge leaving it";
        if (h < 0)
            continue;
        if (!Alive(h / 3))
            return "half-edge " + std::to_string(e) + " is linked to a free triangle";
        if (m_half[size_t(h)] != e)
            return "half-edge " + std::to_string(e) + " is not its twin's twin";
        if (m_tri[size_t(h)] != m_tri[size_t(NextEdge(e))] || m_tri[size_t(NextEdge(h))] != m_tri[size_t(e)])
            return "half-edge " + std::to_string(e) + " and its twin join other corners";
    }
    return "";
}

std::string CHalfEdgeMesh::CheckSlotDelaunay(int32_t t) const
{
    const int32_t e0 = 3 * t;
    // Flat triangles fail too, as 0 is not accepted.
    if (Orient(P(m_tri[size_t(e0)]), P(m_tri[size_t(e0 + 1)]), P(m_tri[size_t(e0 + 2)])) <= 0)
        return "triangle " + std::to_string(t) + " is not counter-clockwise";
    for (int32_t e = e0; e < e0 + 3; ++e) {
        int32_t h = m_half[size_t(e)];
        if (h < 0)
            continue;
        if (InCircleSign(P(m_tri[size_t(e)]), P(m_tri[size_t(NextEdge(e))]), P(m_tri[size_t(PrevEdge(e))]),
                         P(m_tri[size_t(PrevEdge(h))])) > 0)
            return "edge " + std::to_string(e) + " is not locally Delaunay";
    }
    return "";
}

std::string CHalfEdgeMesh::CheckLinks() const
{
    size_t alive = 0;
    for (int32_t t = 0; t < int32_t(SlotCount()); ++t) {
        if (!Alive(t))
            continue;
        ++alive;
        std::string fault = CheckSlotLinks(t);
        if (!fault.empty())
            return fault;
    }
    // Only the whole-mesh check can see a wrong count; the version that takes slots does not
    // compare it.
    if (alive != m_nTriangles)
        return "the triangle count is off";
    return "";
}

std::string CHalfEdgeMesh::CheckDelaunay() const
{
    // Testing edges one by one suffices: by Delaunay's lemma, a triangulation whose inner edges
    // are all locally Delaunay is Delaunay as a whole.
    for (int32_t t = 0; t < int32_t(SlotCount()); ++t) {
        std::string fault = Alive(t) ? CheckSlotDelaunay(t) : std::string();
        if (!fault.empty())
            return fault;
    }
    return "";
}

std::string CHalfEdgeMesh::CheckSlots(const std::vector<int32_t>& slots,
                                      std::string (CHalfEdgeMesh::*check)(int32_t) const) const
{
    // Free slots pass without a test, so lists that name triangles an edit took away can be given
    // as they are; an index out of range is reported as a fault.
    for (int32_t t : slots) {
        if (t < 0 || size_t(t) >= SlotCount())
            return "slot " + std::to_string(t) + " is out of range";
        std::string fault = Alive(t) ? (this->*check)(t) : std::string();
        if (!fault.empty())
            return fault;
    }
    return "";
}

std::string CHalfEdgeMesh::CheckLinks(const std::vector<int32_t>& slots) const
{
    return CheckSlots(slots, &CHalfEdgeMesh::CheckSlotLinks);
}

std::string CHalfEdgeMesh::CheckDelaunay(const std::vector<int32_t>& slots) const
{
    return CheckSlots(slots, &CHalfEdgeMesh::CheckSlotDelaunay);
}

} // namespace mosaic
