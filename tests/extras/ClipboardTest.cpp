/*
 * Checks how rasters travel through the clipboard as a bitmap block in memory: an info header, a
 * colour table and rows stored bottom first. Each test runs against a headless UI service
 * installed by the fixture, so CopyToClipboard fills a clipboard that the test can read back or
 * overwrite with bytes of its own. CopyFromClipboard and GetRasterFromDIB then turn such a block
 * into a raster, and the tests compare size, depth, pixels, return value and warning.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Clipboard.h"
#include "GlobalMemory.h"
#include "Pictures.h"
#include "RasterLimits.h"
#include "TestSupport.h"
#include "UiServices.h"

using extrastest::Pattern;
using testsupport::ToRgb;

namespace {

class ClipboardTest : public testing::Test {
protected:
    // SetUiServices hands back the services it replaces. TearDown must reinstall them, because
    // m_ui dies with the fixture and the global pointer would otherwise dangle.
    void SetUp() override { m_previous = SetUiServices(&m_ui); }
    void TearDown() override { SetUiServices(m_previous); }

    // Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. After a
    // failure the caller still gets a vector, so check its size before indexing it.
    std::vector<BYTE> Block()
    {
        std::vector<BYTE> dib;
        EXPECT_TRUE(m_ui.GetClipboardDib(dib));
        return dib;
    }

    CHeadlessUiServices m_ui;
    IUiServices* m_previous = nullptr;
};

TEST_F(ClipboardTest, RoundTripKeepsSizeDepthAndPixels)
{
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        // With a width of 13 each depth needs row padding: 2, 7, 13 and 39 bytes of pixels become
        // rows of 4, 8, 16 and 40.
        CRaster source = Pattern(13, 7, bits);
        ASSERT_EQ(CopyToClipboard(source), 1);
        CRaster back;
        ASSERT_EQ(CopyFromClipboard(back), 1);
        EXPECT_EQ(back.m_nWidth, 13);
        EXPECT_EQ(back.m_nHeight, 7);
        EXPECT_EQ(back.m_nBitCount, bits);
        EXPECT_TRUE(ToRgb(back) == ToRgb(source)) << testsupport::DescribeDifference(ToRgb(back), ToRgb(source));
    }
}

TEST_F(ClipboardTest, BlockIsInfoHeaderColourTableAndRows)
{
    CRaster source = Pattern(5, 3, 8);
    // Asks for the full table, so that the pixels start at 40 + 256 * 4 = 1064.
    source.m_nColors = 256;
    ASSERT_EQ(CopyToClipboard(source), 1);
    std::vector<BYTE> dib = Block();
    // Five one-byte pixels are padded to a row of 8, so the block has 40 + 1024 + 24 = 1088 bytes.
    // This must be an ASSERT, as the reads below index up to byte 1064.
    ASSERT_EQ(dib.size(), 40u + 1024u + 8u * 3u);
    EXPECT_EQ(GetLE32(dib.data()), 40u);
    EXPECT_EQ(LONG(GetLE32(dib.data() + 4)), 5);
    EXPECT_EQ(LONG(GetLE32(dib.data() + 8)), 3);
    EXPECT_EQ(GetLE16(dib.data() + 14), 8);
    for (int i = 0; i < 256; ++i) {
        const BYTE* q = dib.data() + 40 + 4 * i;
        ASSERT_EQ(q[0], source.m_Palette[i].rgbBlue) << i;
        ASSERT_EQ(q[1], source.m_Palette[i].rgbGreen) << i;
        ASSERT_EQ(q[2], source.m_Palette[i].rgbRed) << i;
    }
    // First row of the block is the bottom row of the picture.
    EXPECT_EQ(dib[40 + 1024], source.GetPixelIndex(0, 2));
}

TEST_F(ClipboardTest, TextOnlyGivesNothingAndLeavesRasterAlone)
{
    CRaster source = Pattern(4, 4, 24);
    ASSERT_EQ(CopyToClipboard(source), 1);
    m_ui.SetClipboardText("hello");
    // Differs from the source in size and depth, so a paste of the earlier picture would show.
    CRaster target = Pattern(3, 2, 8);
    EXPECT_EQ(CopyFromClipboard(target), 0);
    EXPECT_EQ(target.m_nWidth, 3);
    EXPECT_EQ(target.m_nBitCount, 8);
    EXPECT_TRUE(ToRgb(target) == ToRgb(Pattern(3, 2, 8)));
}

TEST_F(ClipboardTest, ABlockTheBitmapReaderRefusesGivesZero)
{
    // Too short for an info header, a header of no known size, a depth no
    // bitmap has.
    std::vector<BYTE> depth(40, 0);
    PutLE32(depth.data(), 40);
    PutLE32(depth.data() + 4, 2);
    PutLE32(depth.data() + 8, 2);
    PutLE16(depth.data() + 12, 1);
    // Size, dimensions and the single plane are valid, which leaves the depth of 7 as the reason
    // for refusal.
    PutLE16(depth.data() + 14, 7);
    for (const std::vector<BYTE>& block : {std::vector<BYTE>{1, 2, 3}, std::vector<BYTE>(40, 0), depth}) {
        ASSERT_TRUE(m_ui.SetClipboardDib(block.data(), block.size()));
        CRaster target;
        EXPECT_EQ(CopyFromClipboard(target), 0);
    }
}

TEST_F(ClipboardTest, GetRasterFromDibReadsBlockAndLeavesIt)
{
    CRaster source = Pattern(9, 4, 4);
    ASSERT_EQ(CopyToClipboard(source), 1);
    std::vector<BYTE> dib = Block();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    ASSERT_NE(block, nullptr);
    std::copy(dib.begin(), dib.end(), static_cast<BYTE*>(GlobalLock(block)));
    GlobalUnlock(block);

    CRaster back;
    // A warning left by an earlier read must be gone after a complete one.
    SetRasterReadWarning("from an earlier read");
    EXPECT_EQ(GetRasterFromDIB(block, back), 1);
    EXPECT_STREQ(GetRasterReadWarning(), "");
    EXPECT_EQ(back.m_nBitCount, 4);
    EXPECT_TRUE(ToRgb(back) == ToRgb(source));
    ASSERT_EQ(GlobalSize(block), dib.size());
    auto* bytes = static_cast<const BYTE*>(GlobalLock(block));
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), bytes));
    GlobalUnlock(block);
    // GlobalFree returns null on success. The caller still owns the handle after the read and has
    // to free it.
    EXPECT_EQ(GlobalFree(block), nullptr);
}

// A block that ends inside the pixels keeps the rows that came, as a file does.
TEST_F(ClipboardTest, GetRasterFromDibSaysWhenTheBlockIsCutShort)
{
    CRaster source = Pattern(8, 10, 24);
    ASSERT_EQ(CopyToClipboard(source), 1);
    std::vector<BYTE> dib = Block();
    // Rows of 8 * 3 = 24 bytes need no padding, so the cut at 136 bytes falls exactly after the
    // fourth of ten rows.
    const size_t cut = 40 + 8 * 3 * 4;
    ASSERT_GT(dib.size(), cut);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, cut);
    ASSERT_NE(block, nullptr);
    std::copy(dib.begin(), dib.begin() + std::ptrdiff_t(cut), static_cast<BYTE*>(GlobalLock(block)));
    GlobalUnlock(block);
    CRaster back;
    EXPECT_EQ(GetRasterFromDIB(block, back), 1);
    EXPECT_STREQ(GetRasterReadWarning(), "BMP file is cut short: 4 of 10 rows came from the file");
    GlobalFree(block);
}

TEST_F(ClipboardTest, GetRasterFromDibRefusesBlockWithoutPicture)
{
    // GHND zeroes the memory, so with only the header size filled in, width, height and depth are
    // all 0.
    HGLOBAL block = GlobalAlloc(GHND, 40);
    ASSERT_NE(block, nullptr);
    PutLE32(static_cast<BYTE*>(GlobalLock(block)), 40);
    GlobalUnlock(block);
    CRaster back;
    EXPECT_EQ(GetRasterFromDIB(block, back), 0);
    EXPECT_TRUE(back.IsEmpty());
    GlobalFree(block);
}

} // namespace
