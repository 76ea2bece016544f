// The last error's reason code and the read warning: what callers map to
// their own language, and what a read that kept less than a file says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "BmpFormat.h"
#include "RasterFormat.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "TestSupport.h"
#include "pixcodec_c.h"

namespace {

// Runs as one sequence on a single thread: each step relies on the error the step before left
// behind, so the order of the blocks matters.
TEST(Reasons, TheLastErrorKeepsItsReasonPerThread)
{
    // Other tests run earlier on this thread may have left an error, so the None check needs a
    // cleared start.
    ClearRasterLastError();
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::None);
    SetRasterLastError("Bad Format", ERasterReason::BadData);
    EXPECT_STREQ(GetRasterLastError(), "Bad Format");
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::BadData);
    // The int and enum accessors have to report the same stored state, text as well as reason.
    EXPECT_EQ(RasterLastReason(), int(ERasterReason::BadData));
    EXPECT_STREQ(RasterLastError(), "Bad Format");

    // A new thread has to start with no error although this one holds BadData. The join comes
    // before the next check, so NoSpace has certainly been set elsewhere by the time this thread's
    // reason is looked at again.
    std::thread([] {
        EXPECT_EQ(GetRasterLastReason(), ERasterReason::None);
        EXPECT_STREQ(GetRasterLastError(), "");
        SetRasterLastError("elsewhere", ERasterReason::NoSpace);
    }).join();
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::BadData);

    // The one-argument form still records a failure.
    SetRasterLastError("something failed");
    // Text given without a reason counts as SystemError, while empty text counts as no error and
    // puts the reason back to None.
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::SystemError);
    SetRasterLastError("");
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::None);

    // 2^20 by 2^20 is 2^40 pixels, a product that no longer fits 32 bits. The check has to refuse
    // it and also record the reason itself, since nothing else here sets OverBudget.
    EXPECT_FALSE(CheckRasterPixels(int64_t(1) << 20, int64_t(1) << 20));
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::OverBudget);
    ClearRasterLastError();
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::None);
    EXPECT_STREQ(GetRasterLastError(), "");
}

TEST(Reasons, SystemErrorsMapToTheirReasonAndText)
{
    // Several errno values share a reason, such as ENOENT and ENOTDIR. EIO and ENXIO have none of
    // their own and come out as SystemError, and 0 means no error.
    const struct {
        int err;
        ERasterReason reason;
    } cases[] = {
        {0, ERasterReason::None},           {ENOENT, ERasterReason::NotFound},
        {ENOTDIR, ERasterReason::NotFound}, {EACCES, ERasterReason::Permission},
        {EPERM, ERasterReason::Permission}, {EISDIR, ERasterReason::IsDirectory},
        {ENOSPC, ERasterReason::NoSpace},   {EDQUOT, ERasterReason::NoSpace},
        {EROFS, ERasterReason::ReadOnly},   {ENOMEM, ERasterReason::OutOfMemory},
        {EIO, ERasterReason::SystemError},  {ENXIO, ERasterReason::SystemError},
    };
    // The errno is streamed into the message because the loop sets no trace, and a failure would
    // otherwise not tell which row it came from.
    for (const auto& c : cases)
        EXPECT_EQ(RasterReasonFromErrno(c.err), c.reason) << c.err;

    // The error number is passed in rather than read from errno, so no real failure is needed. The
    // text is the action, a space, the path, a colon and the system's own wording, which is
    // matched here in English.
    SetRasterSystemError("cannot read", "/nonexistent.png", ENOENT);
    EXPECT_STREQ(GetRasterLastError(), "cannot read /nonexistent.png: No such file or directory");
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::NotFound);
    SetRasterSystemError("cannot write", "rodir/t.png", EROFS);
    EXPECT_STREQ(GetRasterLastError(), "cannot write rodir/t.png: Read-only file system");
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::ReadOnly);
    ClearRasterLastError();
}

TEST(Reasons, EveryReadStartsWithoutAWarning)
{
    // Stands in for a warning from an earlier read, so that the empty text inside the outer scope
    // proves that entering it did the clearing.
    SetRasterReadWarning("left over");
    EXPECT_STREQ(RasterReadWarning(), "left over");
    // Nested entry points keep what an inner read said until the outer ends.
    {
        CRasterReadScope outer;
        EXPECT_STREQ(GetRasterReadWarning(), "");
        SetRasterReadWarning("record 1 was cut short");
        {
            // Only the outermost scope clears on entry. If the inner one did so too, what a nested
            // read reported would be lost before the caller saw it.
            CRasterReadScope inner;
            EXPECT_STREQ(GetRasterReadWarning(), "record 1 was cut short");
        }
    }
    // Leaving the scopes keeps the warning, because a caller asks for it after the read has
    // returned.
    EXPECT_STREQ(GetRasterReadWarning(), "record 1 was cut short");

    // A codec's read is an entry point of its own, and so is a failed one.
    CBmpFormat bmp;
    CRaster raster;
    const BYTE junk[4] = {1, 2, 3, 4};
    // The warning about record 1 is still set at this point, so the empty text afterwards shows
    // that Read clears it even when it fails on four junk bytes.
    EXPECT_EQ(bmp.Read(raster, junk, sizeof junk), 0);
    EXPECT_STREQ(GetRasterReadWarning(), "");

    SetRasterReadWarning("left over");
    // The warning is kept per thread like the last error: a new thread sees none while this one
    // still holds its own.
    std::thread([] { EXPECT_STREQ(GetRasterReadWarning(), ""); }).join();
    ClearRasterReadWarning();
    EXPECT_STREQ(GetRasterReadWarning(), "");
}

} // namespace

