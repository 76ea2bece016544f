// Delaunay triangulation by a radial sweep: the distinct points are inserted in
// order of their distance from a point near the middle, so that every new
// point lies outside the hull built so far. It is joined to the hull edges it
// sees, and the edges opposite it are flipped until every edge is locally
// Delaunay. All decisions use exact integer predicates, so collinear and
// cocircular input needs no special care beyond the strict flip test.
#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>

#include "ExactPredicates.h"
#include "HalfEdgeMesh.h"
#include "HalfEdges.h"
#include "Mosaic.h"

namespace mosaic {

int CompareByX(const MosaicPoint& a, const MosaicPoint& b) { return a.x < b.x ? -1 : a.x > b.x ? 1 : 0; }

void MakeSuperTriangle(std::vector<Vertex>& vertices, int n)
{
    if (n <= 0)
        return;
    if (vertices.size() < size_t(n) + 3)
        vertices.resize(size_t(n) + 3);
    double xmin = vertices[0].x, xmax = xmin, ymin = vertices[0].y, ymax = ymin;
    for (int i = 1; i < n; ++i) {
        xmin = std::min(xmin, vertices[size_t(i)].x);
        xmax = std::max(xmax, vertices[size_t(i)].x);
        ymin = std::min(ymin, vertices[size_t(i)].y);
        ymax = std::max(ymax, vertices[size_t(i)].y);
    }
    // A factor of 20 keeps the bounding box well inside; the +1 keeps a single
    // point (or all points equal) from collapsing the triangle.
    double dmax = std::max(xmax - xmin, ymax - ymin) + 1.0;
    double xmid = (xmax + xmin) * 0.5, ymid = (ymax + ymin) * 0.5;
    vertices[size_t(n)] = Vertex{xmid - 20 * dmax, ymid - dmax};
    vertices[size_t(n) + 1] = Vertex{xmid, ymid + 20 * dmax};
    vertices[size_t(n) + 2] = Vertex{xmid + 20 * dmax, ymid - dmax};
}

bool TestCircumcircle(const MosaicPoint& p, const MosaicPoint& p1, const MosaicPoint& p2, const MosaicPoint& p3,
                      double& xc, double& yc, double& r)
{
    xc = yc = r = 0;
    int orient = Exact256::Orient(p1, p2, p3);
    if (orient == 0)
        return false;
    // Centre relative to p1, by the determinant form; exact inputs, one rounding each.
    double bx = double(int64_t(p2.x) - p1.x), by = double(int64_t(p2.y) - p1.y);
    double cx = double(int64_t(p3.x) - p1.x), cy = double(int64_t(p3.y) - p1.y);
    double d = 2 * (bx * cy - by * cx);
    double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
    xc = p1.x + ux;
    yc = p1.y + uy;
    r = std::sqrt(ux * ux + uy * uy);
    // The in-circle sign is positive inside for counter-clockwise (y up) triangles.
    return Exact256::InCircle(p1, p2, p3, p) * orient >= 0;
}

namespace {

// Bits needed for values up to v.
int BitWidth(uint64_t v)
{
    int b = 0;
    while (b < 64 && (v >> b) != 0)
        ++b;
    return b;
}

// Stable LSD radix sort of a by the low `bits` bits of key(x): as few passes
// of at most 11 bits as cover them, all digits counted in one pass, and a
// digit in which all keys agree skipped.
template <class T, class KeyFn>
void RadixSort(std::vector<T>& a, int bits, KeyFn key)
{
    if (bits <= 0 || a.size() < 2)
        return;
    const int passes = (bits + 10) / 11;
    const int width = (bits + passes - 1) / passes;
    const size_t buckets = size_t(1) << width;
    const uint64_t mask = buckets - 1;
    std::vector<size_t> count(buckets * size_t(passes), 0);
    for (const T& e : a) {
        uint64_t k = key(e);
        for (int p = 0; p < passes; ++p)
            ++count[size_t(p) * buckets + ((k >> (p * width)) & mask)];
    }
    std::vector<T> tmp(a.size());
    for (int p = 0; p < passes; ++p) {
        size_t* c = &count[size_t(p) * buckets];
        const int shift = p * width;
        if (c[(key(a[0]) >> shift) & mask] == a.size())
            continue;
        size_t sum = 0;
        for (size_t d = 0; d < buckets; ++d) {
            size_t n = c[d];
            c[d] = sum;
            sum += n;
        }
        for (const T& e : a)
            tmp[c[(key(e) >> shift) & mask]++] = e;
        a.swap(tmp);
    }
}

// Below this many, a comparison sort is quicker than the radix passes.
constexpr size_t kRadixFrom = 1024;

// Pairs sorted by key, then by value.
template <class Key>
void SortKeyed(std::vector<std::pair<Key, int32_t>>& keyed)
{
    if constexpr (std::is_same_v<Key, int64_t>) {
        if (keyed.size() >= kRadixFrom && std::is_sorted(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
                return x.second < y.second;
            })) {
            // Distances are nonnegative; the stable sort keeps the values ascending.
            int64_t most = 0;
            for (const auto& e : keyed)
                most = std::max(most, e.first);
            RadixSort(keyed, BitWidth(uint64_t(most)), [](const auto& e) { return uint64_t(e.first); });
            return;
        }
    }
    std::sort(keyed.begin(), keyed.end());
}

// The bounding box of pts[ids].
struct Box {
    int64_t xmin, xmax, ymin, ymax;
    int64_t Spread() const { return std::max(xmax - xmin, ymax - ymin); }
};

Box BoundsOf(const std::vector<MosaicPoint>& pts, const std::vector<int32_t>& ids)
{
    Box b{pts[size_t(ids[0])].x, pts[size_t(ids[0])].x, pts[size_t(ids[0])].y, pts[size_t(ids[0])].y};
    for (int32_t v : ids) {
        b.xmin = std::min<int64_t>(b.xmin, pts[size_t(v)].x);
        b.xmax = std::max<int64_t>(b.xmax, pts[size_t(v)].x);
        b.ymin = std::min<int64_t>(b.ymin, pts[size_t(v)].y);
        b.ymax = std::max<int64_t>(b.ymax, pts[size_t(v)].y);
    }
    return b;
}

// The point of ids nearest the middle of their bounding box (the first of
// equals): the sweep starts there.
int32_t NearestMiddle(const std::vector<MosaicPoint>& pts, const std::vector<int32_t>& ids)
{
    const Box box = BoundsOf(pts, ids);
    double mx = (double(box.xmin) + double(box.xmax)) * 0.5, my = (double(box.ymin) + double(box.ymax)) * 0.5;
    int32_t seed = ids[0];
    double best = INFINITY;
    for (int32_t v : ids) {
        double dx = pts[size_t(v)].x - mx, dy = pts[size_t(v)].y - my, d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            seed = v;
        }
    }
    return seed;
}

