// Raster records loaded from an archive over memory, one after another, as
// thumbnail and masked-image files hold them. Archive and codec exceptions are
// the documented outcome of bad input; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <new>

#include "FuzzBudget.h"
#include "Archive.h"
#include "RasterArchive.h"
#include "QuietUi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > UINT32_MAX)
        return 0;
    CMemFile file(const_cast<BYTE*>(data), UINT(size));
    CArchive ar(&file, CArchive::load);
    CRaster raster;
    try {
        for (int i = 0; i < 8; ++i)
            SerializeRaster(ar, raster);
    } catch (const CArchiveException&) {
    } catch (const CRasterError&) {
    } catch (const CFileException&) {}
    return 0;
}
