#include "MaskedImage.h"

#include "ArchiveFile.h"
#include "RasterArchive.h"

namespace {
// Both records are always there; the result tells whether both rasters went
// through their codecs.
int Transfer(const char* name, bool storing, CRaster& image, CRaster& mask)
{
    bool coded = false;
    bool done = pixcodec_detail::WithArchive(name, storing, [&](CArchive& archive) {
        int first = SerializeRaster(archive, image);
        int second = SerializeRaster(archive, mask);
        coded = first && second;
    });
    return done && coded ? 1 : 0;
}
} // namespace

int CreateMaskedImage(const char* name, CRaster& image, CRaster& mask) { return Transfer(name, true, image, mask); }

int LoadMaskedImage(const char* name, CRaster& image, CRaster& mask) { return Transfer(name, false, image, mask); }
