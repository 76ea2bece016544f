// The reader on hand-made files: palettes, colour conversions, aspect
// correction, bad input and the message boxes.
#include <gtest/gtest.h>

#include "TiffTestSupport.h"

using namespace testsupport;
using namespace tifftest;

namespace {

// Values of the TIFF PhotometricInterpretation tag as the standard numbers them. The transparency
// mask, 4, has no name here and is passed as a bare number in the bad-input cases.
enum : uint16_t { kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2, kPalette = 3, kSeparated = 5 };

// Checks that the first count palette entries are neutral (red equals green equals blue) and
// returns their reds. One number then stands for a colour, and a whole ramp compares in a single
// EXPECT_EQ.
std::vector<int> Greys(const CRaster& r, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(r.m_Palette[i].rgbRed, r.m_Palette[i].rgbBlue);
        EXPECT_EQ(r.m_Palette[i].rgbRed, r.m_Palette[i].rgbGreen);
        out.push_back(r.m_Palette[i].rgbRed);
    }
    return out;
}

// Each case is a 4 x 1 image. The palette list may be shorter than the raster's palette, since
// just its leading entries are compared. In the 2-bit cases it has a fifth entry, which pins the
// first one beyond the four used colours to 0.
struct GreyCase {
    const char* name;
    uint16_t bps, photometric;
    std::vector<uint8_t> row; // one row of 4 pixels as stored
    int bitCount;
    std::vector<int> palette; // leading entries
    std::vector<int> pixels;  // grey of each of the 4 pixels
};

// Grey ramps run from black to white inclusive; two-colour images take
// their colours from the polarity alone.
TEST(TiffRead, GreyPalettesSpanTheWholeRange)
{
    // The steps come from 255 / (2^bits - 1): 85 for 2 bits, 17 for 4 bits. 0x1B is 00 01 10 11,
    // so its pixels are indices 0, 1, 2, 3 and read 0, 85, 170, 255; with white as zero the same
    // bits give 255, 170, 85, 0. The bytes 0x01 0xEF hold indices 0, 1, 14, 15, and 14 * 17 is
    // 238.
    const GreyCase cases[] = {
        {"1-bit white is zero", 1, kWhiteIsZero, {0x50}, 1, {255, 0}, {255, 0, 255, 0}},
        {"1-bit black is zero", 1, kBlackIsZero, {0x50}, 1, {0, 255}, {0, 255, 0, 255}},
        {"2-bit black is zero", 2, kBlackIsZero, {0x1B}, 4, {0, 85, 170, 255, 0}, {0, 85, 170, 255}},
        {"2-bit white is zero", 2, kWhiteIsZero, {0x1B}, 4, {255, 170, 85, 0, 0}, {255, 170, 85, 0}},
        {"4-bit black is zero", 4, kBlackIsZero, {0x01, 0xEF}, 4, {0, 17, 34}, {0, 17, 238, 255}},
        {"4-bit white is zero", 4, kWhiteIsZero, {0x01, 0xEF}, 4, {255, 238, 221}, {255, 238, 17, 0}},
        {"8-bit black is zero", 8, kBlackIsZero, {0, 1, 128, 255}, 8, {0, 1, 2}, {0, 1, 128, 255}},
        {"8-bit white is zero", 8, kWhiteIsZero, {0, 1, 128, 255}, 8, {255, 254, 253}, {255, 254, 127, 0}},
    };
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = TiffBuilder(4, 1, c.bps, 1, c.photometric).Pixels(c.row).Build();
        CRaster r;
        ASSERT_EQ(ReadBytes(bytes, r), 1);
        EXPECT_EQ(r.m_nBitCount, c.bitCount);
        EXPECT_EQ(Greys(r, int(c.palette.size())), c.palette);
        // The 8-bit cases list three leading entries, so the far end of the ramp is checked
        // separately: a ramp that stopped short of 255 (or of 0 when inverted) would fail here.
        if (c.bitCount == 8) {
            EXPECT_EQ(r.m_Palette[255].rgbRed, c.photometric == kBlackIsZero ? 255 : 0);
        }
        // The palette and the indices could both be wrong in ways that hide each other, so the
        // final colours are compared too. The pixels are RGB triples, and x * 3 is the red of
        // pixel x.
        Rgb rgb = ToRgb(r);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(rgb.pixels[size_t(x) * 3], c.pixels[size_t(x)]) << "pixel " << x;
    }
}

