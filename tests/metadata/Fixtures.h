#pragma once
// Metadata made in code: a wide-gamut profile, EXIF blocks with the tags a
// camera writes, an XMP packet.
#include <cstdint>
#include <string>
#include <vector>

#include "RasterMetadata.h"

namespace fixtures {

// An RGB profile with Adobe RGB's primaries and a 2.2 gamma, as lcms2 saves it.
std::vector<uint8_t> WideProfile();
// A grey profile of gamma 2.2.
std::vector<uint8_t> GreyProfile();
// A TIFF-structured EXIF block (no "Exif\0\0"), big- or little-endian, with
// Make, Model, DateTimeOriginal and, unless 0, the orientation.
std::vector<uint8_t> CameraExif(int orientation, bool bigEndian = false);
// A small XMP packet with tiff:Orientation, unless 0.
std::vector<uint8_t> Xmp(int orientation);
// All three.
CRasterMetadata CameraMetadata(int orientation);

// libexif's view of a block: "tag=value" lines of every IFD, in order.
std::string ExifTags(const std::vector<uint8_t>& exif);

} // namespace fixtures
