// The point model. The points live in an incremental Delaunay mesh (each
// distinct point once, with how often it was clicked); a click paints only
// the triangles it made, a removal or a move puts the picture back in its
// rectangle and paints the triangles that meet it there, and the history
// keeps the display bytes each edit overwrote, so that undo is exact. Undo
// takes the mesh's logs of the newest steps back, slot for slot; older
// steps are undone by the inverse edit, and redo makes each edit again.
#include "MosaicModel.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <tuple>
#include <unordered_map>

#include "DelaunayMesh.h"

namespace mosaic {

namespace {

constexpr size_t kDefaultHistoryLimit = size_t(256) << 20;
// The mesh's logs that undo takes back: those of the newest steps within
// this many bytes (thousands of clicks) and a quarter of the history's limit,
// none of an edit that logs more than kEditLogLimit (a point with a vast
// star, a rebuild). Older steps and those are undone by the inverse edit:
// the same triangles in other slots.
constexpr size_t kLogBudget = size_t(16) << 20;
constexpr size_t kEditLogLimit = size_t(256) << 10;

bool HoldsPicture(const CRaster* r) { return r && (r->m_nWidth != 0 || r->m_nHeight != 0); }

LONG After(int32_t v) { return LONG(std::min<int64_t>(int64_t(v) + 1, INT32_MAX)); }

// Grows box by the pixel of p.
void AddToBox(CRect& box, const MosaicPoint& p)
{
    if (box.IsRectEmpty()) {
        box = CRect(p.x, p.y, After(p.x), After(p.y));
        return;
    }
    box.left = std::min<LONG>(box.left, p.x);
    box.top = std::min<LONG>(box.top, p.y);
    box.right = std::max<LONG>(box.right, After(p.x));
    box.bottom = std::max<LONG>(box.bottom, After(p.y));
}

CRect Union(const CRect& a, const CRect& b)
{
    if (a.IsRectEmpty())
        return b;
    if (b.IsRectEmpty())
        return a;
    return CRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom));
}

CRect BoxOf(const std::vector<MosaicTriangle>& tris)
{
    CRect box;
    for (const MosaicTriangle& t : tris)
        for (const MosaicPoint& p : t.p)
            AddToBox(box, p);
    return box;
}

// Removes from a and b, both sorted, what they have in common.
void Cancel(std::vector<MosaicTriangle>& a, std::vector<MosaicTriangle>& b)
{
    std::vector<MosaicTriangle> ra, rb;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] < b[j]))
            ra.push_back(a[i++]);
        else if (i == a.size() || b[j] < a[i])
            rb.push_back(b[j++]);
        else {
            ++i;
            ++j;
        }
    }
    a.swap(ra);
    b.swap(rb);
}

// The display bytes a step overwrote, kept as what rebuilds them: per row,
// runs of pixels that equal the picture as loaded, runs of one colour (the
// mosaic's flat triangles), and the few pixels that are neither as they are.
// Each run is a length word (the length times 4, plus its kind) and the
// colour or the pixels. Exact: decoding gives the bytes back unchanged.
class CSavedPixels {
public:
    enum Kind : uint32_t { kPicture = 0, kColour = 1, kLiteral = 2 };

    static void Encode(const CRaster& D, const CRaster& S, const CRect& rect, std::vector<BYTE>& out)
    {
        out.clear();
        for (LONG y = rect.top; y < rect.bottom; ++y) {
            const BYTE* d = D.GetRow(y) + 3 * size_t(rect.left);
            const BYTE* s = S.GetRow(y) + 3 * size_t(rect.left);
            const size_t n = size_t(rect.Width());
            size_t i = 0;
            size_t literalAt = SIZE_MAX, literalCount = 0; // the open literal run's length word
            auto closeLiteral = [&] {
                if (literalAt != SIZE_MAX)
                    PutWord(out, literalAt, uint32_t(literalCount << 2 | kLiteral));
                literalAt = SIZE_MAX;
                literalCount = 0;
            };
            while (i < n) {
                size_t j = i;
                while (j < n && std::memcmp(d + 3 * j, s + 3 * j, 3) == 0)
                    ++j;
                if (j > i) {
                    closeLiteral();
                    AppendWord(out, uint32_t((j - i) << 2 | kPicture));
                    i = j;
                    continue;
                }
                while (j < n && std::memcmp(d + 3 * j, d + 3 * i, 3) == 0 && std::memcmp(d + 3 * j, s + 3 * j, 3) != 0)
                    ++j;
                if (j - i >= 2) {
                    closeLiteral();
                    AppendWord(out, uint32_t((j - i) << 2 | kColour));
                    out.insert(out.end(), d + 3 * i, d + 3 * i + 3);
                } else {
                    if (literalAt == SIZE_MAX) {
                        literalAt = out.size();
                        out.resize(out.size() + 4);
                    }
                    ++literalCount;
                    out.insert(out.end(), d + 3 * i, d + 3 * i + 3);
                }
                i = j;
            }
            closeLiteral();
        }
        out.shrink_to_fit();
    }

