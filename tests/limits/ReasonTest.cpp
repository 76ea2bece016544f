// The last error's reason code and the read warning: what callers map to
// their own language, and what a read that kept less than a file says.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "BmpFormat.h"
#include "RasterFormat.h"
#include "RasterLimits.h"
#include "pixcodec_c.h"

namespace {

TEST(Reasons, TheLastErrorKeepsItsReasonPerThread)
{
    ClearRasterLastError();
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::None);
    SetRasterLastError("Bad Format", ERasterReason::BadData);
    EXPECT_STREQ(GetRasterLastError(), "Bad Format");
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::BadData);
    EXPECT_EQ(RasterLastReason(), int(ERasterReason::BadData));
    EXPECT_STREQ(RasterLastError(), "Bad Format");

    std::thread([] {
        EXPECT_EQ(GetRasterLastReason(), ERasterReason::None);
        EXPECT_STREQ(GetRasterLastError(), "");
        SetRasterLastError("elsewhere", ERasterReason::NoSpace);
    }).join();
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::BadData);

    // The one-argument form still records a failure.
    SetRasterLastError("something failed");
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::SystemError);
    SetRasterLastError("");
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::None);

    EXPECT_FALSE(CheckRasterPixels(int64_t(1) << 20, int64_t(1) << 20));
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::OverBudget);
    ClearRasterLastError();
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::None);
    EXPECT_STREQ(GetRasterLastError(), "");
}

TEST(Reasons, SystemErrorsMapToTheirReasonAndText)
{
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
    for (const auto& c : cases)
        EXPECT_EQ(RasterReasonFromErrno(c.err), c.reason) << c.err;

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
    SetRasterReadWarning("left over");
    EXPECT_STREQ(RasterReadWarning(), "left over");
    // Nested entry points keep what an inner read said until the outer ends.
    {
        CRasterReadScope outer;
        EXPECT_STREQ(GetRasterReadWarning(), "");
        SetRasterReadWarning("record 1 was cut short");
        {
            CRasterReadScope inner;
            EXPECT_STREQ(GetRasterReadWarning(), "record 1 was cut short");
        }
    }
    EXPECT_STREQ(GetRasterReadWarning(), "record 1 was cut short");

    // A codec's read is an entry point of its own, and so is a failed one.
    CBmpFormat bmp;
    CRaster raster;
    const BYTE junk[4] = {1, 2, 3, 4};
    EXPECT_EQ(bmp.Read(raster, junk, sizeof junk), 0);
    EXPECT_STREQ(GetRasterReadWarning(), "");

    SetRasterReadWarning("left over");
    std::thread([] { EXPECT_STREQ(GetRasterReadWarning(), ""); }).join();
    ClearRasterReadWarning();
    EXPECT_STREQ(GetRasterReadWarning(), "");
}

} // namespace
