// One thumbnail record read from arbitrary bytes.
#include <cstdint>
#include <new>
#include <vector>

#include "FuzzBudget.h"
#include "Archive.h"
#include "File.h"
#include "QuietUi.h"
#include "Raster.h"
#include "Thumbnail.h"

// Reads one thumbnail from a copy of the input and, if that succeeds, copy-constructs another; the
// three caught exception types are accepted outcomes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > (1u << 24))
        return 0;
    std::vector<BYTE> bytes(data, data + size);
    CMemFile file(bytes.data(), UINT(bytes.size()));
    try {
        CArchive archive(&file, CArchive::load);
        CThumbnail thumbnail;
        thumbnail.Serialize(archive);
        CThumbnail copy(thumbnail);
    } catch (const CException&) {
    } catch (const CRasterError&) {
    } catch (const std::bad_alloc&) {}
    // The archive, local to the try block, is already destroyed here, even after an exception.
    file.Detach();
    return 0;
}