    static void Decode(CRaster& D, const CRaster& S, const CRect& rect, const std::vector<BYTE>& in)
    {
        size_t at = 0;
        for (LONG y = rect.top; y < rect.bottom; ++y) {
            BYTE* d = D.GetRow(y) + 3 * size_t(rect.left);
            const BYTE* s = S.GetRow(y) + 3 * size_t(rect.left);
            const size_t n = size_t(rect.Width());
            for (size_t i = 0; i < n && at + 4 <= in.size();) {
                uint32_t word = GetWord(in, at);
                at += 4;
                size_t count = std::min<size_t>(word >> 2, n - i);
                switch (word & 3) {
                case kPicture: std::memcpy(d + 3 * i, s + 3 * i, 3 * count); break;
                case kColour:
                    for (size_t k = 0; k < count; ++k)
                        std::memcpy(d + 3 * (i + k), in.data() + at, 3);
                    at += 3;
                    break;
                default:
                    std::memcpy(d + 3 * i, in.data() + at, 3 * count);
                    at += 3 * count;
                    break;
                }
                i += count;
            }
        }
    }

private:
    static void AppendWord(std::vector<BYTE>& out, uint32_t v)
    {
        out.resize(out.size() + 4);
        PutWord(out, out.size() - 4, v);
    }
    static void PutWord(std::vector<BYTE>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }
    static uint32_t GetWord(const std::vector<BYTE>& in, size_t at)
    {
        uint32_t v;
        std::memcpy(&v, in.data() + at, 4);
        return v;
    }
};

} // namespace

class CMosaicModel::CImpl {
public:
    enum class Kind { Add, Remove, Move, Clear, SetPoints };

    // One step of the history: what it did, the points before it when their
    // order cannot be rebuilt, the display bytes it overwrote and, while it is
    // one of the newest, the mesh's logs of its edits.
    struct Step {
        Kind kind;
        MosaicPoint a{}, b{};
        std::vector<MosaicPoint> before, after;
        bool keepBefore = false;
        bool staleBefore = false;
        CRect rect;
        std::vector<BYTE> pixels;
        // Every edit the step made of the mesh is logged here, oldest first,
        // so that undo takes them back slot for slot.
        bool exact = true;
        std::vector<CDelaunayMesh::Edit> edits;
        size_t LogBytes() const
        {
            size_t n = edits.capacity() * sizeof(CDelaunayMesh::Edit);
            for (const CDelaunayMesh::Edit& e : edits)
                n += e.Bytes() - sizeof(e);
            return n;
        }
        size_t Bytes() const
        {
            return sizeof(Step) + pixels.capacity() + (before.capacity() + after.capacity()) * sizeof(MosaicPoint) +
                   LogBytes();
        }
    };

    const CRaster* m_pSource = nullptr;
    CRaster* m_pDisplay = nullptr;
    bool m_bStale = true; // the display does not show the mosaic of the points

    CDelaunayMesh m_Mesh;
    std::unordered_map<uint64_t, int32_t> m_Copies; // clicks of each distinct point beyond the first
    size_t m_nPoints = 0;
    std::vector<MosaicPoint> m_Small; // the points in click order while there are fewer than three
    mutable std::vector<MosaicPoint> m_Points;
    mutable std::vector<Triangle> m_Triangles;
    mutable bool m_bListsValid = false;

    std::deque<Step> m_Undo, m_Redo;
    size_t m_nExact = 0;    // the newest undo steps that are exact
    size_t m_nLogBytes = 0; // what their logs take
    size_t m_nHistoryBytes = 0;
    size_t m_nHistoryLimit = kDefaultHistoryLimit;
    size_t m_nDropped = 0; // steps the limit has taken, ever

