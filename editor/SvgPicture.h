#pragma once
// The mosaic's SVG with the picture under its triangles, so that it shows
// what the screen shows: the picture where no triangle reaches and in the
// rows and columns the fill leaves, the triangles over it.
#include <string>
#include <vector>

#include "Mosaic.h"

// MosaicSvg's text with the picture S (24 bits) first, as PNG data URLs in
// <image> elements of bands of rows; empty when S holds no 24-bit picture or
// will not encode.
std::string MosaicSvgWithPicture(const std::vector<MosaicPoint>& points, const CRaster& S);

// Writes it to path through WriteFileAtomically; false on any failure.
bool SaveMosaicSvgWithPicture(const char* path, const std::vector<MosaicPoint>& points, const CRaster& S);
