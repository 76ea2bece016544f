/*
 * Checks how thumbnails are sized, built from picture files, and saved and reloaded as records.
 * Most tests write a picture into their own temporary directory, build a thumbnail from its path
 * and compare size, pixels or file attributes with values worked out separately. File locks, a
 * pixel limit and a hand-written masked file bring about the refusals, so the order of steps
 * matters: the picture must be complete, and any time stamp, lock or limit set, before the
 * thumbnail is created. Tests share no files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "Archive.h"
#include "JpegFormat.h"
#include "MaskedImage.h"
#include "Pictures.h"
#include "RasterArchive.h"
#include "RasterFile.h"
#include "RasterLimits.h"
#include "TestSupport.h"
#include "Thumbnail.h"

using extrastest::Pattern;
using extrastest::SamePixels;
using extrastest::SavePicture;

namespace {

// The scale is 100 / height, and both sides are multiplied by it and cut to whole numbers: 640 x
// 480 gives 133.33, so 133 columns. Exact arithmetic would always give 100 rows, so the 99
// expected for heights 97 and 161 pins the rounding of the scale before the multiplication. A
// change to h * 100 / h would break these cases.
TEST(Thumbnail, SizeIsHundredRowsWithTruncatedProducts)
{
    struct Case {
        LONG w, h, tw, th;
    };
    // The last four cases are the limits. 1 x 1000 would give 0.1 columns and is raised to 1. A
    // zero side gives 0 x 0, and so does 0x7FFFFFFF x 1, whose width times 100 does not fit a
    // 32-bit LONG.
    for (const Case& c : {Case{400, 200, 200, 100}, Case{640, 480, 133, 100}, Case{50, 50, 100, 100},
                          Case{300, 97, 309, 99}, Case{161, 161, 99, 99}, Case{1, 1000, 1, 100}, Case{0, 10, 0, 0},
                          Case{10, 0, 0, 0}, Case{0x7FFFFFFF, 1, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        CSize s = CThumbnail::ThumbnailSize(c.w, c.h);
        EXPECT_EQ(s.cx, c.tw);
        EXPECT_EQ(s.cy, c.th);
    }
}

TEST(Thumbnail, CreateScalesTheLoadedPicture)
{
    testsupport::TempDir dir;
    struct Case {
        LONG w, h;
        int bits;
        LONG tw, th;
    };
    for (const Case& c : {Case{400, 200, 24, 200, 100}, Case{300, 97, 8, 309, 99}, Case{161, 161, 24, 99, 99},
                          Case{50, 50, 4, 100, 100}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // The name is made from the width alone, so each case needs a width of its own or it would
        // overwrite an earlier file.
        std::string name = dir.File("p" + std::to_string(c.w) + ".bmp");
        ASSERT_TRUE(SavePicture(name, c.w, c.h, c.bits));
        std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(name.c_str()));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->GetThumbnail()->m_nWidth, c.tw);
        EXPECT_EQ(t->GetThumbnail()->m_nHeight, c.th);
        // Scaling keeps the depth of the source, even for the 4-bit palette picture.
        EXPECT_EQ(t->GetThumbnail()->m_nBitCount, c.bits);
        EXPECT_EQ(t->m_strPath, name);
        EXPECT_EQ(t->IsMaskedImage(), 0);
    }
}

// A smooth colour picture, so a reduced decode and a full one agree closely.
CRaster Smooth(LONG w, LONG h, int bits)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(w, h, bits, 1));
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            // Multiplying before dividing matters: x / w alone is 0 for every column. With w =
            // 1600 the red ramp runs from 0 to 1599 * 255 / 1600 = 254.
            const DWORD red = DWORD(x * 255 / w), green = DWORD(y * 255 / h), blue = DWORD((x + y) * 127 / (w + h));
            // An 8-bit pixel holds one value, so it takes the mean of two ramps and still varies
            // in both directions.
            r.SetPixelIndex(x, y, bits == 8 ? (red + green) / 2 : red << 16 | green << 8 | blue);
        }
    return r;
}

// JPEG files are decoded at a reduced scale: the thumbnail keeps the size
// that the full picture gives, whichever scale the decoder picks (1/8 exactly
// at the size, 1/4, full size for enlargements; 1607 x 800 at 1/8 would give
// 201 columns), and stays close to the
// thumbnail of the fully decoded picture.
TEST(Thumbnail, JpegFilesDecodedReducedKeepSizeAndLook)
{
    testsupport::TempDir dir;
    struct Case {
        LONG w, h;
        int bits;
        const char* name;
        LONG tw, th;
    };
    // 640 x 480 at 1/4 is 160 x 120, which still covers 133 x 100, while 1/8 would be 80 x 60 and
    // too small. The last case holds JPEG data under a .bmp name, so loading must not depend on
    // the extension.
    for (const Case& c : {Case{1600, 800, 24, "exact.jpg", 200, 100}, Case{1607, 800, 24, "odd.jpg", 200, 100},
                          Case{640, 480, 24, "quarter.jpg", 133, 100}, Case{150, 1000, 24, "tall.jpg", 15, 100},
                          Case{300, 97, 24, "short.jpg", 309, 99}, Case{50, 50, 24, "tiny.jpg", 100, 100},
                          Case{1000, 700, 8, "grey.jpg", 142, 100}, Case{900, 900, 24, "misnamed.bmp", 100, 100}}) {
        SCOPED_TRACE(c.name);
        CRaster picture = Smooth(c.w, c.h, c.bits);
        const std::string name = dir.File(c.name);
        {
            // The codec is called directly so that JPEG data is written whatever the name says.
            // The block ends the stream's life before the thumbnail is made from the same file.
            CJpegFormat codec;
            CRasterFile file(name);
            ASSERT_EQ(codec.Write(&file, picture, 95 | (c.bits == 8 ? 0x80000000u : 0)), 1);
        }
        std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(name.c_str()));
        ASSERT_TRUE(t);
        const CRaster& thumb = *t->GetThumbnail();
        EXPECT_EQ(thumb.m_nWidth, c.tw);
        EXPECT_EQ(thumb.m_nHeight, c.th);
        EXPECT_EQ(thumb.m_nBitCount, c.bits);

        CRaster full, expected;
        {
            CJpegFormat codec;
            CRasterFile file(name);
            ASSERT_EQ(codec.Read(&file, full), 1);
        }
        // The reference is the whole picture, decoded at full size and scaled to the expected
        // thumbnail size, so that both rasters can be compared byte by byte.
        ASSERT_EQ(ReCrop(expected, CSize(c.tw, c.th), full, CRect(0, 0, c.w, c.h)), 1);
        double sum = 0;
        int worst = 0;
        const int bpp = c.bits / 8;
        // Only the tw * bpp pixel bytes of a row are compared, which leaves out any padding at its
        // end.
        for (LONG y = 0; y < c.th; ++y)
            for (LONG i = 0; i < c.tw * bpp; ++i) {
                const int d = std::abs(int(thumb.GetRow(y)[i]) - int(expected.GetRow(y)[i]));
                sum += d;
                worst = std::max(worst, d);
            }
        // The mean catches a general shift and the worst value a local one. For 200 x 100 at 24
        // bits there are 60000 samples, so the differences must add up to less than 60000.
        EXPECT_LT(sum / (double(c.tw) * c.th * bpp), 1.0);
        EXPECT_LE(worst, 8);
    }
}

TEST(Thumbnail, RecordsSourceSizeAndModificationTime)
{
    testsupport::TempDir dir;
    std::string name = dir.File("p.bmp");
    ASSERT_TRUE(SavePicture(name, 30, 20, 24));
    // The stamp is set after the picture is written, since writing would change it, and before the
    // thumbnail reads it.
    utimbuf times{1234567890, 1234567890};
    ASSERT_EQ(::utime(name.c_str(), &times), 0);
    std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(name.c_str()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->m_dwFileSize, testsupport::ReadFileBytes(name).size());
    EXPECT_EQ(t->m_time.GetTime(), 1234567890);
}

TEST(Thumbnail, AttributesAreReadWhileAnotherProgramReadsThePicture)
{
    testsupport::TempDir dir;
    for (const char* file : {"p.bmp", "p.msk"}) {
        SCOPED_TRACE(file);
        std::string name = dir.File(file);
        CRaster image = Pattern(20, 10, 8), mask = Pattern(20, 10, 1);
        ASSERT_TRUE(std::string(file) == "p.bmp" ? SavePicture(name, 20, 10, 8)
                                                 : CreateMaskedImage(name.c_str(), image, mask) == 1);
        utimbuf times{1111111111, 1111111111};
        ASSERT_EQ(::utime(name.c_str(), &times), 0);
        // A reader's hold, as our own streams and most viewers take it.
        int fd = ::open(name.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // A flock lock belongs to the open file, not to the process, so this descriptor stands in
        // for another program although the test runs in one process. A shared lock admits other
        // shared locks but no exclusive one.
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(name.c_str()));
        ::close(fd);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->m_dwFileSize, testsupport::ReadFileBytes(name).size());
        EXPECT_EQ(t->m_time.GetTime(), 1111111111);
    }
}

TEST(Thumbnail, AttributesThatCannotBeReadAreZero)
{
    // A masked file is read without a lock, so the load succeeds while another
    // user holds the file exclusively and only the attributes are refused.
    testsupport::TempDir dir;
    std::string name = dir.File("p.msk");
    CRaster image = Pattern(20, 10, 8), mask = Pattern(20, 10, 1);
    ASSERT_EQ(CreateMaskedImage(name.c_str(), image, mask), 1);
    int fd = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(name.c_str()));
    ::close(fd);
    ASSERT_TRUE(t);
    // The full 100 rows, from a 20 x 10 picture, show that the load itself succeeded and that the
    // zeros below come from the attributes alone.
    EXPECT_EQ(t->GetThumbnail()->m_nHeight, 100);
    EXPECT_EQ(t->m_dwFileSize, 0u);
    EXPECT_EQ(t->m_time.GetTime(), 0);
}

TEST(Thumbnail, NoThumbnailOfMissingOrEmptyPicture)
{
    testsupport::TempDir dir;
    EXPECT_EQ(CThumbnail::CreateThumbnail(dir.File("none.bmp").c_str()), nullptr);
    EXPECT_EQ(CThumbnail::CreateThumbnail(dir.File("none.msk").c_str()), nullptr);

    // A masked file whose image record names no codec: the load reads both
    // records, reports that one did not decode, and the image has no rows.
    std::string name = dir.File("odd.msk");
    {
        CFile file;
        ASSERT_TRUE(file.Open(name.c_str(), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&file, CArchive::store);
        // The image record follows the layout of a stored raster: codec name, byte count, then
        // that many bytes. The count of 3 must match the bytes written next, or the mask record
        // after them would be read from the wrong place.
        ar << std::string("XYZ") << DWORD(3);
        ar.Write("abc", 3);
        CRaster mask = Pattern(10, 10, 1);
        SerializeRaster(ar, mask);
        ar.Close();
    }
    CRaster image, mask;
    ASSERT_EQ(LoadMaskedImage(name.c_str(), image, mask), 0);
    ASSERT_EQ(image.m_nHeight, 0);
    EXPECT_EQ(mask.m_nWidth, 10) << "the mask record after it is still read";
    EXPECT_EQ(CThumbnail::CreateThumbnail(name.c_str()), nullptr);
}

// A picture one row high is enlarged a hundredfold: the preview is held to
// the pixel budget, as the picture is.
TEST(Thumbnail, APreviewLargerThanTheBudgetIsRefused)
{
    testsupport::TempDir dir;
    const std::string line = dir.File("line.bmp");
    // The scale is 100, so the preview has 300000 x 100 = 30000000 pixels while the source has
    // only 3000. A limit one below that refuses the preview alone, and a limit of exactly that
    // number accepts it.
    CRaster r = Pattern(3000, 1, 24);
    ASSERT_EQ(SaveRaster(r, line.c_str()), 1);
    {
        CRasterPixelLimitScope tight(29999999);
        // Clearing first makes sure that the reason and message checked below come from this call.
        ClearRasterLastError();
        EXPECT_EQ(CThumbnail::CreateThumbnail(line.c_str()), nullptr) << "300000 x 100";
        EXPECT_EQ(GetRasterLastReason(), ERasterReason::OverBudget);
        EXPECT_STREQ(GetRasterLastError(),
                     "picture too large: 300000 \xC3\x97 100 exceeds the limit of 29999999 pixels");
    }
    CRasterPixelLimitScope enough(30000000);
    std::unique_ptr<CThumbnail> fits(CThumbnail::CreateThumbnail(line.c_str()));
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->GetThumbnail()->m_nWidth, 300000);
}

TEST(Thumbnail, GetRasterReadsTheSourceAgain)
{
    testsupport::TempDir dir;
    std::string name = dir.File("p.bmp");
    ASSERT_TRUE(SavePicture(name, 64, 32, 8));
    std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(name.c_str()));
    ASSERT_TRUE(t);
    CRaster full;
    // The raster returned has the source's 64 x 32 pixels, not the 200 x 100 of the thumbnail.
    EXPECT_EQ(t->GetRaster(full), 1);
    EXPECT_TRUE(SamePixels(full, Pattern(64, 32, 8)));

    CRaster image = Pattern(3, 3, 24), mask = Pattern(2, 2, 1);
    // Asking for image and mask of a picture that is not masked returns 0 and must leave both
    // arguments as they were. Their sizes differ from the source so that any change would show.
    EXPECT_EQ(t->GetRaster(image, mask), 0);
    EXPECT_TRUE(SamePixels(image, Pattern(3, 3, 24)));
    EXPECT_TRUE(SamePixels(mask, Pattern(2, 2, 1)));
}

TEST(Thumbnail, MaskedNameTest)
{
    struct Case {
        const char* path;
        int masked;
    };
    // The last three letters decide, in either case and with no dot needed. Names shorter than
    // three letters, and names with msk elsewhere, do not count.
    for (const Case& c : {Case{"/a/b.MsK", 1}, Case{"photomsk", 1}, Case{"MSK", 1}, Case{"/a/b.mask", 0}, Case{"ms", 0},
                          Case{"", 0}, Case{"b.msk.bmp", 0}}) {
        CThumbnail t;
        t.m_strPath = c.path;
        EXPECT_EQ(t.IsMaskedImage(), c.masked) << c.path;
    }
}

TEST(Thumbnail, SaveAndLoadReproduceTheRecord)
{
    testsupport::TempDir dir;
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        std::string name = dir.File("p" + std::to_string(bits) + ".bmp");
        ASSERT_TRUE(SavePicture(name, 150, 75, bits));
        std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(name.c_str()));
        ASSERT_TRUE(t);
        t->m_dwData1 = 0xDEADBEEF;
        t->m_dwData2 = 7;
        std::string file = dir.File("t" + std::to_string(bits) + ".thumb");
        ASSERT_EQ(t->Save(file.c_str()), 1);

        CThumbnail back;
        ASSERT_EQ(back.Load(file.c_str()), 1);
        EXPECT_EQ(back.m_strPath, name);
        EXPECT_EQ(back.m_dwData1, 0xDEADBEEFu);
        EXPECT_EQ(back.m_dwData2, 7u);
        EXPECT_EQ(back.m_dwFileSize, t->m_dwFileSize);
        EXPECT_EQ(back.m_time, t->m_time);
        EXPECT_EQ(back.m_raster.m_nWidth, 200);
        EXPECT_EQ(back.m_raster.m_nHeight, 100);
        // Pixels are compared for the 8-bit record only; the 24-bit pass checks size and fields.
        if (bits <= 16) {
            EXPECT_TRUE(SamePixels(back.m_raster, t->m_raster));
        }

        // Copies are deep.
        CThumbnail copy(back);
        // Flipping the lowest bit changes the pixel whatever its value was, so the rasters must
        // differ unless they share storage.
        copy.m_raster.SetPixelIndex(0, 0, copy.m_raster.GetPixelIndex(0, 0) ^ 1);
        EXPECT_FALSE(SamePixels(copy.m_raster, back.m_raster));
        EXPECT_EQ(copy.m_dwData1, back.m_dwData1);
    }
    CThumbnail t;
    EXPECT_EQ(t.Load(dir.File("none.thumb").c_str()), 0);
    EXPECT_EQ(t.Save(dir.File("no/dir.thumb").c_str()), 0);
}

TEST(Thumbnail, RecordLayout)
{
    testsupport::TempDir dir;
    CThumbnail t;
    // Each number is different, so two fields stored in swapped order would be noticed.
    t.m_strPath = "ab";
    t.m_dwData1 = 1;
    t.m_dwData2 = 2;
    t.m_dwFileSize = 3;
    t.m_time = CTime(4);
    t.m_raster = Pattern(4, 4, 8);
    std::string file = dir.File("t.thumb");
    ASSERT_EQ(t.Save(file.c_str()), 1);
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file);
    // After two leading bytes come the path with its length in front, then the two data values,
    // file size and time as 4 bytes each, lowest byte first, then the raster's codec name.
    const std::vector<uint8_t> head = {0x00, 0x01, 2, 'a', 'b', 1, 0, 0, 0, 2,   0,   0,  0,
                                       3,    0,    0, 0,   4,   0, 0, 0, 3, 'T', 'I', 'F'};
    // The 25 bytes of head are followed by a 4-byte length, so more than 29 bytes are needed
    // before either is read.
    ASSERT_GT(bytes.size(), head.size() + 4);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    // The stored length counts what follows it, up to the end of the file: nothing comes after the
    // raster.
    EXPECT_EQ(GetLE32(&bytes[head.size()]), bytes.size() - head.size() - 4);
}

} // namespace
