/*
 * Keeps a point list, its triangulation and the painted display in step, with undo by stored
 * bytes. An edit snapshots the old state, changes m_Points, triangulates again, paints, snapshots
 * the new state and hands the step to Record. AddPoint and SetPoints paint all triangles, while
 * RemovePoint and MovePoint go through Reshape, which repaints only where the triangles differ.
 * Triangles are indices into m_Points, so the two lists must change together. Without a paintable
 * pair of rasters the edits still work, with empty rectangles and no pixels.
 */
#include "FullRebuildModel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace {
using Corners = std::array<MosaicPoint, 3>;

// Orders by x, then y: (2,9) comes before (3,1).
bool Less(const MosaicPoint& a, const MosaicPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// A triangle as its corners in a fixed order, so lists can be compared.
Corners CornersOf(const std::vector<MosaicPoint>& points, const Triangle& t)
{
    Corners c{points[size_t(t.p1)], points[size_t(t.p2)], points[size_t(t.p3)]};
    std::sort(c.begin(), c.end(), Less);
    return c;
}

// Compares corner by corner, the first difference deciding, which gives std::set the strict order
// it needs.
struct CornersLess {
    bool operator()(const Corners& a, const Corners& b) const
    {
        for (int i = 0; i < 3; ++i) {
            if (Less(a[size_t(i)], b[size_t(i)]))
                return true;
            if (Less(b[size_t(i)], a[size_t(i)]))
                return false;
        }
        return false;
    }
};

// The +1 makes right and bottom exclusive while keeping the corner pixels inside: (0,0), (4,0),
// (0,3) give the box 0,0,5,4.
CRect Box(const Corners& c)
{
    LONG l = std::min({c[0].x, c[1].x, c[2].x}), t = std::min({c[0].y, c[1].y, c[2].y});
    LONG r = std::max({c[0].x, c[1].x, c[2].x}) + 1, b = std::max({c[0].y, c[1].y, c[2].y}) + 1;
    return CRect(l, t, r, b);
}

// An empty rectangle adds nothing, so callers can start from a default CRect and accumulate.
CRect Unite(const CRect& a, const CRect& b)
{
    if (a.IsRectEmpty())
        return b;
    if (b.IsRectEmpty())
        return a;
    return CRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom));
}

// Edges are exclusive: boxes that merely touch, with a.right == b.left, do not meet.
bool Meets(const CRect& a, const CRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Keyed by coordinates and not by indices, because erasing a point renumbers the later ones and
// would make unchanged triangles look new.
std::set<Corners, CornersLess> CornerSet(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& tris)
{
    std::set<Corners, CornersLess> out;
    for (const Triangle& t : tris)
        out.insert(CornersOf(points, t));
    return out;
}
} // namespace

// Both rasters stay the caller's and must outlive their use here. The history goes because its
// bytes were taken from the previous display; the points stay and nothing is painted.
void CFullRebuildModel::Attach(const CRaster* source, CRaster* display)
{
    m_pSource = source;
    m_pDisplay = display;
    ClearHistory();
}

void CFullRebuildModel::PictureChanged() { ClearHistory(); }

// Guards the row copies: they assume 3 bytes a pixel and the same coordinates in both rasters.
bool CFullRebuildModel::Paintable() const
{
    return m_pSource && m_pDisplay && !m_pSource->IsEmpty() && m_pSource->m_nWidth == m_pDisplay->m_nWidth &&
           m_pSource->m_nHeight == m_pDisplay->m_nHeight && m_pSource->m_nBitCount == 24 &&
           m_pDisplay->m_nBitCount == 24 && m_pSource->m_pBits && m_pDisplay->m_pBits;
}

// With no picture there are no bounds, so any point is accepted.
bool CFullRebuildModel::Inside(MosaicPoint p) const
{
    if (!m_pSource || (m_pSource->m_nWidth == 0 && m_pSource->m_nHeight == 0))
        return true;
    return p.x >= 0 && p.x < m_pSource->m_nWidth && p.y >= 0 && p.y < m_pSource->m_nHeight;
}

