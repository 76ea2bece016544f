#pragma once
// Limits that every reader honours, and the reason of the last failure.
//
// The pixel budget: a reader refuses a picture whose width x height exceeds
// the limit before it allocates any pixel block or decoder buffer. The
// default is 2^28 pixels (16384 x 16384); the environment variable
// PIXCODEC_MAX_PIXELS, read once at first use, replaces the default when it
// is a positive decimal number (anything else gets one warning line on
// standard error and leaves the default),
// SetRasterPixelLimit replaces both for the whole process, and a
// CRasterPixelLimitScope replaces all three for the calls of one thread
// while it lives (a limit per call, as a decoder context has its own).
//
// The last error: the int and pointer results stay as they are; beside them
// each thread keeps the text of the last failure a library call recorded
// (empty when none did) and its reason code (ERasterReason), which callers
// map to their own language. A failure on a named file says the name and,
// for a system error, strerror's text ("cannot read a.png: Permission
// denied"). A call that succeeds does not clear it; callers that want a
// fresh reason clear it first.
//
// The read warning: a read that succeeds with less than the whole picture
// (a file cut short whose reader keeps the rows that came) says so here.
// Every read entry point clears it when it starts, so it always describes
// the last read of the thread.
//
// Message boxes: the JPEG and TIFF codecs show their errors and warnings in
// a message box at once (through the UI services). A thread that holds a
// CRasterQuietScope shows none of them; the error texts still become the
// thread's last error.
#include <cstdint>
#include <string>

#include "PixcodecExport.h"
#include "core/WinTypes.h"

inline constexpr uint64_t kDefaultRasterPixelLimit = uint64_t(1) << 28;

// 0 restores the default (or the environment's value).
PIXCODEC_API void SetRasterPixelLimit(uint64_t pixels);
// The limit the reads of this thread honour now (its scope's, if any).
PIXCODEC_API uint64_t GetRasterPixelLimit();

// The calls made on this thread while the scope lives read under pixels as
// their limit, above or below the process's; 0 keeps the limit the scope
// found. Scopes nest; each restores what it found. Other threads, and the
// threads a call hands work to, keep the process's limit.
class PIXCODEC_API CRasterPixelLimitScope {
public:
    explicit CRasterPixelLimitScope(uint64_t pixels);
    ~CRasterPixelLimitScope();
    CRasterPixelLimitScope(const CRasterPixelLimitScope&) = delete;
    CRasterPixelLimitScope& operator=(const CRasterPixelLimitScope&) = delete;

private:
    uint64_t m_nWas;
};

// True when a width x height picture fits the budget. Otherwise records
// "picture too large: W × H exceeds the limit of N pixels" as the last error
// (reason OverBudget) and returns false. Negative sizes never fit. Under a
// CRasterFileBudgetScope the picture must also fit what the pictures read
// before it left: "picture too large: W × H exceeds the N pixels left of the
// limit of L pixels for one file".
PIXCODEC_API bool CheckRasterPixels(int64_t width, int64_t height);

// A file of many pictures (a collection, a masked image) is read under one
// scope: all the pictures read from it on this thread count against one
// pixel budget together, so a small file cannot make the reader hold many
// pictures at the limit. Scopes nest; the outermost holds the budget.
class PIXCODEC_API CRasterFileBudgetScope {
public:
    CRasterFileBudgetScope();
    ~CRasterFileBudgetScope();
    CRasterFileBudgetScope(const CRasterFileBudgetScope&) = delete;
    CRasterFileBudgetScope& operator=(const CRasterFileBudgetScope&) = delete;

    // True once a picture read under the scope did not fit.
    bool Exceeded() const;
};

// Counts a picture that was read against the thread's file budget (nothing
// without a scope).
PIXCODEC_API void CountRasterPixels(int64_t width, int64_t height);

// Why the last failure happened.
enum class ERasterReason : int {
    None = 0,
    NotFound,       // no such file or folder
    Permission,     // access denied
    NotRegularFile, // a FIFO, device or socket where a file was expected
    IsDirectory,
    NoSpace,  // the disk or quota is full
    ReadOnly, // a read-only file system
    OverBudget,
    BadData,     // the file's content is not a valid picture
    Unsupported, // valid, but beyond what the codec reads or writes
    Truncated,   // the file ends before its data
    OutOfMemory,
    SystemError, // any other system error
};

// The one-argument form records the reason SystemError unless the text is
// empty (None).
PIXCODEC_API void SetRasterLastError(const std::string& text);
PIXCODEC_API void SetRasterLastError(const std::string& text, ERasterReason reason);
PIXCODEC_API const char* GetRasterLastError();
// None when no failure is recorded on this thread.
PIXCODEC_API ERasterReason GetRasterLastReason();
// Clears both the text and the reason.
PIXCODEC_API void ClearRasterLastError();
// The reason for an errno value (0 gives None).
PIXCODEC_API ERasterReason RasterReasonFromErrno(int err);
// Records "WHAT NAME: strerror(err)" with the reason of err; e.g.
// SetRasterSystemError("cannot read", "a.png", ENOENT).
PIXCODEC_API void SetRasterSystemError(const char* what, const std::string& name, int err);

// "" when the last read call of this thread had nothing to say.
PIXCODEC_API const char* GetRasterReadWarning();
PIXCODEC_API void SetRasterReadWarning(const std::string& text);
PIXCODEC_API void ClearRasterReadWarning();

// Held by every read entry point for its whole length: the outermost scope
// of a thread clears the read warning when it starts, so the pictures of one
// collection read under one entry point keep their warning.
class PIXCODEC_API CRasterReadScope {
public:
    CRasterReadScope();
    ~CRasterReadScope();
    CRasterReadScope(const CRasterReadScope&) = delete;
    CRasterReadScope& operator=(const CRasterReadScope&) = delete;
};

// While it lives, the codecs on this thread show no message boxes. Scopes
// nest; each restores what it found.
class PIXCODEC_API CRasterQuietScope {
public:
    CRasterQuietScope();
    ~CRasterQuietScope();
    CRasterQuietScope(const CRasterQuietScope&) = delete;
    CRasterQuietScope& operator=(const CRasterQuietScope&) = delete;

private:
    bool m_bWasQuiet;
};

PIXCODEC_API bool IsRasterQuiet();

// For the codecs: an error's text becomes the last error; then the box is
// shown unless the thread is quiet. Never raises (a failing user interface
// must not unwind through a C library).
PIXCODEC_API void ShowRasterMessage(const char* text, const char* caption, UINT type, bool error);

// Threads of a write: writers that can share their work out (PNG) use up to
// this many threads of the process's shared pool, the caller's among them.
// The default, 1, keeps every write on the caller's thread and starts no
// thread; 0 means one per processor. The setting holds for the whole process.
PIXCODEC_API void SetRasterWriteThreads(int threads);
// The threads a write may use now: at least 1, 0 resolved to the processors.
PIXCODEC_API int GetRasterWriteThreads();
