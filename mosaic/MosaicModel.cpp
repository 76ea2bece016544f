// The point model. Every edit keeps the points in the order the view shows,
// rebuilds the triangulation, and repaints no more of the display than the
// triangles it changed; the history keeps the display bytes each edit
// overwrote, so that undo is exact.
#include "MosaicModel.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <tuple>

namespace {

// Keeps the points, their triangulation and the display in step through edits, undo and redo. An
// edit records a Step, changes the points, retriangulates, saves the display bytes it is about to
// overwrite, paints, and then pushes the step, which may trim old history. Undo reverses the point
// change and copies the saved bytes back; redo runs the edit again. Triangles are compared by
// corner coordinates, because indices shift when the points are sorted. The stale flag tells
// whether the display still has to be painted in full.
constexpr size_t kDefaultHistoryLimit = size_t(256) << 20;

// One non-zero dimension is enough to count as a picture.
bool HoldsPicture(const CRaster* r) { return r && (r->m_nWidth != 0 || r->m_nHeight != 0); }

bool LexLess(const MosaicPoint& a, const MosaicPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// A triangle by its corners, smallest first, so that equal triangles compare equal.
struct Corners {
    MosaicPoint p[3];
    // Compares corner by corner, as std::set and set_symmetric_difference need; two triangles with
    // the same three points compare equal whatever their winding.
    bool operator<(const Corners& o) const
    {
        for (int i = 0; i < 3; ++i) {
            if (LexLess(p[i], o.p[i]))
                return true;
            if (LexLess(o.p[i], p[i]))
                return false;
        }
        return false;
    }
};

Corners MakeCorners(MosaicPoint a, MosaicPoint b, MosaicPoint c)
{
    Corners k{{a, b, c}};
    std::sort(k.p, k.p + 3, LexLess);
    return k;
}

// Grows box by the pixels from a corner's pixel to another's, inclusive.
void AddToBox(CRect& box, const MosaicPoint& p)
{
    // An empty box means no corner yet, so the first corner replaces it instead of being joined
    // with its coordinates. Right and bottom are exclusive: corners (2,5) and (7,3) give left 2,
    // top 3, right 8, bottom 6. The sum is made in 64 bits so that the largest coordinate does not
    // wrap.
    if (box.IsRectEmpty()) {
        box = CRect(p.x, p.y, LONG(std::min<int64_t>(int64_t(p.x) + 1, INT32_MAX)),
                    LONG(std::min<int64_t>(int64_t(p.y) + 1, INT32_MAX)));
        return;
    }
    box.left = std::min<LONG>(box.left, p.x);
    box.top = std::min<LONG>(box.top, p.y);
    box.right = std::max<LONG>(box.right, LONG(std::min<int64_t>(int64_t(p.x) + 1, INT32_MAX)));
    box.bottom = std::max<LONG>(box.bottom, LONG(std::min<int64_t>(int64_t(p.y) + 1, INT32_MAX)));
}

CRect Union(const CRect& a, const CRect& b)
{
    // An empty box must not take part in the minimum, or its zero coordinates would pull the
    // result to the origin.
    if (a.IsRectEmpty())
        return b;
    if (b.IsRectEmpty())
        return a;
    return CRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom));
}

} // namespace

class CMosaicModel::CImpl {
public:
    enum class Kind { Add, Remove, Move, Clear, SetPoints };

    // One step of the history: what it did, what the points were before when
    // their order cannot be rebuilt, and the display bytes it overwrote.
    struct Step {
        Kind kind;
        // Add and Remove use a alone; Move goes from a to b.
        MosaicPoint a{}, b{};
        std::vector<MosaicPoint> before, after;  // for Clear and SetPoints, and small point lists
        // Tells a recorded empty list from no record, since before may rightly be empty.
        bool keepBefore = false;
        // The stale flag as it was before the edit; undo puts it back together with the old bytes.
        bool staleBefore = false;
        CRect rect;
        // Rows of rect at three bytes per pixel without padding. Emptied when the step moves to
        // the redo list.
        std::vector<BYTE> pixels;
        size_t Bytes() const
        {
            // Counts capacity, the memory really held, not size. A step has to be subtracted with
            // the same contents it was added with, or m_nHistoryBytes drifts.
            return sizeof(Step) + pixels.capacity() + (before.capacity() + after.capacity()) * sizeof(MosaicPoint);
        }
    };

