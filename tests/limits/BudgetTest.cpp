// Tiny files whose headers ask for huge pictures: every reader refuses them
// against the pixel budget before it allocates, names the reason in the last
// error, and a process that reads one stays small.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "JpegFormat.h"
#include "RasterFormat.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "TestSupport.h"
#include "../tiff/TiffTestSupport.h"

extern char** environ;

using Bytes = std::vector<uint8_t>;
using testsupport::TempDir;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void Put16(Bytes& b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

Bytes Bmp(int32_t width, int32_t height, int bits)
{
    Bytes b(54 + 64, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, unsigned(bits));
    return b;
}

Bytes Gif(unsigned width, unsigned height)
{
    Bytes b = Text("GIF89a");
    b.resize(13 + 6, 0);
    Put16(b, 6, width);
    Put16(b, 8, height);
    b[10] = 0x80; // a two-entry global table
    const Bytes image = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
    b.insert(b.end(), image.begin(), image.end());
    return b;
}

Bytes Pcx(unsigned width, unsigned height, int bits, int planes, unsigned bytesPerLine)
{
    Bytes b(128 + 64, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = uint8_t(bits);
    Put16(b, 8, width - 1);
    Put16(b, 10, height - 1);
    b[65] = uint8_t(planes);
    Put16(b, 66, bytesPerLine);
    return b;
}

// A small JPEG of our own writer with its frame header made to claim the size.
Bytes Jpeg(unsigned width, unsigned height)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(8, 8, 24, 1));
    CJpegFormat codec;
    BYTE* data = nullptr;
    DWORD size = 0;
    EXPECT_EQ(1, codec.Write(r, data, size));
    Bytes b(data, data + size);
    std::free(data);
    for (size_t i = 0; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = uint8_t(height >> 8);
            b[i + 6] = uint8_t(height);
            b[i + 7] = uint8_t(width >> 8);
            b[i + 8] = uint8_t(width);
            break;
        }
    }
    return b;
}

Bytes Tiff(uint32_t width, uint32_t height, uint16_t spp)
{
    return tifftest::TiffBuilder(width, height, 8, spp, spp == 1 ? 1 : 2).Pixels(Bytes(64, 0x55)).Build();
}

// A small HEIF file of our own writer with every coded size (ispe) made to
// claim the size. pixconvert writes it, so the encoders' memory does not
// count towards the peaks that the children of this process report.
Bytes Heif(const char* extension, uint32_t width, uint32_t height)
{
    TempDir dir;
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(64, 64, 24, 1));
    const std::string in = dir.File("in.bmp"), out = dir.File(std::string("out.") + extension);
    EXPECT_EQ(1, SaveRaster(r, in.c_str()));
    EXPECT_EQ(0,
              testsupport::Run(std::string(PIXCONVERT) + " " + testsupport::Shell(in) + " " + testsupport::Shell(out))
                  .status);
    Bytes b = testsupport::ReadFileBytes(out);
    for (size_t i = 4; i + 16 <= b.size(); ++i)
        if (std::memcmp(&b[i], "ispe", 4) == 0)
            for (int k = 0; k < 4; ++k) {
                b[i + 8 + size_t(k)] = uint8_t(width >> (24 - 8 * k));
                b[i + 12 + size_t(k)] = uint8_t(height >> (24 - 8 * k));
            }
    return b;
}

struct Hostile {
    const char* what;
    const char* extension;
    Bytes file;
    const char* reason; // expected in the last error
};

