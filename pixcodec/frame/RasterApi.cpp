#include "RasterApi.h"

#include <memory>
#include <set>

#include "DC.h"
#include "Raster.h"
#include "RasterIO.h"

namespace {
// The handles that RasterLoad gave out and RasterFree has not taken back.
// Rasters still named here when the library unloads are left alone.
std::set<CRaster*>& Registry()
{
    static std::set<CRaster*> handles;
    return handles;
}

CRaster* Lookup(HRASTER handle)
{
    auto& handles = Registry();
    auto it = handles.find(static_cast<CRaster*>(handle));
    return it == handles.end() ? nullptr : *it;
}

// A C caller cannot catch a C++ exception: one unwinding into its frames ends
// the process. Whatever a codec, stream or dialog raises becomes the failure
// result here, and the registry stays as it was before the call.
template <typename Result, typename Body>
Result Shielded(Result failure, Body body)
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}
} // namespace

HRASTER RasterLoad(const char* name)
{
    return Shielded<HRASTER>(nullptr, [&]() -> HRASTER {
        auto raster = std::make_unique<CRaster>();
        if (!LoadRaster(*raster, name))
            return nullptr;
        Registry().insert(raster.get());
        return raster.release();
    });
}

int RasterSave(HRASTER handle, const char* name)
{
    CRaster* raster = Lookup(handle);
    return raster ? Shielded(0, [&] { return SaveRaster(*raster, name); }) : 0;
}

int RasterPaint(HRASTER handle, HDC dc, const RECT* dest, const RECT* src)
{
    CRaster* raster = Lookup(handle);
    if (!raster || !dest || !src)
        return 0;
    return Shielded(0, [&] { return raster->Paint(CDC::FromHandle(dc), CRect(*dest), CRect(*src), SRCCOPY); });
}

uint16_t RasterWidth(HRASTER handle)
{
    CRaster* raster = Lookup(handle);
    return raster ? uint16_t(raster->m_nWidth) : 0;
}

int32_t RasterHeight(HRASTER handle)
{
    CRaster* raster = Lookup(handle);
    return raster ? raster->m_nHeight : 0;
}

uint16_t RasterBPP(HRASTER handle)
{
    CRaster* raster = Lookup(handle);
    return raster ? uint16_t(raster->m_nBitCount) : 0;
}

void RasterFree(HRASTER handle)
{
    CRaster* raster = Lookup(handle);
    if (!raster)
        return;
    Registry().erase(raster);
    delete raster;
}
