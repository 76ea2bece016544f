// A thumbnail collection file of arbitrary bytes.
#include <cstdint>
#include <new>

#include "FuzzBudget.h"
#include "Exceptions.h"
#include "FuzzFile.h"
#include "QuietUi.h"
#include "Raster.h"
#include "ThumbnailVec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > (1u << 24))
        return 0;
    const std::string& name = FuzzFileName("fuzz_collection");
    if (!WriteFuzzFile(name, data, size))
        return 0;
    CThumbnailVec collection;
    try {
        collection.Load(name.c_str());
    } catch (const CException&) {
    } catch (const CRasterError&) {
    } catch (const std::bad_alloc&) {}
    // Loading alone must never make the collection rewrite its file.
    if (collection.m_bModified)
        __builtin_trap();
    return 0;
}
