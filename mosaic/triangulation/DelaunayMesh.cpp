// Point insertion by walking to the triangle that holds the point, splitting
// it (or the edge the point lies on, or fanning out to the hull edges that
// see it) and flipping edges until all are locally Delaunay. Removal
// triangulates the removed point's neighbours on their own and keeps the
// triangles that fall inside its old star: with ties broken by one fixed
// rule, those are exactly the triangles of the new triangulation there.
#include "DelaunayMesh.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ExactPredicates.h"
#include "HalfEdges.h"

namespace mosaic {
namespace {

int Orient(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c) { return Exact256::Orient(a, b, c); }

// The narrowest exact kernel for the four points at hand.
int InCircleSign(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, const MosaicPoint& d)
{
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
    auto side = [&](const MosaicPoint& p, const MosaicPoint& q) {
        i128 px = 3 * int64_t(p.x), py = 3 * int64_t(p.y), qx = 3 * int64_t(q.x), qy = 3 * int64_t(q.y);
        return (qx - px) * (sy - py) - (qy - py) * (sx - px) >= 0;
    };
    return side(a, b) && side(b, c) && side(c, a);
}

} // namespace

bool MosaicTriangle::operator<(const MosaicTriangle& o) const
{
    for (int i = 0; i < 3; ++i) {
        if (LexLess(p[i], o.p[i]))
            return true;
        if (LexLess(o.p[i], p[i]))
            return false;
    }
    return false;
}

void CDelaunayMesh::Change::Clear()
{
    removed.clear();
    added.clear();
    addedSlots.clear();
    borderSlots.clear();
}

CDelaunayMesh::CDelaunayMesh() = default;

void CDelaunayMesh::Clear() { *this = CDelaunayMesh(); }

MosaicTriangle CDelaunayMesh::Corners(int32_t t) const
{
    // Stored counter-clockwise with y up; the first two exchanged run
    // counter-clockwise on the screen.
    const MosaicPoint& a = P(m_tri[3 * size_t(t) + 1]);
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

bool CDelaunayMesh::Contains(const MosaicPoint& p) const { return m_map.count(PointKey(p)) != 0; }

std::vector<MosaicPoint> CDelaunayMesh::Vertices() const
{
    std::vector<MosaicPoint> out;
    out.reserve(m_map.size());
    for (const auto& [key, v] : m_map)
        out.push_back(P(v));
    return out;
}

int32_t CDelaunayMesh::NewVertex(const MosaicPoint& p)
{
    int32_t v;
    if (!m_freeVertices.empty()) {
        v = m_freeVertices.back();
        m_freeVertices.pop_back();
        m_pos[size_t(v)] = p;
        m_out[size_t(v)] = -1;
    } else {
        v = int32_t(m_pos.size());
        m_pos.push_back(p);
        m_out.push_back(-1);
    }
    m_map.emplace(PointKey(p), v);
    return v;
}

void CDelaunayMesh::Touch(int32_t t)
{
    if (!m_recording)
        return;
    if (!m_touched.First(t))
        return;
    if (size_t(t) < SlotCount() && Alive(t))
        m_before.emplace_back(t, Corners(t));
    else
        m_beforeDead.push_back(t);
}

int32_t CDelaunayMesh::NewTriangle(int32_t a, int32_t b, int32_t c)
{
    int32_t t;
    if (!m_freeTriangles.empty()) {
        t = m_freeTriangles.back();
        m_freeTriangles.pop_back();
    } else {
        t = int32_t(SlotCount());
        m_tri.insert(m_tri.end(), {-1, -1, -1});
        m_half.insert(m_half.end(), {-1, -1, -1});
    }
    Touch(t);
    size_t e = 3 * size_t(t);
    m_tri[e] = a;
    m_tri[e + 1] = b;
    m_tri[e + 2] = c;
    m_half[e] = m_half[e + 1] = m_half[e + 2] = -1;
    ++m_nTriangles;
    return t;
}

void CDelaunayMesh::FreeTriangle(int32_t t)
{
    Touch(t);
    if (m_recording)
        for (int k = 0; k < 3; ++k)
            if (m_half[3 * size_t(t) + size_t(k)] >= 0)
                m_freedBeside.push_back(m_half[3 * size_t(t) + size_t(k)] / 3);
    size_t e = 3 * size_t(t);
    m_tri[e] = m_tri[e + 1] = m_tri[e + 2] = -1;
    m_freeTriangles.push_back(t);
    --m_nTriangles;
}

void CDelaunayMesh::Link(int32_t a, int32_t b)
{
    m_half[size_t(a)] = b;
    if (b >= 0)
        m_half[size_t(b)] = a;
}

void CDelaunayMesh::BeginChange(Change* change)
{
    m_recording = change != nullptr;
    if (!change)
        return;
    change->Clear();
    m_touched.Begin();
    m_before.clear();
    m_beforeDead.clear();
    m_freedBeside.clear();
}

void CDelaunayMesh::EndChange(Change* change)
{
    if (!change) {
        m_recording = false;
        return;
    }
    std::vector<std::pair<MosaicTriangle, int32_t>> after;
    std::vector<MosaicTriangle> before;
    std::vector<int32_t> slots;
    for (const auto& [t, k] : m_before) {
        before.push_back(k);
        slots.push_back(t);
    }
    slots.insert(slots.end(), m_beforeDead.begin(), m_beforeDead.end());
    for (int32_t t : slots)
        if (size_t(t) < SlotCount() && Alive(t))
            after.emplace_back(Corners(t), t);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size()) {
        if (j == after.size() || (i < before.size() && before[i] < after[j].first)) {
            change->removed.push_back(before[i++]);
        } else if (i == before.size() || after[j].first < before[i]) {
            change->added.push_back(after[j].first);
            change->addedSlots.push_back(after[j++].second);
        } else {
            ++i;
            ++j;
        }
    }
    // Live triangles beside the slots that changed.
    for (int32_t t : slots) {
        if (size_t(t) >= SlotCount() || !Alive(t))
            continue;
        for (int k = 0; k < 3; ++k) {
            int32_t n = Neighbour(t, k);
            if (n >= 0)
                change->borderSlots.push_back(n);
        }
        change->borderSlots.push_back(t);
    }
    for (int32_t t : m_freedBeside)
        if (Alive(t))
            change->borderSlots.push_back(t);
    m_recording = false;
}

// The flip loop's questions, answered for the mesh: flips are recorded for
// the change, and the corners keep a half-edge that leaves them.
struct CDelaunayMesh::CFlips {
    CDelaunayMesh& mesh;
    int InCircle(int32_t A, int32_t B, int32_t C, int32_t D) const
    {
        return InCircleSign(mesh.P(A), mesh.P(B), mesh.P(C), mesh.P(D));
    }
    void Flipping(int32_t a, int32_t b)
    {
        mesh.Touch(a / 3);
        mesh.Touch(b / 3);
    }
    void Flipped(int32_t a, int32_t b, int32_t A, int32_t B, int32_t C, int32_t D)
    {
        mesh.m_out[size_t(D)] = a;
        mesh.m_out[size_t(B)] = NextEdge(a);
        mesh.m_out[size_t(C)] = b;
        mesh.m_out[size_t(A)] = NextEdge(b);
    }
    int32_t* HullSlot(int32_t) { return &m_sink; } // hull edges need no record
    int32_t m_sink = 0;
};

void CDelaunayMesh::Legalize(int32_t a)
{
    CFlips flips{*this};
    LegalizeEdges(a, m_tri.data(), m_half.data(), m_stack, flips);
}

bool CDelaunayMesh::Flat() const
{
    if (m_map.size() < 3)
        return true;
    auto it = m_map.begin();
    const MosaicPoint a = P(it->second);
    MosaicPoint b = a;
    bool haveB = false;
    for (++it; it != m_map.end(); ++it) {
        const MosaicPoint& q = P(it->second);
        if (!haveB) {
            b = q;
            haveB = true;
        } else if (Orient(a, b, q) != 0) {
            return false;
        }
    }
    return true;
}

void CDelaunayMesh::Rebuild(Change* change)
{
    (void)change;
    for (int32_t t = 0; t < int32_t(SlotCount()); ++t)
        if (Alive(t))
            FreeTriangle(t);
    std::vector<int32_t> ids;
    ids.reserve(m_map.size());
    for (const auto& [key, v] : m_map) {
        ids.push_back(v);
        m_out[size_t(v)] = -1;
    }
    // A fixed order, so that the slots do not depend on the hash table.
    std::sort(ids.begin(), ids.end());
    std::vector<int32_t> tri, half;
    TriangulateMesh(m_pos, ids, tri, half);
    std::vector<int32_t> slot(tri.size() / 3);
    for (size_t t = 0; t < slot.size(); ++t)
        slot[t] = NewTriangle(tri[3 * t], tri[3 * t + 1], tri[3 * t + 2]);
    for (size_t e = 0; e < tri.size(); ++e) {
        int32_t here = 3 * slot[e / 3] + int32_t(e % 3);
        m_half[size_t(here)] = half[e] < 0 ? -1 : 3 * slot[size_t(half[e]) / 3] + half[e] % 3;
        m_out[size_t(tri[e])] = here;
    }
    m_last = slot.empty() ? -1 : slot[0];
}

void CDelaunayMesh::Build(const std::vector<MosaicPoint>& points, Change* change)
{
    BeginChange(change);
    for (int32_t t = 0; t < int32_t(SlotCount()); ++t)
        if (Alive(t))
            FreeTriangle(t);
    for (const auto& [key, v] : m_map)
        m_freeVertices.push_back(v);
    m_map.clear();
    for (const MosaicPoint& p : points)
        if (!Contains(p))
            NewVertex(p);
    Rebuild(change);
    EndChange(change);
}

bool CDelaunayMesh::Insert(const MosaicPoint& p, Change* change)
{
    if (Contains(p))
        return false;
    BeginChange(change);
    const int32_t v = NewVertex(p);
    if (m_nTriangles == 0) {
        if (!Flat())
            Rebuild(change);
        EndChange(change);
        return true;
    }
    int32_t hull = -1;
    const int32_t t = Locate(p, hull);
    std::vector<int32_t> legalize;
    if (hull >= 0) {
        InsertOutside(v, hull, legalize);
    } else {
        int32_t onEdge = -1;
        for (int k = 0; k < 3; ++k) {
            int32_t e = 3 * t + k;
            if (Orient(P(m_tri[size_t(e)]), P(m_tri[size_t(NextEdge(e))]), p) == 0)
                onEdge = e;
        }
        if (onEdge < 0)
            InsertInTriangle(v, t, legalize);
        else
            InsertOnEdge(v, onEdge, legalize);
    }
    for (int32_t e : legalize)
        Legalize(e);
    m_last = m_out[size_t(v)] / 3;
    EndChange(change);
    return true;
}

int32_t CDelaunayMesh::Locate(const MosaicPoint& p, int32_t& hull)
{
    if (m_last < 0 || size_t(m_last) >= SlotCount() || !Alive(m_last))
        for (m_last = 0; !Alive(m_last); ++m_last) {}
    // Walk towards p across the edges that have it on their outer side.
    int32_t t = m_last;
    hull = -1;
    for (uint32_t step = 0;; ++step) {
        bool moved = false;
        for (int i = 0; i < 3 && !moved; ++i) {
            int32_t e = 3 * t + int32_t((i + step) % 3);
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

void CDelaunayMesh::InsertOutside(int32_t v, int32_t hull, std::vector<int32_t>& legalize)
{
    // Fan out to every hull edge that sees v.
    const MosaicPoint& p = P(v);
    auto nextHull = [&](int32_t e) {
        int32_t g = NextEdge(e);
        while (m_half[size_t(g)] >= 0)
            g = NextEdge(m_half[size_t(g)]);
        return g;
    };
    auto prevHull = [&](int32_t e) {
        int32_t g = e;
        while (m_half[size_t(PrevEdge(g))] >= 0)
            g = m_half[size_t(PrevEdge(g))];
        return PrevEdge(g);
    };
    int32_t after = nextHull(hull), before = prevHull(hull);
    const int32_t a = m_tri[size_t(hull)], b = m_tri[size_t(NextEdge(hull))];
    int32_t t0 = NewTriangle(b, a, v);
    Link(3 * t0, hull);
    legalize.push_back(3 * t0);
    m_out[size_t(v)] = 3 * t0 + 2;
    m_out[size_t(a)] = 3 * t0 + 1;
    int32_t vb = 3 * t0 + 2, av = 3 * t0 + 1; // the fan's open hull edges v -> b and a -> v
    // Each way round the hull from there, the edges that see p join the fan.
    auto fan = [&](int32_t g, bool forward, int32_t& open) {
        while (Orient(P(m_tri[size_t(g)]), P(m_tri[size_t(NextEdge(g))]), p) < 0) {
            const int32_t gn = forward ? nextHull(g) : prevHull(g);
            const int32_t from = m_tri[size_t(g)];
            const int32_t tn = NewTriangle(m_tri[size_t(NextEdge(g))], from, v);
            Link(3 * tn, g);
            Link(3 * tn + (forward ? 1 : 2), open);
            legalize.push_back(3 * tn);
            if (!forward)
                m_out[size_t(v)] = 3 * tn + 2;
            m_out[size_t(from)] = 3 * tn + 1;
            open = 3 * tn + (forward ? 2 : 1);
            g = gn;
        }
    };
    fan(after, true, vb);
    fan(before, false, av);
}

void CDelaunayMesh::InsertInTriangle(int32_t v, int32_t t, std::vector<int32_t>& legalize)
{
    const int32_t e0 = 3 * t;
    const int32_t a = m_tri[size_t(e0)], b = m_tri[size_t(e0 + 1)], c = m_tri[size_t(e0 + 2)];
    const int32_t h0 = m_half[size_t(e0)], h1 = m_half[size_t(e0 + 1)], h2 = m_half[size_t(e0 + 2)];
    FreeTriangle(t);
    int32_t t0 = NewTriangle(a, b, v), t1 = NewTriangle(b, c, v), t2 = NewTriangle(c, a, v);
    Link(3 * t0, h0);
    Link(3 * t1, h1);
    Link(3 * t2, h2);
    Link(3 * t0 + 1, 3 * t1 + 2);
    Link(3 * t1 + 1, 3 * t2 + 2);
    Link(3 * t2 + 1, 3 * t0 + 2);
    m_out[size_t(v)] = 3 * t0 + 2;
    m_out[size_t(a)] = 3 * t0;
    m_out[size_t(b)] = 3 * t1;
    m_out[size_t(c)] = 3 * t2;
    legalize = {3 * t0, 3 * t1, 3 * t2};
}

void CDelaunayMesh::InsertOnEdge(int32_t v, int32_t e, std::vector<int32_t>& legalize)
{
    // On the edge a -> b of (a, b, c), and of (b, a, d) across it if any.
    const int32_t g = m_half[size_t(e)];
    const int32_t a = m_tri[size_t(e)], b = m_tri[size_t(NextEdge(e))], c = m_tri[size_t(PrevEdge(e))];
    const int32_t hbc = m_half[size_t(NextEdge(e))], hca = m_half[size_t(PrevEdge(e))];
    int32_t d = -1, had = -1, hdb = -1;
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
    m_out[size_t(v)] = 3 * t0;
    m_out[size_t(b)] = 3 * t0 + 1;
    m_out[size_t(c)] = 3 * t0 + 2;
    m_out[size_t(a)] = 3 * t1;
    legalize = {3 * t0 + 1, 3 * t1 + 2};
    if (g >= 0) {
        int32_t u0 = NewTriangle(v, a, d), u1 = NewTriangle(b, v, d);
        Link(3 * u0 + 1, had);
        Link(3 * u1 + 2, hdb);
        Link(3 * u0 + 2, 3 * u1 + 1);
        Link(3 * t1, 3 * u0);
        Link(3 * t0, 3 * u1);
        m_out[size_t(d)] = 3 * u0 + 2;
        legalize.push_back(3 * u0 + 1);
        legalize.push_back(3 * u1 + 2);
    }
}

bool CDelaunayMesh::Remove(const MosaicPoint& p, Change* change)
{
    auto found = m_map.find(PointKey(p));
    if (found == m_map.end())
        return false;
    BeginChange(change);
    const int32_t v = found->second;
    m_map.erase(found);
    m_freeVertices.push_back(v);
    if (m_nTriangles == 0 || m_out[size_t(v)] < 0) {
        EndChange(change);
        return true;
    }
    const std::vector<int32_t> out = Star(v);
    std::vector<int32_t> tri, keep;
    FillHole(out, tri, keep);
    Stitch(out, tri, keep);
    m_out[size_t(v)] = -1;
    if (m_nTriangles == 0)
        m_last = -1;
    EndChange(change);
    return true;
}

std::vector<int32_t> CDelaunayMesh::Star(int32_t v) const
{
    // Counter-clockwise from v's outgoing hull edge if it has one.
    int32_t start = m_out[size_t(v)];
    for (int32_t g = start;;) {
        int32_t h = m_half[size_t(g)];
        if (h < 0) {
            start = g;
            break;
        }
        g = NextEdge(h);
        if (g == start)
            break;
    }
    std::vector<int32_t> out; // v -> x_i
    for (int32_t g = start;;) {
        out.push_back(g);
        int32_t h = m_half[size_t(PrevEdge(g))];
        if (h < 0 || h == start)
            break;
        g = h;
    }
    return out;
}

void CDelaunayMesh::FillHole(const std::vector<int32_t>& out, std::vector<int32_t>& tri,
                             std::vector<int32_t>& keep) const
{
    std::vector<int32_t> ids;
    for (int32_t g : out)
        ids.push_back(m_tri[size_t(NextEdge(g))]);
    if (m_half[size_t(PrevEdge(out.back()))] < 0)
        ids.push_back(m_tri[size_t(PrevEdge(out.back()))]);
    std::vector<MosaicPoint> star; // v's triangles, as corner triples
    for (int32_t g : out)
        for (int32_t e : {g, NextEdge(g), PrevEdge(g)})
            star.push_back(P(m_tri[size_t(e)]));

    std::vector<int32_t> half;
    TriangulateMesh(m_pos, ids, tri, half);
    keep.clear();
    for (size_t t = 0; t < tri.size() / 3; ++t) {
        const MosaicPoint &a = P(tri[3 * t]), &b = P(tri[3 * t + 1]), &c = P(tri[3 * t + 2]);
        int64_t sx = int64_t(a.x) + b.x + c.x, sy = int64_t(a.y) + b.y + c.y;
        for (size_t s = 0; s < star.size(); s += 3)
            if (InsideScaled(star[s], star[s + 1], star[s + 2], sx, sy)) {
                keep.push_back(int32_t(t));
                break;
            }
    }
}

void CDelaunayMesh::Stitch(const std::vector<int32_t>& out, const std::vector<int32_t>& tri,
                           const std::vector<int32_t>& keep)
{
    std::vector<int32_t> outer;
    for (int32_t g : out)
        outer.push_back(m_half[size_t(NextEdge(g))]);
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
            m_out[size_t(m_tri[size_t(o)])] = o;
            m_out[size_t(m_tri[size_t(NextEdge(o))])] = NextEdge(o);
        }
    std::vector<char> linked(out.size(), 0);
    std::vector<std::pair<uint64_t, int32_t>> made; // directed edge -> half-edge
    for (int32_t t : keep) {
        int32_t n = NewTriangle(tri[3 * size_t(t)], tri[3 * size_t(t) + 1], tri[3 * size_t(t) + 2]);
        for (int k = 0; k < 3; ++k) {
            int32_t e = 3 * n + k;
            made.emplace_back(edgeKey(m_tri[size_t(e)], m_tri[size_t(NextEdge(e))]), e);
            m_out[size_t(m_tri[size_t(e)])] = e;
        }
        m_last = n;
    }
    std::sort(made.begin(), made.end());
    for (const auto& [key, e] : made) {
        uint64_t twin = key << 32 | key >> 32;
        auto inside = std::lower_bound(made.begin(), made.end(), std::make_pair(twin, int32_t(-1)));
        if (inside != made.end() && inside->first == twin) {
            m_half[size_t(e)] = inside->second;
            continue;
        }
        auto link = std::lower_bound(linkEdges.begin(), linkEdges.end(), std::make_pair(key, size_t(0)));
        if (link != linkEdges.end() && link->first == key) {
            Link(e, outer[link->second]);
            linked[link->second] = 1;
        } else {
            m_half[size_t(e)] = -1; // a new hull edge
        }
    }
    // Link edges with nothing inside them any more are hull edges now.
    for (size_t i = 0; i < out.size(); ++i)
        if (!linked[i] && outer[i] >= 0) {
            m_half[size_t(outer[i])] = -1;
            m_last = outer[i] / 3;
        }
}

template <class F>
void CDelaunayMesh::ForEachNeighbour(int32_t v, F&& fn) const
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

namespace {

// Squared distance, exact for any two points.
u128 Distance2(const MosaicPoint& a, const MosaicPoint& b)
{
    i128 dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return u128(dx * dx) + u128(dy * dy);
}

} // namespace

bool CDelaunayMesh::NearestByScan(const MosaicPoint& p, int64_t maxDistance2, MosaicPoint& found) const
{
    bool any = false;
    int64_t best = maxDistance2;
    for (const auto& [key, v] : m_map) {
        const MosaicPoint& q = P(v);
        int64_t dx = int64_t(q.x) - p.x, dy = int64_t(q.y) - p.y;
        // Beyond 2^31 apart in either direction, no distance limit of interest is met.
        if (dx > INT32_MAX || dx < -int64_t(INT32_MAX) || dy > INT32_MAX || dy < -int64_t(INT32_MAX))
            continue;
        int64_t d = dx * dx + dy * dy;
        if (d <= best && (!any || d < best || LexLess(q, found))) {
            best = d;
            found = q;
            any = true;
        }
    }
    return any;
}

bool CDelaunayMesh::Nearest(const MosaicPoint& p, int64_t maxDistance2, MosaicPoint& found) const
{
    // Within 2^62 every point that can be near enough is also within 2^31 - 1
    // in x and in y, and every one that is not is too far; beyond it, and
    // without triangles to walk over, every vertex is looked at.
    if (maxDistance2 < 0)
        return false;
    if (m_nTriangles == 0 || maxDistance2 >= (int64_t(1) << 62))
        return NearestByScan(p, maxDistance2, found);
    // Start at the nearest of the last answer and about n^(1/3) vertices
    // spread over the slots. A slot is a vertex when a triangle has it as a
    // corner (freed slots may keep a stale half-edge).
    auto inMesh = [&](size_t w) {
        int32_t e = m_out[w];
        return e >= 0 && size_t(e) < m_tri.size() && m_tri[size_t(e)] == int32_t(w);
    };
    int32_t v = -1;
    u128 dv = 0;
    auto consider = [&](size_t w) {
        if (!inMesh(w))
            return;
        u128 d = Distance2(m_pos[w], p);
        if (v < 0 || d < dv) {
            v = int32_t(w);
            dv = d;
        }
    };
    if (m_nearStart >= 0 && size_t(m_nearStart) < m_pos.size())
        consider(size_t(m_nearStart));
    const double slots = double(m_pos.size());
    const size_t step = std::max<size_t>(1, size_t(std::cbrt(slots * slots)));
    for (size_t w = 0; w < m_pos.size(); w += step)
        consider(w);
    for (size_t t = 0; v < 0 && t < SlotCount(); ++t)
        if (Alive(int32_t(t)))
            consider(size_t(m_tri[3 * t]));
    // In a Delaunay triangulation a vertex that is not nearest has a nearer neighbour.
    for (bool moved = true; moved;) {
        moved = false;
        ForEachNeighbour(v, [&](int32_t w) {
            u128 d = Distance2(P(w), p);
            if (d < dv) {
                dv = d;
                v = w;
                moved = true;
            }
        });
    }
    m_nearStart = v;
    if (dv > u128(maxDistance2))
        return false;
    // Equally near vertices lie on a circle around p with none inside, and
    // those next to each other on it are joined by edges.
    std::vector<int32_t> tied = {v};
    int32_t best = v;
    for (size_t i = 0; i < tied.size(); ++i)
        ForEachNeighbour(tied[i], [&](int32_t w) {
            if (Distance2(P(w), p) == dv && std::find(tied.begin(), tied.end(), w) == tied.end()) {
                tied.push_back(w);
                if (LexLess(P(w), P(best)))
                    best = w;
            }
        });
    found = P(best);
    return true;
}

std::string CDelaunayMesh::CheckLinks() const
{
    size_t alive = 0;
    for (int32_t t = 0; t < int32_t(SlotCount()); ++t) {
        if (!Alive(t))
            continue;
        ++alive;
        for (int k = 0; k < 3; ++k) {
            int32_t e = 3 * t + k, h = m_half[size_t(e)];
            if (h < 0)
                continue;
            if (!Alive(h / 3))
                return "half-edge " + std::to_string(e) + " is linked to a free triangle";
            if (m_half[size_t(h)] != e)
                return "half-edge " + std::to_string(e) + " is not its twin's twin";
            if (m_tri[size_t(h)] != m_tri[size_t(NextEdge(e))] || m_tri[size_t(NextEdge(h))] != m_tri[size_t(e)])
                return "half-edge " + std::to_string(e) + " and its twin join other corners";
        }
    }
    if (alive != m_nTriangles)
        return "the triangle count is off";
    for (const auto& [key, v] : m_map) {
        int32_t e = m_out[size_t(v)];
        if (m_nTriangles == 0)
            continue;
        if (e < 0 || !Alive(e / 3) || m_tri[size_t(e)] != v)
            return "vertex " + std::to_string(v) + " has no half-edge leaving it";
    }
    return "";
}

} // namespace mosaic
