#include "RasterLimits.h"

#include <algorithm>
#include <atomic>

#include "ThreadPool.h"
#include "UiServices.h"
#include <cstdlib>
#include <cerrno>

namespace {
uint64_t EnvironmentLimit()
{
    const char* text = std::getenv("PIXCODEC_MAX_PIXELS");
    if (!text || !*text)
        return kDefaultRasterPixelLimit;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 0);
    if (errno || *end || value == 0 || *text == '-')
        return kDefaultRasterPixelLimit;
    return value;
}

uint64_t DefaultLimit()
{
    static const uint64_t limit = EnvironmentLimit();
    return limit;
}

std::atomic<uint64_t> g_nPixelLimit{0}; // 0: the default

std::string& LastError()
{
    thread_local std::string text;
    return text;
}

thread_local bool t_bQuiet = false;
} // namespace

void SetRasterPixelLimit(uint64_t pixels) { g_nPixelLimit.store(pixels, std::memory_order_relaxed); }

uint64_t GetRasterPixelLimit()
{
    uint64_t limit = g_nPixelLimit.load(std::memory_order_relaxed);
    return limit ? limit : DefaultLimit();
}

bool CheckRasterPixels(int64_t width, int64_t height)
{
    uint64_t limit = GetRasterPixelLimit();
    if (width >= 0 && height >= 0) {
        // Both below 2^32 after the sign check on any sane header; the
        // division keeps the test exact for every pair.
        uint64_t w = uint64_t(width), h = uint64_t(height);
        if (w == 0 || h == 0 || h <= limit / w)
            return true;
    }
    SetRasterLastError("picture too large: " + std::to_string(width) + " \xC3\x97 " + std::to_string(height) +
                       " exceeds the limit of " + std::to_string(limit) + " pixels");
    return false;
}

void SetRasterLastError(const std::string& text) { LastError() = text; }
const char* GetRasterLastError() { return LastError().c_str(); }
void ClearRasterLastError() { LastError().clear(); }

CRasterQuietScope::CRasterQuietScope() : m_bWasQuiet(t_bQuiet) { t_bQuiet = true; }
CRasterQuietScope::~CRasterQuietScope() { t_bQuiet = m_bWasQuiet; }

bool IsRasterQuiet() { return t_bQuiet; }

void ShowRasterMessage(const char* text, const char* caption, UINT type, bool error)
{
    try {
        if (error)
            SetRasterLastError(text ? text : "");
        if (!t_bQuiet)
            UiServices().MessageBox(text, caption, type);
    } catch (...) {}
}

namespace {
std::atomic<int> g_nWriteThreads{1};
}

void SetRasterWriteThreads(int threads) { g_nWriteThreads.store(std::max(threads, 0), std::memory_order_relaxed); }

int GetRasterWriteThreads()
{
    const int threads = g_nWriteThreads.load(std::memory_order_relaxed);
    return threads == 0 ? CThreadPool::Processors() : threads;
}
