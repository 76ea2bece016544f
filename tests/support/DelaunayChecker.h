#pragma once
// An independent judge of triangulations: says whether a triangle list is a
// Delaunay triangulation of the distinct points of a point list, with exact
// integer tests throughout.
#include <string>
#include <vector>

#include "Mosaic.h"

namespace testsupport {

struct DelaunayCheckOptions {
    // Test every triangle's circumcircle against every point. Otherwise only
    // the edges between neighbours are tested, which for a valid
    // triangulation is equivalent and runs in linear time.
    bool bruteForce = true;
    // When given, points must be a reordering of it.
    const std::vector<MosaicPoint>* input = nullptr;
};

// Empty when the triangles are a Delaunay triangulation of the distinct
// points: points sorted by x, indices valid, every triangle with
// (x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1) < 0, every distinct point a
// vertex, each edge shared by at most two triangles, the unshared ones on the
// convex hull, total area equal to the hull's, no point strictly inside any
// triangle's circumcircle. Otherwise a description of the first fault found.
std::string CheckDelaunay(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles,
                          const DelaunayCheckOptions& options = {});

} // namespace testsupport
