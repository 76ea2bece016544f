// Writers report a stream that refuses bytes, and rasters their format
// cannot hold, as failures instead of success.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "RasterFile.h"
#include "RasterFormat.h"
#include "RasterLimits.h"
#include "TestSupport.h"

namespace {

using testsupport::RefusingStream;

// Fills every byte of the image, row padding included, with i * 7 + 3 cut to eight bits: 3, 10, 17
// and so on, up to 255 at i = 36 and then 6. Neighbouring bytes always differ. The size check is
// an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
CRaster Picture(LONG width, LONG height, int bits)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(width, height, bits, 1));
    for (DWORD i = 0; i < r.m_nImageSize; ++i)
        r.m_pBits[i] = BYTE(i * 7 + 3);
    return r;
}

// Measures a complete write into memory. The caller needs the same raster and flags as in its
// later writes, or the cuts would be taken from the wrong length.
DWORD EncodedSize(const char* extension, CRaster& r, DWORD flags)
{
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(extension));
    CRasterMemFile stream;
    EXPECT_TRUE(stream.OpenForWrite());
    EXPECT_EQ(1, codec->Write(&stream, r, flags));
    return stream.m_pMemFile->GetLength();
}

} // namespace

TEST(WriteFailures, EveryCutOfTheStreamFailsTheWrite)
{
    const struct {
        const char* extension;
        int bits;
        DWORD flags;
    } cases[] = {
        {"pcx", 1, 0},  {"pcx", 4, 1}, {"pcx", 8, 0}, {"pcx", 8, 1},
        {"pcx", 24, 1}, {"pbm", 1, 0}, {"pgm", 8, 0}, {"ppm", 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.bits));
        CRaster r = Picture(13, 5, c.bits);
        const DWORD size = EncodedSize(c.extension, r, c.flags);
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(c.extension));
        // Cuts come after 0, 7, 14 and so on, so the last one lies 1 to 7 bytes before the end.
        // One codec object serves all of them, and a failed write must not spoil the next.
        for (DWORD limit = 0; limit < size; limit += 7) {
            RefusingStream stream(limit);
            ASSERT_TRUE(stream.OpenForWrite());
            EXPECT_EQ(0, codec->Write(&stream, r, c.flags)) << "after " << limit << " of " << size << " bytes";
        }
        // A stream that takes exactly the full size has to succeed, which shows that the failures
        // above came from the cut and not from the raster or the flags.
        RefusingStream whole(size);
        ASSERT_TRUE(whole.OpenForWrite());
        EXPECT_EQ(1, codec->Write(&whole, r, c.flags));
    }
}

// /dev/full can be opened but refuses every write with ENOSPC, so the failure has to come from the
// writing and not from opening the file.
TEST(WriteFailures, AFullDeviceFailsTheWrite)
{
    struct stat st;
    if (stat("/dev/full", &st) != 0)
        GTEST_SKIP() << "no /dev/full here";
    for (const char* extension : {"bmp", "gif", "pcx", "pbm", "pgm", "ppm", "tif", "jpg"}) {
        SCOPED_TRACE(extension);
        // PBM holds one bit per pixel, so it gets a 1-bit raster; the other formats here get 8
        // bits.
        const bool bilevel = std::string(extension) == "pbm";
        CRaster r = Picture(40, 30, bilevel ? 1 : 8);
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(extension));
        CRasterFile full("/dev/full");
        EXPECT_EQ(0, codec->Write(&full, r, 0));
        EXPECT_STRNE("", GetRasterLastError());
    }
}

// A TIFF is at most 65535 pixels wide and high when read, so a wider raster
// is refused instead of written into a file that does not read back.
TEST(WriteFailures, TiffOnlyWritesWhatReadsBack)
{
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("tif"));
    // 65535 is the largest width allowed and has to read back, while 65536 has to be refused.
    for (LONG width : {65535L, 65536L}) {
        SCOPED_TRACE(width);
        CRaster r = Picture(width, 1, 4);
        BYTE* data = nullptr;
        DWORD size = 0;
        const int written = codec->Write(r, data, size);
        EXPECT_EQ(width <= 65535 ? 1 : 0, written);
        if (written) {
            CRaster back;
            EXPECT_EQ(1, codec->Read(back, data, size));
            EXPECT_EQ(width, back.m_nWidth);
        }
        std::free(data);
    }
}

// The bytes of one plane line are a 16-bit header field: 8- and 24-bit rasters
// 65535 or 65536 wide need 65536 and are refused; 1- and 4-bit ones fit.
TEST(WriteFailures, PcxLinesTooLongForTheHeader)
{
    const struct {
        LONG width;
        int bits;
        int result;
    } cases[] = {
        {65534, 8, 1}, {65535, 8, 0}, {65536, 8, 0}, {65535, 24, 0}, {65536, 1, 1}, {65536, 4, 1},
    };
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("pcx"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.bits));
        CRaster r = Picture(c.width, 1, c.bits);
        BYTE* data = nullptr;
        DWORD size = 0;
        EXPECT_EQ(c.result, codec->Write(r, data, size));
        if (c.result) {
            CRaster back;
            EXPECT_EQ(1, codec->Read(back, data, size));
            EXPECT_EQ(c.width, back.m_nWidth);
        }
        std::free(data);
    }
}