void CFullRebuildModel::Retriangulate()
{
    m_Triangles.clear();
    BuildTriangulation(m_Points, m_Triangles);
}

// Also returns an empty rectangle when nothing can be painted, so a non-empty result can be used
// for row access without further checks.
CRect CFullRebuildModel::Clipped(const CRect& r) const
{
    CRect out;
    if (!Paintable() || !out.IntersectRect(r, CRect(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight)))
        return CRect();
    return out;
}

// Packs the rows without padding: a 10 by 4 rectangle takes 120 bytes. The rectangle must already
// be clipped to the display.
void CFullRebuildModel::CopyOut(const CRect& r, std::vector<BYTE>& out) const
{
    out.clear();
    if (r.IsRectEmpty())
        return;
    size_t row = size_t(r.Width()) * 3;
    out.resize(row * size_t(r.Height()));
    for (LONG y = r.top; y < r.bottom; ++y)
        std::memcpy(&out[size_t(y - r.top) * row], m_pDisplay->GetRow(y) + 3 * r.left, row);
}

// Checks the byte count but not that r lies within the display, which is why the history has to be
// cleared when the display is replaced.
void CFullRebuildModel::CopyIn(const CRect& r, const std::vector<BYTE>& in)
{
    size_t row = size_t(r.Width()) * 3;
    if (r.IsRectEmpty() || in.size() != row * size_t(r.Height()) || !Paintable())
        return;
    for (LONG y = r.top; y < r.bottom; ++y)
        std::memcpy(m_pDisplay->GetRow(y) + 3 * r.left, &in[size_t(y - r.top) * row], row);
}

// Expects rect already clipped. Painting happens in off-screen copies because the triangles reach
// beyond rect, and pixels outside it are not in the undo step.
void CFullRebuildModel::RepaintRegion(const CRect& rect)
{
    if (rect.IsRectEmpty())
        return;
    // The triangles that reach into rect, whole, so each averages all its pixels.
    std::vector<Triangle> reaching;
    CRect crop = rect;
    for (const Triangle& t : m_Triangles) {
        CRect box = Box(CornersOf(m_Points, t));
        if (Meets(box, rect)) {
            reaching.push_back(t);
            crop = Unite(crop, box);
        }
    }
    // The crop still contains rect after clipping. With rect 10,10,20,20 and a triangle box
    // 5,12,15,30 it is 5,10,20,30, so the final copy reads d from column 5.
    crop = Clipped(crop);
    CRaster s, d;
    if (!s.SetDimensions(crop.Width(), crop.Height(), 24, 1) || !d.SetDimensions(crop.Width(), crop.Height(), 24, 1))
        return;
    size_t row = size_t(crop.Width()) * 3;
    for (LONG y = crop.top; y < crop.bottom; ++y) {
        std::memcpy(s.GetRow(y - crop.top), m_pSource->GetRow(y) + 3 * crop.left, row);
        // The target starts as the plain picture, so pixels that no triangle covers any longer get
        // their original colours back.
        std::memcpy(d.GetRow(y - crop.top), m_pSource->GetRow(y) + 3 * crop.left, row);
    }
    // All points are shifted, not just those in use, so the triangles' indices stay valid.
    std::vector<MosaicPoint> shifted(m_Points);
    for (MosaicPoint& p : shifted)
        p.x -= crop.left, p.y -= crop.top;
    PaintTriangles(shifted, reaching, s, d);
    size_t part = size_t(rect.Width()) * 3;
    for (LONG y = rect.top; y < rect.bottom; ++y)
        std::memcpy(m_pDisplay->GetRow(y) + 3 * rect.left, d.GetRow(y - crop.top) + 3 * (rect.left - crop.left), part);
}