namespace {

// Gives an 8-bit raster with 256 colours and writes no pixels, as its users look at sizes and
// errors. It does not check SetDimensions, so a caller with large sizes has to test m_pBits.
CRaster Grey(LONG width, LONG height)
{
    CRaster r;
    r.SetDimensions(width, height, 8, 1);
    r.m_nColors = 256;
    return r;
}

// What a writer cannot store it says before it touches the stream.
TEST(Reasons, WritersSayWhyAPictureCannotBeStored)
{
    // Each row is one pixel past the format's limit on one side and 1 or 2 pixels on the other,
    // which keeps the raster small and leaves only one side to blame.
    const struct {
        const char* ext;
        LONG width, height;
        const char* text;
    } cases[] = {
        {"tif", 65536, 1, "TIFF cannot store a picture wider than 65535 pixels"},
        {"tif", 1, 65536, "TIFF cannot store a picture taller than 65535 pixels"},
        {"gif", 65536, 1, "GIF cannot store a picture wider than 65535 pixels"},
        {"gif", 1, 65536, "GIF cannot store a picture taller than 65535 pixels"},
        {"webp", 16384, 2, "WebP: cannot store a picture wider than 16383 pixels"},
        {"webp", 2, 16384, "WebP: cannot store a picture taller than 16383 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(c.ext));
        ASSERT_TRUE(codec);
        CRaster r = Grey(c.width, c.height);
        ASSERT_TRUE(r.m_pBits);
        ClearRasterLastError();
        // Starting from null shows that a refused write hands out no buffer. The free below does
        // nothing then, and releases the buffer should a write succeed after all.
        BYTE* data = nullptr;
        DWORD size = 0;
        EXPECT_EQ(codec->Write(r, data, size), 0);
        EXPECT_EQ(data, nullptr);
        std::free(data);
        EXPECT_STREQ(GetRasterLastError(), c.text);
        EXPECT_EQ(GetRasterLastReason(), ERasterReason::Unsupported);
    }
}

// A failed save names the target, never the scratch file beside it, with the
// system's reason; a save that works leaves the last error alone.
TEST(Reasons, ASaveThatFailsNamesTheTargetAndWhy)
{
    testsupport::TempDir dir;
    CRaster r = Grey(4, 4);
    const struct {
        std::string target;
        ERasterReason reason;
        std::string text;
    } cases[] = {
        {dir.File("none/t.png"), ERasterReason::NotFound,
         "cannot write " + dir.File("none/t.png") + ": No such file or directory"},
        {dir.File("t"), ERasterReason::Unsupported,
         "cannot write " + dir.File("t") + ": no picture type has its extension"},
        {dir.File("t.xyz"), ERasterReason::Unsupported,
         "cannot write " + dir.File("t.xyz") + ": no picture type has its extension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Cleared for each row, so that a save which fails without recording anything cannot pass
        // on the text of the row before.
        ClearRasterLastError();
        EXPECT_EQ(SaveRaster(r, c.target.c_str()), 0);
        EXPECT_EQ(GetRasterLastError(), c.text);
        EXPECT_EQ(GetRasterLastReason(), c.reason);
    }

    // A device that takes no byte: the stream's own reason stands.
    const std::string full = dir.File("full.bmp");
    // The link's name ends in .bmp, which picks the codec, while the bytes go to /dev/full, where
    // every write fails with ENOSPC. Where the link cannot be made, this part is left out.
    if (::symlink("/dev/full", full.c_str()) == 0) {
        ClearRasterLastError();
        EXPECT_EQ(SaveRaster(r, full.c_str()), 0);
        EXPECT_EQ(GetRasterLastReason(), ERasterReason::NoSpace) << GetRasterLastError();
        EXPECT_NE(std::string(GetRasterLastError()).find(": No space left on device"), std::string::npos)
            << GetRasterLastError();
    }

    // An error is planted first, because a save that cleared the state on success could not be
    // told from one that leaves it alone.
    SetRasterLastError("an earlier failure", ERasterReason::BadData);
    EXPECT_EQ(SaveRaster(r, dir.File("ok.png").c_str()), 1);
    EXPECT_STREQ(GetRasterLastError(), "an earlier failure");
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::BadData);
    ClearRasterLastError();
}

} // namespace

namespace {

// A reader's failure always comes with a reason a caller can act on: a file
// that stops inside its header, or bytes that are not a picture.
TEST(Reasons, EveryReaderGivesAReasonForBadFiles)
{
    const struct {
        const char* ext;
        std::string bytes;
    } cases[] = {
        {"bmp", "BM\x36"},
        {"bmp", std::string("BM") + std::string(60, '\xFF')},
        {"gif", "GIF89a\x01"},
        {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00\x21"},
        {"pcx", "\x0A\x05\x01"},
        {"pgm", "P5 4 4"},
        {"pgm", "P5 4 x 255\n"},
        {"jpg", "\xFF\xD8\xFF\xE0"},
        {"tif", "II*\x00\x08\x00"},
        {"png", "\x89PNG\r\n\x1A\n\x00\x00"},
        {"webp", "RIFF\x04\x00\x00\x00WEBPVP8 "},
    };
    CRasterQuietScope quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.bytes.size()) + " bytes");
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(c.ext));
        ASSERT_TRUE(codec);
        // With the state cleared, a reader that returns 0 without recording a reason leaves None,
        // which the check below does not accept.
        ClearRasterLastError();
        CRaster r;
        EXPECT_EQ(codec->Read(r, reinterpret_cast<const BYTE*>(c.bytes.data()), DWORD(c.bytes.size())), 0);
        const ERasterReason reason = GetRasterLastReason();
        EXPECT_TRUE(reason == ERasterReason::Truncated || reason == ERasterReason::BadData)
            << int(reason) << " " << GetRasterLastError();
    }
}

} // namespace