// The sweep, over points in the order it inserts them (as InsertionOrder
// leaves them): vertex i is pts[i]. It builds into a mesh's arrays, keeping
// the hull's records itself.
template <class K>
class CSweep {
public:
    CSweep(const std::vector<MosaicPoint>& pts, CMeshBuilder& out) : m_p(pts), m_n(pts.size()), m_out(out) {}

    // poll, when set, is called every few thousand insertions; it may throw.
    void SetPoll(const std::function<void()>* poll) { m_poll = poll; }
    // All points inserted; false, making nothing, when they lie on one line.
    bool Run()
    {
        size_t from = Seed();
        if (m_poll)
            (*m_poll)();
        if (from == 0)
            return false;
        for (size_t i = from; i < m_n; ++i) {
            if (m_poll && i % 4096 == 0)
                (*m_poll)();
            Insert(int(i));
        }
        return true;
    }

private:
    const MosaicPoint& P(int v) const { return m_p[size_t(v)]; }

    // On the hull, a is recorded as the hull edge leaving its start.
    void Link(int a, int b) { LinkEdges(m_out.Half(), a, b, HullSlot(a)); }

    // The flip loop's questions, answered for this sweep.
    template <class Policy>
    friend void mosaic::LegalizeEdges(int32_t, int32_t*, int32_t*, std::vector<int32_t>&, Policy&);
    template <class Policy>
    friend void mosaic::FlipEdge(int32_t, int32_t, int32_t*, int32_t*, Policy&);
    int InCircle(int32_t A, int32_t B, int32_t C, int32_t D) const
    {
        return InCirclePerturbed<K>(P(A), P(B), P(C), P(D));
    }
    void Flipping(int32_t, int32_t) {}
    void Flipped(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
    int32_t* HullSlot(int32_t e) { return &m_hullTri[size_t(m_out.Tri()[e])]; }
    // The third corner of a's triangle is the new point.
    void Legalize(int a) { LegalizeEdges(a, m_out.Tri(), m_out.Half(), m_stack, *this); }

    int AddTriangle(int i0, int i1, int i2, int a, int b, int c)
    {
        int t = m_out.NewTriangle(i0, i1, i2);
        Link(t, a);
        Link(t + 1, b);
        Link(t + 2, c);
        return t;
    }

    int HashKey(const MosaicPoint& q) const
    {
        double dx = double(q.x) - m_cx, dy = double(q.y) - m_cy;
        double s = std::fabs(dx) + std::fabs(dy);
        if (s == 0)
            return 0;
        // Pseudo-angle in [0, 1), monotone in the true angle.
        double p = dx / s;
        double a = (dy > 0 ? 3 - p : 1 + p) / 4;
        int k = int(a * double(m_hashSize));
        return k < 0 ? 0 : k < m_hashSize ? k : k % m_hashSize;
    }

    size_t Seed();
    void Insert(int p);

    const std::vector<MosaicPoint>& m_p;
    size_t m_n;
    CMeshBuilder& m_out;
    const std::function<void()>* m_poll = nullptr;
    std::vector<int32_t> m_hullNext, m_hullPrev, m_hullTri, m_hash, m_stack;
    int m_hashSize = 1;
    int m_first = 0; // the first corner of the first triangle
    double m_cx = 0, m_cy = 0;
};

// Builds the first triangles: the leading run of points on one line, fanned
// to the first point off it. The place in the order where the insertions
// start; 0 when all are on one line.
template <class K>
size_t CSweep<K>::Seed()
{
    // Points come by their exact distance from the first, the one nearest the
    // middle: each is then outside the hull of those before it.
    size_t k = 2;
    while (k < m_n && K::Orient(P(0), P(1), P(int(k))) == 0)
        ++k;
    if (k >= m_n)
        return 0;

    // The run lies on one line: its order along the line is the order by x, then y.
    std::vector<int32_t> chain(k);
    for (size_t i = 0; i < k; ++i)
        chain[i] = int32_t(i);
    std::sort(chain.begin(), chain.end(), [this](int32_t a, int32_t b) { return LexLess(P(a), P(b)); });
    int32_t apex = int32_t(k);
    if (K::Orient(P(chain.front()), P(chain.back()), P(apex)) < 0)
        std::reverse(chain.begin(), chain.end());

    m_cx = P(0).x;
    m_cy = P(0).y;
    m_hashSize = std::max(1, int(std::ceil(std::sqrt(double(m_n)))));
    m_hash.assign(size_t(m_hashSize), -1);
    m_hullNext.assign(m_n, -1);
    m_hullPrev.assign(m_n, -1);
    m_hullTri.assign(m_n, -1);
    m_out.Reserve(2 * m_n);

    // Fan (c_i, c_i+1, apex); the hull runs along the chain, then to the apex and back.
    m_first = chain[0];
    int prevSide = -1;
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        int t = AddTriangle(chain[i], chain[i + 1], apex, -1, -1, prevSide);
        prevSide = t + 1;
    }
    std::vector<int32_t> ring(chain);
    ring.push_back(apex);
    for (size_t i = 0; i < ring.size(); ++i) {
        int32_t v = ring[i], w = ring[(i + 1) % ring.size()];
        m_hullNext[size_t(v)] = w;
        m_hullPrev[size_t(w)] = v;
        m_hash[size_t(HashKey(P(v)))] = v;
    }
    return k + 1;
}