// A new edit invalidates the redo steps. A step too big to keep clears the undo steps too, since
// their bytes no longer fit a display changed by an unrecorded edit.
MosaicChange CFullRebuildModel::Record(Step&& s)
{
    MosaicChange change{true, s.rect};
    for (const Step& r : m_Redo)
        m_nHistoryBytes -= r.Bytes();
    m_Redo.clear();
    size_t bytes = s.Bytes();
    if (bytes > m_nHistoryLimit) {
        ClearHistory();
        return change;
    }
    m_nHistoryBytes += bytes;
    m_Undo.push_back(std::move(s));
    // Oldest steps go first: with a limit of 100 and steps of 40, 50 and 30, dropping the 40
    // leaves 80. The newest always survives, as it fits by itself.
    while (m_nHistoryBytes > m_nHistoryLimit && !m_Undo.empty()) {
        m_nHistoryBytes -= m_Undo.front().Bytes();
        m_Undo.pop_front();
    }
    return change;
}

// Paints over the display without restoring the picture first. A refused point still triggers the
// repaint, so the display can change even then.
MosaicChange CFullRebuildModel::AddPoint(MosaicPoint p)
{
    Step s;
    s.pointsBefore = m_Points;
    s.trianglesBefore = m_Triangles;
    bool accepted = Inside(p);
    if (accepted)
        m_Points.push_back(p);
    Retriangulate();
    CRect box;
    for (const Triangle& t : m_Triangles)
        box = Unite(box, Box(CornersOf(m_Points, t)));
    s.rect = Clipped(box);
    if (Paintable()) {
        // Must precede the painting, which overwrites the bytes undo needs.
        CopyOut(s.rect, s.before);
        PaintTriangles(m_Points, m_Triangles, *m_pSource, *m_pDisplay);
        CopyOut(s.rect, s.after);
    }
    s.pointsAfter = m_Points;
    s.trianglesAfter = m_Triangles;
    // A refused click that repainted nothing new leaves no step and changed no pixel.
    if (!accepted && s.before == s.after && s.pointsBefore == s.pointsAfter)
        return MosaicChange{false, CRect()};
    // A refused click that did change pixels is recorded and returns done false with its dirty
    // rectangle, which the caller still has to redraw.
    MosaicChange change = Record(std::move(s));
    change.done = accepted;
    return change;
}

MosaicChange CFullRebuildModel::Reshape(std::vector<MosaicPoint> points)
{
    Step s;
    s.pointsBefore = m_Points;
    s.trianglesBefore = m_Triangles;
    // Taken before m_Points is replaced, because the old triangles index the old points.
    auto before = CornerSet(m_Points, m_Triangles);
    m_Points = std::move(points);
    Retriangulate();
    auto after = CornerSet(m_Points, m_Triangles);
    CRect box;
    // Triangles found in just one of the two sets, gone or new, make up the area to repaint.
    for (const Corners& c : before)
        if (!after.count(c))
            box = Unite(box, Box(c));
    for (const Corners& c : after)
        if (!before.count(c))
            box = Unite(box, Box(c));
    s.rect = Clipped(box);
    if (Paintable()) {
        CopyOut(s.rect, s.before);
        RepaintRegion(s.rect);
        CopyOut(s.rect, s.after);
    }
    s.pointsAfter = m_Points;
    s.trianglesAfter = m_Triangles;
    return Record(std::move(s));
}

MosaicChange CFullRebuildModel::RemovePoint(MosaicPoint p)
{
    auto it = std::find(m_Points.begin(), m_Points.end(), p);
    if (it == m_Points.end())
        return {};
    // Edits a copy, since Reshape still needs the old list for its snapshot. Of equal points, the
    // first is removed.
    std::vector<MosaicPoint> points = m_Points;
    points.erase(points.begin() + (it - m_Points.begin()));
    return Reshape(std::move(points));
}

MosaicChange CFullRebuildModel::MovePoint(MosaicPoint from, MosaicPoint to)
{
    auto it = std::find(m_Points.begin(), m_Points.end(), from);
    if (it == m_Points.end() || !Inside(to) || from == to)
        return {};
    std::vector<MosaicPoint> points = m_Points;
    // Replaces in place, so the order of the points is kept.
    points[size_t(it - m_Points.begin())] = to;
    return Reshape(std::move(points));
}

