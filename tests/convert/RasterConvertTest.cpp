// Colour reduction, grey and black-and-white conversion: exact where the
// picture allows it, at least as close to a photograph as ImageMagick's
// "-colors 256" with and without dithering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "RasterConvert.h"
#include "RasterIO.h"
#include "TestSupport.h"
#include "WebpFormat.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

namespace {

// Measures closeness in decibels over the colour bytes, with 255 as the peak; a larger result
// means a closer picture. A difference of 1 in every byte gives a mean square error of 1 and about
// 48.1 dB. Picture a must hold pixels, because the sum is divided by its byte count.
double Psnr(const Rgb& a, const Rgb& b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    double sum = 0;
    // Both sizes bound the loop because a failed EXPECT above does not stop the function, and
    // pictures of unequal size would otherwise be read past the end.
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.pixels.size());
    // Equal pictures have an error of 0, which the formula would divide by, so a fixed 99 stands
    // for them.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The seed is a plain function pointer, so lambdas passed here cannot capture. The check inside is
// an EXPECT because ASSERT needs a function that returns void.
CRaster Direct(int bits, LONG w, LONG h, DWORD (*seed)(LONG, LONG))
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(w, h, bits, 1));
    FillPattern(r, seed);
    return r;
}

// Packs the three bytes of each pixel into one number, so the bytes 1, 2, 3 become 0x010203, and
// lets the set drop repeats.
size_t DistinctColours(const Rgb& p)
{
    std::set<uint32_t> s;
    for (size_t i = 0; i + 2 < p.pixels.size(); i += 3)
        s.insert(uint32_t(p.pixels[i]) << 16 | uint32_t(p.pixels[i + 1]) << 8 | p.pixels[i + 2]);
    return s.size();
}

// A real photograph where the desktop's backgrounds are installed, reduced
// to a test-sized picture; smooth shading with grain otherwise.
CRaster Photograph()
{
    CRaster full, out;
    const Bytes file = ReadFileBytes("/usr/share/backgrounds/gnome/adwaita-l.webp");
    CWebpFormat webp;
    // The order matters: an absent file comes back empty and is not decoded, and the crop needs
    // the decoded size. If any step fails, control falls through to the computed picture.
    if (!file.empty() && webp.Read(full, file.data(), DWORD(file.size())) &&
        ReCrop(out, CSize{400, 400}, full, CRect{0, 0, full.m_nWidth, full.m_nHeight}))
        return out;
    EXPECT_TRUE(out.SetDimensions(400, 400, 24, 1));
    for (LONG y = 0; y < 400; ++y) {
        // Each row's start is fetched anew, so the walk in steps of 3 bytes does not depend on
        // padding between rows.
        BYTE* p = out.GetRow(y);
        for (LONG x = 0; x < 400; ++x, p += 3) {
            // The remainder is 0 to 16, so the grain is -8 to 8. It depends on x and y alone,
            // which makes the picture the same on each run.
            const int grain = int((x * 7919 + y * 104729) % 17) - 8;
            p[0] = BYTE(std::clamp(int(128 + 100 * std::sin(x * 0.02) * std::cos(y * 0.015)) + grain, 0, 255));
            // At x = 399 the ramp is 254 and grain can lift it to 262; without the clamp the BYTE
            // cast would wrap that to 6.
            p[1] = BYTE(std::clamp(int(x * 255 / 400) + grain, 0, 255));
            p[2] = BYTE(std::clamp(int(y * 255 / 400) - grain, 0, 255));
        }
    }
    return out;
}

} // namespace

TEST(Quantize, FewColoursStayExact)
{
    for (int bits : {16, 24, 32}) {
        for (bool dither : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (dither ? " dithered" : ""));
            // The seeds run from 0 to 32 * 3 + 16 = 112, well below the 256 colours asked for, so
            // there is no reason to merge or dither any of them.
            CRaster src = Direct(bits, 33, 17, [](LONG x, LONG y) { return DWORD((x * 3 + y) % 200); });
            const Rgb want = ToRgb(src);
            CRaster q;
            ASSERT_EQ(1, QuantizeRaster(src, q, 256, dither));
            EXPECT_EQ(8, q.m_nBitCount);
            // The palette count has to match the colours in use exactly: a spare or doubled entry
            // fails here even though the pixels would still compare equal.
            EXPECT_EQ(int(DistinctColours(want)), q.m_nColors);
            EXPECT_EQ(want, ToRgb(q));
        }
    }
}