    std::vector<uint32_t> m_Seen;
    uint32_t m_nSeen = 0;

    CImpl() { KeepLogs(); }
    void KeepLogs() { m_Mesh.KeepTakeBack(m_nHistoryLimit > 0, kEditLogLimit); }

    bool Inside(const MosaicPoint& p) const
    {
        return p.x >= 0 && p.x < m_pSource->m_nWidth && p.y >= 0 && p.y < m_pSource->m_nHeight;
    }
    bool Accepts(const MosaicPoint& p) const { return !HoldsPicture(m_pSource) || Inside(p); }

    // Whether the rasters are ones the fill paints; otherwise the display is left alone.
    bool Paintable() const
    {
        const CRaster *S = m_pSource, *D = m_pDisplay;
        return HoldsPicture(S) && D && S->m_nBitCount == 24 && D->m_nBitCount == 24 && S->m_nWidth == D->m_nWidth &&
               S->m_nHeight == D->m_nHeight && S->m_pBits && D->m_pBits;
    }

    CRect Clip(const CRect& r) const
    {
        CRect out;
        if (!m_pDisplay || !out.IntersectRect(r, CRect(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight)))
            return CRect();
        return out;
    }

    static void CopyOut(const CRaster& r, const CRect& rect, std::vector<BYTE>& out)
    {
        out.clear();
        if (rect.IsRectEmpty())
            return;
        const size_t rowBytes = 3 * size_t(rect.Width());
        out.resize(rowBytes * size_t(rect.Height()));
        for (LONG y = rect.top; y < rect.bottom; ++y)
            std::memcpy(out.data() + size_t(y - rect.top) * rowBytes, r.GetRow(y) + 3 * size_t(rect.left), rowBytes);
    }

    // --- points ---

    bool Has(const MosaicPoint& p) const { return m_Mesh.Contains(p); }

    void Changed() { m_bListsValid = false; }

    // The log of the mesh's edit just made, kept in step s where given; a
    // step whose edit logged too much to keep is undone by the inverse edit.
    void KeepLog(Step* s)
    {
        if (!s)
            return;
        CDelaunayMesh::Edit edit;
        if (m_Mesh.DetachEdit(edit))
            s->edits.push_back(std::move(edit));
        else
            s->exact = false;
    }

    // Undoing the exact step u: its newest logged edit of the mesh taken back.
    bool TakeBackFrom(Step* u)
    {
        if (!u || u->edits.empty())
            return false;
        m_Mesh.TakeBack(u->edits.back());
        u->edits.pop_back();
        return true;
    }

    // One more click at p; the mesh's change when p is new. The mesh's edit
    // is logged into s, or is the taking back of undo's removal of p.
    void AddOne(const MosaicPoint& p, CDelaunayMesh::Change* change, Step* s = nullptr, Step* undo = nullptr)
    {
        if (Has(p) || !TakeBackFrom(undo)) {
            if (!m_Mesh.Insert(p, change))
                ++m_Copies[PointKey(p)];
            else
                KeepLog(s);
        }
        ++m_nPoints;
        if (m_nPoints <= 2)
            m_Small.push_back(p);
        else
            m_Small.clear();
        Changed();
    }

    // One click less at p, which is there; as AddOne for s and undo.
    void RemoveOne(const MosaicPoint& p, CDelaunayMesh::Change* change, Step* s = nullptr, Step* undo = nullptr)
    {
        if (change)
            change->Clear();
        auto it = m_Copies.find(PointKey(p));
        if (it != m_Copies.end()) {
            if (--it->second == 0)
                m_Copies.erase(it);
        } else if (!TakeBackFrom(undo)) {
            m_Mesh.Remove(p, change);
            KeepLog(s);
        }
        --m_nPoints;
        if (m_nPoints == 2 && m_Small.empty()) {
            // The rebuilt list was sorted; it stays so.
            m_Small = SortedPoints();
        } else if (m_nPoints < 2) {
            auto at = std::find(m_Small.begin(), m_Small.end(), p);
            if (at != m_Small.end())
                m_Small.erase(at);
        } else if (m_nPoints == 2) {
            auto at = std::find(m_Small.begin(), m_Small.end(), p);
            if (at != m_Small.end())
                m_Small.erase(at);
        }
        Changed();
    }