// Colour maps hold 16-bit components; the high byte is the colour. Images
// of 1 and 2 bits come out as 4-bit rasters with the unused entries black.
TEST(TiffRead, ColourMapsGiveThePalette)
{
    // The rows spell out pixel indices at each depth: 0xA0 is 1, 0, 1, 0 in single bits, 0x9C is
    // 2, 1, 3, 0 in pairs, and 0x10 0x32 is 1, 0, 3, 2 in nibbles. The want table below repeats
    // them in the same order.
    struct {
        uint16_t bps;
        std::vector<uint8_t> row;
        int bitCount;
    } cases[] = {{1, {0xA0}, 4}, {2, {0x9C}, 4}, {4, {0x10, 0x32}, 4}, {8, {1, 0, 3, 2}, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bps);
        // A TIFF colour map stores all reds, then all greens, then all blues, each run 2^bits
        // long. For 2 bits that is 12 values, with green at 4 and blue at 8.
        const uint32_t entries = 1u << c.bps;
        std::vector<uint32_t> map(3 * entries, 0);
        for (uint32_t i = 0; i < entries; ++i) {
            map[i] = (i * 40 + 10) << 8;                   // red
            map[entries + i] = (200 - i * 30) << 8 | 0xFF; // green, junk in the low byte
            map[2 * entries + i] = 0x00FF;                 // blue: low byte only
        }
        auto bytes = TiffBuilder(4, 1, c.bps, 1, kPalette).Set(320, kShort, map).Pixels(c.row).Build();
        CRaster r;
        ASSERT_EQ(ReadBytes(bytes, r), 1);
        ASSERT_EQ(r.m_nBitCount, c.bitCount);
        // The comparison stops at entry 3, where the formulas still fit a byte: red 130 and green
        // 110. From entry 7 on they would not, since 7 * 40 + 10 is 290. The expected blue is 0
        // because its map values have bits in the low byte alone.
        for (uint32_t i = 0; i < std::min<uint32_t>(entries, 4); ++i) {
            EXPECT_EQ(r.m_Palette[i].rgbRed, i * 40 + 10);
            EXPECT_EQ(r.m_Palette[i].rgbGreen, 200 - i * 30);
            EXPECT_EQ(r.m_Palette[i].rgbBlue, 0);
        }
        // For 1 and 2 bits this starts at entry 2 or 4, just past what the file's map defines.
        for (int i = int(entries); i < r.m_nColors; ++i)
            EXPECT_EQ(r.m_Palette[i].rgbRed, 0) << "entry " << i;
        // Pixels 1, 0, 3, 2 where the depth has room for them.
        const DWORD want[][4] = {{1, 0, 1, 0}, {2, 1, 3, 0}, {1, 0, 3, 2}, {1, 0, 3, 2}};
        // Turns the depth into a row number of want: 1, 2, 4 and 8 bits give rows 0, 1, 2 and 3. A
        // new depth needs a row there and a branch here.
        const int k = c.bps == 1 ? 0 : c.bps == 2 ? 1 : c.bps == 4 ? 2 : 3;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(r.GetPixelIndex(x, 0), want[k][x]) << "pixel " << x;
    }

    // 8 bits: colour map entries are 16-bit, so entry 5's red 0xFF00 reads as 255.
    std::vector<uint32_t> map(3 * 256, 0);
    // Index 5 lies in the first 256 values, the red run, so green and blue of that entry stay 0.
    map[5] = 0xFF00;
    auto bytes = TiffBuilder(1, 1, 8, 1, kPalette).Set(320, kShort, map).Pixels({5}).Build();
    CRaster r;
    ASSERT_EQ(ReadBytes(bytes, r), 1);
    EXPECT_EQ(r.m_Palette[5].rgbRed, 255);
}

