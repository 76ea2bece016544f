#pragma once
// The mosaic as a vector picture: each triangle that the fill paints becomes
// a filled polygon in picture coordinates, in the colour the fill gives it.
#include <string>
#include <vector>

#include "Mosaic.h"

namespace mosaic {

// The colour FillPolygonAverage paints the triangle tri with: the truncated
// channel means (blue, green, red) of the pixels of S it covers. False when
// it paints nothing (at most one pixel, or S not 24 bits).
bool TriangleAverage(const MosaicPoint tri[3], const CRaster& S, BYTE bgr[3]);

// The SVG text of the mosaic of triangles over S (24 bits): width, height and
// viewBox the picture's size, one path per painted triangle in list order
// (so a later one covers an earlier one, as in the fill), no strokes, drawn
// without antialiasing so that shared edges leave no seam. Triangles with an
// index outside points, or that cover at most one pixel, are left out; so
// is everything when S holds no 24-bit picture. The fill samples row y at
// y and a pixel at its middle across, taking a triangle's lowest row but not
// its top one, and a row's right crossing but not its left; a renderer samples
// pixel middles and decides ties the other way. So the polygons are drawn a
// hair more than half a pixel down, and a hair right: the same pixels then
// fall inside them as inside the fill's triangles, ties included.
std::string MosaicSvg(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles, const CRaster& S);

// Writes MosaicSvg to path through WriteFileAtomically: a failure leaves any
// old file as it was. False on failure, or when S holds no 24-bit picture.
bool SaveMosaicSvg(const char* path, const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles,
                   const CRaster& S);
// The same for the mosaic of a point set, triangulated here in the full
// rebuild's order of triangles (the order the fill paints them in).
bool SaveMosaicSvg(const char* path, std::vector<MosaicPoint> points, const CRaster& S);

// True for a file name that ends in ".svg", any case.
bool IsSvgName(const std::string& name);

} // namespace mosaic

// The engine's names as its users write them.
using mosaic::TriangleAverage;
using mosaic::MosaicSvg;
using mosaic::SaveMosaicSvg;
using mosaic::IsSvgName;