    // The click counts of these points, the mesh left alone; distinct, when
    // given, gets each point once.
    void SetCounts(const std::vector<MosaicPoint>& points, std::vector<MosaicPoint>* distinct = nullptr)
    {
        m_Copies.clear();
        std::unordered_map<uint64_t, int32_t> seen;
        for (const MosaicPoint& p : points)
            if (seen[PointKey(p)]++ == 0) {
                if (distinct)
                    distinct->push_back(p);
            } else {
                ++m_Copies[PointKey(p)];
            }
        m_nPoints = points.size();
        m_Small = m_nPoints <= 2 ? points : std::vector<MosaicPoint>();
        Changed();
    }

    void SetAll(const std::vector<MosaicPoint>& points)
    {
        std::vector<MosaicPoint> distinct;
        SetCounts(points, &distinct);
        m_Mesh.Build(distinct);
    }

    std::vector<MosaicPoint> SortedPoints() const
    {
        std::vector<MosaicPoint> pts = m_Mesh.Vertices();
        for (const auto& [key, n] : m_Copies)
            for (int32_t i = 0; i < n; ++i)
                pts.push_back(MosaicPoint{int32_t(uint32_t(key >> 32)), int32_t(uint32_t(key))});
        std::sort(pts.begin(), pts.end(), LexLess);
        return pts;
    }

    void BuildLists() const
    {
        if (m_bListsValid)
            return;
        m_Points = m_nPoints <= 2 ? m_Small : SortedPoints();
        m_Triangles.clear();
        if (m_nPoints >= 3) {
            // Each distinct point stands for its copies by its first place in the list.
            auto index = [&](const MosaicPoint& p) {
                return int32_t(std::lower_bound(m_Points.begin(), m_Points.end(), p, LexLess) - m_Points.begin());
            };
            m_Mesh.ForEachTriangle([&](const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c) {
                m_Triangles.push_back(Triangle{index(a), index(b), index(c)});
            });
            std::sort(m_Triangles.begin(), m_Triangles.end(), [](const Triangle& x, const Triangle& y) {
                return std::tie(x.p1, x.p2, x.p3) < std::tie(y.p1, y.p2, y.p3);
            });
        }
        m_bListsValid = true;
    }

    // --- painting ---

    static void PaintList(const std::vector<MosaicTriangle>& tris, const CRaster& S, CRaster& D)
    {
        if (tris.empty())
            return;
        std::vector<MosaicPoint> pts;
        std::vector<Triangle> list;
        pts.reserve(3 * tris.size());
        list.reserve(tris.size());
        for (const MosaicTriangle& t : tris) {
            int32_t i = int32_t(pts.size());
            pts.insert(pts.end(), {t.p[0], t.p[1], t.p[2]});
            list.push_back(Triangle{i, i + 1, i + 2});
        }
        PaintTriangles(pts, list, S, D);
    }

    std::vector<MosaicTriangle> AllTriangles() const
    {
        std::vector<MosaicTriangle> all;
        all.reserve(m_Mesh.TriangleCount());
        m_Mesh.ForEachTriangle([&](const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c) {
            all.push_back(MosaicTriangle{{a, b, c}});
        });
        return all;
    }

    // Every triangle painted over the display, as the full path does.
    CRect PaintAll()
    {
        m_bStale = false;
        if (!Paintable())
            return CRect();
        std::vector<MosaicTriangle> all = AllTriangles();
        PaintList(all, *m_pSource, *m_pDisplay);
        return Clip(BoxOf(all));
    }