template <class K>
void CSweep<K>::Insert(int p)
{
    const MosaicPoint& q = P(p);
    // Start the walk at a hull vertex near p's direction from the seed.
    int start = -1;
    const int key = HashKey(q);
    for (int j = 0, slot = key; j < m_hashSize; ++j, slot = slot + 1 == m_hashSize ? 0 : slot + 1) {
        start = m_hash[size_t(slot)];
        if (start >= 0 && m_hullNext[size_t(start)] != start)
            break;
        start = -1;
    }
    if (start < 0)
        start = m_first; // unreachable: the seed ring is always hashed
    start = m_hullPrev[size_t(start)];
    int e = start;
    // p is outside the hull, so some hull edge sees it.
    while (K::Orient(P(e), P(m_hullNext[size_t(e)]), q) >= 0) {
        e = m_hullNext[size_t(e)];
        if (e == start)
            return; // cannot happen with exact predicates
    }

    int n = m_hullNext[size_t(e)];
    int t = AddTriangle(e, p, n, -1, -1, m_hullTri[size_t(e)]);
    Legalize(t + 2);

    // Edges after e that p also sees.
    for (int nn = m_hullNext[size_t(n)]; K::Orient(P(n), P(nn), q) < 0; nn = m_hullNext[size_t(n)]) {
        t = AddTriangle(n, p, nn, m_hullTri[size_t(p)], -1, m_hullTri[size_t(n)]);
        Legalize(t + 2);
        m_hullNext[size_t(n)] = n; // off the hull
        n = nn;
    }
    // And those before it.
    for (int pe = m_hullPrev[size_t(e)]; K::Orient(P(pe), P(e), q) < 0; pe = m_hullPrev[size_t(e)]) {
        int hpe = m_hullTri[size_t(pe)];
        t = AddTriangle(pe, p, e, -1, m_hullTri[size_t(e)], hpe);
        Legalize(t + 2);
        m_hullNext[size_t(e)] = e;
        e = pe;
    }
    m_hullPrev[size_t(p)] = e;
    m_hullNext[size_t(e)] = p;
    m_hullPrev[size_t(n)] = p;
    m_hullNext[size_t(p)] = n;
    m_hash[size_t(key)] = p;
    m_hash[size_t(HashKey(P(e)))] = e;
}

