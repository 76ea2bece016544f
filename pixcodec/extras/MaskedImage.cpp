#include "MaskedImage.h"

#include "ArchiveFile.h"
#include "RasterArchive.h"

int CreateMaskedImage(const char* name, CRaster& image, CRaster& mask)
{
    return pixcodec_detail::WithArchive(name, true, [&](CArchive& archive) {
        SerializeRaster(archive, image);
        SerializeRaster(archive, mask);
    });
}

int LoadMaskedImage(const char* name, CRaster& image, CRaster& mask)
{
    return pixcodec_detail::WithArchive(name, false, [&](CArchive& archive) {
        SerializeRaster(archive, image);
        SerializeRaster(archive, mask);
    });
}
