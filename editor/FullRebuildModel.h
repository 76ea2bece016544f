#pragma once
// The view's points on the full rebuild path: every edit triangulates all
// points again; a click paints all triangles over the display, a move or a
// removal puts the picture back inside the bounding box of the triangles it
// took away and made and paints the current triangles there. Undo and redo
// give back the exact points and display bytes, from a history bounded by
// the bytes it keeps.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "Mosaic.h"
#include "Raster.h"

// What one edit did.
struct MosaicChange {
    bool done = false;  // false: a refused click, a point that is not there, nothing to undo
    CRect dirty;        // the display's pixels that may have changed; empty for none
};

class CFullRebuildModel {
public:
    void Attach(const CRaster* source, CRaster* display);
    void PictureChanged();

    MosaicChange AddPoint(MosaicPoint p);
    MosaicChange RemovePoint(MosaicPoint p);
    MosaicChange MovePoint(MosaicPoint from, MosaicPoint to);
    MosaicChange Clear();
    MosaicChange SetPoints(const std::vector<MosaicPoint>& points);

    bool CanUndo() const { return !m_Undo.empty(); }
    bool CanRedo() const { return !m_Redo.empty(); }
    MosaicChange Undo();
    MosaicChange Redo();
    void SetHistoryLimit(size_t bytes);
    size_t HistoryBytes() const { return m_nHistoryBytes; }
    void ClearHistory();

    const std::vector<MosaicPoint>& Points() const { return m_Points; }
    size_t PointCount() const { return m_Points.size(); }
    const std::vector<Triangle>& Triangles() const { return m_Triangles; }
    void ForEachTriangle(
        const std::function<void(const MosaicPoint&, const MosaicPoint&, const MosaicPoint&)>& fn) const;
    bool FindNearestPoint(MosaicPoint p, int64_t maxDistance2, MosaicPoint& found) const;

private:
    struct Step {
        std::vector<MosaicPoint> pointsBefore, pointsAfter;
        std::vector<Triangle> trianglesBefore, trianglesAfter;
        CRect rect;
        std::vector<BYTE> before, after;  // display bytes inside rect
        size_t Bytes() const
        {
            return (pointsBefore.size() + pointsAfter.size()) * sizeof(MosaicPoint) +
                   (trianglesBefore.size() + trianglesAfter.size()) * sizeof(Triangle) + before.size() + after.size();
        }
    };
    bool Paintable() const;
    bool Inside(MosaicPoint p) const;
    void Retriangulate();
    // Picture back inside rect, then every triangle painted there.
    void RepaintRegion(const CRect& rect);
    CRect Clipped(const CRect& r) const;
    void CopyOut(const CRect& r, std::vector<BYTE>& out) const;
    void CopyIn(const CRect& r, const std::vector<BYTE>& in);
    MosaicChange Record(Step&& s);
    // An edit of the point set, with the rule for moves and removals.
    MosaicChange Reshape(std::vector<MosaicPoint> points);

    const CRaster* m_pSource = nullptr;
    CRaster* m_pDisplay = nullptr;
    std::vector<MosaicPoint> m_Points;
    std::vector<Triangle> m_Triangles;
    std::deque<Step> m_Undo, m_Redo;
    size_t m_nHistoryBytes = 0;
    size_t m_nHistoryLimit = size_t(256) << 20;
};
