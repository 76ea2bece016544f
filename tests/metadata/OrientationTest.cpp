// Pictures turned upright by their EXIF orientation, pixel for pixel as
// Pillow's ImageOps.exif_transpose turns them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Fixtures.h"
#include "Pixcodec.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// Pillow's turn of in.ppm for each orientation, as o1.ppm ... o8.ppm.
bool PillowTurns(const TempDir& dir)
{
    return RunPillowScript(dir,
                           "import sys\n"
                           "from PIL import Image, ImageOps\n"
                           "d = sys.argv[1]\n"
                           "for n in range(1, 9):\n"
                           "    im = Image.open(d + '/in.ppm')\n"
                           "    e = Image.Exif()\n"
                           "    e[0x0112] = n\n"
                           "    im.info['exif'] = e.tobytes()\n"
                           "    ImageOps.exif_transpose(im).save(d + '/o%d.ppm' % n)\n",
                           Shell(dir.Path()));
}

Rgb ReadPpm(const std::string& path)
{
    Rgb rgb;
    EXPECT_TRUE(ParsePnm(ReadFileBytes(path), rgb)) << path;
    return rgb;
}

CRaster Pattern(int bits, LONG width, LONG height)
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(width, height, bits, 1));
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 7 + y * 31 + x * y); });
    return r;
}
} // namespace

TEST(Orientation, EveryOrientationAndDepthTurnsAsPillowDoes)
{
    if (PillowPython().empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    TempDir dir;
    // Odd sizes, wider than tall: a swapped axis or an off-by-one shows.
    CRaster colour = Pattern(24, 7, 4);
    CRasterFile ppm(dir.File("in.ppm"));
    ASSERT_EQ(1, CPbmFormat().Write(&ppm, colour, 0));
    ASSERT_TRUE(PillowTurns(dir));
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        CRaster stored = Pattern(bits, 7, 4);
        // Pillow turns the same colours as the stored depth shows them.
        CRaster asStored = stored;
        ASSERT_EQ(1, ApplyOrientation(asStored, 1));
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", orientation " + std::to_string(n));
            CRaster turned = stored;
            ASSERT_EQ(1, ApplyOrientation(turned, n));
            EXPECT_EQ(stored.m_nBitCount, turned.m_nBitCount);
            EXPECT_EQ(0, std::memcmp(stored.m_Palette, turned.m_Palette, sizeof stored.m_Palette));
            if (bits == 24) {
                const Rgb want = ReadPpm(dir.File("o" + std::to_string(n) + ".ppm"));
                EXPECT_EQ(want, ToRgb(turned)) << DescribeDifference(want, ToRgb(turned));
            } else {
                // The same moves as the colour picture's, on the depth's own pixels.
                CRaster colourTurned = colour;
                ApplyOrientation(colourTurned, n);
                ASSERT_EQ(colourTurned.m_nWidth, turned.m_nWidth);
                ASSERT_EQ(colourTurned.m_nHeight, turned.m_nHeight);
                for (LONG y = 0; y < turned.m_nHeight; ++y)
                    for (LONG x = 0; x < turned.m_nWidth; ++x) {
                        // Where the colour pixel came from, found by its unique value.
                        const DWORD c = colourTurned.GetPixelIndex(x, y);
                        LONG sx = -1, sy = -1;
                        for (LONG v = 0; v < colour.m_nHeight; ++v)
                            for (LONG u = 0; u < colour.m_nWidth; ++u)
                                if (colour.GetPixelIndex(u, v) == c)
                                    sx = u, sy = v;
                        ASSERT_GE(sx, 0);
                        EXPECT_EQ(stored.GetPixelIndex(sx, sy), turned.GetPixelIndex(x, y)) << x << "," << y;
                    }
            }
        }
    }
}

