// The layouts beyond 8-bit samples: BigTIFF, 12- and 32-bit integer grey,
// floating-point grey, 16-bit CMYK and L*a*b*, against tifftopnm, Pillow and
// ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "TiffTestSupport.h"

using namespace testsupport;
using namespace tifftest;

namespace {

// Both must exceed 1, because the ramps in WriteSource divide by kW - 1 and kH - 1.
const int kW = 29, kH = 17;

// Writes a binary PPM: red rises from 0 to 255 across, green from 0 to 255 downwards, and blue
// wraps around, so x = 10, y = 5 gives 350 & 255 = 94.
void WriteSource(const std::string& path)
{
    std::string head = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    std::vector<uint8_t> b(head.begin(), head.end());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            b.insert(b.end(), {uint8_t(x * 255 / (kW - 1)), uint8_t(y * 255 / (kH - 1)), uint8_t((x * y * 7) & 0xFF)});
    WriteFileBytes(path, b);
}

// Decodes the file with the named peer; anything but "pil" and "pnm" goes to ImageMagick. A
// failure is recorded without stopping, so the caller still gets a picture to compare, possibly an
// empty one.
Rgb Peer(const std::string& peer, const std::string& path)
{
    if (peer == "pil")
        return PillowRgb(path, path + ".ppm");
    const std::string command = peer == "pnm" ? "tifftopnm -quiet " + Shell(path)
                                              : "convert " + Shell(path) + " -depth 8 ppm:-";
    CommandResult r = testsupport::Run(command + " 2>/dev/null");
    Rgb rgb;
    EXPECT_EQ(0, r.status) << command;
    EXPECT_TRUE(ParsePnm(std::vector<uint8_t>(r.out.begin(), r.out.end()), rgb)) << command;
    return rgb;
}

// A floating-point grey file of the given values, row by row.
std::vector<uint8_t> FloatGrey(const std::vector<float>& values, int w, int h, double smin = NAN, double smax = NAN)
{
    // Four bytes per value, copied in the byte order of the machine.
    std::vector<uint8_t> pixels(values.size() * 4);
    std::memcpy(pixels.data(), values.data(), pixels.size());
    TiffBuilder b(uint32_t(w), uint32_t(h), 32, 1, 1);
    // Tag 339 is SampleFormat, and 3 marks the samples as IEEE floating point rather than
    // integers.
    b.Set(339, kShort, {3}).Pixels(pixels);
    // Only smin decides whether the range tags are written, so pass both bounds or neither.
    if (!std::isnan(smin))
        b.SetDouble(340, smin).SetDouble(341, smax);
    return b.Build();
}

} // namespace

