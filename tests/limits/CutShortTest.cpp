// A file cut short: the readers that keep the rows that came say so through
// the read warning, with the number of rows; every other reader fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "JpegFormat.h"
#include "RasterApi.h"
#include "RasterFormat.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kRle8Bitmap = 0xB1;

CRaster Picture(LONG width, LONG height, int bits)
{
    CRaster r;
    r.SetDimensions(width, height, bits, 1);
    if (bits <= 8) {
        r.m_nColors = 1 << bits;
        // Grey, so that a greymap writer keeps it a greymap.
        for (int i = 0; i < r.m_nColors; ++i) {
            const BYTE v = BYTE(i * 255 / (r.m_nColors - 1));
            r.m_Palette[i] = RGBQUAD{v, v, v, 0};
        }
    }
    // Noise, so that no encoder squeezes the rows into a few bytes.
    uint32_t seed = 12345;
    for (size_t i = 0; i < size_t(r.m_nImageSize); ++i) {
        seed = seed * 1103515245u + 12345u;
        r.m_pBits[i] = BYTE(seed >> 24);
    }
    return r;
}

// An RLE8 bitmap of 64 x 64: each row two-pixel runs, then end of line.
std::vector<BYTE> Rle8Bitmap()
{
    std::vector<BYTE> b(54 + 1024, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = BYTE(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, 54 + 1024);
    put32(14, 40);
    put32(18, 64);
    put32(22, 64);
    b[26] = 1;
    b[28] = 8;
    put32(30, 1); // BI_RLE8
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 32; ++x) {
            b.push_back(2);
            b.push_back(BYTE(x + y));
        }
        b.push_back(0);
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(1);
    return b;
}

std::vector<BYTE> Encode(const char* ext, CRaster& r, DWORD flags)
{
    if (flags == kRle8Bitmap)
        return Rle8Bitmap();
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(ext));
    CRasterMemFile stream;
    stream.OpenForWrite();
    EXPECT_EQ(codec->Write(&stream, r, flags), 1) << ext;
    const BYTE* p = stream.m_pMemFile->GetBuffer();
    return std::vector<BYTE>(p, p + stream.m_pMemFile->GetLength());
}

struct Case {
    const char* what;
    const char* ext; // the codec that writes and reads it
    int bits;
    DWORD flags;
    int result;          // of reading the first half of the file
    const char* warning; // the start of the read warning, "" for none
};

TEST(CutShort, ReadersThatKeepTheRowsSaySoAndTheRestFail)
{
    constexpr LONG kWidth = 64, kHeight = 64;
    const Case cases[] = {
        {"BMP 24-bit", "bmp", 24, 0, 1, "BMP file is cut short: "},
        {"BMP 8-bit RLE", "bmp", 8, kRle8Bitmap, 1, "BMP file is cut short: "},
        {"PCX 4-bit RLE", "pcx", 4, 1, 1, "PCX file is cut short: "},
        {"PCX 24-bit RLE", "pcx", 24, 1, 1, "PCX file is cut short: "},
        // Its palette follows the rows, and a palette that is not there fails the read.
        {"PCX 8-bit RLE", "pcx", 8, 1, 0, ""},
        {"PCX 24-bit raw", "pcx", 24, 0, 0, ""},
        {"raw PGM", "pgm", 8, 0, 1, "PGM file is cut short: "},
        {"raw PPM", "ppm", 24, 0, 0, ""},
        {"raw PBM", "pbm", 1, 0, 0, ""},
        {"baseline JPEG", "jpg", 24, 0x40000050, 1, "JPEG file is cut short: "},
        {"GIF", "gif", 8, 0, 0, ""},
        {"TIFF", "tif", 24, 0, 0, ""},
        {"PNG", "png", 24, 0, 0, ""},
        {"WebP", "webp", 24, 0, 0, ""},
    };
    CRasterQuietScope quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRaster source = Picture(kWidth, kHeight, c.bits);
        std::vector<BYTE> file = Encode(c.ext, source, c.flags);
        ASSERT_GT(file.size(), 200u);
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(c.ext));
        CRaster r;
        SetRasterReadWarning("from before");
        EXPECT_EQ(codec->Read(r, file.data(), DWORD(file.size())), 1);
        EXPECT_STREQ(GetRasterReadWarning(), "") << "a whole file";

        const DWORD half = DWORD(file.size() / 2);
        EXPECT_EQ(codec->Read(r, file.data(), half), c.result);
        const std::string warning = GetRasterReadWarning();
        if (!*c.warning) {
            EXPECT_EQ(warning, "");
            continue;
        }
        ASSERT_EQ(warning.rfind(c.warning, 0), 0u) << warning;
        // "N of H rows came from the file", N about half of H.
        const long rows = std::strtol(warning.c_str() + std::strlen(c.warning), nullptr, 10);
        EXPECT_NE(warning.find(" of 64 rows came from the file"), std::string::npos) << warning;
        EXPECT_GE(rows, kHeight / 2 - 16) << warning;
        EXPECT_LT(rows, kHeight / 2 + 8) << warning;
    }
}

} // namespace