    // The picture put back inside rect, and the current triangles painted
    // over it there. The triangles that may reach rect are found from the
    // seeds outwards: those that meet a rectangle are connected.
    void RepaintRegion(const CRect& rect, const std::vector<int32_t>& seeds)
    {
        if (rect.IsRectEmpty() || !Paintable())
            return;
        const CRaster& S = *m_pSource;
        CRaster& D = *m_pDisplay;
        if (m_Seen.size() < m_Mesh.SlotCount())
            m_Seen.resize(m_Mesh.SlotCount(), 0);
        if (++m_nSeen == 0) {
            std::fill(m_Seen.begin(), m_Seen.end(), 0);
            m_nSeen = 1;
        }
        auto meets = [&](const MosaicTriangle& t) {
            int64_t xmin = t.p[0].x, xmax = xmin, ymin = t.p[0].y, ymax = ymin;
            for (const MosaicPoint& p : t.p) {
                xmin = std::min<int64_t>(xmin, p.x);
                xmax = std::max<int64_t>(xmax, p.x);
                ymin = std::min<int64_t>(ymin, p.y);
                ymax = std::max<int64_t>(ymax, p.y);
            }
            return xmin <= rect.right && xmax >= rect.left && ymin < rect.bottom && ymax >= rect.top;
        };
        std::vector<int32_t> queue;
        std::vector<MosaicTriangle> meeting;
        for (int32_t t : seeds)
            if (t >= 0 && size_t(t) < m_Mesh.SlotCount() && m_Mesh.Alive(t) && m_Seen[size_t(t)] != m_nSeen) {
                m_Seen[size_t(t)] = m_nSeen;
                queue.push_back(t);
            }
        for (size_t q = 0; q < queue.size(); ++q) {
            int32_t t = queue[q];
            MosaicTriangle k = m_Mesh.Corners(t);
            if (!meets(k))
                continue;
            meeting.push_back(k);
            for (int e = 0; e < 3; ++e) {
                int32_t n = m_Mesh.Neighbour(t, e);
                if (n >= 0 && m_Seen[size_t(n)] != m_nSeen) {
                    m_Seen[size_t(n)] = m_nSeen;
                    queue.push_back(n);
                }
            }
        }
        CRect outer = Clip(Union(rect, BoxOf(meeting)));
        // The triangles are painted whole; what they paint outside rect is put back after.
        std::vector<BYTE> saved;
        CopyOut(D, outer, saved);
        for (LONG y = rect.top; y < rect.bottom; ++y)
            std::memcpy(D.GetRow(y) + 3 * size_t(rect.left), S.GetRow(y) + 3 * size_t(rect.left),
                        3 * size_t(rect.Width()));
        PaintList(meeting, S, D);
        const size_t rowBytes = 3 * size_t(outer.Width());
        for (LONG y = outer.top; y < outer.bottom; ++y) {
            const BYTE* from = saved.data() + size_t(y - outer.top) * rowBytes;
            BYTE* row = D.GetRow(y) + 3 * size_t(outer.left);
            if (y < rect.top || y >= rect.bottom) {
                std::memcpy(row, from, rowBytes);
                continue;
            }
            std::memcpy(row, from, 3 * size_t(rect.left - outer.left));
            size_t right = 3 * size_t(rect.right - outer.left);
            std::memcpy(row + right, from + right, rowBytes - right);
        }
    }

    // --- history ---

    Step Begin(Kind kind, MosaicPoint a = {}, MosaicPoint b = {})
    {
        Step s;
        s.kind = kind;
        s.a = a;
        s.b = b;
        s.staleBefore = m_bStale;
        if (m_nPoints <= 3 || kind == Kind::Clear || kind == Kind::SetPoints) {
            BuildLists();
            s.before = m_Points;
            s.keepBefore = true;
        }
        // Clear and SetPoints rebuild the mesh; their undo rebuilds it too.
        s.exact = kind != Kind::Clear && kind != Kind::SetPoints;
        return s;
    }

    void Save(Step& s, const CRect& rect)
    {
        s.rect = rect;
        if (Paintable() && m_nHistoryLimit > 0)
            CSavedPixels::Encode(*m_pDisplay, *m_pSource, rect, s.pixels);
    }

    size_t LogBudget() const { return std::min(kLogBudget, m_nHistoryLimit / 4); }

    void Push(Step&& s, bool fromRedo)
    {
        if (!fromRedo)
            DropRedo();
        if (s.LogBytes() > LogBudget()) {
            std::vector<CDelaunayMesh::Edit>().swap(s.edits);
            s.exact = false;
        }
        size_t bytes = s.Bytes();
        if (bytes > m_nHistoryLimit) {
            m_nDropped += m_Undo.size() + m_Redo.size() + (m_nHistoryLimit > 0);
            ClearAll();
            return;
        }
        // The logs of older steps hold for the mesh this step leaves only if
        // its undo puts back the very slots it found.
        if (!s.exact)
            while (m_nExact > 0)
                DropOldestLog();
        m_nHistoryBytes += bytes;
        if (s.exact) {
            ++m_nExact;
            m_nLogBytes += s.LogBytes();
        }
        m_Undo.push_back(std::move(s));
        while (m_nLogBytes > LogBudget())
            DropOldestLog();
        Trim();
    }