// pts[ids] copied in the order the sweep inserts them, by distance from the
// point nearest the middle (ties by index), and names[i] the index of copy
// i: the points and hull records that one insertion touches then lie close
// together in memory.
template <class K>
void InsertionOrder(const std::vector<MosaicPoint>& pts, const std::vector<int32_t>& ids,
                    std::vector<MosaicPoint>& local, std::vector<int32_t>& names)
{
    const MosaicPoint seed = pts[size_t(NearestMiddle(pts, ids))];
    names.resize(ids.size());
    local.resize(ids.size());
    if constexpr (std::is_same_v<typename K::Key, int64_t>) {
        // Distance above index in one word, where both fit: the stable radix
        // sort by distance keeps ascending indices ascending.
        auto byRadix = [&] {
            std::vector<uint64_t> keys(ids.size());
            int64_t most = 0;
            for (size_t i = 0; i < ids.size(); ++i) {
                if (i > 0 && ids[i - 1] >= ids[i])
                    return false;
                int64_t d = K::Distance2(pts[size_t(ids[i])], seed);
                most = std::max(most, d);
                keys[i] = uint64_t(d) << 32 | uint32_t(ids[i]);
            }
            if (most >= (int64_t(1) << 32))
                return false;
            RadixSort(keys, BitWidth(uint64_t(most)), [](uint64_t k) { return k >> 32; });
            for (size_t i = 0; i < keys.size(); ++i) {
                names[i] = int32_t(uint32_t(keys[i]));
                local[i] = pts[size_t(names[i])];
            }
            return true;
        };
        if (ids.size() >= kRadixFrom && byRadix())
            return;
    }
    std::vector<std::pair<typename K::Key, int32_t>> keyed;
    keyed.reserve(ids.size());
    for (int32_t v : ids)
        keyed.emplace_back(K::Distance2(pts[size_t(v)], seed), v);
    SortKeyed(keyed);
    for (size_t i = 0; i < keyed.size(); ++i) {
        names[i] = keyed[i].second;
        local[i] = pts[size_t(keyed[i].second)];
    }
}

// Triangulates pts[ids] (distinct, at least three) in a mesh of their own,
// whose vertex i is pts[names[i]], and hands it to fn(mesh, out, names) to
// read out; its vertices keep no half-edge, as nothing edits it.
template <class Fn>
void TriangulateApart(const std::vector<MosaicPoint>& pts, const std::vector<int32_t>& ids,
                      const std::function<void()>* poll, Fn&& fn)
{
    WithKernel(BoundsOf(pts, ids).Spread(), [&](auto k) {
        using K = decltype(k);
        std::vector<MosaicPoint> local;
        std::vector<int32_t> names;
        InsertionOrder<K>(pts, ids, local, names);
        CHalfEdgeMesh mesh(std::move(local));
        CMeshBuilder out(mesh);
        CSweep<K> sweep(mesh.Positions(), out);
        sweep.SetPoll(poll);
        sweep.Run();
        out.Finish(nullptr, false);
        fn(mesh, out, names);
    });
}

} // namespace

