#pragma once
// Automatic point placement: a given number of points whose mosaic comes as
// close to the picture as the search can make it.
//
// The search starts from points drawn in proportion to the picture's gradient
// magnitude, half as many again as asked, and sheds the spare ones over its
// first rounds where they are worth least; it moves each vertex where the
// squared error of the mosaic drops (points apart from each other on threads
// side by side), over most of its rounds also where it rises by less than a
// threshold that falls to nothing, so that points leave arrangements no single
// step improves; and it moves points from where their leaving costs least to
// the triangles where a new point gains most. Another start puts most points
// in rows across the strongest edges (what stripes and grain need), and the
// closer of the two goes on; a third puts them on a grid of lines between the
// picture's columns and rows of even colour (what boards, panels and grain
// along one direction need), and is searched when it starts well ahead of
// them: beside the other, or alone when far ahead. The search works on a
// reduced copy of the picture whose size follows the number of points, so its
// time hardly depends on the picture's size.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Mosaic.h"

namespace mosaic {

struct AutoPlaceOptions {
    // The same seed, picture and count give the same points.
    uint32_t seed = 1;
    // Called with the share of the work done, 0 to 1: between rounds, and
    // every 50 ms or so during the whole placement, the start included, on
    // the calling thread. When it returns false the search stops and the best
    // points so far are given (during the start, once the start is made).
    std::function<bool(double)> progress;
    // Once this is true, at any stage, the placement stops within a short
    // while and AutoPlacePoints returns false with points empty. It may be set
    // from another thread or from progress.
    const std::atomic<bool>* cancel = nullptr;
    // Threads for the picture-sized steps and the searches side by side; 0
    // means one per processor. The points do not depend on it.
    unsigned threads = 0;
};

// Places count distinct points inside picture (a 24-bit raster): its four
// corners, points along its sides, and the rest inside, so that the mosaic
// covers the whole picture. count counts every point; a picture with fewer
// pixels than that gets every pixel. Returns false, leaving points empty,
// when the picture holds no 24-bit pixels, count is below 4 or the placement
// was cancelled.
bool AutoPlacePoints(const CRaster& picture, size_t count, std::vector<MosaicPoint>& points,
                     const AutoPlaceOptions& options = {});

} // namespace mosaic

// The engine's names as its users write them.
using mosaic::AutoPlaceOptions;
using mosaic::AutoPlacePoints;