// CMYK is expected as 255 minus the ink minus black, held at 0. For inks 200, 0, 0 with black 100,
// red is 255 - 200 - 100, which clamps to 0, and green and blue are 155. A multiplying formula
// would give a red of about 33 instead, so this case tells the two apart.
TEST(TiffRead, DirectColourConversions)
{
    struct {
        const char* name;
        uint16_t spp, photometric;
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> rgb;
    } cases[] = {
        {"RGB", 3, kRgb, {10, 20, 30, 255, 0, 128}, {10, 20, 30, 255, 0, 128}},
        {"RGBA drops the fourth sample", 4, kRgb, {10, 20, 30, 0, 255, 0, 128, 77}, {10, 20, 30, 255, 0, 128}},
        {"CMYK", 4, kSeparated, {0, 0, 0, 0, 0, 0, 0, 255}, {255, 255, 255, 0, 0, 0}},
        {"CMYK with black", 4, kSeparated, {200, 0, 0, 100, 10, 250, 20, 30}, {0, 155, 155, 215, 0, 205}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(2, 1, 8, c.spp, c.photometric);
        if (c.photometric == kRgb && c.spp == 4)
            b.Set(338, kShort, {2}); // unassociated alpha
        // Must exist before the read, so that a box raised during it is recorded; the list has to
        // stay empty.
        BoxRecorder boxes;
        CRaster r;
        ASSERT_EQ(ReadBytes(b.Pixels(c.pixels).Build(), r), 1);
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
        EXPECT_EQ(r.m_nBitCount, 24);
        EXPECT_EQ(ToRgb(r).pixels, c.rgb);
    }
}

// The layouts that libtiff renders drop the alpha as the scanline ones do:
// the colours come as stored, never multiplied by an unassociated alpha.
TEST(TiffRead, RenderedLayoutsDropTheAlphaToo)
{
    // 2 x 1, 16 bits a sample: (0xFFFF, 0x8000, 0, alpha 0), (0, 0, 0xFFFF, alpha 0xFFFF).
    const std::vector<uint8_t> deep = {0xFF, 0xFF, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // 8 bits in four planes, one strip each: red, green, blue, alpha.
    const std::vector<uint8_t> planes = {10, 200, 20, 100, 30, 50, 0, 255};
    // Tag 338 marks the extra sample: 1 is associated alpha, 2 unassociated. Tag 284 set to 2
    // means separate planes, and 273 and 279 give each plane's strip offset and length. Pixel data
    // starts at byte 8, right after the header, so four strips of 2 bytes lie at 8, 10, 12 and 14.
    // The first pixel has alpha 0 in all three files, and multiplying by it would turn the
    // expected colour black.
    struct {
        const char* name;
        TiffBuilder file;
        std::vector<uint8_t> rgb;
    } cases[] = {
        {"16-bit RGBA", TiffBuilder(2, 1, 16, 4, kRgb).Set(338, kShort, {2}).Pixels(deep), {255, 128, 0, 0, 0, 255}},
        {"planar RGBA",
         TiffBuilder(2, 1, 8, 4, kRgb)
             .Set(338, kShort, {2})
             .Set(284, kShort, {2})
             .Set(273, kLong, {8, 10, 12, 14})
             .Set(279, kLong, {2, 2, 2, 2})
             .Pixels(planes),
         {10, 20, 30, 200, 100, 50}},
        {"16-bit RGBA, alpha associated",
         TiffBuilder(2, 1, 16, 4, kRgb).Set(338, kShort, {1}).Pixels(deep),
         {255, 128, 0, 0, 0, 255}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxRecorder boxes;
        CRaster r;
        ASSERT_EQ(ReadBytes(c.file.Build(), r), 1);
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
        EXPECT_EQ(ToRgb(r).pixels, c.rgb);
    }
}

// Three 8-bit pixels take 3 bytes, padded to 4 a row, so m_pBits[4] begins the second row in
// memory. It holds the file's top row (1, 2, 3), while m_pBits[0] begins the bottom one (4, 5, 6).
TEST(TiffRead, RowsAreStoredBottomUp)
{
    // 3 x 2 grey: the top row of the file is the last row in memory.
    auto bytes = TiffBuilder(3, 2, 8, 1, kBlackIsZero).Pixels({1, 2, 3, 4, 5, 6}).Build();
    CRaster r;
    ASSERT_EQ(ReadBytes(bytes, r), 1);
    EXPECT_EQ(r.m_nBytesPerRow, 4);
    EXPECT_EQ(r.m_pBits[4], 1);
    EXPECT_EQ(r.m_pBits[0], 4);
}

// Resolutions as rationals: xres/1 and yres/1.
std::vector<uint8_t> WithResolution(uint32_t width, uint32_t height, uint32_t xres, uint32_t yres)
{
    // One bit a pixel with 0 as white. A resolution of 0 leaves its tag out altogether, which is
    // how the cases with one or no resolution are made.
    TiffBuilder b(width, height, 1, 1, kWhiteIsZero);
    // Rows are rounded up to whole bytes. 0x0F makes the left four pixels of each byte white and
    // the right four black, so the corners of an 8-pixel row differ.
    b.Pixels(std::vector<uint8_t>(size_t((width + 7) / 8) * height, 0x0F));
    if (xres)
        b.Set(282, kRational, {xres, 1});
    if (yres)
        b.Set(283, kRational, {yres, 1});
    return b.Build();
}

// The side with the lower resolution grows by the ratio of the two, rounded: 1000 * 204 / 98 is
// 2081.6, hence 2082 rows, and 8 * 200 / 100 is 16 columns. With equal, absent or single
// resolutions the size stays as stored.
TEST(TiffRead, UnequalResolutionsStretchTheShortSide)
{
    struct {
        uint32_t xres, yres;
        LONG width, height;
    } cases[] = {
        {204, 98, 8, 2082},                                         // fax fine mode: 1000 rows grow to 1000 * 204 / 98
        {100, 200, 16, 1000}, {300, 300, 8, 1000}, {0, 0, 8, 1000}, // no resolution
        {204, 0, 8, 1000},                                          // only one of the two
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.xres) + "x" + std::to_string(c.yres));
        CRaster r;
        ASSERT_EQ(ReadBytes(WithResolution(8, 1000, c.xres, c.yres), r), 1);
        EXPECT_EQ(r.m_nWidth, c.width);
        EXPECT_EQ(r.m_nHeight, c.height);
        EXPECT_EQ(r.m_nBitCount, 1);
        EXPECT_EQ(r.m_Palette[0].rgbRed, 255);
        // Opposite corners keep their stored bits after stretching, so the picture is neither
        // mirrored nor cut off at the new edge.
        EXPECT_EQ(r.GetPixelIndex(0, 0), 0u);
        EXPECT_EQ(r.GetPixelIndex(c.width - 1, c.height - 1), 1u);
    }
}

// The standard wants directory entries in ascending order, and libtiff has warnings for disorder
// and for unknown tags. The file has both, must still read, and none of it may reach the user as a
// box.
TEST(TiffRead, QuietAboutPrivateAndUnsortedTags)
{
    BoxRecorder boxes;
    auto bytes = TiffBuilder(2, 1, 8, 1, kBlackIsZero)
                     .Set(65000, kShort, {7})
                     .Set(50000, kLong, {1, 2, 3})
                     .Pixels({9, 8})
                     .Unsorted()
                     .Build();
    CRaster r;
    EXPECT_EQ(ReadBytes(bytes, r), 1);
    EXPECT_EQ(r.GetPixelIndex(1, 0), 8u);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
}

// Byte order affects the header and the directory's numbers, but not 8-bit samples, so the pixels
// come out in the order they were given.
TEST(TiffRead, BigEndianFiles)
{
    auto bytes = TiffBuilder(3, 1, 8, 3, kRgb).BigEndian().Pixels({1, 2, 3, 4, 5, 6, 7, 8, 9}).Build();
    CRaster r;
    ASSERT_EQ(ReadBytes(bytes, r), 1);
    EXPECT_EQ(ToRgb(r).pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A case with box set needs at least one "TIFF Error" box; one without it must fail with no box of
// any kind.
struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool box; // libtiff explains the failure
};

// Takes its own copy, so the caller's bytes stay whole and can be cut again. A keep above the size
// would append zero bytes instead.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t keep)
{
    bytes.resize(keep);
    return bytes;
}

TEST(TiffRead, BadInputFailsCleanly)
{
    // A fixed formula rather than random bytes, so the decoder meets the same junk on each run.
    std::vector<uint8_t> lzwJunk(200);
    for (size_t i = 0; i < lzwJunk.size(); ++i)
        lzwJunk[i] = uint8_t(i * 37 + 11);
    // Each file is meant to have a single fault. The 70000-pixel row is complete, for example,
    // with 70000 / 8 = 8750 bytes, so that its width alone is wrong. In the cut directory case
    // pixels fill bytes 8 to 4103, and keeping 2000 bytes loses the directory behind them.
    const BadCase cases[] = {
        {"empty", {}, false},
        {"a JPEG file", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}, false},
        {"BigTIFF magic", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"header only", {'I', 'I', 42, 0}, true},
        {"directory beyond the end", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, true},
        {"directory cut off",
         Truncated(TiffBuilder(64, 64, 8, 1, kBlackIsZero)
                       .Pixels(std::vector<uint8_t>(4096, 7))
                       .Set(273, kLong, {8})
                       .Set(279, kLong, {4096})
                       .Build(),
                   2000),
         true},
        {"strip data past the end",
         TiffBuilder(64, 64, 8, 1, kBlackIsZero).Pixels({1, 2, 3}).Set(279, kLong, {4096}).Build(), true},
        {"corrupt LZW data", TiffBuilder(64, 64, 8, 1, kBlackIsZero).Set(259, kShort, {5}).Pixels(lzwJunk).Build(),
         true},
        {"3-bit grey", TiffBuilder(8, 1, 3, 1, kBlackIsZero).Pixels({0, 0, 0}).Build(), false},
        {"transparency mask", TiffBuilder(8, 1, 1, 1, 4).Pixels({0}).Build(), false},
        {"RGB with one sample", TiffBuilder(2, 1, 8, 1, kRgb).Pixels({1, 2}).Build(), false},
        {"unknown compression", TiffBuilder(2, 1, 8, 1, kBlackIsZero).Set(259, kShort, {60000}).Pixels({1, 2}).Build(),
         false},
        {"wider than 65535", TiffBuilder(70000, 1, 1, 1, kBlackIsZero).Pixels(std::vector<uint8_t>(8750)).Build(),
         false},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoxRecorder boxes;
        CRaster r;
        EXPECT_EQ(ReadBytes(c.bytes, r), 0);
        if (c.box) {
            // Looks for one matching caption instead of comparing the list, because warnings may
            // stand beside the error.
            EXPECT_TRUE(std::any_of(boxes.boxes.begin(), boxes.boxes.end(), [](const Box& b) {
                return b.caption == "TIFF Error";
            })) << boxes.Describe();
        } else {
            EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
        }
    }
}

// Every cut of a small file is handled within its bytes; a cut that libtiff
// can still read whole (only the link to a next directory lost) gives the
// same picture.
TEST(TiffRead, EveryTruncationIsHandled)
{
    std::vector<uint8_t> pixels(135);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 5);
    auto full = TiffBuilder(9, 5, 8, 3, kRgb).Pixels(pixels).Build();
    BoxRecorder boxes;
    CRaster whole;
    ASSERT_EQ(ReadBytes(full, whole), 1);
    int failures = 0;
    for (size_t keep = 0; keep < full.size(); ++keep) {
        CRaster r;
        // A cut that reads must give the whole picture; a partly filled raster reported as success
        // would fail the comparison.
        if (ReadBytes(Truncated(full, keep), r))
            EXPECT_EQ(ToRgb(r), ToRgb(whole)) << keep;
        else
            ++failures;
    }
    // The link to the next directory is 4 bytes long, so at most the four longest cuts, which lose
    // nothing but bytes of it, may still succeed.
    EXPECT_GE(failures, int(full.size()) - 4);
}