std::vector<Hostile> HostileFiles()
{
    const char* tooLarge = "picture too large: ";
    return {
        {"BMP 46340 x 46340 at 24 bits", "bmp", Bmp(46340, 46340, 24), tooLarge},
        {"BMP top-down 30000 x 30000", "bmp", Bmp(30000, -30000, 8), tooLarge},
        {"GIF screen 65535 x 65535", "gif", Gif(65535, 65535), tooLarge},
        {"PCX 4 planes, 65535 x 65535, no bytes per line", "pcx", Pcx(65535, 65535, 1, 4, 0), tooLarge},
        {"PCX 26000 x 26000 at 8 bits", "pcx", Pcx(26000, 26000, 8, 1, 26000), tooLarge},
        {"PGM 46340 x 46340", "pgm", Text("P5\n46340 46340\n255\n") + Bytes(64, 1), tooLarge},
        {"PBM 2147483647 x 1", "pbm", Text("P4\n2147483647 1\n") + Bytes(64, 1), tooLarge},
        {"PPM plain 40000 x 40000", "ppm", Text("P3 40000 40000 255 1 2 3"), tooLarge},
        {"JPEG 46000 x 46000", "jpg", Jpeg(46000, 46000), tooLarge},
        {"TIFF 40000 x 40000", "tif", Tiff(40000, 40000, 1), tooLarge},
        {"HEIC 20000 x 20000", "heic", Heif("heic", 20000, 20000), tooLarge},
        {"AVIF 20000 x 20000", "avif", Heif("avif", 20000, 20000), tooLarge},
        {"TIFF with 1793 samples a pixel", "tif", Tiff(64, 64, 1793), "Unsupported error"},
        {"TIFF with 65281 samples a pixel", "tif", Tiff(2, 2, 65281), "Unsupported error"},
    };
}

// Runs pixconvert with the arguments and returns its peak resident memory in kilobytes.
long PeakKilobytesOf(std::vector<std::string> args, int& status)
{
    std::string program = PIXCONVERT;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    struct rusage usage = {};
    int raw = 0;
    if (wait4(pid, &raw, 0, &usage) != pid)
        return -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return usage.ru_maxrss;
}

long PeakKilobytesOfInfo(const std::string& path, int& status) { return PeakKilobytesOf({"--info", path}, status); }

class BudgetTest : public ::testing::Test {
protected:
    void SetUp() override { SetRasterPixelLimit(0); }
    void TearDown() override { SetRasterPixelLimit(0); }
};

} // namespace

TEST_F(BudgetTest, EveryReaderRefusesHugeHeadersWithTheReason)
{
    for (const Hostile& h : HostileFiles()) {
        SCOPED_TRACE(h.what);
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(h.extension));
        ASSERT_TRUE(codec);
        ClearRasterLastError();
        CRaster r;
        EXPECT_EQ(0, codec->Read(r, h.file.data(), DWORD(h.file.size())));
        EXPECT_NE(std::string(GetRasterLastError()).find(h.reason), std::string::npos) << GetRasterLastError();
        EXPECT_EQ(GetRasterLastReason(), std::string(h.reason) == "Unsupported error" ? ERasterReason::Unsupported
                                                                                      : ERasterReason::OverBudget);
    }
}

TEST_F(BudgetTest, AProcessReadingThemStaysBelow64Megabytes)
{
    TempDir dir;
    for (const Hostile& h : HostileFiles()) {
        SCOPED_TRACE(h.what);
        const std::string path = dir.File(std::string("hostile.") + h.extension);
        testsupport::WriteFileBytes(path, h.file);
        int status = 0;
        const long peak = PeakKilobytesOfInfo(path, status);
        ASSERT_GT(peak, 0);
        EXPECT_NE(0, status);
        EXPECT_LT(peak, 64 * 1024) << "kilobytes";
    }
}

TEST_F(BudgetTest, TheLimitIsTheCallersToSet)
{
    // 2000 x 1000 grey passes the default, fails a budget of a million pixels
    // and passes again at exactly its own size.
    Bytes pgm = Text("P5 2000 1000 255\n") + Bytes(2000 * 1000, 7);
    CRasterFormat* raw = CRasterFormat::CreateCodec("pgm");
    std::unique_ptr<CRasterFormat> codec(raw);
    CRaster r;
    EXPECT_EQ(1, codec->Read(r, pgm.data(), DWORD(pgm.size())));
    SetRasterPixelLimit(1000000);
    ClearRasterLastError();
    EXPECT_EQ(0, codec->Read(r, pgm.data(), DWORD(pgm.size())));
    EXPECT_STREQ("picture too large: 2000 \xC3\x97 1000 exceeds the limit of 1000000 pixels", GetRasterLastError());
    SetRasterPixelLimit(2000000);
    EXPECT_EQ(1, codec->Read(r, pgm.data(), DWORD(pgm.size())));
}

