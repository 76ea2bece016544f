/*
 * Checks the PCX codec from both sides: Encode turns rasters into bytes that are compared with
 * literal values, and Decode reads files put together by hand from a Header and line data. Round
 * trips then join the two and compare colours through ToRgb, so a changed palette order does not
 * count as a difference. The files consist of a 128-byte header, the plane lines row by row and,
 * for 8-bit pictures, a 769-byte trailing palette. Flag 1 selects run-length encoding and flag 0
 * raw lines. The final tests cover stream handling and the lookup of the codec by file name.
 */
#include <gtest/gtest.h>

#include <memory>

#include "PcxTestSupport.h"

using namespace pcxtest;
using testsupport::ToRgb;

namespace {

// The encoded lines of an 8-bit, one-row raster: what follows the header, up
// to the trailing palette.
Bytes EncodedRow(const Bytes& row)
{
    CRaster r;
    r.SetDimensions(LONG(row.size()), 1, 8, 1);
    std::memcpy(r.m_pBits, row.data(), row.size());
    Bytes file = Encode(r, 1);
    // The trailing palette takes 769 bytes: the marker 0x0C and 256 entries of 3 bytes.
    return Bytes(file.begin() + 128, file.end() - 769);
}

Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }

} // namespace

TEST(PcxWrite, PlaneLineEncodings)
{
    // A run is 0xC0 plus its length, then the value. The writer stops runs at 62, so 100 equal
    // bytes become 62 + 38, written 0xFE and 0xE6. A single byte stands bare below 0xC0; from 0xC0
    // up it would read as a run length and needs the prefix 0xC1.
    struct Case {
        Bytes row;
        Bytes encoded; // bytes per line is even: odd widths end in a pad byte 0
    } cases[] = {
        {Repeat(100, 0x05), {0xFE, 0x05, 0xE6, 0x05}},
        {Repeat(63, 0xC5), {0xFE, 0xC5, 0xC1, 0xC5, 0x00}},
        {Repeat(124, 0x07), {0xFE, 0x07, 0xFE, 0x07}},
        {{0x41, 0x42, 0x42}, {0x41, 0xC2, 0x42, 0x00}},
        {{0x41, 0x41, 0x42}, {0xC2, 0x41, 0x42, 0x00}},
        {{0xC0, 0x07}, {0xC1, 0xC0, 0x07}},
        {{0xFF, 0xFF, 0x3F, 0xC3}, {0xC2, 0xFF, 0x3F, 0xC1, 0xC3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodedRow(c.row), c.encoded) << "row of " << c.row.size() << " bytes";
}

TEST(PcxWrite, RunsStopAtEveryPlaneLine)
{
    // Two rows of one flat colour: every plane line is a run of its own.
    CRaster r;
    r.SetDimensions(4, 2, 24, 1);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 4; ++x)
            r.SetPixelIndex(x, y, 0x090909);
    Bytes file = Encode(r, 1);
    Bytes lines(file.begin() + 128, file.end());
    Bytes want;
    // Two rows of three planes make six lines of four bytes. A run carried across all 24 bytes
    // would have been 0xD8 0x09 instead.
    for (int i = 0; i < 6; ++i)
        want.insert(want.end(), {0xC4, 0x09});
    EXPECT_EQ(lines, want);
}

TEST(PcxWrite, HeaderOfBilevelRaster)
{
    CRaster r = Pattern(10, 3, 1);
    Bytes file = Encode(r, 1);
    ASSERT_GE(file.size(), 128u);
    // Whatever is not filled in below must be zero in the file, including the header palette at
    // bytes 16 to 63.
    Bytes want(128, 0);
    // Sizes are stored as inclusive maxima in little-endian order, so 10 x 3 pixels give 9 and 2.
    // The last two pairs are a resolution of 300 each way.
    const uint8_t start[] = {10, 5, 1, 1, 0, 0, 0, 0, 9, 0, 2, 0, 0x2C, 0x01, 0x2C, 0x01};
    std::memcpy(want.data(), start, sizeof start);
    want[65] = 1; // planes
    want[66] = 2; // bytes per line
    want[68] = 1; // palette info
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), want);
}