    // The oldest exact step is undone by the inverse edit from now on.
    void DropOldestLog()
    {
        Step& s = m_Undo[m_Undo.size() - m_nExact];
        m_nHistoryBytes -= s.Bytes();
        m_nLogBytes -= s.LogBytes();
        std::vector<CDelaunayMesh::Edit>().swap(s.edits);
        s.exact = false;
        m_nHistoryBytes += s.Bytes();
        --m_nExact;
    }

    // The oldest steps go first: the far end of the undo list, then the far end of the redo list.
    void Trim()
    {
        while (m_nHistoryBytes > m_nHistoryLimit && !m_Undo.empty()) {
            m_nHistoryBytes -= m_Undo.front().Bytes();
            if (m_nExact == m_Undo.size()) {
                m_nLogBytes -= m_Undo.front().LogBytes();
                --m_nExact;
            }
            m_Undo.pop_front();
            ++m_nDropped;
        }
        while (m_nHistoryBytes > m_nHistoryLimit && !m_Redo.empty()) {
            m_nHistoryBytes -= m_Redo.front().Bytes();
            m_Redo.pop_front();
            ++m_nDropped;
        }
    }

    void DropRedo()
    {
        for (const Step& s : m_Redo)
            m_nHistoryBytes -= s.Bytes();
        m_Redo.clear();
    }

    void ClearAll()
    {
        m_Undo.clear();
        m_Redo.clear();
        m_nHistoryBytes = 0;
        m_nExact = 0;
        m_nLogBytes = 0;
    }

    // --- edits ---

    MosaicChange Add(MosaicPoint p, bool fromRedo)
    {
        MosaicChange change;
        if (!Accepts(p)) {
            // Refused; the full path repaints all, which changes something
            // only while the display does not show the mosaic yet.
            if (m_bStale && m_Mesh.TriangleCount() > 0)
                change.dirty = PaintAll();
            return change;
        }
        Step s = Begin(Kind::Add, p);
        CDelaunayMesh::Change mesh;
        AddOne(p, &mesh, &s);
        if (Paintable()) {
            if (m_bStale) {
                CRect rect = Clip(Union(BoxOf(AllTriangles()), BoxOf(mesh.removed)));
                Save(s, rect);
                PaintAll();
                change.dirty = rect;
            } else {
                // The other triangles are as the last paint left them.
                CRect rect = Clip(Union(BoxOf(mesh.removed), BoxOf(mesh.added)));
                Save(s, rect);
                PaintList(mesh.added, *m_pSource, *m_pDisplay);
                change.dirty = rect;
            }
        }
        change.done = true;
        Push(std::move(s), fromRedo);
        return change;
    }

    // After a removal or a move with the net change of triangles: the
    // picture back in their box and the triangles there painted over it.
    MosaicChange Edited(Step& s, std::vector<MosaicTriangle>& removed, std::vector<MosaicTriangle>& added,
                        const std::vector<int32_t>& seeds, bool fromRedo)
    {
        MosaicChange change;
        change.done = true;
        if (Paintable()) {
            CRect region = Clip(Union(BoxOf(removed), BoxOf(added)));
            if (m_bStale) {
                CRect rect = Clip(Union(BoxOf(AllTriangles()), region));
                Save(s, rect);
                RepaintRegion(region, seeds);
                PaintAll();
                change.dirty = rect;
            } else {
                Save(s, region);
                RepaintRegion(region, seeds);
                change.dirty = region;
            }
        }
        Push(std::move(s), fromRedo);
        return change;
    }

    static void Seeds(const CDelaunayMesh::Change& c, std::vector<int32_t>& seeds)
    {
        seeds.insert(seeds.end(), c.addedSlots.begin(), c.addedSlots.end());
        seeds.insert(seeds.end(), c.borderSlots.begin(), c.borderSlots.end());
    }

