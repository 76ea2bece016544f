// The WebP codec: lossless files keep every pixel, in our reader and in
// Pillow, ImageMagick and dwebp; lossy files follow the quality in the flags;
// files that cwebp and Pillow write read as dwebp reads them; damaged files
// fail cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RasterLimits.h"
#include "TestSupport.h"
#include "WebpFormat.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

namespace {

// Up to 8 bits, all 256 palette entries are set whatever the depth. No two are alike (255 - i
// alone differs for each i), so a wrong index always shows up as a wrong colour.
CRaster Picture(int bits, LONG width, LONG height)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(width, height, bits, 1));
    if (bits <= 8) {
        for (int i = 0; i < 256; ++i)
            r.m_Palette[i] = RGBQUAD{BYTE(i * 7), BYTE(255 - i), BYTE(i * 13 + 5), 0};
    }
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 3 + y * 5 + x * y); });
    return r;
}

// Smooth shading, which a lossy coder keeps well at high quality.
CRaster Smooth(LONG width, LONG height)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(width, height, 24, 1));
    for (LONG y = 0; y < height; ++y) {
        BYTE* p = r.GetRow(y);
        for (LONG x = 0; x < width; ++x, p += 3) {
            // None of the three values wraps in its byte: the sine stays between 28 and 228, and
            // the ramps stay below 255, for instance 119 * 255 / 120 = 252 on the last of 120
            // rows. A wrap would put a hard edge into the shading and lower the lossy result.
            p[0] = BYTE(128 + 100 * std::sin(x * 0.05));
            p[1] = BYTE(y * 255 / height);
            p[2] = BYTE(x * 255 / width);
        }
    }
    return r;
}

// Flags of 0 give a lossless file; otherwise the low byte is the lossy quality.
Bytes Encode(CRaster& r, DWORD flags)
{
    CWebpFormat codec;
    return testsupport::WriteToMemory(codec, r, flags);
}

// A WebP file starts with "RIFF", a 4-byte size and "WEBP", so the first chunk's name is at bytes
// 12 to 15. It is "VP8L" for lossless data and "VP8 ", with a space, for plain lossy data. Shorter
// input gives an empty string.
std::string FirstChunk(const Bytes& webp)
{
    return webp.size() >= 16 ? std::string(webp.begin() + 12, webp.begin() + 16) : "";
}

// Peak signal-to-noise ratio in decibels over all samples. Both pictures must have the same size
// and at least one pixel, since b is indexed by a's length and the sum is divided by it. Equal
// pictures would divide by zero, so they return 99. An error of 1 in every sample gives about 48.
double Psnr(const Rgb& a, const Rgb& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.pixels.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A failed parse is recorded but does not stop the test, since googletest's ASSERT macros cannot
// be used in a function that returns a value. The caller's comparison then runs on whatever was
// parsed.
Rgb ReadPpm(const std::string& path)
{
    Rgb out;
    EXPECT_TRUE(ParsePnm(ReadFileBytes(path), out)) << path;
    return out;
}

// The output goes next to the input, so it disappears with the caller's temporary directory. A PPM
// has no alpha; files with transparency need DwebpOverWhite.
Rgb Dwebp(const std::string& file)
{
    const std::string out = file + ".dwebp.ppm";
    EXPECT_EQ(0, testsupport::Run("dwebp -quiet " + Shell(file) + " -ppm -o " + Shell(out)).status) << file;
    return ReadPpm(out);
}

// dwebp's pixels with their alpha, put over white by Pillow.
Rgb DwebpOverWhite(const std::string& file)
{
    // Goes through PNG because that keeps the alpha. Pasting with the alpha as mask mixes each
    // pixel with white: alpha 0 gives pure white, 255 the colour itself.
    const std::string png = file + ".dwebp.png", out = file + ".white.ppm";
    EXPECT_EQ(0, testsupport::Run("dwebp -quiet " + Shell(file) + " -o " + Shell(png)).status) << file;
    EXPECT_EQ(
        0, testsupport::Run(PillowPython() +
                            " -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert(\"RGBA\")\n"
                            "out = Image.new(\"RGB\", im.size, \"white\")\n"
                            "out.paste(im.convert(\"RGB\"), mask=im.getchannel(\"A\"))\n"
                            "out.save(sys.argv[2])' " +
                            Shell(png) + " " + Shell(out))
               .status);
    return ReadPpm(out);
}

// Reads the picture from the command's standard output, so no temporary file is needed. Alpha is
// switched off and samples are forced to 8 bits to make the result comparable with the other
// decoders.
Rgb MagickDecode(const std::string& file)
{
    CommandResult run = testsupport::Run("convert " + Shell(file) + " -alpha off -depth 8 ppm:- 2>/dev/null");
    Rgb out;
    EXPECT_EQ(0, run.status) << file;
    EXPECT_TRUE(ParsePnm(Bytes(run.out.begin(), run.out.end()), out)) << file;
    return out;
}

Rgb PillowDecode(const std::string& file)
{
    const std::string py = PillowPython();
    EXPECT_FALSE(py.empty()) << "Pillow is needed";
    const std::string out = file + ".pil.ppm";
    EXPECT_EQ(0, testsupport::Run(py +
                                  " -c 'import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert(\"RGB\")"
                                  ".save(sys.argv[2])' " +
                                  Shell(file) + " " + Shell(out))
                     .status);
    return ReadPpm(out);
}

} // namespace