    // Both rasters are held by plain pointer and not deleted here, so they must outlive their use
    // by the model.
    const CRaster* m_pSource = nullptr;
    CRaster* m_pDisplay = nullptr;
    bool m_bStale = true;  // the display does not show the mosaic of the points
    // m_Triangles holds indices into this list, so a change here has to be followed by
    // Retriangulate before the triangles are read.
    std::vector<MosaicPoint> m_Points;
    std::vector<Triangle> m_Triangles;
    // A copy of m_Triangles in index order, made when Triangles() is asked for it after a change.
    mutable std::vector<Triangle> m_Sorted;
    mutable bool m_bSortedValid = false;

    std::deque<Step> m_Undo, m_Redo;
    // The sum of Bytes() over both lists, undo and redo, which share one limit.
    size_t m_nHistoryBytes = 0;
    size_t m_nHistoryLimit = kDefaultHistoryLimit;

    bool Picture() const { return HoldsPicture(m_pSource) && m_pDisplay; }

    bool Inside(const MosaicPoint& p) const
    {
        return p.x >= 0 && p.x < m_pSource->m_nWidth && p.y >= 0 && p.y < m_pSource->m_nHeight;
    }

    // Without a picture there are no bounds to test, so any point is taken.
    bool Accepts(const MosaicPoint& p) const { return !HoldsPicture(m_pSource) || Inside(p); }

    CRect Clip(const CRect& r) const
    {
        CRect out;
        // No picture and no overlap both give an empty rectangle, which callers take as nothing to
        // save or paint.
        if (!Picture() || !out.IntersectRect(r, CRect(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight)))
            return CRect();
        return out;
    }

    // Rows of a raster's rectangle, top to bottom.
    static void CopyOut(const CRaster& r, const CRect& rect, std::vector<BYTE>& out)
    {
        out.clear();
        if (rect.IsRectEmpty())
            return;
        // Packs the rows without the raster's padding: a rectangle 4 wide and 2 high takes 12
        // bytes a row, 24 in all. CopyIn reads the same layout.
        const size_t rowBytes = 3 * size_t(rect.Width());
        out.resize(rowBytes * size_t(rect.Height()));
        for (LONG y = rect.top; y < rect.bottom; ++y)
            std::memcpy(out.data() + size_t(y - rect.top) * rowBytes, r.GetRow(y) + 3 * size_t(rect.left), rowBytes);
    }

    static void CopyIn(CRaster& r, const CRect& rect, const BYTE* in)
    {
        const size_t rowBytes = 3 * size_t(rect.Width());
        for (LONG y = rect.top; y < rect.bottom; ++y)
            std::memcpy(r.GetRow(y) + 3 * size_t(rect.left), in + size_t(y - rect.top) * rowBytes, rowBytes);
    }

    // Whether the rasters are ones the fill paints; otherwise the display is left alone.
    bool Paintable() const
    {
        const CRaster *S = m_pSource, *D = m_pDisplay;
        return Picture() && S->m_nBitCount == 24 && D->m_nBitCount == 24 && S->m_nWidth == D->m_nWidth &&
               S->m_nHeight == D->m_nHeight && S->m_pBits && D->m_pBits;
    }

    std::set<Corners> TriangleSet() const
    {
        std::set<Corners> s;
        for (const Triangle& t : m_Triangles)
            s.insert(MakeCorners(m_Points[size_t(t.p1)], m_Points[size_t(t.p2)], m_Points[size_t(t.p3)]));
        return s;
    }

