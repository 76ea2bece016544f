#pragma once
// The editor's point model, free of any platform: the points, their Delaunay
// triangulation, the mosaic painted into the display picture, and an undo
// history. The view maps screen to image coordinates, forwards edits here and
// repaints the rectangle each edit reports; --render and the benchmarks drive
// the same code.
//
// What the display shows after each edit:
// - A click (AddPoint) gives exactly what rebuilding the triangulation of all
//   points and painting all its triangles over the previous display gives.
// - A removal or a move changes nothing outside its rectangle (the bounding
//   box of the triangles it took away and made); inside it the picture is put
//   back and the current triangles are painted over it.
// - Clear puts the picture back; SetPoints puts the picture back and paints
//   the mosaic of the new points once.
// Undo gives back the exact points and display bytes of before an edit, Redo
// those of after it. For the newest steps since the last Clear or SetPoints
// (a click, a removal, a move), undo also puts every triangle back in its
// place, so that ForEachTriangle's order is that of before the step too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Mosaic.h"
#include "Raster.h"

namespace mosaic {

// What one edit did.
struct MosaicChange {
    bool done = false; // false: a refused click, a point that is not there, nothing to undo
    CRect dirty;       // the display's pixels that may have changed; empty for none
};

class CMosaicModel {
public:
    CMosaicModel();
    ~CMosaicModel();
    CMosaicModel(const CMosaicModel&) = delete;
    CMosaicModel& operator=(const CMosaicModel&) = delete;

    // The picture as loaded and the picture shown, both the caller's, kept by
    // pointer (null for none). Call again, or call PictureChanged, whenever
    // their pixels are replaced from outside (a new picture): the next edit
    // then paints the whole mosaic afresh, and the history, whose saved bytes
    // belong to the old picture, is dropped. The points stay.
    void Attach(const CRaster* source, CRaster* display);
    void PictureChanged();

    // A left-button press at p. With a picture, p is taken when
    // 0 <= x < width and 0 <= y < height; without one, always. Taken or not,
    // the mosaic is then what the full rebuild and repaint would show.
    MosaicChange AddPoint(MosaicPoint p);
    // Takes away one copy of the point at p.
    MosaicChange RemovePoint(MosaicPoint p);
    // Moves one copy of the point at from to to, which must lie inside the
    // picture as a click must.
    MosaicChange MovePoint(MosaicPoint from, MosaicPoint to);
    // "clear all": no points, and the picture as loaded on the display.
    MosaicChange Clear();
    // Replaces all points at once (points outside the picture are left out),
    // puts the picture back and paints the mosaic once: one triangulation,
    // one pass over the pixels. One undo step.
    MosaicChange SetPoints(const std::vector<MosaicPoint>& points);

    bool CanUndo() const;
    bool CanRedo() const;
    MosaicChange Undo();
    MosaicChange Redo();
    // The history keeps the newest steps whose saved bytes fit in limit
    // (256 MB unless set); a step larger than that cannot be undone. A step
    // keeps the display bytes it overwrote as what rebuilds them from the
    // picture as loaded and the mosaic's flat colours, so a click on a large
    // picture costs a few kilobytes, and the newest keep the mesh's record
    // of their edit (under a kilobyte a click, 16 MB and a quarter of limit
    // in all).
    void SetHistoryLimit(size_t bytes);
    size_t HistoryLimit() const;
    size_t HistoryBytes() const;
    // How many steps the limit has taken from the history so far, so that a
    // caller can say when undo reaches less far back than it did.
    size_t DroppedSteps() const;
    void ClearHistory();

    // The points as the view keeps them: in click order while there are
    // fewer than three, otherwise sorted by x, then y. Repeated points appear
    // as often as they were clicked.
    const std::vector<MosaicPoint>& Points() const;
    size_t PointCount() const;
    // How many triangles the triangulation has, without building the lists.
    size_t TriangleCount() const;
    // The triangulation as BuildTriangulation leaves it for Points(): indices
    // into Points(), counter-clockwise on the screen, each starting at its
    // lowest index, the list sorted.
    const std::vector<Triangle>& Triangles() const;
    // Each triangle's corners, in no particular order of triangles, without
    // building the lists above.
    void ForEachTriangle(
        const std::function<void(const MosaicPoint&, const MosaicPoint&, const MosaicPoint&)>& fn) const;
    // The point nearest to p within a squared distance of maxDistance2;
    // false when there is none.
    bool FindNearestPoint(MosaicPoint p, int64_t maxDistance2, MosaicPoint& found) const;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

} // namespace mosaic

// The engine's names as its users write them.
using mosaic::MosaicChange;
using mosaic::CMosaicModel;