// Widths 1 and 17 end rows in the middle of a byte at the low depths: 17 one-bit pixels use a
// single bit of their third byte. The reader returns 24 bits for each of these depths, so both
// sides are turned into RGB before they are compared.
TEST(WebpCodec, LosslessKeepsEveryPixelOfEveryDepth)
{
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (LONG width : {1, 17}) {
            SCOPED_TRACE(std::to_string(bits) + "-bit, width " + std::to_string(width));
            CRaster r = Picture(bits, width, 11);
            const Bytes webp = Encode(r, 0);
            EXPECT_EQ("VP8L", FirstChunk(webp));
            CWebpFormat codec;
            CRaster back;
            ASSERT_EQ(1, codec.Read(back, webp.data(), DWORD(webp.size())));
            EXPECT_EQ(24, back.m_nBitCount);
            EXPECT_EQ(ToRgb(r), ToRgb(back)) << DescribeDifference(ToRgb(r), ToRgb(back));
        }
    }
}

TEST(WebpCodec, LowByteOfTheFlagsIsTheLossyQuality)
{
    CRaster r = Smooth(160, 120);
    const Bytes low = Encode(r, 10), high = Encode(r, 95);
    EXPECT_EQ("VP8 ", FirstChunk(low));
    EXPECT_LT(low.size(), high.size());
    // Qualities above 100 act as 100, so 0xFF must give the very same file.
    EXPECT_EQ(Encode(r, 100), Encode(r, 0xFF));
    // 0x12300 has a zero low byte, so the quality is still 95 and the higher bits must change
    // nothing.
    EXPECT_EQ(Encode(r, 95), Encode(r, 0x12300 | 95));
    CWebpFormat codec;
    CRaster back;
    ASSERT_EQ(1, codec.Read(back, high.data(), DWORD(high.size())));
    // 35 dB corresponds to a mean squared error of about 20, or some 4 to 5 levels a sample.
    EXPECT_GT(Psnr(ToRgb(r), ToRgb(back)), 35.0);
}

TEST(WebpCodec, DamagedOrForeignFilesFail)
{
    CRaster r = Picture(24, 30, 20);
    const Bytes good = Encode(r, 0), lossy = Encode(r, 80);
    Bytes hugeSize = good;
    // Bytes 4 to 7 are the RIFF size, low byte first, which now reads 0x7FFFFFFF while the case
    // passes just 30 bytes.
    hugeSize[4] = hugeSize[5] = hugeSize[6] = 0xFF;
    hugeSize[7] = 0x7F;
    Bytes notWebp = good;
    // Turns "WEBP" at bytes 8 to 11 into "WXBP", leaving the RIFF signature intact.
    notWebp[9] = 'X';
    Bytes badBits = lossy;
    // The first 40 bytes stay as they are, so the file still looks like WebP and the damage is met
    // while the picture data is decoded.
    for (size_t i = 40; i < badBits.size(); i += 3)
        badBits[i] ^= 0x5A;
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"RIFF header only", Bytes(good.begin(), good.begin() + 12)},
        {"lossless cut in half", Bytes(good.begin(), good.begin() + long(good.size() / 2))},
        {"lossy cut in half", Bytes(lossy.begin(), lossy.begin() + long(lossy.size() / 2))},
        {"a size field far beyond the data", Bytes(hugeSize.begin(), hugeSize.begin() + 30)},
        {"RIFF of another kind", notWebp},
        {"PNG signature", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CWebpFormat codec;
        CRaster out;
        EXPECT_EQ(0, codec.Read(out, c.file.data(), DWORD(c.file.size())));
    }
    // Scrambled lossy data may decode to noise, but never out of bounds.
    CWebpFormat codec;
    CRaster out;
    // The result is deliberately not checked, as success and failure are both acceptable; the call
    // just has to return.
    codec.Read(out, badBits.data(), DWORD(badBits.size()));
}

TEST(WebpCodec, PictureOverTheBudgetIsRefusedWithItsReason)
{
    CRaster r = Picture(24, 40, 30);
    const Bytes webp = Encode(r, 0);
    // One pixel less than the picture's 1200. The limit is shared state, so the file is encoded
    // before it is set, and it must be put back to 0 before the test ends. The checks in between
    // are EXPECTs, which carry on to that reset even when they fail.
    SetRasterPixelLimit(40 * 30 - 1);
    // Clears an older message, which could otherwise satisfy the "too large" check.
    ClearRasterLastError();
    CWebpFormat codec;
    CRaster back;
    EXPECT_EQ(0, codec.Read(back, webp.data(), DWORD(webp.size())));
    EXPECT_NE(nullptr, std::strstr(GetRasterLastError(), "too large")) << GetRasterLastError();
    SetRasterPixelLimit(0);
    EXPECT_EQ(1, codec.Read(back, webp.data(), DWORD(webp.size())));
}