TEST_F(BudgetTest, AScopeSetsTheLimitOfOneThreadsCalls)
{
    const Bytes pgm = Text("P5 200 100 255\n") + Bytes(200 * 100, 7);
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("pgm"));
    auto reads = [&] {
        CRaster r;
        return codec->Read(r, pgm.data(), DWORD(pgm.size())) == 1;
    };
    SetRasterPixelLimit(19999);
    EXPECT_FALSE(reads());
    {
        // Above the process's limit, then below it, then 0: the outer scope's.
        CRasterPixelLimitScope wide(20000);
        EXPECT_EQ(20000u, GetRasterPixelLimit());
        EXPECT_TRUE(reads());
        {
            CRasterPixelLimitScope narrow(100);
            ClearRasterLastError();
            EXPECT_FALSE(reads());
            EXPECT_STREQ("picture too large: 200 \xC3\x97 100 exceeds the limit of 100 pixels", GetRasterLastError());
            CRasterPixelLimitScope keep(0);
            EXPECT_EQ(100u, GetRasterPixelLimit());
        }
        EXPECT_TRUE(reads());
        // Another thread keeps the process's limit.
        bool otherRead = true;
        std::thread([&] {
            std::unique_ptr<CRasterFormat> own(CRasterFormat::CreateCodec("pgm"));
            CRaster r;
            otherRead = own->Read(r, pgm.data(), DWORD(pgm.size())) == 1;
        }).join();
        EXPECT_FALSE(otherRead);
    }
    EXPECT_EQ(19999u, GetRasterPixelLimit());
    EXPECT_FALSE(reads());
}

// Row sizes of very wide rasters are computed in 64 bits: a raw bitmap 2^31 - 1
// pixels wide, allowed by a large budget, reads as a clean failure when its
// data ends (it used to write file bytes past its row).
TEST_F(BudgetTest, RowSizesOfVeryWideBitmapsDoNotWrap)
{
    SetRasterPixelLimit(uint64_t(1) << 32);
    Bytes p4 = Text("P4\n2147483647 1\n") + Bytes(4096, 0xA5);
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("pbm"));
    CRaster r;
    EXPECT_EQ(0, codec->Read(r, p4.data(), DWORD(p4.size())));
}

// A stretch for non-square pixels that would pass the budget is left out:
// the picture is read as stored.
TEST_F(BudgetTest, TiffAspectCorrectionBeyondTheBudgetIsSkipped)
{
    auto file = [](uint32_t yres) {
        return tifftest::TiffBuilder(2, 10922, 8, 1, 1)
            .Set(282, tifftest::kRational, {1, 1})
            .Set(283, tifftest::kRational, {yres, 1})
            .Pixels(Bytes(2 * 10922, 9))
            .Build();
    };
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("tif"));
    SetRasterPixelLimit(1 << 20);
    CRaster r;
    Bytes stretched = file(4);
    ASSERT_EQ(1, codec->Read(r, stretched.data(), DWORD(stretched.size())));
    EXPECT_EQ(8, r.m_nWidth); // 8 x 10922 fits a budget of 2^20
    EXPECT_EQ(10922, r.m_nHeight);
    Bytes huge = file(32767);
    ASSERT_EQ(1, codec->Read(r, huge.data(), DWORD(huge.size())));
    EXPECT_EQ(2, r.m_nWidth);
    EXPECT_EQ(10922, r.m_nHeight);
}

namespace {
// A progressive grey JPEG from libjpeg whose last scan is repeated.
Bytes ProgressiveJpeg(int extraScans)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            row[size_t(x)] = JSAMPLE(x * 16 + y);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + size);
    std::free(out);
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            lastScan = i;
    const Bytes scan(b.begin() + long(lastScan), b.end() - 2);
    Bytes file(b.begin(), b.end() - 2);
    for (int i = 0; i < extraScans; ++i)
        file.insert(file.end(), scan.begin(), scan.end());
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}
} // namespace

TEST_F(BudgetTest, JpegScanCountIsLimited)
{
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("jpg"));
    CRaster r;
    Bytes some = ProgressiveJpeg(20);
    EXPECT_EQ(1, codec->Read(r, some.data(), DWORD(some.size())));
    EXPECT_EQ(16, r.m_nWidth);
    Bytes many = ProgressiveJpeg(1000);
    ClearRasterLastError();
    EXPECT_EQ(0, codec->Read(r, many.data(), DWORD(many.size())));
    EXPECT_STREQ("JPEG file has more than 1000 scans", GetRasterLastError());
}

