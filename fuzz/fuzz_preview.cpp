// A thumbnail made of a picture file of arbitrary bytes, as a collection
// makes one: the reader its content picks (the JPEG one at a reduced
// scale), the upright turn, the scaling to 100 rows under the pixel budget,
// then the record stored and loaded again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "FuzzBudget.h"
#include "Archive.h"
#include "Exceptions.h"
#include "File.h"
#include "FuzzFile.h"
#include "QuietUi.h"
#include "Raster.h"
#include "Thumbnail.h"
#include "TouchRaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > (1u << 24))
        return 0;
    const std::string& name = FuzzFileName("fuzz_preview");
    if (!WriteFuzzFile(name, data, size))
        return 0;
    std::unique_ptr<CThumbnail> thumbnail;
    try {
        thumbnail.reset(CThumbnail::CreateThumbnail(name.c_str()));
    } catch (const CException&) {
    } catch (const CRasterError&) {
    } catch (const std::bad_alloc&) {}
    if (!thumbnail)
        return 0;
    const CRaster& made = *thumbnail->GetThumbnail();
    if (made.m_nHeight < 1 || made.m_nHeight > 100 || made.m_nWidth < 1)
        std::abort();
    TouchRows(made);
    CMemFile stored;
    {
        CArchive out(&stored, CArchive::store);
        thumbnail->Serialize(out);
        out.Close();
    }
    const UINT length = UINT(stored.GetLength());
    BYTE* bytes = stored.Detach();
    {
        CMemFile file(bytes, length);
        CArchive in(&file, CArchive::load);
        CThumbnail back;
        back.Serialize(in);
        if (back.m_raster.m_nWidth != made.m_nWidth || back.m_raster.m_nHeight != made.m_nHeight)
            std::abort();
        file.Detach();
    }
    std::free(bytes);
    return 0;
}
