// A masked image file of arbitrary bytes.
#include <cstdint>
#include <new>

#include "FuzzBudget.h"
#include "Exceptions.h"
#include "FuzzFile.h"
#include "MaskedImage.h"
#include "QuietUi.h"
#include "Raster.h"

// Loads each input, by way of a scratch file, as an image and its mask; the three caught exception
// types are accepted outcomes, any other ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > (1u << 24))
        return 0;
    const std::string& name = FuzzFileName("fuzz_masked");
    // The name stays the same for every input, and "wb" truncates what the last one left.
    if (!WriteFuzzFile(name, data, size))
        return 0;
    CRaster image, mask;
    try {
        LoadMaskedImage(name.c_str(), image, mask);
    } catch (const CException&) {
    } catch (const CRasterError&) {
    } catch (const std::bad_alloc&) {}
    return 0;
}