    // The box of the triangles that are in one set and not the other.
    static CRect ChangedBox(const std::set<Corners>& before, const std::set<Corners>& after)
    {
        // The box covers old and new triangles alike. A point added inside a lone triangle removes
        // one triangle and makes three, so four differ, and their box is that of the old triangle.
        CRect box;
        std::vector<Corners> diff;
        std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                      std::back_inserter(diff));
        for (const Corners& k : diff)
            for (const MosaicPoint& p : k.p)
                AddToBox(box, p);
        return box;
    }

    CRect AllBox() const
    {
        CRect box;
        for (const Triangle& t : m_Triangles)
            for (int32_t i : {t.p1, t.p2, t.p3})
                AddToBox(box, m_Points[size_t(i)]);
        return box;
    }

    void Retriangulate()
    {
        // Dropped even when fewer than three points remain, because the triangles are cleared
        // then.
        m_bSortedValid = false;
        if (m_Points.size() < 3) {
            // As the full rebuild leaves them: fewer than three points change nothing.
            m_Triangles.clear();
            return;
        }
        // This sorts m_Points as well, so positions in the list do not survive the call.
        BuildTriangulation(m_Points, m_Triangles);
    }

    // The picture put back inside rect, and the current triangles painted over it there.
    void RepaintRegion(const CRect& rect)
    {
        if (rect.IsRectEmpty() || !Paintable())
            return;
        const CRaster& S = *m_pSource;
        CRaster& D = *m_pDisplay;
        // Triangles that meet rect are collected in list order, because the later one wins where
        // two cover a pixel.
        std::vector<Triangle> meeting;
        CRect outer = rect;
        for (const Triangle& t : m_Triangles) {
            CRect box;
            for (int32_t i : {t.p1, t.p2, t.p3})
                AddToBox(box, m_Points[size_t(i)]);
            CRect common;
            if (common.IntersectRect(box, rect)) {
                meeting.push_back(t);
                // A triangle's colour is the average over its whole area, so it cannot be cut to
                // rect before painting. outer grows to hold what such triangles may paint beyond
                // it.
                outer = Union(outer, box);
            }
        }
        outer = Clip(outer);
        // The triangles are painted whole; what they paint outside rect is put back after.
        std::vector<BYTE> saved;
        // Has to come before the picture is put back and the triangles are painted, while the
        // display still holds the bytes outside rect.
        CopyOut(D, outer, saved);
        for (LONG y = rect.top; y < rect.bottom; ++y)
            std::memcpy(D.GetRow(y) + 3 * size_t(rect.left), S.GetRow(y) + 3 * size_t(rect.left),
                        3 * size_t(rect.Width()));
        PaintTriangles(m_Points, meeting, S, D);
        const size_t rowBytes = 3 * size_t(outer.Width());
        for (LONG y = outer.top; y < outer.bottom; ++y) {
            const BYTE* from = saved.data() + size_t(y - outer.top) * rowBytes;
            BYTE* row = D.GetRow(y) + 3 * size_t(outer.left);
            // Rows above or below rect get all their old bytes back; rows through it get only the
            // parts left and right of it.
            if (y < rect.top || y >= rect.bottom) {
                std::memcpy(row, from, rowBytes);
                continue;
            }
            std::memcpy(row, from, 3 * size_t(rect.left - outer.left));
            // With outer spanning columns 2 to 12 and rect 5 to 9, a row has 30 bytes: the first 9
            // and those from offset 21 are restored, and the 12 between keep the new paint.
            size_t right = 3 * size_t(rect.right - outer.left);
            std::memcpy(row + right, from + right, rowBytes - right);
        }
    }

    // Paints every triangle over the display, as the full path does.
    CRect PaintAll()
    {
        // When nothing can be painted the stale flag stays set.
        if (!Paintable())
            return CRect();
        PaintTriangles(m_Points, m_Triangles, *m_pSource, *m_pDisplay);
        m_bStale = false;
        return Clip(AllBox());
    }

    // Starts a step: the points before it when they are few, since their order then matters.
    Step Begin(Kind kind, MosaicPoint a = {}, MosaicPoint b = {})
    {
        Step s;
        s.kind = kind;
        s.a = a;
        s.b = b;
        s.staleBefore = m_bStale;
        // Below three points the triangulation leaves the list as clicked, and from three on it
        // sorts it. Adding a third point therefore loses the order of the first two, which erasing
        // it again would not bring back. Clear and SetPoints replace the whole list, so nothing
        // else could restore it.
        if (m_Points.size() <= 3 || kind == Kind::Clear || kind == Kind::SetPoints) {
            s.before = m_Points;
            s.keepBefore = true;
        }
        return s;
    }

    void Push(Step&& s, bool fromRedo)
    {
        // A new edit makes the undone steps unreachable. A redo keeps the rest of them, since they
        // follow on from the step just replayed.
        if (!fromRedo)
            DropRedo();
        size_t bytes = s.Bytes();
        // A step too large to keep breaks the chain: older steps could not be undone across the
        // gap, so all history goes. The edit itself stands.
        if (bytes > m_nHistoryLimit) {
            ClearAll();
            return;
        }
        m_nHistoryBytes += bytes;
        m_Undo.push_back(std::move(s));
        // Oldest steps go first, so those that remain can still be undone in order.
        while (m_nHistoryBytes > m_nHistoryLimit && !m_Undo.empty()) {
            m_nHistoryBytes -= m_Undo.front().Bytes();
            m_Undo.pop_front();
        }
    }

    void DropRedo()
    {
        // The bytes are taken off while the steps still exist to be measured.
        for (const Step& s : m_Redo)
            m_nHistoryBytes -= s.Bytes();
        m_Redo.clear();
    }

    void ClearAll()
    {
        m_Undo.clear();
        m_Redo.clear();
        m_nHistoryBytes = 0;
    }

    bool ErasePoint(const MosaicPoint& p)
    {
        // Removes the first equal point only; further copies stay in the list.
        auto it = std::find(m_Points.begin(), m_Points.end(), p);
        if (it == m_Points.end())
            return false;
        m_Points.erase(it);
        return true;
    }

    // The display bytes inside rect, kept in step before rect is painted.
    void Save(Step& s, const CRect& rect)
    {
        // Has to be called after the new triangles are known, since they decide rect, and before
        // painting starts.
        s.rect = rect;
        if (Paintable())
            CopyOut(*m_pDisplay, rect, s.pixels);
    }

    MosaicChange Add(MosaicPoint p, bool fromRedo)
    {
        MosaicChange change;
        if (!Accepts(p)) {
            // Refused; the full path repaints all, which changes something
            // only when the display does not show the mosaic yet.
            if (m_bStale && !m_Triangles.empty())
                change.dirty = PaintAll();
            return change;
        }
        Step s = Begin(Kind::Add, p);
        // Taken before the points change, because the old triangles' indices refer to the old
        // list.
        std::set<Corners> before = TriangleSet();
        m_Points.push_back(p);
        Retriangulate();
        if (Paintable()) {
            // A stale display is painted over in full, so the box of all triangles is saved;
            // otherwise the box of the changed ones is enough. Adding a point never shrinks the
            // hull, and the picture is not put back first as it is in Edited.
            CRect rect = Clip(m_bStale ? AllBox() : ChangedBox(before, TriangleSet()));
            Save(s, rect);
            PaintAll();
            change.dirty = rect;
        }
        change.done = true;
        Push(std::move(s), fromRedo);
        return change;
    }

    // Points changed from before to now: the box of changed triangles is put
    // back and repainted, or, while the display is stale, everything is painted.
    MosaicChange Edited(Step& s, const std::set<Corners>& before, bool fromRedo)
    {
        MosaicChange change;
        change.done = true;
        if (Paintable()) {
            if (m_bStale) {
                CRect rect = Clip(Union(AllBox(), ChangedBox(before, TriangleSet())));
                Save(s, rect);
                RepaintRegion(ChangedBox(before, TriangleSet()));
                PaintAll();
                change.dirty = rect;
            } else {
                // One box serves for saving, repainting and reporting, so undo restores just the
                // area this edit touched. It includes the old triangles, where the picture may
                // have to show again.
                CRect rect = Clip(ChangedBox(before, TriangleSet()));
                Save(s, rect);
                RepaintRegion(rect);
                change.dirty = rect;
            }
        }
        Push(std::move(s), fromRedo);
        return change;
    }

    MosaicChange Remove(MosaicPoint p, bool fromRedo)
    {
        // Checked before a step is begun, so an unknown point leaves the points and the history as
        // they were.
        if (std::find(m_Points.begin(), m_Points.end(), p) == m_Points.end())
            return {};
        Step s = Begin(Kind::Remove, p);
        std::set<Corners> before = TriangleSet();
        ErasePoint(p);
        Retriangulate();
        return Edited(s, before, fromRedo);
    }

    MosaicChange Move(MosaicPoint from, MosaicPoint to, bool fromRedo)
    {
        if (!Accepts(to) || std::find(m_Points.begin(), m_Points.end(), from) == m_Points.end())
            return {};
        // A move to the same place records nothing, and so does not cost the user the redo list.
        if (from == to)
            return {};
        Step s = Begin(Kind::Move, from, to);
        std::set<Corners> before = TriangleSet();
        ErasePoint(from);
        // The new position goes to the end; Retriangulate sorts it into place when there are three
        // points or more.
        m_Points.push_back(to);
        Retriangulate();
        return Edited(s, before, fromRedo);
    }

    MosaicChange DoClear(bool fromRedo)
    {
        MosaicChange change;
        // Begin copies the points, so it has to run before they are cleared.
        Step s = Begin(Kind::Clear);
        m_Points.clear();
        m_Triangles.clear();
        m_bSortedValid = false;
        if (Paintable()) {
            CRect all(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight);
            Save(s, all);
            // The smaller of the two sizes bounds the copy, so neither buffer is overrun if their
            // image sizes differ.
            std::memcpy(m_pDisplay->m_pBits, m_pSource->m_pBits,
                        std::min(m_pDisplay->m_nImageSize, m_pSource->m_nImageSize));
            change.dirty = all;
        } else if (HoldsPicture(m_pSource) && m_pDisplay) {
            *m_pDisplay = *m_pSource;
            change.dirty = CRect(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight);
        }
        // With no triangles left, the bare picture is the mosaic.
        m_bStale = false;
        change.done = true;
        Push(std::move(s), fromRedo);
        return change;
    }

    MosaicChange DoSetPoints(const std::vector<MosaicPoint>& points, bool fromRedo)
    {
        MosaicChange change;
        Step s = Begin(Kind::SetPoints);
        m_Points.clear();
        for (const MosaicPoint& p : points)
            if (Accepts(p))
                m_Points.push_back(p);
        // Holds the list after refused points are dropped and before the triangulation sorts it;
        // redo starts from this copy.
        s.after = m_Points;
        Retriangulate();
        if (Paintable()) {
            CRect all(0, 0, m_pDisplay->m_nWidth, m_pDisplay->m_nHeight);
            Save(s, all);
            // The new triangles may cover less than the old ones, so the whole picture goes back
            // before they are painted.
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
        // Subtracted while the saved pixels are still in the step; the smaller size is added again
        // below, once they are freed.
        m_nHistoryBytes -= s.Bytes();
        switch (s.kind) {
        case Kind::Add:
            ErasePoint(s.a);
            break;
        case Kind::Remove:
            m_Points.push_back(s.a);
            break;
        case Kind::Move:
            ErasePoint(s.b);
            m_Points.push_back(s.a);
            break;
        case Kind::Clear:
        case Kind::SetPoints:
            break;
        }
        // Replaces the result of the reverse edit above where the order matters, and is the whole
        // undo for Clear and SetPoints.
        if (s.keepBefore)
            m_Points = s.before;
        Retriangulate();
        MosaicChange change;
        change.done = true;
        // The old bytes are copied back instead of painting again. A step made while the rasters
        // could not be painted has no pixels and restores the points alone.
        if (Paintable() && !s.rect.IsRectEmpty() && !s.pixels.empty()) {
            CopyIn(*m_pDisplay, s.rect, s.pixels.data());
            change.dirty = s.rect;
        }
        m_bStale = s.staleBefore;
        s.pixels.clear();
        // clear() alone keeps the capacity, which Bytes() counts: a saved box of 100 by 50 pixels
        // would go on costing 15,000 bytes. Redo saves the display afresh, so the bytes are not
        // needed.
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
        // The replayed edit builds and pushes a new step with its own size, so the old one leaves
        // the count here.
        m_nHistoryBytes -= s.Bytes();
        switch (s.kind) {
        // Passing true keeps Push from dropping the steps still waiting to be redone.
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
    // The points stay when the rasters change. Nothing is painted here; the display is only marked
    // stale.
    m_pImpl->m_pSource = source;
    m_pImpl->m_pDisplay = display;
    PictureChanged();
}

void CMosaicModel::PictureChanged()
{
    m_pImpl->m_bStale = true;
    // Saved bytes belong to the former picture, and copying them back would spoil the new one.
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
    // Takes effect at once. With undo steps of 40 and 30 bytes and a redo step of 20, a limit of
    // 50 drops the 40 and stops at exactly 50.
    m_pImpl->m_nHistoryLimit = bytes;
    auto& u = m_pImpl->m_Undo;
    auto& r = m_pImpl->m_Redo;
    // The oldest steps go first: the far end of the undo list, then the far end of the redo list.
    while (m_pImpl->m_nHistoryBytes > bytes && !u.empty()) {
        m_pImpl->m_nHistoryBytes -= u.front().Bytes();
        u.pop_front();
    }
    while (m_pImpl->m_nHistoryBytes > bytes && !r.empty()) {
        m_pImpl->m_nHistoryBytes -= r.front().Bytes();
        r.pop_front();
    }
}

size_t CMosaicModel::HistoryLimit() const { return m_pImpl->m_nHistoryLimit; }
size_t CMosaicModel::HistoryBytes() const { return m_pImpl->m_nHistoryBytes; }
void CMosaicModel::ClearHistory() { m_pImpl->ClearAll(); }

const std::vector<MosaicPoint>& CMosaicModel::Points() const { return m_pImpl->m_Points; }
size_t CMosaicModel::PointCount() const { return m_pImpl->m_Points.size(); }

const std::vector<Triangle>& CMosaicModel::Triangles() const
{
    CImpl& m = *m_pImpl;
    // Sorting is put off until asked for, and repeated calls between edits reuse the result. The
    // returned reference stays tied to the model, and its contents change with the first call
    // after an edit.
    if (!m.m_bSortedValid) {
        m.m_Sorted = m.m_Triangles;
        std::sort(m.m_Sorted.begin(), m.m_Sorted.end(), [](const Triangle& a, const Triangle& b) {
            return std::tie(a.p1, a.p2, a.p3) < std::tie(b.p1, b.p2, b.p3);
        });
        m.m_bSortedValid = true;
    }
    return m.m_Sorted;
}

void CMosaicModel::ForEachTriangle(
    const std::function<void(const MosaicPoint&, const MosaicPoint&, const MosaicPoint&)>& fn) const
{
    // Goes in painting order, not the sorted order of Triangles(). fn must not edit the model, as
    // that would change the vectors being walked.
    const CImpl& m = *m_pImpl;
    for (const Triangle& t : m.m_Triangles)
        fn(m.m_Points[size_t(t.p1)], m.m_Points[size_t(t.p2)], m.m_Points[size_t(t.p3)]);
}

bool CMosaicModel::FindNearestPoint(MosaicPoint p, int64_t maxDistance2, MosaicPoint& found) const
{
    bool any = false;
    // Starting at the limit makes it inclusive: with 25, a point 3 across and 4 down is found.
    // Among equally near points the last in the list wins, and found is left untouched when there
    // is none.
    int64_t best = maxDistance2;
    for (const MosaicPoint& q : m_pImpl->m_Points) {
        int64_t dx = int64_t(q.x) - p.x, dy = int64_t(q.y) - p.y;
        // Beyond 2^31 apart in either direction, no distance limit of interest is met.
        if (dx > INT32_MAX || dx < -int64_t(INT32_MAX) || dy > INT32_MAX || dy < -int64_t(INT32_MAX))
            continue;
        // Each difference is at most 2^31 - 1 here, so the two squares add up to less than 2^63
        // and fit.
        int64_t d = dx * dx + dy * dy;
        if (d <= best) {
            best = d;
            found = q;
            any = true;
        }
    }
    return any;
}