TEST(PcxWrite, LayoutByDepth)
{
    struct Case {
        int depth;
        LONG width;
        // The line size is the width in bytes for one plane, rounded up to an even number: 9
        // one-bit pixels take 2 bytes, 7 eight-bit pixels take 8.
        int bits, planes, bytesPerLine;
        bool trailingPalette;
    } cases[] = {
        {1, 10, 1, 1, 2, false}, {4, 9, 1, 4, 2, false},  {8, 7, 8, 1, 8, true},
        {24, 5, 8, 3, 6, false}, {16, 5, 8, 3, 6, false}, {32, 3, 8, 3, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        CRaster r = Pattern(c.width, 3, c.depth);
        if (c.depth == 16 || c.depth == 32) {
            r.SetDimensions(c.width, 3, c.depth, 1);
            std::memset(r.m_pBits, 0x5A, r.m_nImageSize);
        }
        int ok = 0;
        Bytes file = Encode(r, 0, &ok);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(file[2], 0); // raw lines with flags 0
        EXPECT_EQ(file[3], c.bits);
        EXPECT_EQ(file[65], c.planes);
        EXPECT_EQ(GetLE16(&file[66]), c.bytesPerLine);
        // Three rows. At 24 bits that is 3 * 3 * 6 = 54 bytes of lines, so the file has 182 bytes
        // and no palette.
        size_t lines = size_t(3 * c.planes * c.bytesPerLine);
        EXPECT_EQ(file.size(), 128 + lines + (c.trailingPalette ? 769 : 0));
        if (c.trailingPalette) {
            EXPECT_EQ(file[128 + lines], 0x0C);
        }
    }
}

TEST(PcxWrite, DirectColourRastersOfOtherDepthsComeOutAsTrueColour)
{
    CRaster r16, r32;
    r16.SetDimensions(2, 1, 16, 1);
    PutLE16(r16.m_pBits, 0xF800);     // pure red
    PutLE16(r16.m_pBits + 2, 0x07E0); // pure green
    r32.SetDimensions(2, 1, 32, 1);
    // Each pixel is stored blue, green, red, then a fourth byte that must not reach the file; 1,
    // 2, 3 comes back as RGB 3, 2, 1.
    const BYTE px[8] = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
    std::memcpy(r32.m_pBits, px, 8);
    CRaster back;
    ASSERT_EQ(Decode(Encode(r16, 1), back), 1);
    EXPECT_EQ(ToRgb(back).pixels, (Bytes{255, 0, 0, 0, 255, 0}));
    ASSERT_EQ(Decode(Encode(r32, 0), back), 1);
    EXPECT_EQ(ToRgb(back).pixels, (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(PcxWrite, RefusesWhatItCannotLayOut)
{
    CRaster empty;
    CRaster wide;
    // The header keeps xmax in 16 bits, and 69999 does not fit. The line size of 8750 bytes would
    // fit, so it is the width that forces the refusal.
    ASSERT_EQ(wide.SetDimensions(70000, 1, 1, 1), 1);
    for (CRaster* r : {&empty, &wide}) {
        // Starting at -1 shows that the failure is reported as 0 and not just left unset.
        int ok = -1;
        Encode(*r, 1, &ok);
        EXPECT_EQ(ok, 0);
    }
}

TEST(PcxRoundTrip, EveryDepthRawAndRle)
{
    for (int depth : {1, 4, 8, 24})
        for (DWORD flags : {0u, 1u}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + " flags " + std::to_string(flags));
            // A width of 13 is neither even nor a multiple of 8, so the lines carry padding bits
            // or bytes that must not turn into pixels.
            CRaster r = Pattern(13, 7, depth);
            CRaster back;
            ASSERT_EQ(Decode(Encode(r, flags), back), 1);
            EXPECT_EQ(back.m_nBitCount, depth);
            EXPECT_EQ(ToRgb(back), ToRgb(r)) << testsupport::DescribeDifference(ToRgb(back), ToRgb(r));
        }
}

TEST(PcxRoundTrip, BilevelRasterKeepsItsColoursWhicheverWayItsPaletteRuns)
{
    CRaster r = Pattern(11, 2, 1);
    std::swap(r.m_Palette[0], r.m_Palette[1]); // entry 0 white
    Bytes file = Encode(r, 1);
    CRaster back;
    ASSERT_EQ(Decode(file, back), 1);
    EXPECT_EQ(ToRgb(back), ToRgb(r));
    // The file itself says 0 is black: the bits were inverted.
    EXPECT_EQ(back.m_Palette[0].rgbRed, 0);
    EXPECT_EQ(back.GetPixelIndex(0, 0), 1 - r.GetPixelIndex(0, 0));
}

TEST(PcxRoundTrip, SixteenColourRasterUsesHeaderPalette)
{
    CRaster r = Pattern(9, 4, 4);
    Bytes file = Encode(r, 1);
    EXPECT_EQ(file[3], 1);
    EXPECT_EQ(file[65], 4);
    // The header palette begins at byte 16 with red, green and blue for each entry, so entry 15
    // ends at byte 63.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(file[16 + 3 * i], r.m_Palette[i].rgbRed);
        EXPECT_EQ(file[18 + 3 * i], r.m_Palette[i].rgbBlue);
    }
    CRaster back;
    ASSERT_EQ(Decode(file, back), 1);
    EXPECT_EQ(back.m_nBitCount, 4);
    EXPECT_EQ(0, std::memcmp(back.m_Palette, r.m_Palette, 16 * sizeof(RGBQUAD)));
    EXPECT_EQ(ToRgb(back), ToRgb(r));

    // A 4-bit raster that counts fewer colours still takes them along.
    r.m_nColors = 5;
    // A palette cut off after five entries would lose the colours of pixels with index 5 to 15.
    ASSERT_EQ(Decode(Encode(r, 0), back), 1);
    EXPECT_EQ(ToRgb(back), ToRgb(r));
}

TEST(PcxRead, HeaderFields)
{
    // 2 bits x 1 plane, one pixel of value 3, no header palette: the fixed
    // four colours.
    Header h;
    h.bits = 2;
    h.encoding = 0;
    // The lines are raw here, so 0xC0 is pixel data and not a run: its top two bits are 11, which
    // is value 3.
    Bytes file = Cat(h.Build(), {0xC0, 0x00});
    CRaster r;
    ASSERT_EQ(Decode(file, r), 1);
    EXPECT_EQ(r.m_nBitCount, 4);
    EXPECT_EQ(r.m_pBits[0] >> 4, 3);
    // RGBQUAD lists blue first, so these are black, red, green and blue.
    const RGBQUAD fixed[4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    EXPECT_EQ(0, std::memcmp(r.m_Palette, fixed, sizeof fixed));

    // With a header palette, its colours.
    h.palette[9] = 10, h.palette[10] = 20, h.palette[11] = 30;
    // Bytes 9 to 11 are entry 3, the colour of the one pixel. This single nonzero entry is enough
    // to replace the fixed colours.
    ASSERT_EQ(Decode(Cat(h.Build(), {0xC0, 0x00}), r), 1);
    EXPECT_EQ(ToRgb(r).pixels, (Bytes{10, 20, 30}));

    // Any nonzero encoding byte means RLE; the width counts from xmin.
    Header rle;
    rle.encoding = 2;
    rle.xmin = 10;
    rle.xmax = 19;
    rle.bytesPerLine = 10;
    // The width is 19 - 10 + 1 = 10, and 0xCA is a run of ten bytes of 0x21. 0x0C then marks the
    // palette.
    Bytes data = Cat(rle.Build(), {0xCA, 0x21, 0x0C});
    data.resize(data.size() + 768, 0x40);
    ASSERT_EQ(Decode(data, r), 1);
    EXPECT_EQ(r.m_nWidth, 10);
    EXPECT_EQ(r.m_nHeight, 1);
    EXPECT_EQ(r.m_pBits[9], 0x21);
    EXPECT_EQ(r.m_Palette[0x21].rgbRed, 0x40);
}

TEST(PcxRead, EmptyRunStoresNothing)
{
    Header h;
    h.bytesPerLine = 2;
    h.xmax = 1;
    // 0xC0 is a run of length 0. Its value byte 0x55 must still be consumed, or it would land in
    // the first pixel.
    Bytes file = Cat(h.Build(), {0xC0, 0x55, 0x01, 0x02, 0x0C});
    file.resize(file.size() + 768, 0);
    CRaster r;
    ASSERT_EQ(Decode(file, r), 1);
    EXPECT_EQ(r.m_pBits[0], 1);
    EXPECT_EQ(r.m_pBits[1], 2);
}

TEST(PcxRead, PlanarLayouts)
{
    // Pixel values 0..15 over 16 pixels in each nibble-packed layout.
    struct Case {
        int bits, planes;
        // Plane 0 supplies the lowest bits. In the first case pixel 5 has bits 1, 0, 1, 0 from
        // planes 0 to 3, giving 5; with 2 bits x 2 planes pixel 6 is 2 + 4 * 1 = 6.
        Bytes line; // plane lines, plane 0 first
        // Bits per pixel across the planes. Values repeat after 1 << valueBits pixels, so with 3
        // bits pixel 13 holds 5.
        int valueBits;
    } cases[] = {
        {1, 4, {0x55, 0x55, 0x33, 0x33, 0x0F, 0x0F, 0x00, 0xFF}, 4},
        {1, 2, {0x55, 0x55, 0x33, 0x33}, 2},
        {1, 3, {0x55, 0x55, 0x33, 0x33, 0x0F, 0x0F}, 3},
        {4, 1, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 4},
        {2, 1, {0x1B, 0x1B, 0x1B, 0x1B}, 2},
        {2, 2, {0x1B, 0x1B, 0x1B, 0x1B, 0x00, 0x55, 0xAA, 0xFF}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits x " + std::to_string(c.planes));
        Header h;
        h.encoding = 0;
        h.bits = c.bits;
        h.planes = c.planes;
        h.xmax = 15;
        h.bytesPerLine = int(c.line.size()) / c.planes;
        CRaster r;
        ASSERT_EQ(Decode(Cat(h.Build(), c.line), r), 1);
        ASSERT_EQ(r.m_nBitCount, 4);
        for (LONG x = 0; x < 16; ++x)
            EXPECT_EQ(r.GetPixelIndex(x, 0), DWORD(x) % (1u << c.valueBits)) << "pixel " << x;
    }
}

TEST(PcxRead, BytesPerLineThatDisagreesWithTheWidth)
{
    struct Case {
        const char* what;
        int bits, planes, width, bytesPerLine, encoding;
    } cases[] = {
        {"8-bit, lines longer than the row", 8, 1, 3, 9, 0},
        {"8-bit RLE, lines longer than the row", 8, 1, 3, 9, 1},
        {"1-bit RLE, lines longer than the row", 1, 1, 9, 40, 1},
        {"8-bit, lines shorter than the width", 8, 1, 100, 2, 0},
        {"24-bit RLE, lines shorter than the width", 8, 3, 50, 2, 1},
        {"24-bit, lines longer", 8, 3, 2, 64, 0},
        {"planar, lines shorter than the width", 1, 4, 200, 2, 1},
        {"packed, lines shorter", 4, 1, 99, 2, 0},
        {"no bytes per line at all", 8, 3, 5, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header h;
        h.bits = c.bits;
        h.planes = c.planes;
        h.xmax = c.width - 1;
        h.ymax = 2;
        h.bytesPerLine = c.bytesPerLine;
        h.encoding = c.encoding;
        // Each plane line counts 1, 2, 3, ... so that its first bytes are known.
        Bytes lines;
        // Values run from 1 to 63 and start again, so none is zero and none could be taken for a
        // run length.
        for (int row = 0; row < 3; ++row)
            for (int k = 0; k < c.planes; ++k)
                for (int i = 0; i < c.bytesPerLine; ++i)
                    lines.push_back(uint8_t(1 + (i % 0x3F)));
        Bytes file = h.Build();
        if (c.encoding) {
            // Writing each byte as a run of one keeps the encoded data independent of how runs
            // might be merged.
            for (uint8_t b : lines) {
                file.push_back(0xC1);
                file.push_back(b);
            }
        } else {
            file = Cat(file, lines);
        }
        // Added for all layouts; where no trailing palette is used, these bytes simply follow the
        // picture.
        file.push_back(0x0C);
        file.resize(file.size() + 768, 0x77);
        CRaster r;
        ASSERT_EQ(Decode(file, r), 1);
        EXPECT_EQ(r.m_nWidth, c.width);
        if (c.bits == 8 && c.planes == 1) {
            // The trailing palette is found right after the lines.
            EXPECT_EQ(r.m_Palette[200].rgbGreen, 0x77);
            // Rows must advance by the stored line size. With 9 bytes per line and a width of 3,
            // stepping by the width would start row 2 at offset 6 and read 7.
            EXPECT_EQ(r.GetPixelIndex(0, 2), 1u);
            EXPECT_EQ(r.GetPixelIndex(1, 2), 2u);
            // Pixels beyond the stored bytes are blank, here from x = 2 up to 99.
            if (c.width > c.bytesPerLine) {
                EXPECT_EQ(r.GetPixelIndex(c.width - 1, 2), 0u);
            }
        }
    }
}

TEST(PcxRead, TruncatedAndCorruptFiles)
{
    Header ok;
    ok.xmax = 3;
    ok.ymax = 1;
    ok.bytesPerLine = 4;
    ok.encoding = 0;
    Bytes eightBitRaw = Cat(ok.Build(), Bytes(8, 1));

    // Builds a file from a copy of the base header after one change, so the cases do not affect
    // each other.
    auto with = [&](auto change) {
        Header h = ok;
        change(h);
        return Cat(h.Build(), Bytes(8, 1));
    };
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"short header", Bytes(eightBitRaw.begin(), eightBitRaw.begin() + 127)},
        {"not ZSoft", with([](Header& h) { h.manufacturer = 11; })},
        {"raw lines cut short", Bytes(eightBitRaw.begin(), eightBitRaw.end() - 1)},
        {"palette marker missing", eightBitRaw},
        {"8 bits x 2 planes", with([](Header& h) { h.planes = 2; })},
        {"4 bits x 2 planes", with([](Header& h) { h.bits = 4, h.planes = 2; })},
        {"no planes", with([](Header& h) { h.planes = 0; })},
        {"3 bits per plane", with([](Header& h) { h.bits = 3; })},
        {"xmax below xmin", with([](Header& h) { h.xmin = 5, h.xmax = 2; })},
    };
    for (const Case& c : cases) {
        CRaster r;
        EXPECT_EQ(Decode(c.file, r), 0) << c.what;
    }

    // RLE data that ends early is still a picture; the rows it does not reach
    // stay blank.
    Header h24 = ok;
    // Row 0 is complete with runs of four for red, green and blue, giving 0x102030. Row 1 receives
    // just two red bytes, so pixels 0 and 1 become 0x400000 and the rest stays 0.
    h24.planes = 3;
    h24.encoding = 1;
    CRaster r;
    ASSERT_EQ(Decode(Cat(h24.Build(), {0xC4, 0x10, 0xC4, 0x20, 0xC4, 0x30, 0xC2, 0x40}), r), 1);
    EXPECT_EQ(r.GetPixelIndex(3, 0), 0x102030u);
    EXPECT_EQ(r.GetPixelIndex(0, 1), 0x400000u);
    EXPECT_EQ(r.GetPixelIndex(2, 1), 0u);
}

TEST(PcxStream, OpenStreamStaysOpenAndStandsAfterThePicture)
{
    CRaster src = Pattern(21, 5, 8);
    // The three extra bytes show where reading stops: the codec must consume the palette to its
    // last byte and nothing beyond it.
    Bytes file = Cat(Encode(src, 1), {'E', 'N', 'D'});
    CRasterMemFile stream(file.data(), DWORD(file.size()));
    CPcxFormat codec;
    CRaster r;
    ASSERT_EQ(codec.Read(&stream, r), 1);
    EXPECT_TRUE(stream.IsOpened());
    EXPECT_EQ(ToRgb(r), ToRgb(src));
    BYTE rest[3];
    DWORD got = 0;
    EXPECT_EQ(1, stream.Read(rest, 3, &got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(rest, rest + got), "END");
    // The buffer belongs to file, so the memory file lets go of it before both are destroyed.
    stream.m_pMemFile->Detach();
}

TEST(PcxStream, ClosedDiskStreamIsOpenedAndClosedAgain)
{
    testsupport::TempDir dir;
    CRaster src = Pattern(6, 6, 24);
    CRasterFile out(dir.File("a.pcx"));
    CPcxFormat codec;
    // The stream was given just a path; the codec opens it and closes it again, so that the same
    // file can then be read through a second stream.
    ASSERT_EQ(codec.Write(&out, src, 1), 1);
    EXPECT_FALSE(out.IsOpened());
    CRasterFile in(dir.File("a.pcx"));
    CRaster r;
    ASSERT_EQ(codec.Read(&in, r), 1);
    EXPECT_FALSE(in.IsOpened());
    EXPECT_EQ(ToRgb(r), ToRgb(src));

    CRasterFile missing(dir.File("none.pcx"));
    EXPECT_EQ(codec.Read(&missing, r), 0);
}

TEST(PcxFactory, Registration)
{
    DWORD flags = 7;
    // The mixed-case extension must still match. The caller owns the returned codec, hence the
    // unique_ptr, and the preset 7 in flags has to be replaced by 1, the run-length flag.
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("dir/picture.Pcx", flags));
    EXPECT_NE(dynamic_cast<CPcxFormat*>(codec.get()), nullptr);
    EXPECT_EQ(flags, 1u);
}