// The peer decodes the very file we read, so what the writing tool lost in depth or colour does
// not count; only the two decoders are compared.
TEST(TiffLayouts, WideSamplesDecodeLikeThePeers)
{
    TempDir dir;
    const std::string src = dir.File("src.ppm");
    WriteSource(src);
    // These two are the input for tiffcp, which copies from TIFF and cannot start from the PPM.
    const std::string rgb = dir.File("rgb.tif"), grey = dir.File("grey.tif");
    // The namespace is spelled out because inside a test body plain Run would find the member of
    // testing::Test.
    ASSERT_EQ(0, testsupport::Run("convert " + Shell(src) + " -depth 8 -compress none " + Shell(rgb)).status);
    ASSERT_EQ(0, testsupport::Run("convert " + Shell(src) + " -colorspace gray -depth 8 " + Shell(grey)).status);
    struct Case {
        const char* name;
        std::string command; // writes OUT
        int bits;            // of the raster read
        const char* peer;    // "pnm" tifftopnm, "pil" Pillow, "im" ImageMagick
        int tolerance;       // negative: the mean difference may be this, any one pixel's ten times more
    } cases[] = {
        {"BigTIFF", "tiffcp -8 " + Shell(rgb) + " OUT", 24, "pnm", 0},
        {"BigTIFF big-endian LZW grey", "tiffcp -8 -B -c lzw " + Shell(grey) + " OUT", 8, "pnm", 0},
        {"12-bit grey", "convert " + Shell(src) + " -colorspace gray -depth 12 OUT", 8, "im", 1},
        {"32-bit grey", "convert " + Shell(src) + " -colorspace gray -depth 32 OUT", 8, "pnm", 1},
        {"32-bit grey LZW", "convert " + Shell(src) + " -colorspace gray -depth 32 -compress lzw OUT", 8, "im", 1},
        {"16-bit CMYK", "convert " + Shell(src) + " -colorspace CMYK -depth 16 OUT", 24, "pil", 1},
        {"16-bit CMYK against ImageMagick", "convert " + Shell(src) + " -colorspace CMYK -depth 16 OUT", 24, "im", 1},
        // Colours outside sRGB are clipped in different places.
        {"CIELab", "convert " + Shell(src) + " -colorspace Lab -depth 8 OUT", 24, "im", -3},
        {"CIELab 16-bit", "convert " + Shell(src) + " -colorspace Lab -depth 16 OUT", 24, "im", -4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("case" + std::to_string(n++) + ".tif");
        std::string command = c.command;
        // The search runs from the end because the temporary paths earlier in the command could
        // contain the same letters.
        command.replace(command.rfind("OUT"), 3, Shell(path));
        ASSERT_EQ(0, testsupport::Run(command + " 2>/dev/null").status) << command;
        // Has to exist before the read in order to catch the message boxes raised during it.
        BoxRecorder boxes;
        CRaster raster;
        ASSERT_EQ(1, ReadPath(path, raster));
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
        EXPECT_EQ(c.bits, raster.m_nBitCount);
        const Rgb ours = ToRgb(raster), theirs = Peer(c.peer, path);
        if (c.tolerance >= 0) {
            EXPECT_LE(MaxDifference(ours, theirs), c.tolerance) << DescribeDifference(ours, theirs);
            continue;
        }
        // The loop below indexes both pictures by the size of ours.
        ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
        double sum = 0;
        for (size_t i = 0; i < ours.pixels.size(); ++i)
            sum += std::abs(int(ours.pixels[i]) - int(theirs.pixels[i]));
        // With a tolerance of -3 the mean may reach 3 and any one channel 30; with -4 the bounds
        // are 4 and 40. Sizes that differ give 256 and fail the second check as well.
        EXPECT_LE(sum / double(ours.pixels.size()), -c.tolerance);
        EXPECT_LE(MaxDifference(ours, theirs), -10 * c.tolerance) << DescribeDifference(ours, theirs);
    }
}

TEST(TiffLayouts, LabVariantsAgree)
{
    // The same colours as CIE Lab (signed a*, b*), ICC Lab (offset) and 16-bit CIE Lab.
    const int w = 6;
    // Lightness is given as 0 to 255 for the full range, a* and b* as signed whole units.
    const int lab[w][3] = {{0, 0, 0}, {255, 0, 0}, {128, 40, -30}, {200, -60, 70}, {60, 100, 20}, {150, -10, -100}};
    std::vector<uint8_t> cie, icc, wide;
    for (const auto& p : lab) {
        // A negative value is stored in two's complement: -30 becomes 226 here, and 98 in the ICC
        // form, which adds 128.
        cie.insert(cie.end(), {uint8_t(p[0]), uint8_t(int8_t(p[1])), uint8_t(int8_t(p[2]))});
        icc.insert(icc.end(), {uint8_t(p[0]), uint8_t(p[1] + 128), uint8_t(p[2] + 128)});
        // Lightness times 257 takes 255 to 65535, the full 16-bit range. For a* and b* a unit is
        // 256 steps, so -30 becomes -7680, stored as 57856, whose high byte is again 226.
        const int v[3] = {p[0] * 257, p[1] * 256, p[2] * 256};
        for (int s : v)
            wide.insert(wide.end(), {uint8_t(uint16_t(s)), uint8_t(uint16_t(s) >> 8)});
    }
    CRaster a, b, c;
    ASSERT_EQ(1, ReadBytes(TiffBuilder(w, 1, 8, 3, 8).Pixels(cie).Build(), a));
    ASSERT_EQ(1, ReadBytes(TiffBuilder(w, 1, 8, 3, 9).Pixels(icc).Build(), b));
    ASSERT_EQ(1, ReadBytes(TiffBuilder(w, 1, 16, 3, 8).Pixels(wide).Build(), c));
    EXPECT_EQ(ToRgb(a), ToRgb(b));
    EXPECT_EQ(ToRgb(a), ToRgb(c));
    // Black, white and a clearly reddish colour come out as such.
    const Rgb rgb = ToRgb(a);
    EXPECT_LE(rgb.pixels[0] + rgb.pixels[1] + rgb.pixels[2], 3);
    EXPECT_GE(rgb.pixels[3] + rgb.pixels[4] + rgb.pixels[5], 3 * 250);
    // Offset 12 is the red of the fifth colour, {60, 100, 20}.
    EXPECT_GT(rgb.pixels[12], rgb.pixels[13] + 40);
}

TEST(TiffLayouts, FloatingPointGreyIsScaledOverItsRange)
{
    const int w = 8, h = 2;
    std::vector<float> unit(w * h), wide(w * h);
    for (int i = 0; i < w * h; ++i) {
        unit[size_t(i)] = float(i) / float(w * h - 1);
        // Runs from -50 at the first value to 450 at the last along a square curve, so the steps
        // are uneven and only a linear scaling over the whole range gives the expected levels.
        wide[size_t(i)] = -50.0f + 500.0f * float(i * i) / float((w * h - 1) * (w * h - 1));
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        double low, high; // the range that maps onto 0-255
        const std::vector<float>* values;
    } cases[] = {
        {"no range tags: the values' own range", FloatGrey(wide, w, h), -50, 450, &wide},
        {"SMinSampleValue and SMaxSampleValue", FloatGrey(unit, w, h, 0.0, 2.0), 0, 2, &unit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRaster r;
        ASSERT_EQ(1, ReadBytes(c.file, r));
        ASSERT_EQ(8, r.m_nBitCount);
        for (int i = 0; i < w * h; ++i) {
            // In the first case value 6 is 30, which gives 80 * 255 / 500 = 40.8 and so 41. In the
            // second the largest value, 1, lands at 128, because the tags put the top of the range
            // at 2.
            const double want = std::floor(((*c.values)[size_t(i)] - c.low) * 255.0 / (c.high - c.low) + 0.5);
            EXPECT_NEAR(want, double(r.GetPixelIndex(i % w, i / w)), 1.0) << i;
            // The index only stands for a brightness if the palette is a plain grey ramp.
            EXPECT_EQ(r.m_Palette[i].rgbRed, i);
        }
    }
    // Values from 0 to 1, as ImageMagick takes floating-point samples to be.
    TempDir dir;
    // Written without range tags: the values reach exactly 0 and 1, so scaling over their own
    // range and taking them as 0 to 1 come to the same.
    WriteFileBytes(dir.File("unit.tif"), FloatGrey(unit, w, h));
    CRaster r;
    ASSERT_EQ(1, ReadPath(dir.File("unit.tif"), r));
    const Rgb ours = ToRgb(r), theirs = Peer("im", dir.File("unit.tif"));
    EXPECT_LE(MaxDifference(ours, theirs), 1) << DescribeDifference(ours, theirs);
}
