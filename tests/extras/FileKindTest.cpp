// Every entry point that reads a named file opens only regular files: a pipe
// is refused at once instead of waiting for a writer, and each refusal names
// the file and the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "BmpFormat.h"
#include "JpegFormat.h"
#include "MaskedImage.h"
#include "RasterApi.h"
#include "RasterFile.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "TestSupport.h"
#include "Thumbnail.h"
#include "ThumbnailVec.h"

namespace {

// One way of reading a named file, reduced to success or failure so that the tests can run the
// same checks on each.
struct EntryPoint {
    const char* name;
    std::function<bool(const std::string&)> read; // true when it reported success
};

// The lambdas map each function's own result, a count, a handle or a pointer, to a bool. An entry
// point added here is covered by the pipe, refusal and permission tests without further changes.
const EntryPoint kEntryPoints[] = {
    {"LoadRaster",
     [](const std::string& p) {
         CRaster r;
         return LoadRaster(r, p.c_str()) != 0;
     }},
    {"RasterLoad",
     [](const std::string& p) {
         HRASTER h = RasterLoad(p.c_str());
         // Frees the handle before the comparison, which looks only at the pointer's value and not
         // at what it pointed to.
         RasterFree(h);
         return h != nullptr;
     }},
    {"LoadMaskedImage",
     [](const std::string& p) {
         CRaster image, mask;
         return LoadMaskedImage(p.c_str(), image, mask) != 0;
     }},
    {"CThumbnail::CreateThumbnail",
     [](const std::string& p) {
         std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(p.c_str()));
         return t != nullptr;
     }},
    {"CThumbnail::Load",
     [](const std::string& p) {
         CThumbnail t;
         return t.Load(p.c_str()) != 0;
     }},
    {"CThumbnailVec::Load",
     [](const std::string& p) {
         CThumbnailVec v;
         return v.Load(p.c_str()) != 0;
     }},
    {"CBmpFormat::Read",
     [](const std::string& p) {
         // The codecs take a stream instead of a path, so here the file is named to CRasterFile
         // and the refusal has to come through Read.
         CBmpFormat codec;
         CRasterFile stream(p);
         CRaster r;
         return codec.Read(&stream, r) != 0;
     }},
    {"CJpegFormat::ReadReduced",
     [](const std::string& p) {
         CJpegFormat codec;
         CRasterFile stream(p);
         CRaster r;
         CSize full;
         return codec.ReadReduced(&stream, r, CThumbnail::ThumbnailSize, full) != 0;
     }},
};

// Runs call; should it wait on the pipe for long, a writer comes and goes so
// that it returns, and the result says it had to.
bool WaitedOnPipe(const std::string& fifo, const std::function<void()>& call)
{
    // Both flags are shared by the calling thread and the watchdog, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        // Grants the call 300 * 10 ms, about three seconds, before stepping in. A call that
        // returns sooner ends this loop early and leaves released false.
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!done) {
            // A non-blocking open for writing fails while no reader has the pipe open, so success
            // shows that the call did open it. Closing the descriptor again gives the reader an
            // end of file, which lets a blocked call return. The loop repeats until done, since
            // the call may open the pipe more than once.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                released = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    call();
    // Must come before the join, because the watchdog loops until it sees this flag.
    done = true;
    watchdog.join();
    return released;
}

TEST(FileKinds, APipeIsRefusedAtOnceByEveryEntryPoint)
{
    testsupport::TempDir dir;
    // Named like a picture of each kind the entry points look for.
    for (const char* leaf : {"f.png", "f.msk", "f.jpg"}) {
        // The pipe never gets a writer from the test itself, so an ordinary blocking open for
        // reading would hang here without the watchdog.
        const std::string fifo = dir.File(leaf);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        for (const EntryPoint& e : kEntryPoints) {
            SCOPED_TRACE(std::string(e.name) + " " + leaf);
            ClearRasterLastError();
            // Starts as true so that the check below passes only if the entry point ran and
            // reported failure.
            bool ok = true;
            EXPECT_FALSE(WaitedOnPipe(fifo, [&] { ok = e.read(fifo); }));
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetRasterLastReason(), ERasterReason::NotRegularFile);
            EXPECT_EQ(std::string(GetRasterLastError()), "cannot read " + fifo + ": not a regular file");
        }
    }
}

TEST(FileKinds, RefusalsNameTheFileAndTheSystemsReason)
{
    testsupport::TempDir dir;
    const std::string missing = dir.File("missing.png");
    const std::string folder = dir.File("folder.png");
    // The picture extension makes sure that the folder is refused for what it is and not for its
    // name.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The second path lacks its parent folder, which the system reports with the same error as a
    // missing file. The device /dev/null exists and can be opened, so its refusal has to come from
    // a check of the file type, and its text is not a system message.
    const struct {
        std::string path;
        ERasterReason reason;
        const char* why;
    } cases[] = {
        {missing, ERasterReason::NotFound, "No such file or directory"},
        {dir.File("missing/a.png"), ERasterReason::NotFound, "No such file or directory"},
        {folder, ERasterReason::IsDirectory, "Is a directory"},
        {"/dev/null", ERasterReason::NotRegularFile, "not a regular file"},
    };
    for (const auto& c : cases)
        for (const EntryPoint& e : kEntryPoints) {
            SCOPED_TRACE(std::string(e.name) + " " + c.path);
            // Cleared for each call, as the reason and text left by the previous entry point would
            // otherwise satisfy the checks below.
            ClearRasterLastError();
            EXPECT_FALSE(e.read(c.path));
            EXPECT_EQ(GetRasterLastReason(), c.reason);
            EXPECT_EQ(std::string(GetRasterLastError()), "cannot read " + c.path + ": " + c.why);
        }
}

TEST(FileKinds, AFileWithoutReadPermissionSaysSo)
{
    // Permission bits do not stop root from reading, so the refusal could not be provoked.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    testsupport::TempDir dir;
    const std::string path = dir.File("locked.bmp");
    testsupport::WriteFileBytes(path, {'B', 'M'});
    // Mode 0 takes read access from the owner too. The two bytes in the file play no part, since
    // the open itself must fail.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    for (const EntryPoint& e : kEntryPoints) {
        SCOPED_TRACE(e.name);
        ClearRasterLastError();
        EXPECT_FALSE(e.read(path));
        EXPECT_EQ(GetRasterLastReason(), ERasterReason::Permission);
        EXPECT_EQ(std::string(GetRasterLastError()), "cannot read " + path + ": Permission denied");
    }
}

} // namespace
