// The point map over the mesh, the change reports made from the slots an
// edit touched, and the nearest-vertex walk.
#include "DelaunayMesh.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ExactPredicates.h"

namespace mosaic {

void CDelaunayMesh::Change::Clear()
{
    removed.clear();
    added.clear();
    addedSlots.clear();
    borderSlots.clear();
}

CDelaunayMesh::CDelaunayMesh() = default;

void CDelaunayMesh::Clear() { *this = CDelaunayMesh(); }

bool CDelaunayMesh::Contains(const MosaicPoint& p) const { return m_map.count(PointKey(p)) != 0; }

std::vector<MosaicPoint> CDelaunayMesh::Vertices() const
{
    std::vector<MosaicPoint> out;
    out.reserve(m_map.size());
    for (const auto& [key, v] : m_map)
        out.push_back(m_mesh.P(v));
    return out;
}

void CDelaunayMesh::BeginChange(Change* change, bool log)
{
    if (change)
        change->Clear();
    m_mesh.BeginEdit(change != nullptr, log, m_nLogLimit);
}

void CDelaunayMesh::EndChange(Change* change)
{
    m_mesh.EndEdit();
    if (!change)
        return;
    const CHalfEdgeMesh::Touched& touched = m_mesh.TouchedSlots();
    std::vector<std::pair<MosaicTriangle, int32_t>> after;
    std::vector<MosaicTriangle> before;
    std::vector<int32_t> slots;
    for (const auto& [t, k] : touched.before) {
        before.push_back(k);
        slots.push_back(t);
    }
    slots.insert(slots.end(), touched.dead.begin(), touched.dead.end());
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
    for (int32_t t : touched.freedBeside)
        if (Alive(t))
            change->borderSlots.push_back(t);
}

bool CDelaunayMesh::Flat() const
{
    if (m_map.size() < 3)
        return true;
    auto it = m_map.begin();
    const MosaicPoint a = m_mesh.P(it->second);
    MosaicPoint b = a;
    bool haveB = false;
    for (++it; it != m_map.end(); ++it) {
        const MosaicPoint& q = m_mesh.P(it->second);
        if (!haveB) {
            b = q;
            haveB = true;
        } else if (Exact256::Orient(a, b, q) != 0) {
            return false;
        }
    }
    return true;
}

void CDelaunayMesh::Rebuild()
{
    m_mesh.FreeTriangles();
    std::vector<int32_t> ids;
    ids.reserve(m_map.size());
    for (const auto& [key, v] : m_map)
        ids.push_back(v);
    // A fixed order, so that the slots do not depend on the hash table.
    std::sort(ids.begin(), ids.end());
    m_mesh.Build(ids);
}

void CDelaunayMesh::Build(const std::vector<MosaicPoint>& points, Change* change)
{
    BeginChange(change, false);
    m_mesh.FreeTriangles();
    for (const auto& [key, v] : m_map)
        m_mesh.FreeVertex(v);
    m_map.clear();
    for (const MosaicPoint& p : points)
        if (!Contains(p))
            m_map.emplace(PointKey(p), m_mesh.AddVertex(p));
    Rebuild();
    EndChange(change);
    m_lastEdit = Last::kNone;
}

bool CDelaunayMesh::Insert(const MosaicPoint& p, Change* change)
{
    if (Contains(p))
        return false;
    BeginChange(change, m_bKeepTakeBack);
    const int32_t v = m_mesh.AddVertex(p);
    m_map.emplace(PointKey(p), v);
    if (TriangleCount() == 0) {
        if (!Flat())
            Rebuild();
    } else {
        m_mesh.InsertVertex(v);
    }
    EndChange(change);
    m_lastEdit = Last::kInserted;
    m_lastPoint = p;
    m_lastVertex = v;
    return true;
}

bool CDelaunayMesh::Remove(const MosaicPoint& p, Change* change)
{
    auto found = m_map.find(PointKey(p));
    if (found == m_map.end())
        return false;
    BeginChange(change, m_bKeepTakeBack);
    const int32_t v = found->second;
    m_map.erase(found);
    m_mesh.FreeVertex(v);
    if (TriangleCount() != 0 && m_mesh.Out(v) >= 0)
        m_mesh.RemoveVertex(v);
    EndChange(change);
    m_lastEdit = Last::kRemoved;
    m_lastPoint = p;
    m_lastVertex = v;
    return true;
}

void CDelaunayMesh::Unmap(bool inserted, const MosaicPoint& p, int32_t v)
{
    if (inserted)
        m_map.erase(PointKey(p));
    else
        m_map.emplace(PointKey(p), v);
    m_lastEdit = Last::kNone;
}

bool CDelaunayMesh::TakeBack()
{
    if (m_lastEdit == Last::kNone || !m_mesh.CanTakeBack())
        return false;
    m_mesh.TakeBack();
    Unmap(m_lastEdit == Last::kInserted, m_lastPoint, m_lastVertex);
    return true;
}

bool CDelaunayMesh::DetachEdit(Edit& edit)
{
    if (m_lastEdit == Last::kNone || !m_mesh.DetachLog(edit.log))
        return false;
    edit.inserted = m_lastEdit == Last::kInserted;
    edit.point = m_lastPoint;
    edit.vertex = m_lastVertex;
    m_lastEdit = Last::kNone;
    return true;
}

void CDelaunayMesh::TakeBack(const Edit& edit)
{
    m_mesh.TakeBack(edit.log);
    Unmap(edit.inserted, edit.point, edit.vertex);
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
        const MosaicPoint& q = m_mesh.P(v);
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
    if (TriangleCount() == 0 || maxDistance2 >= (int64_t(1) << 62))
        return NearestByScan(p, maxDistance2, found);
    // Start at the nearest of the last answer and about n^(1/3) vertices
    // spread over the slots. A slot is a vertex when a triangle has it as a
    // corner (freed slots may keep a stale half-edge).
    auto inMesh = [&](size_t w) { return m_mesh.InTriangle(int32_t(w)); };
    int32_t v = -1;
    u128 dv = 0;
    auto consider = [&](size_t w) {
        if (!inMesh(w))
            return;
        u128 d = Distance2(m_mesh.P(int32_t(w)), p);
        if (v < 0 || d < dv) {
            v = int32_t(w);
            dv = d;
        }
    };
    if (m_nearStart >= 0 && size_t(m_nearStart) < m_mesh.Positions().size())
        consider(size_t(m_nearStart));
    const double slots = double(m_mesh.Positions().size());
    const size_t step = std::max<size_t>(1, size_t(std::cbrt(slots * slots)));
    for (size_t w = 0; w < m_mesh.Positions().size(); w += step)
        consider(w);
    for (size_t t = 0; v < 0 && t < SlotCount(); ++t)
        if (Alive(int32_t(t)))
            consider(size_t(m_mesh.Tri(3 * int32_t(t))));
    // In a Delaunay triangulation a vertex that is not nearest has a nearer neighbour.
    for (bool moved = true; moved;) {
        moved = false;
        m_mesh.ForEachNeighbour(v, [&](int32_t w) {
            u128 d = Distance2(m_mesh.P(w), p);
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
        m_mesh.ForEachNeighbour(tied[i], [&](int32_t w) {
            if (Distance2(m_mesh.P(w), p) == dv && std::find(tied.begin(), tied.end(), w) == tied.end()) {
                tied.push_back(w);
                if (LexLess(m_mesh.P(w), m_mesh.P(best)))
                    best = w;
            }
        });
    found = m_mesh.P(best);
    return true;
}

std::string CDelaunayMesh::CheckLinks() const
{
    std::string problem = m_mesh.CheckLinks();
    if (!problem.empty() || TriangleCount() == 0)
        return problem;
    for (const auto& [key, v] : m_map)
        if (!m_mesh.InTriangle(v))
            return "vertex " + std::to_string(v) + " has no half-edge leaving it";
    return "";
}

} // namespace mosaic