TEST_F(BudgetTest, JpegScansOverALargePictureAreBoundedByTheBudget)
{
    // Scans that carry no data still visit every block of their component:
    // the same files claiming 1024 x 1024 pixels, under a budget of 2^20,
    // whose scans may visit 2^19 blocks (32 scans of this picture).
    SetRasterPixelLimit(uint64_t(1) << 20);
    auto claiming = [](Bytes file) {
        for (size_t i = 0; i + 8 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xC2) {
                file[i + 5] = file[i + 7] = 0x04;
                file[i + 6] = file[i + 8] = 0x00;
                break;
            }
        return file;
    };
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("jpg"));
    CRaster r;
    Bytes some = claiming(ProgressiveJpeg(20));
    EXPECT_EQ(1, codec->Read(r, some.data(), DWORD(some.size())));
    EXPECT_EQ(1024, r.m_nWidth);
    EXPECT_EQ(1024, r.m_nHeight);
    Bytes many = claiming(ProgressiveJpeg(40));
    ClearRasterLastError();
    EXPECT_EQ(0, codec->Read(r, many.data(), DWORD(many.size())));
    EXPECT_STREQ("JPEG file has too many scans for a 1024 × 1024 picture", GetRasterLastError());

    // The same streams as the one strip of a grey TIFF file.
    auto inTiff = [](const Bytes& jpeg) {
        const uint32_t tags[][3] = {{256, 4, 1024}, {257, 4, 1024}, {258, 3, 8},
                                    {259, 3, 7},    {262, 3, 1},    {273, 4, 0},
                                    {277, 3, 1},    {278, 4, 1024}, {279, 4, uint32_t(jpeg.size())}};
        const size_t n = std::size(tags);
        const uint32_t data = uint32_t(8 + 2 + 12 * n + 4);
        Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0, uint8_t(n), 0};
        for (const auto& t : tags) {
            Bytes entry(12, 0);
            Put16(entry, 0, t[0]);
            Put16(entry, 2, t[1]);
            Put32(entry, 4, 1);
            Put32(entry, 8, t[0] == 273 ? data : t[2]);
            f = f + entry;
        }
        return f + Bytes(4, 0) + jpeg;
    };
    std::unique_ptr<CRasterFormat> tiff(CRasterFormat::CreateCodec("tif"));
    CRasterQuietScope quiet; // libtiff warns of the data that the scans lack
    Bytes strip = inTiff(some);
    EXPECT_EQ(1, tiff->Read(r, strip.data(), DWORD(strip.size()))) << GetRasterLastError();
    EXPECT_EQ(1024, r.m_nWidth);
    strip = inTiff(many);
    ClearRasterLastError();
    EXPECT_EQ(0, tiff->Read(r, strip.data(), DWORD(strip.size())));
    EXPECT_STREQ("TIFF file has too many JPEG scans for a 1024 × 1024 picture", GetRasterLastError());
}

TEST_F(BudgetTest, TiffStripsThatShareTheirDataAreReadAFewTimesAtMost)
{
    // 1024 rows of PackBits, a strip each, all pointing at the same bytes:
    // one row of 1024 zeros and then, when `shared` is large, filler that
    // libtiff reads with every strip (a megabyte at most, whatever a strip
    // decodes to).
    auto file = [](uint32_t shared) {
        const uint32_t rows = 1024;
        const uint32_t offsets = 8 + 2 + 12 * 9 + 4, counts = offsets + 4 * rows, data = counts + 4 * rows;
        const uint32_t tags[][4] = {{256, 4, 1, 1024},  {257, 4, 1, rows}, {258, 3, 1, 8},
                                    {259, 3, 1, 32773}, {262, 3, 1, 1},    {273, 4, rows, offsets},
                                    {277, 3, 1, 1},     {278, 4, 1, 1},    {279, 4, rows, counts}};
        Bytes f(data + shared, 0x80); // 0x80: a PackBits code that does nothing
        Put32(f, 0, 0x002A4949);
        Put32(f, 4, 8);
        Put16(f, 8, 9);
        for (size_t i = 0; i < 9; ++i) {
            Put16(f, 10 + 12 * i, tags[i][0]);
            Put16(f, 12 + 12 * i, tags[i][1]);
            Put32(f, 14 + 12 * i, tags[i][2]);
            Put32(f, 18 + 12 * i, tags[i][3]);
        }
        Put32(f, 10 + 12 * 9, 0);
        for (uint32_t r = 0; r < rows; ++r) {
            Put32(f, offsets + 4 * r, data);
            Put32(f, counts + 4 * r, shared);
        }
        for (uint32_t i = 0; i < 8; ++i) {
            f[data + 2 * i] = 0x81; // 128 zeros
            f[data + 2 * i + 1] = 0;
        }
        return f;
    };
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("tif"));
    CRasterQuietScope quiet;
    CRaster r;
    Bytes small = file(16);
    ASSERT_EQ(1, codec->Read(r, small.data(), DWORD(small.size()))) << GetRasterLastError();
    EXPECT_EQ(1024, r.m_nHeight);
    // 1024 strips of a megabyte: a gigabyte to read from a file of one.
    Bytes large = file(1 << 20);
    ClearRasterLastError();
    EXPECT_EQ(0, codec->Read(r, large.data(), DWORD(large.size())));
    EXPECT_NE(nullptr, std::strstr(GetRasterLastError(), "TIFF file's strips would take more than"))
        << GetRasterLastError();
}

