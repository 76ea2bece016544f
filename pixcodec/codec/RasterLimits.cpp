#include "RasterLimits.h"

#include <algorithm>
#include <atomic>

#include "ThreadPool.h"
#include "UiServices.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Only a positive decimal number is a limit: anything else (a sign, white
// space, a suffix, another base, zero, too many digits) would be taken wrongly
// by strtoull, so it is named on standard error and the default stays.
uint64_t EnvironmentLimit()
{
    const char* text = std::getenv("PIXCODEC_MAX_PIXELS");
    if (!text || !*text)
        return kDefaultRasterPixelLimit;
    uint64_t value = 0;
    bool valid = true;
    for (const char* p = text; *p && valid; ++p) {
        const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - '0';
        if (digit > 9 || value > (UINT64_MAX - digit) / 10)
            valid = false;
        else
            value = value * 10 + digit;
    }
    if (valid && value > 0)
        return value;
    std::fprintf(stderr,
                 "pixcodec: PIXCODEC_MAX_PIXELS=\"%s\" is not a positive decimal number; the limit stays %llu pixels\n",
                 text, static_cast<unsigned long long>(kDefaultRasterPixelLimit));
    return kDefaultRasterPixelLimit;
}

uint64_t DefaultLimit()
{
    static const uint64_t limit = EnvironmentLimit();
    return limit;
}

std::atomic<uint64_t> g_nPixelLimit{0};  // 0: the default
thread_local uint64_t t_nScopeLimit = 0; // 0: the process's

std::string& LastError()
{
    thread_local std::string text;
    return text;
}

thread_local ERasterReason t_eReason = ERasterReason::None;

std::string& ReadWarning()
{
    thread_local std::string text;
    return text;
}

thread_local int t_nReadDepth = 0;

// The pictures of one file read so far, while a file budget scope lives.
struct FileBudget {
    int depth = 0;
    uint64_t used = 0;
    bool exceeded = false;
};
thread_local FileBudget t_fileBudget;

thread_local bool t_bQuiet = false;
} // namespace

void SetRasterPixelLimit(uint64_t pixels) { g_nPixelLimit.store(pixels, std::memory_order_relaxed); }

uint64_t GetRasterPixelLimit()
{
    if (t_nScopeLimit)
        return t_nScopeLimit;
    uint64_t limit = g_nPixelLimit.load(std::memory_order_relaxed);
    return limit ? limit : DefaultLimit();
}

bool CheckRasterPixels(int64_t width, int64_t height)
{
    const uint64_t limit = GetRasterPixelLimit();
    FileBudget& file = t_fileBudget;
    const uint64_t left = file.depth ? (file.used < limit ? limit - file.used : 0) : limit;
    if (width >= 0 && height >= 0) {
        // Both below 2^32 after the sign check on any sane header; the
        // division keeps the test exact for every pair.
        uint64_t w = uint64_t(width), h = uint64_t(height);
        if (w == 0 || h == 0 || h <= left / w)
            return true;
    }
    if (file.depth)
        file.exceeded = true;
    const std::string size = std::to_string(width) + " \xC3\x97 " + std::to_string(height);
    if (left < limit && width >= 0 && height >= 0 && (width == 0 || uint64_t(height) <= limit / uint64_t(width)))
        SetRasterLastError("picture too large: " + size + " exceeds the " + std::to_string(left) +
                               " pixels left of the limit of " + std::to_string(limit) + " pixels for one file",
                           ERasterReason::OverBudget);
    else
        SetRasterLastError("picture too large: " + size + " exceeds the limit of " + std::to_string(limit) + " pixels",
                           ERasterReason::OverBudget);
    return false;
}

CRasterPixelLimitScope::CRasterPixelLimitScope(uint64_t pixels) : m_nWas(t_nScopeLimit)
{
    if (pixels)
        t_nScopeLimit = pixels;
}

CRasterPixelLimitScope::~CRasterPixelLimitScope() { t_nScopeLimit = m_nWas; }

CRasterFileBudgetScope::CRasterFileBudgetScope()
{
    if (t_fileBudget.depth++ == 0) {
        t_fileBudget.used = 0;
        t_fileBudget.exceeded = false;
    }
}

CRasterFileBudgetScope::~CRasterFileBudgetScope() { --t_fileBudget.depth; }

bool CRasterFileBudgetScope::Exceeded() const { return t_fileBudget.exceeded; }

void CountRasterPixels(int64_t width, int64_t height)
{
    if (t_fileBudget.depth && width > 0 && height > 0) {
        const uint64_t n = uint64_t(width) * uint64_t(height);
        t_fileBudget.used = n > UINT64_MAX - t_fileBudget.used ? UINT64_MAX : t_fileBudget.used + n;
    }
}

void SetRasterLastError(const std::string& text)
{
    SetRasterLastError(text, text.empty() ? ERasterReason::None : ERasterReason::SystemError);
}

void SetRasterLastError(const std::string& text, ERasterReason reason)
{
    LastError() = text;
    t_eReason = reason;
}

const char* GetRasterLastError() { return LastError().c_str(); }
ERasterReason GetRasterLastReason() { return t_eReason; }

void ClearRasterLastError()
{
    LastError().clear();
    t_eReason = ERasterReason::None;
}

ERasterReason RasterReasonFromErrno(int err)
{
    switch (err) {
    case 0: return ERasterReason::None;
    case ENOENT:
    case ENOTDIR: return ERasterReason::NotFound;
    case EACCES:
    case EPERM: return ERasterReason::Permission;
    case EISDIR: return ERasterReason::IsDirectory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERasterReason::NoSpace;
    case EROFS: return ERasterReason::ReadOnly;
    case ENOMEM: return ERasterReason::OutOfMemory;
    default: return ERasterReason::SystemError;
    }
}

void SetRasterSystemError(const char* what, const std::string& name, int err)
{
    std::string text = std::string(what) + " " + name;
    if (err)
        text += std::string(": ") + std::strerror(err);
    SetRasterLastError(text, err ? RasterReasonFromErrno(err) : ERasterReason::SystemError);
}

const char* GetRasterReadWarning() { return ReadWarning().c_str(); }
void SetRasterReadWarning(const std::string& text) { ReadWarning() = text; }
void ClearRasterReadWarning() { ReadWarning().clear(); }

CRasterReadScope::CRasterReadScope()
{
    if (t_nReadDepth++ == 0)
        ReadWarning().clear();
}

CRasterReadScope::~CRasterReadScope() { --t_nReadDepth; }

CRasterQuietScope::CRasterQuietScope() : m_bWasQuiet(t_bQuiet) { t_bQuiet = true; }
CRasterQuietScope::~CRasterQuietScope() { t_bQuiet = m_bWasQuiet; }

bool IsRasterQuiet() { return t_bQuiet; }

void ShowRasterMessage(const char* text, const char* caption, UINT type, bool error)
{
    try {
        if (error)
            SetRasterLastError(text ? text : "", ERasterReason::BadData);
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