// The step's after lists stay empty, which is the cleared state Redo restores.
MosaicChange CFullRebuildModel::Clear()
{
    Step s;
    s.pointsBefore = m_Points;
    s.trianglesBefore = m_Triangles;
    m_Points.clear();
    m_Triangles.clear();
    if (Paintable()) {
        s.rect = CRect(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight);
        CopyOut(s.rect, s.before);
        *m_pDisplay = *m_pSource;
        CopyOut(s.rect, s.after);
    }
    return Record(std::move(s));
}

// Points outside the picture are dropped silently. The picture is restored before painting, so
// earlier clicks leave no trace, and the whole list is one undo step.
MosaicChange CFullRebuildModel::SetPoints(const std::vector<MosaicPoint>& points)
{
    Step s;
    s.pointsBefore = m_Points;
    s.trianglesBefore = m_Triangles;
    m_Points.clear();
    for (const MosaicPoint& p : points)
        if (Inside(p))
            m_Points.push_back(p);
    Retriangulate();
    if (Paintable()) {
        s.rect = CRect(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight);
        CopyOut(s.rect, s.before);
        *m_pDisplay = *m_pSource;
        PaintTriangles(m_Points, m_Triangles, *m_pSource, *m_pDisplay);
        CopyOut(s.rect, s.after);
    }
    s.pointsAfter = m_Points;
    s.trianglesAfter = m_Triangles;
    return Record(std::move(s));
}

// Restores stored lists and bytes without triangulating or painting. m_nHistoryBytes counts both
// stacks, so moving a step between them leaves it unchanged.
MosaicChange CFullRebuildModel::Undo()
{
    if (m_Undo.empty())
        return {};
    Step s = std::move(m_Undo.back());
    m_Undo.pop_back();
    m_Points = s.pointsBefore;
    m_Triangles = s.trianglesBefore;
    CopyIn(s.rect, s.before);
    MosaicChange change{true, s.rect};
    m_Redo.push_back(std::move(s));
    return change;
}

MosaicChange CFullRebuildModel::Redo()
{
    if (m_Redo.empty())
        return {};
    Step s = std::move(m_Redo.back());
    m_Redo.pop_back();
    m_Points = s.pointsAfter;
    m_Triangles = s.trianglesAfter;
    CopyIn(s.rect, s.after);
    MosaicChange change{true, s.rect};
    m_Undo.push_back(std::move(s));
    return change;
}

void CFullRebuildModel::SetHistoryLimit(size_t bytes)
{
    m_nHistoryLimit = bytes;
    while (m_nHistoryBytes > bytes && !m_Undo.empty()) {
        m_nHistoryBytes -= m_Undo.front().Bytes();
        m_Undo.pop_front();
    }
    // The front of m_Redo is the step furthest from the current state, so those left can still be
    // redone in order.
    while (m_nHistoryBytes > bytes && !m_Redo.empty()) {
        m_nHistoryBytes -= m_Redo.front().Bytes();
        m_Redo.pop_front();
    }
}

void CFullRebuildModel::ClearHistory()
{
    m_Undo.clear();
    m_Redo.clear();
    m_nHistoryBytes = 0;
}

// fn must not edit the model, whose lists are being walked.
void CFullRebuildModel::ForEachTriangle(
    const std::function<void(const MosaicPoint&, const MosaicPoint&, const MosaicPoint&)>& fn) const
{
    for (const Triangle& t : m_Triangles)
        fn(m_Points[size_t(t.p1)], m_Points[size_t(t.p2)], m_Points[size_t(t.p3)]);
}

// The limit is a squared distance and inclusive: 25 accepts a point 3 across and 4 down. Among
// equals the later point wins, and found is untouched when nothing qualifies.
bool CFullRebuildModel::FindNearestPoint(MosaicPoint p, int64_t maxDistance2, MosaicPoint& found) const
{
    bool any = false;
    int64_t best = maxDistance2;
    for (const MosaicPoint& q : m_Points) {
        // Widened first, because 32-bit products overflow from a difference of 46341.
        int64_t dx = int64_t(q.x) - p.x, dy = int64_t(q.y) - p.y, d = dx * dx + dy * dy;
        if (d <= best) {
            best = d;
            found = q;
            any = true;
        }
    }
    return any;
}