    MosaicChange Remove(MosaicPoint p, bool fromRedo)
    {
        if (!Has(p))
            return {};
        Step s = Begin(Kind::Remove, p);
        CDelaunayMesh::Change mesh;
        RemoveOne(p, &mesh, &s);
        std::vector<int32_t> seeds;
        Seeds(mesh, seeds);
        return Edited(s, mesh.removed, mesh.added, seeds, fromRedo);
    }

    MosaicChange Move(MosaicPoint from, MosaicPoint to, bool fromRedo)
    {
        if (!Accepts(to) || !Has(from) || from == to)
            return {};
        Step s = Begin(Kind::Move, from, to);
        CDelaunayMesh::Change first, second;
        RemoveOne(from, &first, &s);
        AddOne(to, &second, &s);
        std::vector<MosaicTriangle> removed = first.removed, added = first.added;
        removed.insert(removed.end(), second.removed.begin(), second.removed.end());
        added.insert(added.end(), second.added.begin(), second.added.end());
        std::sort(removed.begin(), removed.end());
        std::sort(added.begin(), added.end());
        Cancel(removed, added);
        std::vector<int32_t> seeds;
        Seeds(first, seeds);
        Seeds(second, seeds);
        return Edited(s, removed, added, seeds, fromRedo);
    }

    MosaicChange DoClear(bool fromRedo)
    {
        MosaicChange change;
        Step s = Begin(Kind::Clear);
        SetAll({});
        if (Paintable()) {
            CRect all(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight);
            Save(s, all);
            std::memcpy(m_pDisplay->m_pBits, m_pSource->m_pBits,
                        std::min(m_pDisplay->m_nImageSize, m_pSource->m_nImageSize));
            change.dirty = all;
        } else if (HoldsPicture(m_pSource) && m_pDisplay) {
            *m_pDisplay = *m_pSource;
            change.dirty = CRect(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight);
        }
        m_bStale = false;
        change.done = true;
        Push(std::move(s), fromRedo);
        return change;
    }

    MosaicChange DoSetPoints(const std::vector<MosaicPoint>& points, bool fromRedo)
    {
        MosaicChange change;
        Step s = Begin(Kind::SetPoints);
        std::vector<MosaicPoint> taken;
        taken.reserve(points.size());
        for (const MosaicPoint& p : points)
            if (Accepts(p))
                taken.push_back(p);
        SetAll(taken);
        s.after = std::move(taken);
        if (Paintable()) {
            CRect all(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight);
            Save(s, all);
            std::memcpy(m_pDisplay->m_pBits, m_pSource->m_pBits,
                        std::min(m_pDisplay->m_nImageSize, m_pSource->m_nImageSize));
            PaintAll();
            change.dirty = all;
        }
        m_bStale = false;
        change.done = true;
        Push(std::move(s), fromRedo);
        return change;
    }

    MosaicChange DoUndo()
    {
        if (m_Undo.empty())
            return {};
        Step s = std::move(m_Undo.back());
        m_Undo.pop_back();
        m_nHistoryBytes -= s.Bytes();
        if (m_nExact > 0) {
            // The mesh is as the step left it: its logs put back every slot.
            --m_nExact;
            m_nLogBytes -= s.LogBytes();
            switch (s.kind) {
            case Kind::Add: RemoveOne(s.a, nullptr, nullptr, &s); break;
            case Kind::Remove: AddOne(s.a, nullptr, nullptr, &s); break;
            case Kind::Move:
                RemoveOne(s.b, nullptr, nullptr, &s);
                AddOne(s.a, nullptr, nullptr, &s);
                break;
            case Kind::Clear:
            case Kind::SetPoints: break;
            }
            if (s.keepBefore)
                SetCounts(s.before); // the click order of a few points
            std::vector<CDelaunayMesh::Edit>().swap(s.edits);
        } else if (s.keepBefore) {
            SetAll(s.before);
        } else {
            switch (s.kind) {
            case Kind::Add: RemoveOne(s.a, nullptr); break;
            case Kind::Remove: AddOne(s.a, nullptr); break;
            case Kind::Move:
                RemoveOne(s.b, nullptr);
                AddOne(s.a, nullptr);
                break;
            case Kind::Clear:
            case Kind::SetPoints: break;
            }
        }
        MosaicChange change;
        change.done = true;
        if (Paintable() && !s.rect.IsRectEmpty() && !s.pixels.empty()) {
            CSavedPixels::Decode(*m_pDisplay, *m_pSource, s.rect, s.pixels);
            change.dirty = s.rect;
        }
        m_bStale = s.staleBefore;
        s.pixels.clear();
        s.pixels.shrink_to_fit();
        m_nHistoryBytes += s.Bytes();
        m_Redo.push_back(std::move(s));
        return change;
    }