TEST(Orientation, PicturesLargerThanATileTurnAsPillowTurnsThem)
{
    if (PillowPython().empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    // Sizes across the turn's tiles of 64, and a picture one pixel wide.
    for (auto [width, height] : {std::pair{131, 67}, std::pair{1, 70}, std::pair{70, 1}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TempDir dir;
        CRaster colour = Pattern(24, width, height);
        CRasterFile ppm(dir.File("in.ppm"));
        ASSERT_EQ(1, CPbmFormat().Write(&ppm, colour, 0));
        ASSERT_TRUE(PillowTurns(dir));
        for (int n = 1; n <= 8; ++n) {
            CRaster turned = colour;
            ASSERT_EQ(1, ApplyOrientation(turned, n));
            const Rgb want = ReadPpm(dir.File("o" + std::to_string(n) + ".ppm"));
            EXPECT_EQ(want, ToRgb(turned)) << n << ": " << DescribeDifference(want, ToRgb(turned));
        }
    }
}

TEST(Orientation, OutOfRangeAndEmptyLeaveTheRaster)
{
    CRaster r = Pattern(24, 3, 2);
    for (int n : {0, 1, 9, -6}) {
        CRaster same = r;
        EXPECT_EQ(1, ApplyOrientation(same, n));
        EXPECT_TRUE(SamePixels(r, same)) << n;
    }
    CRaster empty;
    EXPECT_EQ(1, ApplyOrientation(empty, 6));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(Orientation, TagReadAndRewrittenThroughLibexif)
{
    for (bool big : {false, true})
        for (int n = 0; n <= 9; ++n) {
            SCOPED_TRACE(std::to_string(n) + (big ? " big-endian" : " little-endian"));
            CRasterMetadata meta;
            meta.m_exif = fixtures::CameraExif(n, big);
            meta.m_xmp = fixtures::Xmp(n);
            EXPECT_EQ(n >= 1 && n <= 8 ? n : 1, meta.GetOrientation());
            ASSERT_EQ(1, meta.SetOrientation(1));
            EXPECT_EQ(1, meta.GetOrientation());
            EXPECT_EQ(big ? 'M' : 'I', meta.m_exif[0]) << "byte order kept";
            // Every other tag as it was.
            EXPECT_EQ(fixtures::ExifTags(fixtures::CameraExif(n == 0 ? 0 : 1, big)), fixtures::ExifTags(meta.m_exif));
            const std::string xmp(meta.m_xmp.begin(), meta.m_xmp.end());
            if (n >= 1 && n <= 8) {
                EXPECT_NE(std::string::npos, xmp.find("tiff:Orientation='1'")) << xmp;
            }
        }
    // Nothing to rewrite, nothing parsed: no EXIF at all, or one that is not EXIF.
    CRasterMetadata none;
    EXPECT_EQ(1, none.GetOrientation());
    EXPECT_EQ(1, none.SetOrientation(1));
    EXPECT_TRUE(none.m_exif.empty());
    none.m_exif = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    EXPECT_EQ(1, none.GetOrientation());
}

// A TIFF says its orientation in its own field (tag 274), where cameras and
// exiftool put it; the picture is turned by it as by an EXIF tag, and the
// pixels as stored stay for a read without the turn.
TEST(Orientation, TiffTurnsByItsOrientationField)
{
    TempDir dir;
    const CRaster stored = Pattern(24, 7, 4);
    CRaster picture = stored;
    const std::string file = dir.File("oriented.tif");
    ASSERT_EQ(1, SaveRaster(picture, file.c_str()));
    const std::vector<uint8_t> written = ReadFileBytes(file);
    // Our writer's directory, little-endian: the SHORT value of entry 274.
    size_t at = 0;
    const uint32_t ifd = written[4] | written[5] << 8 | written[6] << 16 | uint32_t(written[7]) << 24;
    const unsigned entries = written[ifd] | written[ifd + 1] << 8;
    for (unsigned i = 0; i < entries; ++i)
        if (const size_t e = ifd + 2 + 12 * i; (written[e] | written[e + 1] << 8) == 274)
            at = e + 8;
    ASSERT_NE(0u, at) << "the writer sets the orientation field";
    for (int n : {1, 2, 3, 5, 6, 8, 0, 9}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> bytes = written;
        bytes[at] = uint8_t(n);
        WriteFileBytes(file, bytes);
        CRaster upright, plain;
        CRasterMetadata meta;
        ASSERT_EQ(1, LoadUprightRaster(upright, file.c_str(), &meta));
        CRaster want = stored;
        ASSERT_EQ(1, ApplyOrientation(want, n));
        EXPECT_TRUE(SamePixels(want, upright)) << upright.m_nWidth << " x " << upright.m_nHeight;
        EXPECT_EQ(1, meta.GetOrientation()) << "said upright once turned";
        ASSERT_EQ(1, LoadRaster(plain, file.c_str(), meta));
        EXPECT_TRUE(SamePixels(stored, plain));
        EXPECT_EQ(n >= 1 && n <= 8 ? n : 1, meta.GetOrientation());
    }
}

TEST(Orientation, ThumbnailsAndTheirPicturesAreUpright)
{
    for (const char* ext : {"jpg", "png"}) {
        TempDir dir;
        // 400 x 200 stored: upright 200 x 400 for orientations 5 to 8.
        if (!MakeOrientedPictures(dir, ext, 400, 200))
            GTEST_SKIP() << "Pillow (python3-pil) is not installed";
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(std::string(ext) + " orientation " + std::to_string(n));
            const std::string file = dir.File("oriented-" + std::to_string(n) + "." + ext);
            std::unique_ptr<CThumbnail> thumb(CThumbnail::CreateThumbnail(file.c_str()));
            ASSERT_TRUE(thumb);
            EXPECT_EQ(n >= 5 ? 50 : 200, thumb->GetThumbnail()->m_nWidth);
            EXPECT_EQ(100, thumb->GetThumbnail()->m_nHeight);
            CRaster full;
            ASSERT_EQ(1, thumb->GetRaster(full));
            const Rgb want = ReadPpm(file + ".upright.ppm");
            EXPECT_EQ(want, ToRgb(full)) << DescribeDifference(want, ToRgb(full));
            // The thumbnail is the upright picture scaled: its corners match.
            const Rgb small = ToRgb(*thumb->GetThumbnail());
            const auto at = [](const Rgb& p, int x, int y) { return p.pixels[size_t(y * p.width + x) * 3]; };
            EXPECT_NEAR(at(want, 0, 0), at(small, 0, 0), 24);
            EXPECT_NEAR(at(want, want.width - 1, want.height - 1), at(small, small.width - 1, small.height - 1), 24);
        }
    }
}