TEST(Quantize, NeverMoreColoursThanAsked)
{
    CRaster photo = Photograph();
    // 2 is the smallest palette tried, 256 fills the 8-bit index range, and 255 leaves one index
    // that must stay unused.
    for (int colours : {2, 16, 255, 256}) {
        for (bool dither : {false, true}) {
            SCOPED_TRACE(std::to_string(colours) + (dither ? " dithered" : ""));
            CRaster q;
            ASSERT_EQ(1, QuantizeRaster(photo, q, colours, dither));
            EXPECT_LE(q.m_nColors, colours);
            // Counted apart from the palette size, since the limit has to hold for the colours the
            // pixels really show as well.
            EXPECT_LE(DistinctColours(ToRgb(q)), size_t(colours));
            // An index at or past m_nColors would point beyond the palette entries in use. ASSERT
            // stops at the first one instead of reporting every pixel.
            for (LONG y = 0; y < q.m_nHeight; ++y)
                for (LONG x = 0; x < q.m_nWidth; ++x)
                    ASSERT_LT(int(q.GetPixelIndex(x, y)), q.m_nColors);
        }
    }
}

TEST(Quantize, EdgeSizesAndSolidPictures)
{
    CRaster one = Direct(24, 1, 1, [](LONG, LONG) { return DWORD(12345); });
    CRaster q;
    // Asks for far more colours than the single pixel has, with dithering on although there is no
    // neighbour to take the error.
    ASSERT_EQ(1, QuantizeRaster(one, q, 256, true));
    EXPECT_EQ(1, q.m_nColors);
    EXPECT_EQ(ToRgb(one), ToRgb(q));
    // One colour fits the palette exactly, so dithering has no error to spread and must not bring
    // in a second colour. The raster q still holds the previous result, which the conversion has
    // to replace.
    CRaster solid = Direct(24, 300, 2, [](LONG, LONG) { return DWORD(7); });
    ASSERT_EQ(1, QuantizeRaster(solid, q, 2, true));
    EXPECT_EQ(ToRgb(solid), ToRgb(q));
    CRaster empty;
    // All three conversions report 0 for a raster without dimensions. Only the return value is
    // checked, not what is left in q.
    EXPECT_EQ(0, QuantizeRaster(empty, q, 256, false));
    EXPECT_EQ(0, GreyRaster(empty, q));
    EXPECT_EQ(0, BilevelRaster(empty, q, true));
}