TEST(TiffRead, MessagesNameTheStream)
{
    TempDir dir;
    const std::string path = dir.File("cut.tif");
    // A valid big-endian signature followed by two of the four bytes of the directory offset, so
    // the file is taken for a TIFF and fails inside libtiff.
    WriteFileBytes(path, {'M', 'M', 0, 42, 0, 0});
    BoxRecorder boxes;
    CRaster r;
    EXPECT_EQ(ReadPath(path, r), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.Describe();
    EXPECT_EQ(boxes.boxes[0].caption, "TIFF Error");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the path and " - ".
    EXPECT_EQ(boxes.boxes[0].text.rfind(path + " - ", 0), 0u) << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[0].type, MB_OK | MB_ICONERROR);

    // Warnings get their own caption and the same icon.
    boxes.boxes.clear();
    // Tag 270 is the image description; false leaves its text without the closing zero. The
    // picture still reads, so the one box is a warning. The list was emptied first so that index 0
    // is this box.
    auto warned = TiffBuilder(2, 1, 8, 1, kBlackIsZero).SetText(270, "unterminated", false).Pixels({1, 2}).Build();
    EXPECT_EQ(ReadBytes(warned, r), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.Describe();
    EXPECT_EQ(boxes.boxes[0].caption, "TIFF Warn");
    EXPECT_EQ(boxes.boxes[0].type, MB_OK | MB_ICONERROR);
}

// Covers three states: a file that is closed on entry is closed again afterwards, one the caller
// opened remains open, and a file that does not exist gives 0 with no message box.
TEST(TiffRead, StreamIsLeftAsItCame)
{
    TempDir dir;
    const std::string path = dir.File("g.tif");
    WriteFileBytes(path, TiffBuilder(2, 2, 8, 1, kBlackIsZero).Pixels({1, 2, 3, 4}).Build());
    CTifFormat codec;
    CRaster r;

    CRasterFile closed(path);
    EXPECT_EQ(codec.Read(&closed, r), 1);
    EXPECT_FALSE(closed.IsOpened());

    CRasterFile open(path);
    ASSERT_EQ(open.OpenForRead(), 1);
    open.Seek(3, 0); // the codec reads the file from its start
    EXPECT_EQ(codec.Read(&open, r), 1);
    EXPECT_TRUE(open.IsOpened());
    open.Close();

    BoxRecorder boxes;
    CRasterFile missing(dir.File("none.tif"));
    EXPECT_EQ(codec.Read(&missing, r), 0);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
}

} // namespace
