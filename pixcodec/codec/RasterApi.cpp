#include "RasterApi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "DC.h"
#include "Raster.h"
#include "RasterIO.h"
#include "RasterLimits.h"

namespace {
// One picture behind a handle. Calls on one handle take turns; calls on
// different handles run side by side.
struct Entry {
    std::mutex lock;
    CRaster raster;
};

// The handles that RasterLoad gave out and RasterFree has not taken back.
// A handle is a number from a counter, never an address, so a freed handle
// can never come to name a later picture. Pictures still named here when
// the library unloads are left alone.
class Registry {
public:
    HRASTER Add(std::shared_ptr<Entry> entry)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const uintptr_t handle = ++m_nLast;
        m_entries.emplace(handle, std::move(entry));
        return reinterpret_cast<HRASTER>(handle);
    }
    // A free that runs meanwhile only takes the handle away; the picture
    // lives until the call that found it is done.
    std::shared_ptr<Entry> Find(HRASTER handle)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_entries.find(reinterpret_cast<uintptr_t>(handle));
        return it == m_entries.end() ? nullptr : it->second;
    }
    std::shared_ptr<Entry> Take(HRASTER handle)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_entries.find(reinterpret_cast<uintptr_t>(handle));
        if (it == m_entries.end())
            return nullptr;
        std::shared_ptr<Entry> entry = std::move(it->second);
        m_entries.erase(it);
        return entry;
    }

private:
    std::mutex m_lock;
    uintptr_t m_nLast = 0;
    std::map<uintptr_t, std::shared_ptr<Entry>> m_entries;
};

Registry& Handles()
{
    // Never destroyed: a late call from another thread at exit still finds it.
    static Registry* registry = new Registry;
    return *registry;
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

// Runs body on the picture behind the handle, alone; failure for a handle
// that is not live.
template <typename Result, typename Body>
Result WithRaster(HRASTER handle, Result failure, Body body)
{
    std::shared_ptr<Entry> entry = Handles().Find(handle);
    if (!entry)
        return failure;
    std::lock_guard<std::mutex> hold(entry->lock);
    return Shielded(failure, [&] { return body(entry->raster); });
}
} // namespace

HRASTER RasterLoad(const char* name)
{
    return Shielded<HRASTER>(nullptr, [&]() -> HRASTER {
        auto entry = std::make_shared<Entry>();
        if (!LoadRaster(entry->raster, name))
            return nullptr;
        return Handles().Add(std::move(entry));
    });
}

int RasterSave(HRASTER handle, const char* name)
{
    return WithRaster(handle, 0, [&](CRaster& raster) { return SaveRaster(raster, name); });
}

int RasterPaint(HRASTER handle, HDC dc, const RECT* dest, const RECT* src)
{
    if (!dest || !src)
        return 0;
    return WithRaster(handle, 0, [&](CRaster& raster) {
        return raster.Paint(CDC::FromHandle(dc), CRect(*dest), CRect(*src), SRCCOPY);
    });
}

uint16_t RasterWidth(HRASTER handle)
{
    return WithRaster(handle, uint16_t(0), [](CRaster& raster) { return uint16_t(raster.m_nWidth); });
}

int32_t RasterHeight(HRASTER handle)
{
    return WithRaster(handle, int32_t(0), [](CRaster& raster) { return int32_t(raster.m_nHeight); });
}

uint16_t RasterBPP(HRASTER handle)
{
    return WithRaster(handle, uint16_t(0), [](CRaster& raster) { return uint16_t(raster.m_nBitCount); });
}

void RasterFree(HRASTER handle)
{
    // The last holder destroys the picture: at once, or when a call still
    // running on it from another thread ends.
    std::shared_ptr<Entry> entry = Handles().Take(handle);
    (void)entry;
}

const char* RasterLastError() { return GetRasterLastError(); }
int RasterLastReason() { return int(GetRasterLastReason()); }
const char* RasterReadWarning() { return GetRasterReadWarning(); }