TEST(Quantize, AtLeastAsCloseAsImageMagick)
{
    // Without ImageMagick the test fails rather than being skipped.
    ASSERT_TRUE(HaveTool("convert"));
    TempDir dir;
    CRaster photo = Photograph();
    const Rgb original = ToRgb(photo);
    const std::string ppm = dir.File("photo.ppm");
    // The binary PPM header: width, height and a top value of 255, which means one byte per
    // sample. The pixel bytes follow directly after the last newline.
    std::string head = "P6\n" + std::to_string(original.width) + " " + std::to_string(original.height) + "\n255\n";
    Bytes file(head.begin(), head.end());
    file.insert(file.end(), original.pixels.begin(), original.pixels.end());
    WriteFileBytes(ppm, file);
    struct Case {
        bool dither;
        // In ImageMagick "+dither" turns dithering off. The text goes into the command unquoted,
        // so that "-dither FloydSteinberg" reaches the tool as two arguments.
        const char* magick;
    } cases[] = {{false, "+dither"}, {true, "-dither FloydSteinberg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magick);
        CommandResult run = testsupport::Run("convert " + Shell(ppm) + " " + c.magick + " -colors 256 ppm:-");
        ASSERT_EQ(0, run.status);
        Rgb theirs;
        ASSERT_TRUE(ParsePnm(Bytes(run.out.begin(), run.out.end()), theirs));
        CRaster q;
        ASSERT_EQ(1, QuantizeRaster(photo, q, 256, c.dither));
        // Both results are measured against the same original, and plain is compared with plain
        // and dithered with dithered, as dithering trades per-pixel closeness for smoother
        // shading.
        const double ours = Psnr(original, ToRgb(q)), magick = Psnr(original, theirs);
        // Recorded as a test property, so the figures are in the report even when the comparison
        // passes.
        RecordProperty(c.dither ? "psnr_dithered" : "psnr_plain",
                       std::to_string(ours) + " vs " + std::to_string(magick));
        EXPECT_GE(ours, magick) << "ours " << ours << " dB, ImageMagick " << magick << " dB";
    }
}

TEST(Grey, LumaOfEachPixelOverTheRamp)
{
    CRaster src;
    ASSERT_TRUE(src.SetDimensions(5, 1, 24, 1));
    // Stored as blue, green, red: the first pixel is pure red, the third pure blue.
    const BYTE bgr[5][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {10, 20, 30}};
    for (int x = 0; x < 5; ++x)
        std::memcpy(src.GetRow(0) + 3 * x, bgr[x], 3);
    CRaster g;
    ASSERT_EQ(1, GreyRaster(src, g));
    EXPECT_EQ(8, g.m_nBitCount);
    // Weights of 0.299 red, 0.587 green and 0.114 blue, rounded to nearest. The last pixel gives
    // 0.299 * 30 + 0.587 * 20 + 0.114 * 10 = 21.85, so 22.
    const int want[5] = {76, 150, 29, 255, 22};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(want[x], int(g.GetPixelIndex(x, 0))) << x;
    // With entry i holding grey i, a pixel's index is its grey level, which the index comparisons
    // here rely on.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(i, g.m_Palette[i].rgbRed);
    // Grey in, the same grey out, from any depth.
    CRaster pal;
    ASSERT_TRUE(pal.SetDimensions(16, 1, 4, 1));
    for (int i = 0; i < 16; ++i) {
        // The greys fall from 255 to 120 as the index rises, so copying indices without looking at
        // the palette would fail.
        pal.m_Palette[i] = RGBQUAD{BYTE(255 - i * 9), BYTE(255 - i * 9), BYTE(255 - i * 9), 0};
        pal.SetPixelIndex(i, 0, DWORD(i));
    }
    ASSERT_EQ(1, GreyRaster(pal, g));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(255 - i * 9, int(g.GetPixelIndex(i, 0)));
    EXPECT_TRUE(HasGreyPalette(pal));
    // Turns the red of entry 3 from 228 into 229; one entry with unequal channels is enough to
    // make the palette not grey.
    pal.m_Palette[3].rgbRed ^= 1;
    EXPECT_FALSE(HasGreyPalette(pal));
}

TEST(Bilevel, ThresholdAndDitherKeepTheBrightness)
{
    // One level below the threshold, one exactly on it and one above.
    for (int level : {64, 128, 200}) {
        SCOPED_TRACE(level);
        CRaster grey;
        ASSERT_TRUE(grey.SetDimensions(64, 64, 8, 1));
        for (LONG y = 0; y < 64; ++y)
            std::memset(grey.GetRow(y), level, 64);
        CRaster plain, dithered;
        ASSERT_EQ(1, BilevelRaster(grey, plain, false));
        ASSERT_EQ(1, BilevelRaster(grey, dithered, true));
        EXPECT_EQ(1, dithered.m_nBitCount);
        int whitePlain = 0, whiteDithered = 0;
        for (LONG y = 0; y < 64; ++y)
            for (LONG x = 0; x < 64; ++x) {
                // Index 1 is white, as the palette checks below confirm, so adding up the indices
                // counts white pixels. For level 64 the dithered count should be near 64 / 255 *
                // 4096 = 1028, and the tolerance of 0.02 allows about 82 pixels either way.
                whitePlain += int(plain.GetPixelIndex(x, y));
                whiteDithered += int(dithered.GetPixelIndex(x, y));
            }
        EXPECT_EQ(level >= 128 ? 64 * 64 : 0, whitePlain);
        // The share of white pixels follows the grey level.
        EXPECT_NEAR(double(whiteDithered) / (64 * 64), level / 255.0, 0.02);
        EXPECT_EQ(0, plain.m_Palette[0].rgbRed);
        EXPECT_EQ(255, plain.m_Palette[1].rgbRed);
    }
}

// A .ppm holds the colours of every picture: a bitmap of two colours, or one
// whose black and white are the other way round, 16 colours, 5-6-5 words.
TEST(ColoursKept, PpmHoldsEveryDepth)
{
    struct Case {
        int bits;
        RGBQUAD first, second;
        // The second byte of the file: '4' is a bitmap, '5' grey, '6' full colour.
        char magic;
    };
    // The colours are in the order blue, green, red, unused. In a '4' file a set bit means black,
    // so one of the two black-and-white cases needs its bits turned over to keep its colours.
    const Case cases[] = {
        {1, {255, 0, 0, 0}, {0, 255, 255, 0}, '6'},   // blue and yellow
        {1, {255, 255, 255, 0}, {0, 0, 0, 0}, '4'},   // white and black
        {1, {0, 0, 0, 0}, {255, 255, 255, 0}, '4'},   // black and white
        {1, {255, 0, 0, 0}, {255, 0, 0, 0}, '6'},     // one colour, as a 1x7 blue PNG has
        {4, {10, 20, 30, 0}, {200, 100, 50, 0}, '6'}, // 16 colours
        {16, {}, {}, '6'},
        {8, {40, 40, 40, 0}, {90, 90, 90, 0}, '5'},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        SCOPED_TRACE(int(c.magic));
        CRaster src;
        ASSERT_TRUE(src.SetDimensions(11, 3, c.bits, 1));
        if (c.bits <= 8) {
            // Fills the whole palette first, then the case's own two colours replace entries 0 and
            // 1. In 8 bits the other 254 entries stay coloured but the pattern uses just 0 and 1,
            // so '5' is expected on the strength of the pixels, not the palette.
            for (int i = 0; i < (1 << c.bits); ++i)
                src.m_Palette[i] = RGBQUAD{BYTE(i * 13), BYTE(255 - i * 7), BYTE(i * 5), 0};
            src.m_Palette[0] = c.first;
            src.m_Palette[1] = c.second;
        }
        FillPattern(src, [&](LONG x, LONG y) { return DWORD(c.bits == 8 ? (x + y) % 2 : x * 3 + y * 5); });
        const std::string out = dir.File("out.ppm");
        ASSERT_TRUE(SaveRaster(src, out.c_str()));
        const Bytes file = ReadFileBytes(out);
        // Guards the read of file[1] below.
        ASSERT_GE(file.size(), 2u);
        EXPECT_EQ(c.magic, char(file[1]));
        CRaster back;
        ASSERT_TRUE(LoadRaster(back, out.c_str()));
        const Rgb want = ToRgb(src), got = ToRgb(back);
        EXPECT_EQ(0, MaxDifference(want, got)) << DescribeDifference(want, got);
    }
}

// Formats whose bitmaps are black and white get a picture of two other
// colours in 8 bits; black and white ones stay bitmaps.
TEST(ColoursKept, BitmapsOfTwoColoursInEveryFormat)
{
    TempDir dir;
    for (const char* ext : {"pcx", "tif", "ppm", "bmp", "png", "gif", "webp"}) {
        SCOPED_TRACE(ext);
        for (bool colours : {true, false}) {
            CRaster src;
            ASSERT_TRUE(src.SetDimensions(13, 4, 1, 1));
            // Index 0 is white and 1 black in the second round, the reverse of the usual bitmap
            // palette, so a format that assumes an order would swap the picture.
            src.m_Palette[0] = colours ? RGBQUAD{255, 0, 0, 0} : RGBQUAD{255, 255, 255, 0};
            src.m_Palette[1] = colours ? RGBQUAD{0, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
            // The comparison yields 0 or 1, which are the two indices of a bitmap.
            FillPattern(src, [](LONG x, LONG y) { return DWORD(x * 7 + y) % 3 == 0; });
            const std::string out = dir.File(std::string("out.") + ext);
            ASSERT_TRUE(SaveRaster(src, out.c_str()));
            CRaster back;
            ASSERT_TRUE(LoadRaster(back, out.c_str()));
            // Colours are compared, not indices, since a format may store the two entries the
            // other way round.
            const Rgb want = ToRgb(src), got = ToRgb(back);
            EXPECT_EQ(0, MaxDifference(want, got)) << colours << DescribeDifference(want, got);
            const std::string e = ext;
            // Just these three must come back as 1 bit; for the others the colours have to match
            // but the depth is left open.
            if (!colours && (e == "pcx" || e == "tif" || e == "ppm")) {
                EXPECT_EQ(1, back.m_nBitCount) << "black and white stays a bitmap";
            }
        }
    }
}
