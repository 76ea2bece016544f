// The pictures of one collection or masked file share one pixel budget: a
// file of a few hundred bytes whose records each decode to a picture at the
// limit must not make the reader hold many of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "MaskedImage.h"
#include "RasterIO.h"
#include "Pictures.h"
#include "RasterLimits.h"
#include "TestSupport.h"
#include "Thumbnail.h"
#include "ThumbnailVec.h"

using extrastest::Pattern;

namespace {

using Bytes = std::vector<uint8_t>;

// A lossless WebP of width x height in one flat colour, 30 bytes whatever its
// size: every prefix code has a single symbol, so no pixel takes a bit.
Bytes FlatWebp(uint32_t width, uint32_t height)
{
    Bytes bits;
    uint64_t acc = 0;
    int n = 0;
    auto put = [&](uint32_t v, int count) {
        acc |= uint64_t(v) << n;
        n += count;
        while (n >= 8) {
            bits.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    };
    put(0x2F, 8); // signature
    put(width - 1, 14);
    put(height - 1, 14);
    put(0, 1); // no alpha
    put(0, 3); // version
    put(0, 1); // no transform
    put(0, 1); // no colour cache
    put(0, 1); // no meta prefix codes
    for (int code = 0; code < 5; ++code) {
        put(1, 1); // simple code
        put(0, 1); // one symbol
        put(0, 1); // of one bit
        put(0, 1); // symbol 0
    }
    put(0, 8);
    // RIFF size 22, a VP8L chunk of 10 bytes.
    static const char kHead[] = "RIFF\x16\0\0\0WEBPVP8L\x0A\0\0\0";
    Bytes file(kHead, kHead + 20);
    file.resize(30, 0);
    std::copy(bits.begin(), bits.begin() + std::ptrdiff_t(std::min<size_t>(bits.size(), 10)), file.begin() + 20);
    return file;
}

// One raster record: the format tag, the byte count, the file.
void PutRecord(Bytes& out, const Bytes& picture)
{
    out.push_back(4);
    out.insert(out.end(), {'w', 'e', 'b', 'p'});
    const uint32_t size = uint32_t(picture.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(size >> (8 * i)));
    out.insert(out.end(), picture.begin(), picture.end());
}

class FileBudget : public ::testing::Test {
protected:
    void TearDown() override { SetRasterPixelLimit(0); }
    testsupport::TempDir m_dir;
};

TEST_F(FileBudget, AMaskedFileOfTwoPicturesAtTheLimitIsRefused)
{
    const Bytes webp = FlatWebp(4000, 4000);
    ASSERT_EQ(webp.size(), 30u);
    Bytes file;
    PutRecord(file, webp);
    PutRecord(file, webp);
    ASSERT_EQ(file.size(), 78u);
    const std::string path = m_dir.File("two.msk");
    testsupport::WriteFileBytes(path, file);

    CRaster image, mask;
    SetRasterPixelLimit(16000000);
    ClearRasterLastError();
    EXPECT_EQ(LoadMaskedImage(path.c_str(), image, mask), 0);
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::OverBudget);
    EXPECT_STREQ(GetRasterLastError(),
                 "picture too large: 4000 \xC3\x97 4000 exceeds the 0 pixels left of the limit of "
                 "16000000 pixels for one file");
    // The second picture was refused before anything was allocated for it.
    EXPECT_EQ(mask.m_pBits, nullptr);

    // Both fit a budget twice as large; each file starts a budget of its own.
    SetRasterPixelLimit(32000000);
    EXPECT_EQ(LoadMaskedImage(path.c_str(), image, mask), 1);
    EXPECT_EQ(LoadMaskedImage(path.c_str(), image, mask), 1);
    EXPECT_EQ(mask.m_nWidth, 4000);
    // A single picture of the same size is read as before.
    SetRasterPixelLimit(16000000);
    const std::string single = m_dir.File("one.webp");
    testsupport::WriteFileBytes(single, webp);
    EXPECT_EQ(LoadRaster(image, single.c_str()), 1);
}

TEST_F(FileBudget, TheThumbnailsOfACollectionShareOneBudget)
{
    // Three pictures of 150 x 100: thumbnails of their own size.
    CThumbnailVec vec;
    for (int i = 0; i < 3; ++i) {
        const std::string picture = m_dir.File("p" + std::to_string(i) + ".bmp");
        CRaster r = Pattern(150, 100, 24);
        ASSERT_EQ(SaveRaster(r, picture.c_str()), 1);
        ASSERT_EQ(vec.Add(picture.c_str()), 1);
    }
    const std::string path = m_dir.File("all.col");
    ASSERT_EQ(vec.Save(path.c_str()), 1);

    SetRasterPixelLimit(44999);
    CThumbnailVec tight;
    ClearRasterLastError();
    EXPECT_EQ(tight.Load(path.c_str()), 0);
    EXPECT_EQ(GetRasterLastReason(), ERasterReason::OverBudget);
    EXPECT_STREQ(GetRasterLastError(),
                 "picture too large: 150 \xC3\x97 100 exceeds the 14999 pixels left of the limit "
                 "of 44999 pixels for one file");
    SetRasterPixelLimit(45000);
    CThumbnailVec enough;
    EXPECT_EQ(enough.Load(path.c_str()), 1);
}

} // namespace
