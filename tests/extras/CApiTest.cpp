/*
 * Exercises the handle-based raster functions from the caller's side. Tests write a small picture
 * into a temporary folder, turn it into a handle with RasterLoad, query, save or paint through
 * that handle and give it back with RasterFree. Failure is expected as 0 or a null handle, not as
 * an exception. RecordingDC stands in for the device, so a test can tell a refused paint from one
 * that reached it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "DC.h"
#include "Pictures.h"
#include "RasterApi.h"
#include "RasterIO.h"
#include "TestSupport.h"
#include "UiServices.h"

namespace {

// Records the one StretchDIBits call a paint makes.
class RecordingDC : public CDC {
public:
    // Returns the source height because the real call reports the number of scan lines copied,
    // which makes a paint of a non-empty source look successful to the caller.
    int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc, const void*,
                      const BITMAPINFO*, DWORD rop) override
    {
        ++calls;
        // Origin and extent become edges here, so the result compares directly with the RECT given
        // to RasterPaint: 10, 20 with size 16 x 12 is stored as 10, 20, 26, 32.
        dest = CRect(xDest, yDest, xDest + wDest, yDest + hDest);
        src = CRect(xSrc, ySrc, xSrc + wSrc, ySrc + hSrc);
        this->rop = rop;
        return hSrc;
    }
    int calls = 0;
    CRect dest, src;
    DWORD rop = 0;
};

TEST(CApi, ForeignAndNullHandlesAreRefused)
{
    CRaster mine = extrastest::Pattern(4, 4, 24);
    int local = 0;
    RecordingDC dc;
    RECT r{0, 0, 4, 4};
    // The second handle is the address of a live raster. It must be refused like the others, since
    // a handle counts only if the library issued it.
    for (HRASTER h : {HRASTER(nullptr), HRASTER(&mine), HRASTER(&local)}) {
        EXPECT_EQ(RasterWidth(h), 0);
        EXPECT_EQ(RasterHeight(h), 0);
        EXPECT_EQ(RasterBPP(h), 0);
        EXPECT_EQ(RasterSave(h, "/nonexistent/x.bmp"), 0);
        EXPECT_EQ(RasterPaint(h, dc.GetSafeHdc(), &r, &r), 0);
        // Both non-null handles point at stack objects, so a free that acted on them would corrupt
        // the test; the width check after the loop confirms that the raster survived.
        RasterFree(h);
    }
    EXPECT_EQ(dc.calls, 0);
    EXPECT_EQ(mine.m_nWidth, 4);
}

// A file dialog that fails the way a platform error would.
class ThrowingDialogs : public CHeadlessUiServices {
public:
    int RunFileDialog(CFileDialog&) override { throw CRasterError("dialog failed"); }
};

TEST(CApi, ErrorsInsideTheLibraryBecomeFailureResults)
{
    ThrowingDialogs services;
    // Installed before the calls with null names, so that an error thrown by a dialog would have
    // to be turned into a plain failure result.
    IUiServices* old = SetUiServices(&services);
    CRaster mine = extrastest::Pattern(4, 4, 24);
    testsupport::TempDir dir;
    ASSERT_TRUE(SaveRaster(mine, dir.File("p.bmp").c_str()));
    HRASTER h = RasterLoad(dir.File("p.bmp").c_str());
    ASSERT_NE(h, nullptr);

    EXPECT_EQ(RasterLoad(nullptr), nullptr);
    EXPECT_EQ(RasterSave(h, nullptr), 0);
    // A failed save must not use up or invalidate the handle.
    EXPECT_EQ(RasterWidth(h), 4);
    RasterFree(h);
    // The installed service is a local object, so the previous one goes back before the scope ends
    // and the pointer would dangle.
    SetUiServices(old);
}

TEST(CApi, MissingFileGivesNoHandle)
{
    testsupport::TempDir dir;
    EXPECT_EQ(RasterLoad(dir.File("none.bmp").c_str()), nullptr);
}

TEST(CApi, WideImageWidthIsLow16Bits)
{
    testsupport::TempDir dir;
    std::string name = dir.File("wide.bmp");
    ASSERT_TRUE(extrastest::SavePicture(name, 70000, 50, 24));
    HRASTER h = RasterLoad(name.c_str());
    ASSERT_NE(h, nullptr);
    // Only the low 16 bits are reported: 70000 - 65536 = 4464. The saved copy below still has
    // 70000 columns, so the loss is in the returned number and not in the picture.
    EXPECT_EQ(RasterWidth(h), 4464);
    EXPECT_EQ(RasterHeight(h), 50);
    EXPECT_EQ(RasterBPP(h), 24);

    std::string copy = dir.File("copy.bmp");
    EXPECT_EQ(RasterSave(h, copy.c_str()), 1);
    CRaster back;
    ASSERT_EQ(LoadRaster(back, copy.c_str()), 1);
    EXPECT_EQ(back.m_nWidth, 70000);
    RasterFree(h);
}

TEST(CApi, FreedHandleIsRefusedAndSecondFreeIgnored)
{
    testsupport::TempDir dir;
    std::string name = dir.File("p.bmp");
    ASSERT_TRUE(extrastest::SavePicture(name, 6, 5, 8));
    HRASTER h = RasterLoad(name.c_str());
    ASSERT_NE(h, nullptr);
    // The same file loaded twice must give two independent handles, which the checks after the
    // first free rely on.
    HRASTER other = RasterLoad(name.c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(RasterWidth(h), 6);
    RasterFree(h);
    EXPECT_EQ(RasterWidth(h), 0);
    EXPECT_EQ(RasterSave(h, dir.File("q.bmp").c_str()), 0);
    RasterFree(h);
    // Freeing one handle leaves the others valid.
    EXPECT_EQ(RasterHeight(other), 5);
    RasterFree(other);
    EXPECT_EQ(RasterHeight(other), 0);
}

TEST(CApi, AFreedHandleNeverNamesALaterPicture)
{
    // The allocator hands the freed memory straight to the next picture; a
    // handle that was an address would then name it.
    testsupport::TempDir dir;
    std::string small = dir.File("small.bmp"), large = dir.File("large.bmp");
    ASSERT_TRUE(extrastest::SavePicture(small, 3, 2, 8));
    ASSERT_TRUE(extrastest::SavePicture(large, 9, 7, 24));
    // Repeated rounds give the allocator many chances to reuse the block that was just released.
    for (int round = 0; round < 20; ++round) {
        HRASTER freed = RasterLoad(small.c_str());
        ASSERT_NE(freed, nullptr);
        RasterFree(freed);
        HRASTER next = RasterLoad(large.c_str());
        ASSERT_NE(next, nullptr);
        EXPECT_NE(freed, next);
        EXPECT_EQ(RasterWidth(freed), 0);
        // A stale free has to be ignored. If it matched the new picture, the width check that
        // follows would yield 0 instead of 9.
        RasterFree(freed);
        EXPECT_EQ(RasterWidth(next), 9) << "freeing the old handle again left the new picture alone";
        RasterFree(next);
    }
}

TEST(CApi, HugeRectanglesAreMeasuredInSixtyFourBits)
{
    struct Case {
        CRect rect;
        int64_t width, height;
    };
    // The first width is 2147483647 + 2147483648 = 4294967295, which 32-bit arithmetic would wrap
    // to -1. Reversed edges keep their sign, as in -3 - 3 = -6.
    for (const Case& c :
         {Case{CRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0xFFFFFFFFll, 0xFFFFFFFFll},
          Case{CRect(INT32_MAX, 0, INT32_MIN, 1), -0xFFFFFFFFll, 1}, Case{CRect(-5, 3, 7, -3), 12, -6}}) {
        EXPECT_EQ(c.width, c.rect.Width());
        EXPECT_EQ(c.height, c.rect.Height());
    }
    testsupport::TempDir dir;
    std::string name = dir.File("p.bmp");
    ASSERT_TRUE(extrastest::SavePicture(name, 8, 6, 24));
    HRASTER h = RasterLoad(name.c_str());
    ASSERT_NE(h, nullptr);
    RecordingDC dc;
    // This width of 4294967295 does not fit the int extents that StretchDIBits takes, so the paint
    // must fail before the device is called, whichever of the two rectangles is too wide.
    RECT huge{INT32_MIN, 0, INT32_MAX, 6};
    RECT fine{0, 0, 8, 6};
    EXPECT_EQ(RasterPaint(h, dc.GetSafeHdc(), &huge, &fine), 0) << "a span the device cannot take";
    EXPECT_EQ(RasterPaint(h, dc.GetSafeHdc(), &fine, &huge), 0);
    EXPECT_EQ(dc.calls, 0);
    RasterFree(h);
}

TEST(CApi, PaintPassesRectanglesThrough)
{
    testsupport::TempDir dir;
    std::string name = dir.File("p.bmp");
    ASSERT_TRUE(extrastest::SavePicture(name, 8, 6, 24));
    HRASTER h = RasterLoad(name.c_str());
    ASSERT_NE(h, nullptr);
    RecordingDC dc;
    RECT dest{10, 20, 26, 32};
    // Rows 2 to 6 of a picture 6 rows high. Counted from the bottom, the same band would start at
    // 6 - 6 = 0, so the comparison below also shows that the row origin is not flipped.
    RECT src{1, 2, 5, 6};
    EXPECT_NE(RasterPaint(h, dc.GetSafeHdc(), &dest, &src), 0);
    EXPECT_EQ(dc.calls, 1);
    EXPECT_EQ(dc.dest, CRect(dest));
    EXPECT_EQ(dc.src, CRect(src));
    EXPECT_EQ(dc.rop, SRCCOPY);
    // Missing rectangles are refused rather than read.
    EXPECT_EQ(RasterPaint(h, dc.GetSafeHdc(), nullptr, &src), 0);
    EXPECT_EQ(RasterPaint(h, dc.GetSafeHdc(), &dest, nullptr), 0);
    // The count is still 1, so neither call with a null rectangle got as far as the device.
    EXPECT_EQ(dc.calls, 1);
    RasterFree(h);
}

} // namespace
