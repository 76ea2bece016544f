/*
 * Tests files that hold a picture and its mask as two consecutive raster records.
 * CreateMaskedImage writes them and LoadMaskedImage reads them back, while RecordTags walks the
 * raw bytes independently to see which format each record uses. The last test follows such a file
 * through CThumbnail, which must build its preview from the image and still be able to fetch both
 * rasters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MaskedImage.h"
#include "Pictures.h"
#include "TestSupport.h"
#include "Thumbnail.h"

using extrastest::Pattern;
using extrastest::SamePixels;

namespace {

// The format tags of the raster records that make up a file, checking that
// the records fill it exactly.
std::vector<std::string> RecordTags(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> tags;
    size_t at = 0;
    while (at < bytes.size()) {
        // A record is a length byte, the tag, a 4-byte little-endian size and the data. A TIF
        // record with n data bytes therefore advances the position by 1 + 3 + 4 + n.
        size_t len = bytes[at++];
        // Both the tag and the size field must lie inside the buffer before they are read.
        if (at + len + 4 > bytes.size())
            return {"<truncated>"};
        tags.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + len));
        at += len;
        at += 4 + GetLE32(&bytes[at]);
    }
    // A size field that claims more data than the file has moves the position past the end, which
    // ends the loop without an exact match.
    if (at != bytes.size())
        tags.push_back("<overrun>");
    return tags;
}

TEST(MaskedImage, RecordsAreTaggedByDepthAndReadBack)
{
    struct Case {
        int imageBits, maskBits;
        std::vector<std::string> tags;
    };
    for (const Case& c : {Case{8, 1, {"TIF", "TIF"}}, Case{24, 8, {"JPG", "TIF"}}}) {
        SCOPED_TRACE(c.imageBits);
        testsupport::TempDir dir;
        std::string name = dir.File("pic.msk");
        CRaster image = Pattern(40, 30, c.imageBits);
        CRaster mask = Pattern(40, 30, c.maskBits);
        ASSERT_EQ(CreateMaskedImage(name.c_str(), image, mask), 1);
        EXPECT_EQ(RecordTags(testsupport::ReadFileBytes(name)), c.tags);

        CRaster image2, mask2;
        ASSERT_EQ(LoadMaskedImage(name.c_str(), image2, mask2), 1);
        EXPECT_EQ(image2.m_nWidth, 40);
        EXPECT_EQ(image2.m_nHeight, 30);
        EXPECT_EQ(image2.m_nBitCount, c.imageBits);
        // JPEG is lossy, so the 24-bit image is checked by size and depth alone. The masks are
        // stored as TIF at both depths and must match exactly.
        if (c.imageBits <= 16) {
            EXPECT_TRUE(SamePixels(image2, image));
        }
        EXPECT_EQ(mask2.m_nBitCount, c.maskBits);
        EXPECT_TRUE(SamePixels(mask2, mask));
    }
}

TEST(MaskedImage, MissingOrUncreatableFile)
{
    testsupport::TempDir dir;
    CRaster image = Pattern(3, 3, 8), mask = Pattern(2, 2, 1);
    // The rasters passed in already hold pictures, and a failed load must leave them as they were.
    EXPECT_EQ(LoadMaskedImage(dir.File("none.msk").c_str(), image, mask), 0);
    EXPECT_TRUE(SamePixels(image, Pattern(3, 3, 8)));
    EXPECT_TRUE(SamePixels(mask, Pattern(2, 2, 1)));
    EXPECT_EQ(CreateMaskedImage(dir.File("no/such/folder.msk").c_str(), image, mask), 0);
}

TEST(MaskedImage, ThumbnailShowsTheImageNotTheMask)
{
    testsupport::TempDir dir;
    std::string name = dir.File("photo.msk");
    CRaster image = Pattern(200, 100, 24);
    // The mask is square, so a preview taken from it would be 100 x 100 instead of the 200 x 100
    // expected from the image.
    CRaster mask = Pattern(50, 50, 1);
    ASSERT_EQ(CreateMaskedImage(name.c_str(), image, mask), 1);

    std::unique_ptr<CThumbnail> thumb(CThumbnail::CreateThumbnail(name.c_str()));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->IsMaskedImage(), 1);
    EXPECT_EQ(thumb->GetThumbnail()->m_nWidth, 200);
    EXPECT_EQ(thumb->GetThumbnail()->m_nHeight, 100);
    EXPECT_EQ(thumb->GetThumbnail()->m_nBitCount, 24);

    CRaster image2, mask2;
    EXPECT_EQ(thumb->GetRaster(image2, mask2), 1);
    EXPECT_EQ(image2.m_nWidth, 200);
    EXPECT_TRUE(SamePixels(mask2, mask));
}

} // namespace