// The environment's limit is read once per process, so each value gets a
// pixconvert of its own: a positive decimal number is the limit, anything
// else one warning line and the default.
TEST(BudgetEnvironment, OnlyAPositiveDecimalNumberIsALimit)
{
    TempDir dir;
    const std::string small = dir.File("small.pgm"), big = dir.File("big.pgm");
    testsupport::WriteFileBytes(small, Text("P5 2000 1000 255\n") + Bytes(2000 * 1000, 7));
    testsupport::WriteFileBytes(big, Text("P5 16385 16384 255\n"));
    auto info = [&](const std::string& value, const std::string& path) {
        // The big file is a header alone: what is at stake is the budget, not the missing rows.
        return testsupport::Run("PIXCODEC_MAX_PIXELS=" + testsupport::Shell(value) + " " + PIXCONVERT +
                                " --accept-truncated --info " + path + " 2>&1");
    };
    const std::string refusedByDefault = "exceeds the limit of 268435456 pixels";

    testsupport::CommandResult r = info("1999999", small);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("exceeds the limit of 1999999 pixels"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PIXCODEC_MAX_PIXELS"), std::string::npos) << r.out;
    r = info("2000000", small);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2000 1000 8 256\n");
    r = info("300000000", big);
    EXPECT_EQ(r.status, 0) << r.out;

    for (const char* bad : {" -1", "-1", "0", "00", "1e6", "100M", "abc", "0x10000000", "+300000000", "300000000 ",
                            "99999999999999999999999"}) {
        SCOPED_TRACE(std::string("\"") + bad + "\"");
        r = info(bad, big);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out.find(refusedByDefault), std::string::npos) << r.out;
        const std::string warning = std::string("pixcodec: PIXCODEC_MAX_PIXELS=\"") + bad +
                                    "\" is not a positive decimal number; the limit stays 268435456 pixels\n";
        EXPECT_EQ(r.out.find(warning), 0u) << r.out;
        EXPECT_EQ(r.out.find("PIXCODEC_MAX_PIXELS", warning.size()), std::string::npos) << r.out;
        r = info(bad, small);
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

// A PNG decodes into the raster row by row, an interlaced one pass by pass:
// no copy of the file's own (here 16-bit RGBA) image is held beside it.
TEST(PngMemory, APngTakesTheRasterAndLittleMore)
{
    if (!testsupport::HaveTool("convert"))
        GTEST_SKIP() << "ImageMagick makes the pictures";
    TempDir dir;
    const long rasterKilobytes = 4000L * 4000 * 3 / 1024;
    for (const char* interlace : {"PNG", "None"}) {
        SCOPED_TRACE(interlace);
        const std::string png = dir.File(std::string("rgba16-") + interlace + ".png");
        ASSERT_EQ(testsupport::Run("convert -size 4000x4000 gradient:red-blue -alpha set -depth 16 -interlace " +
                                   std::string(interlace) + " PNG64:" + png)
                      .status,
                  0);
        int status = -1;
        const long peak = PeakKilobytesOf({png, dir.File("out.bmp")}, status);
        EXPECT_EQ(status, 0);
        EXPECT_LT(peak, rasterKilobytes + 64 * 1024) << "kilobytes";
    }
}