bool CHalfEdgeMesh::Build(const std::vector<int32_t>& ids, const std::function<void()>& poll)
{
    for (int32_t v : ids)
        SetOut(v, -1);
    CMeshBuilder out(*this);
    if (ids.size() < 3)
        return out.Finish();
    // The sweep works on a copy of the points in its order of insertion and
    // writes straight into this mesh's arrays; Finish names the corners.
    return WithKernel(BoundsOf(m_pos, ids).Spread(), [&](auto k) {
        using K = decltype(k);
        std::vector<MosaicPoint> local;
        std::vector<int32_t> names;
        InsertionOrder<K>(m_pos, ids, local, names);
        CSweep<K> sweep(local, out);
        sweep.SetPoll(poll ? &poll : nullptr);
        try {
            sweep.Run();
        } catch (...) {
            out.Abandon();
            throw;
        }
        return out.Finish(&names);
    });
}

void TriangulateMesh(const std::vector<MosaicPoint>& pts, const std::vector<int32_t>& ids, std::vector<int32_t>& tri,
                     std::vector<int32_t>& half, const std::function<void()>& poll)
{
    tri.clear();
    half.clear();
    if (ids.size() < 3)
        return;
    TriangulateApart(pts, ids, poll ? &poll : nullptr,
                     [&](CHalfEdgeMesh&, CMeshBuilder& out, const std::vector<int32_t>& names) {
                         out.Release(tri, half);
                         for (int32_t& v : tri)
                             v = names[size_t(v)];
                     });
}

void SortPoints(std::vector<MosaicPoint>& points)
{
    if (points.size() < kRadixFrom) {
        std::sort(points.begin(), points.end(), LexLess);
        return;
    }
    int64_t xmin = points[0].x, xmax = xmin, ymin = points[0].y, ymax = ymin;
    for (const MosaicPoint& p : points) {
        xmin = std::min<int64_t>(xmin, p.x);
        xmax = std::max<int64_t>(xmax, p.x);
        ymin = std::min<int64_t>(ymin, p.y);
        ymax = std::max<int64_t>(ymax, p.y);
    }
    // By x, then y: the key is x above y, each less its minimum.
    const int ybits = BitWidth(uint64_t(ymax - ymin));
    RadixSort(points, BitWidth(uint64_t(xmax - xmin)) + ybits, [=](const MosaicPoint& p) {
        return uint64_t(int64_t(p.x) - xmin) << ybits | uint64_t(int64_t(p.y) - ymin);
    });
}

void BuildTriangulation(std::vector<MosaicPoint>& points, std::vector<Triangle>& triangles)
{
    if (points.size() < 3)
        return;
    triangles.clear();
    SortPoints(points);
    // Repeated points sit next to each other now; the first of each stands for all.
    std::vector<int32_t> ids;
    ids.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (i == 0 || !(points[i] == points[i - 1]))
            ids.push_back(int32_t(i));
    if (ids.size() < 3)
        return;
    TriangulateApart(
        points, ids, nullptr, [&](const CHalfEdgeMesh& mesh, CMeshBuilder&, const std::vector<int32_t>& names) {
            // Stored counter-clockwise with y up; exchanging the first two makes
            // the cross product negative, counter-clockwise on the screen. Each
            // starts at its lowest index so that equal input gives equal lists.
            triangles.resize(mesh.SlotCount());
            Triangle* o = triangles.data();
            for (int32_t e = 0; e < int32_t(3 * mesh.SlotCount()); e += 3, ++o) {
                int32_t v[5] = {names[size_t(mesh.Tri(e + 1))], names[size_t(mesh.Tri(e))],
                                names[size_t(mesh.Tri(e + 2))]};
                v[3] = v[0];
                v[4] = v[1];
                // Where the smallest is, without a branch that the data decides.
                size_t r = size_t((v[1] < v[0]) & (v[1] < v[2])) + 2 * size_t((v[2] < v[0]) & (v[2] < v[1]));
                *o = Triangle{v[r], v[r + 1], v[r + 2]};
            }
        });
}

} // namespace mosaic