TEST(WebpPeers, OurLosslessFilesDecodeIdenticallyInPeers)
{
    ASSERT_TRUE(HaveTool("dwebp"));
    TempDir dir;
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        CRaster r = Picture(bits, 37, 23);
        const std::string path = dir.File("ours" + std::to_string(bits) + ".webp");
        WriteFileBytes(path, Encode(r, 0));
        const Rgb want = ToRgb(r);
        for (const Rgb& got : {Dwebp(path), MagickDecode(path), PillowDecode(path)})
            EXPECT_EQ(want, got) << DescribeDifference(want, got);
    }
    // Lossy files decode in dwebp exactly as in our reader: one library.
    CRaster s = Smooth(64, 48);
    const std::string lossy = dir.File("lossy.webp");
    WriteFileBytes(lossy, Encode(s, 70));
    CWebpFormat codec;
    CRaster back;
    // Both temporary vectors live until the whole statement ends, so the pointer stays valid
    // during the read.
    ASSERT_EQ(1, codec.Read(back, ReadFileBytes(lossy).data(), DWORD(ReadFileBytes(lossy).size())));
    EXPECT_EQ(Dwebp(lossy), ToRgb(back));
}

TEST(WebpPeers, PeerFilesReadAsDwebpReadsThem)
{
    ASSERT_TRUE(HaveTool("cwebp"));
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty());
    TempDir dir;
    const std::string src = dir.File("src.png");
    // Alpha is x + y, running from 0 in the corner to 44 + 30 = 74. No pixel is opaque, so a
    // reader that ignored alpha would differ from the picture over white.
    ASSERT_EQ(0, testsupport::Run(py +
                                  " -c 'import sys\nfrom PIL import Image\nim = Image.new(\"RGBA\", (45, 31))\n"
                                  "im.putdata([((x * 5) % 256, (y * 8) % 256, (x * y) % 256, (x + y) % 256)"
                                  " for y in range(31) for x in range(45)])\nim.save(sys.argv[1])' " +
                                  Shell(src))
                     .status);
    struct Case {
        const char* what;
        std::string command; // writes OUT
    } cases[] = {
        {"cwebp lossless with alpha", "cwebp -quiet -lossless -exact " + Shell(src) + " -o OUT"},
        {"cwebp lossy", "cwebp -quiet -q 60 " + Shell(src) + " -o OUT"},
        {"cwebp lossy with alpha", "cwebp -quiet -q 60 -alpha_q 50 " + Shell(src) + " -o OUT"},
        {"Pillow lossless RGB", py +
                                    " -c 'import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert(\"RGB\")"
                                    ".save(sys.argv[2], lossless=True)' " +
                                    Shell(src) + " OUT"},
        {"Pillow lossy", py +
                             " -c 'import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert(\"RGB\")"
                             ".save(sys.argv[2], quality=40)' " +
                             Shell(src) + " OUT"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("peer" + std::to_string(n++) + ".webp");
        std::string command = c.command;
        // Replaces the last OUT, because the source path comes earlier and might contain those
        // letters too. Each command must have one, or replace throws.
        command.replace(command.rfind("OUT"), 3, Shell(path));
        ASSERT_EQ(0, testsupport::Run(command).status) << command;
        const Bytes file = ReadFileBytes(path);
        CWebpFormat codec;
        CRaster r;
        ASSERT_EQ(1, codec.Read(r, file.data(), DWORD(file.size())));
        // Transparent pixels come over white, whatever colour they hide.
        const Rgb want = DwebpOverWhite(path);
        EXPECT_EQ(want, ToRgb(r)) << DescribeDifference(want, ToRgb(r));
    }
}

// Unlike the other peer tests, this one is skipped when its tool is missing.
TEST(WebpPeers, AnimationsReadTheirFirstFrame)
{
    if (!HaveTool("img2webp"))
        GTEST_SKIP() << "img2webp is missing";
    TempDir dir;
    CRaster a = Picture(24, 8, 8), b = Picture(8, 8, 8);
    WriteFileBytes(dir.File("a.webp"), Encode(a, 0));
    WriteFileBytes(dir.File("b.webp"), Encode(b, 0));
    const std::string anim = dir.File("anim.webp");
    ASSERT_EQ(0, testsupport::Run("img2webp -q 50 " + Shell(dir.File("a.webp")) + " " + Shell(dir.File("b.webp")) +
                                  " -o " + Shell(anim) + " >/dev/null 2>&1")
                     .status);
    const Bytes file = ReadFileBytes(anim);
    CWebpFormat codec;
    CRaster r;
    ASSERT_EQ(1, codec.Read(r, file.data(), DWORD(file.size())));
    // The match can be exact because img2webp codes frames losslessly by default, where -q sets
    // the effort and not the loss.
    EXPECT_EQ(ToRgb(a), ToRgb(r)) << DescribeDifference(ToRgb(a), ToRgb(r));
}