namespace {

// Through the entry points that take a name, the C function included; the
// next read of a whole file clears the warning.
TEST(CutShort, TheWarningComesThroughEveryEntryPointAndTheNextReadClearsIt)
{
    testsupport::TempDir dir;
    CRaster source = Picture(64, 64, 24);
    std::vector<BYTE> bmp = Encode("bmp", source, 0);
    const std::string whole = dir.File("whole.bmp"), cut = dir.File("cut.bmp");
    testsupport::WriteFileBytes(whole, bmp);
    bmp.resize(54 + 3 * 64 * 40 + 5);
    testsupport::WriteFileBytes(cut, bmp);
    const char* expected = "BMP file is cut short: 40 of 64 rows came from the file";

    CRaster r;
    EXPECT_EQ(LoadRaster(r, cut.c_str()), 1);
    EXPECT_STREQ(GetRasterReadWarning(), expected);
    EXPECT_EQ(LoadRaster(r, whole.c_str()), 1);
    EXPECT_STREQ(GetRasterReadWarning(), "");

    HRASTER h = RasterLoad(cut.c_str());
    EXPECT_NE(h, nullptr);
    EXPECT_STREQ(RasterReadWarning(), expected);
    RasterFree(h);
    // A read that fails says nothing of an earlier one.
    EXPECT_EQ(LoadRaster(r, dir.File("missing.bmp").c_str()), 0);
    EXPECT_STREQ(GetRasterReadWarning(), "");
}

// A file of several scans counts the rows that came whole, with every scan:
// those above where the data ran out once the scans that came cover the
// picture; none while scans are missing (later scans of a progressive file,
// or a component of a sequential one), however much of the earlier ones came.
// A file that lacks only its end marker is whole.
TEST(CutShort, JpegOfSeveralScansCountsTheRowsThatCameWhole)
{
    if (!testsupport::HaveTool("cjpeg"))
        GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
    testsupport::TempDir dir;
    CRaster source = Picture(64, 256, 24);
    testsupport::WriteFileBytes(dir.File("in.bmp"), Encode("bmp", source, 0));
    // One component a scan, one after another.
    testsupport::WriteFileBytes(dir.File("seq.txt"), std::vector<BYTE>{'0', ';', '1', ';', '2', ';'});
    auto make = [&](const std::string& options) {
        const std::string out = dir.File("out.jpg");
        EXPECT_EQ(testsupport::Run("cjpeg " + options + " -outfile " + out + " " + dir.File("in.bmp")).status, 0);
        return testsupport::ReadFileBytes(out);
    };
    const std::vector<BYTE> progressive = make("-progressive");
    const std::vector<BYTE> sequential = make("-scans " + dir.File("seq.txt"));
    auto scanStart = [](const std::vector<BYTE>& file, int scan) {
        for (size_t i = 2; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xDA && --scan == 0)
                return i;
        ADD_FAILURE() << "no such scan";
        return file.size();
    };
    const std::string ended = "JPEG file is cut short: 0 of 256 rows came from the file whole; its data ends ";
    struct Case {
        const char* what;
        const std::vector<BYTE>& file;
        size_t length;
        std::string warning; // a prefix; empty: no warning
    } cases[] = {
        {"progressive, in its first scan", progressive, scanStart(progressive, 1) + 40, ended + "in scan 1 at row "},
        {"progressive, between scans", progressive, scanStart(progressive, 3), ended + "after scan 2, and later"},
        {"progressive, in a later scan", progressive, scanStart(progressive, 4) + 60, ended + "in scan 4 at row "},
        {"progressive, in its last scan", progressive, progressive.size() - 40, "JPEG file is cut short: "},
        {"progressive, only the end marker", progressive, progressive.size() - 2, ""},
        {"a component missing", sequential, scanStart(sequential, 3), ended + "after scan 2, and later"},
        {"in the last component", sequential, sequential.size() - 40, "JPEG file is cut short: "},
        {"sequential, only the end marker", sequential, sequential.size() - 2, ""},
    };
    CRasterQuietScope quiet;
    CJpegFormat codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRaster r;
        EXPECT_EQ(codec.Read(r, c.file.data(), DWORD(c.length)), 1);
        const std::string warning = GetRasterReadWarning();
        if (c.warning.empty()) {
            EXPECT_EQ(warning, "");
            continue;
        }
        ASSERT_EQ(warning.rfind(c.warning, 0), 0u) << warning;
        if (warning.find("whole") != std::string::npos)
            continue;
        // Cut in the scan that completes the picture: the rows above the cut.
        const long rows = std::strtol(warning.c_str() + c.warning.size(), nullptr, 10);
        EXPECT_NE(warning.find(" of 256 rows came from the file"), std::string::npos) << warning;
        EXPECT_GT(rows, 128) << warning;
        EXPECT_LT(rows, 256) << warning;
    }
}

} // namespace
