#pragma once
// The mosaic: a Delaunay triangulation of the clicked points, and the fill
// that paints each triangle with the average colour of the picture under it.
#include <cstdint>
#include <vector>

#include "Raster.h"

// A clicked point in image pixel coordinates (row 0 is the top row).
struct MosaicPoint {
    int32_t x;
    int32_t y;
    bool operator==(const MosaicPoint& o) const { return x == o.x && y == o.y; }
};

// Three indices into the point list.
struct Triangle {
    int32_t p1;
    int32_t p2;
    int32_t p3;
    bool operator==(const Triangle& o) const { return p1 == o.p1 && p2 == o.p2 && p3 == o.p3; }
};