    MosaicChange DoRedo()
    {
        if (m_Redo.empty())
            return {};
        Step s = std::move(m_Redo.back());
        m_Redo.pop_back();
        m_nHistoryBytes -= s.Bytes();
        switch (s.kind) {
        case Kind::Add: return Add(s.a, true);
        case Kind::Remove: return Remove(s.a, true);
        case Kind::Move: return Move(s.a, s.b, true);
        case Kind::Clear: return DoClear(true);
        case Kind::SetPoints: return DoSetPoints(s.after, true);
        }
        return {};
    }
};

CMosaicModel::CMosaicModel() : m_pImpl(std::make_unique<CImpl>()) {}

CMosaicModel::~CMosaicModel() = default;

void CMosaicModel::Attach(const CRaster* source, CRaster* display)
{
    m_pImpl->m_pSource = source;
    m_pImpl->m_pDisplay = display;
    PictureChanged();
}

void CMosaicModel::PictureChanged()
{
    m_pImpl->m_bStale = true;
    m_pImpl->ClearAll();
}

MosaicChange CMosaicModel::AddPoint(MosaicPoint p) { return m_pImpl->Add(p, false); }
MosaicChange CMosaicModel::RemovePoint(MosaicPoint p) { return m_pImpl->Remove(p, false); }
MosaicChange CMosaicModel::MovePoint(MosaicPoint from, MosaicPoint to) { return m_pImpl->Move(from, to, false); }
MosaicChange CMosaicModel::Clear() { return m_pImpl->DoClear(false); }
MosaicChange CMosaicModel::SetPoints(const std::vector<MosaicPoint>& points)
{
    return m_pImpl->DoSetPoints(points, false);
}

bool CMosaicModel::CanUndo() const { return !m_pImpl->m_Undo.empty(); }
bool CMosaicModel::CanRedo() const { return !m_pImpl->m_Redo.empty(); }
MosaicChange CMosaicModel::Undo() { return m_pImpl->DoUndo(); }
MosaicChange CMosaicModel::Redo() { return m_pImpl->DoRedo(); }

void CMosaicModel::SetHistoryLimit(size_t bytes)
{
    m_pImpl->m_nHistoryLimit = bytes;
    m_pImpl->KeepLogs();
    while (m_pImpl->m_nLogBytes > m_pImpl->LogBudget())
        m_pImpl->DropOldestLog();
    m_pImpl->Trim();
}

size_t CMosaicModel::HistoryLimit() const { return m_pImpl->m_nHistoryLimit; }
size_t CMosaicModel::HistoryBytes() const { return m_pImpl->m_nHistoryBytes; }
size_t CMosaicModel::DroppedSteps() const { return m_pImpl->m_nDropped; }
void CMosaicModel::ClearHistory() { m_pImpl->ClearAll(); }

const std::vector<MosaicPoint>& CMosaicModel::Points() const
{
    m_pImpl->BuildLists();
    return m_pImpl->m_Points;
}

size_t CMosaicModel::PointCount() const { return m_pImpl->m_nPoints; }
size_t CMosaicModel::TriangleCount() const { return m_pImpl->m_nPoints < 3 ? 0 : m_pImpl->m_Mesh.TriangleCount(); }

const std::vector<Triangle>& CMosaicModel::Triangles() const
{
    m_pImpl->BuildLists();
    return m_pImpl->m_Triangles;
}

void CMosaicModel::ForEachTriangle(
    const std::function<void(const MosaicPoint&, const MosaicPoint&, const MosaicPoint&)>& fn) const
{
    m_pImpl->m_Mesh.ForEachTriangle(fn);
}

bool CMosaicModel::FindNearestPoint(MosaicPoint p, int64_t maxDistance2, MosaicPoint& found) const
{
    return m_pImpl->m_Mesh.Nearest(p, maxDistance2, found);
}

} // namespace mosaic
