// The BMP codec on hand-built files: header variants, depth conversion, the
// run-length coders byte for byte, truncation and the packed-bitmap reader.
#include <gtest/gtest.h>

#include <cstring>

#include "BmpBuilder.h"
#include "BmpFormat.h"
#include "GlobalMemory.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// Takes the bytes by value, so a caller can pass a temporary or a cut copy of a file. The result
// is the codec's own: 1 for a picture, 0 for a refused file, and the tests check both.
int ReadMem(std::vector<BYTE> bytes, CRaster& raster)
{
    CBmpFormat codec;
    return codec.Read(raster, bytes.data(), DWORD(bytes.size()));
}

// Writes into a memory stream and copies the bytes out while that stream is still alive, since the
// buffer belongs to it. The check is an EXPECT because gtest's ASSERT macros return without a
// value and so do not fit a function that returns one.
std::vector<BYTE> WriteMem(CRaster& raster, DWORD flags = 1)
{
    CBmpFormat codec;
    CRasterMemFile stream;
    stream.OpenForWrite();
    EXPECT_EQ(1, codec.Write(&stream, raster, flags));
    const BYTE* p = stream.m_pMemFile->GetBuffer();
    return std::vector<BYTE>(p, p + stream.m_pMemFile->GetLength());
}

// The decoder tests count on a new raster starting with zero pixels: they expect index 0 wherever
// the data wrote nothing.
CRaster MakeRaster(LONG w, LONG h, int bits)
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(w, h, bits, 1));
    return r;
}

// Takes ints so that plain literals and BYTE constants can be mixed without casts. Each value is
// cut to its low 8 bits, so one above 255 would wrap silently.
std::vector<BYTE> Bytes(std::initializer_list<int> v) { return std::vector<BYTE>(v.begin(), v.end()); }

// One 8-bit row encodes to these bytes, then end of line and end of bitmap.
struct RleCase {
    // Shown when a case fails. In the RLE4 table it also carries the width, as the number before
    // the colon.
    const char* name;
    // One pixel per byte for RLE8, two per byte with the left one in the high nibble for RLE4.
    std::vector<BYTE> row;
    // Leaves out the closing 0, 0, 0, 1, which each test appends before comparing.
    std::vector<BYTE> encoded;
};
} // namespace

// A run is a count and a value; an absolute segment is 0, a count and the literal pixels, padded
// to an even length. Counts of 1 and 2 after a 0 already mean end of bitmap and delta, so the
// leftover pair 1, 2 has to become two runs of one pixel.
TEST(BmpRle, EncodeRLE8PoolsShortRunsAndPadsOddAbsoluteRuns)
{
    const BYTE A = 10, B = 11, C = 12, D = 13;
    // 300 equal pixels split with the short piece first, 46 + 254. In the pooling case four A's
    // are too short to stand alone and join B and C in one absolute segment of 6, while the five
    // D's get a run of their own.
    std::vector<RleCase> cases = {
        {"300 equal", std::vector<BYTE>(300, 7), Bytes({46, 7, 254, 7})},
        {"short runs pool", Bytes({A, A, A, A, B, C, D, D, D, D, D}), Bytes({0, 6, A, A, A, A, B, C, 5, D})},
        {"one pixel", Bytes({9}), Bytes({1, 9})},
        {"two different", Bytes({1, 2}), Bytes({1, 1, 1, 2})},
        {"odd absolute pads", Bytes({1, 2, 3}), Bytes({0, 3, 1, 2, 3, 0})},
        {"run then pair", Bytes({5, 5, 5, 5, 5, 5, 1, 2}), Bytes({6, 5, 1, 1, 1, 2})},
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster r = MakeRaster(LONG(c.row.size()), 1, 8);
        // With a height of 1 the row starts at the first byte of the buffer, so row order and
        // padding play no part.
        std::memcpy(r.m_pBits, c.row.data(), c.row.size());
        std::vector<BYTE> want = c.encoded;
        want.insert(want.end(), {0, 0, 0, 1});
        EXPECT_EQ(want, BmpCoderAccess::EncodeRLE8(r));
    }
}

TEST(BmpRle, EncodeRLE8CutsAbsoluteSegmentsAt255)
{
    // 300 pixels without a repeat: 255 absolute, then 45 absolute.
    CRaster r = MakeRaster(300, 1, 8);
    // The value wraps from 255 to 0 at pixel 256, which still leaves no two neighbours equal, so
    // there is no run to encode.
    for (int i = 0; i < 300; ++i)
        r.m_pBits[i] = BYTE(i);
    std::vector<BYTE> out = BmpCoderAccess::EncodeRLE8(r);
    // Each segment is a 2-byte head, its pixels and one pad byte, because 255 and 45 are both odd.
    // The first takes 258 bytes, so the second head sits at 258 and 259; the last 4 bytes are the
    // two end marks.
    ASSERT_EQ(size_t(2 + 255 + 1 + 2 + 45 + 1 + 4), out.size());
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(255, out[1]);
    EXPECT_EQ(0, out[258]);
    EXPECT_EQ(45, out[259]);
}

// Counts are in pixels, but repeats are found in whole bytes, that is, in pairs of pixels. Three
// bytes of 0x12 at width 5 become 5, 0x12, and the last low nibble is not part of the picture.
// Padding depends on the data bytes: 6 pixels fill 3 bytes and need a pad, 3 pixels fill 2 and
// need none.
TEST(BmpRle, EncodeRLE4CodesPixelPairsAndPadsAbsoluteRuns)
{
    std::vector<RleCase> cases = {
        // Rows are given as bytes (two pixels each); the width is in the name.
        {"5: equal bytes", Bytes({0x12, 0x12, 0x12}), Bytes({5, 0x12})},
        {"4: two bytes", Bytes({0x12, 0x34}), Bytes({0, 4, 0x12, 0x34})},
        {"6: three bytes pad", Bytes({0x12, 0x34, 0x56}), Bytes({0, 6, 0x12, 0x34, 0x56, 0})},
        {"1: one pixel", Bytes({0x50}), Bytes({1, 0x50})},
        {"3: absolute of 3", Bytes({0x12, 0x30}), Bytes({0, 3, 0x12, 0x30})},
        {"8: single, run, single", Bytes({0x12, 0x33, 0x33, 0x45}), Bytes({2, 0x12, 4, 0x33, 2, 0x45})},
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // atoi stops at the colon. The width cannot be worked out from the row, since widths 5 and
        // 6 both take 3 bytes.
        LONG width = std::atoi(c.name);
        CRaster r = MakeRaster(width, 1, 4);
        std::memcpy(r.m_pBits, c.row.data(), c.row.size());
        std::vector<BYTE> want = c.encoded;
        want.insert(want.end(), {0, 0, 0, 1});
        EXPECT_EQ(want, BmpCoderAccess::EncodeRLE4(r));
    }
}

TEST(BmpRle, EncodedRowsDecodeToTheSamePixels)
{
    // Rows mixing long runs, short runs and noise, with odd widths, through
    // each encoder and back through the reader.
    for (int bits : {4, 8}) {
        // 261 and 600 exceed what one count byte can hold, so long rows must be split; 1 and 7
        // leave half a byte unused at 4 bits.
        for (LONG width : {1, 2, 7, 261, 600}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            CRaster src = MakeRaster(width, 5, bits);
            unsigned seed = 12345;
            for (LONG y = 0; y < 5; ++y)
                for (LONG x = 0; x < width; ++x) {
                    // A fixed seed and unsigned wrap-around give the same noise on each run, so a
                    // failure can be repeated.
                    seed = seed * 1103515245 + 12345;
                    // Columns go in blocks of 9: one block filled with the row number, then two of
                    // noise. Columns 0 to 8 and 27 to 35 are therefore runs, and those between are
                    // mostly literals.
                    DWORD v = (x / 9) % 3 == 0 ? DWORD(y) : (seed >> 16) % (bits == 4 ? 16 : 256);
                    src.SetPixelIndex(x, y, v);
                }
            std::vector<BYTE> data = bits == 8 ? BmpCoderAccess::EncodeRLE8(src) : BmpCoderAccess::EncodeRLE4(src);
            BmpLayout spec;
            spec.width = width;
            spec.height = 5;
            spec.bitCount = WORD(bits);
            spec.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
            // Four bytes for each of the 2^bits colours: 64 bytes at 4 bits, 1024 at 8. Only
            // indices are compared, so the colours can stay black.
            spec.palette.assign(size_t(4 << bits), 0);
            spec.pixels = data;
            CRaster back;
            ASSERT_EQ(1, ReadMem(MakeBmp(spec), back));
            for (LONG y = 0; y < 5; ++y)
                for (LONG x = 0; x < width; ++x)
                    ASSERT_EQ(src.GetPixelIndex(x, y), back.GetPixelIndex(x, y)) << x << "," << y;
        }
    }
}

// Feeds raw run data straight to the private decoders, with no file header around it, so the
// expected pixels depend on the run rules alone.
TEST(BmpRle, DecodersFollowTheRunRules)
{
    struct Case {
        const char* name;
        int bits;
        LONG width, height;
        std::vector<BYTE> data;
        std::vector<DWORD> bottomRow; // expected indices of memory row 0
        // 0 when the data stop before an end-of-bitmap mark, even though the pixels decoded so far
        // stay in the raster. A delta that leaves the picture counts as a normal end and gives 1.
        int result;
    };
    // In the odd start case 1, 0xC0 puts C in column 0, then 3, 0xAB puts A, B, A in columns 1 to
    // 3, and column 4 stays 0. In the truncated absolute case only two of three pixels are there,
    // and none of them is written.
    std::vector<Case> cases = {
        // Pixel 0 first, then a run starting at an odd column: nibbles land in place.
        {"rle4 odd start", 4, 5, 1, Bytes({1, 0xC0, 3, 0xAB, 0, 1}), {0xC, 0xA, 0xB, 0xA, 0}, 1},
        // An absolute run of 3 takes 4 bytes in RLE8 and 2 in RLE4.
        {"rle8 absolute 3", 8, 4, 1, Bytes({0, 3, 1, 2, 3, 0, 1, 9, 0, 1}), {1, 2, 3, 9}, 1},
        {"rle4 absolute 3", 4, 4, 1, Bytes({0, 3, 0x12, 0x30, 1, 0x90, 0, 1}), {1, 2, 3, 9}, 1},
        // Runs past the row end are clipped; the next row is not touched.
        {"rle8 clipped run", 8, 3, 2, Bytes({10, 5, 0, 1}), {5, 5, 5}, 1},
        {"rle4 clipped run", 4, 3, 2, Bytes({10, 0x55, 0, 1}), {5, 5, 5}, 1},
        {"rle8 clipped absolute", 8, 2, 2, Bytes({0, 4, 1, 2, 3, 4, 0, 1}), {1, 2}, 1},
        // A delta beyond the last row ends decoding; nothing after it is written.
        {"rle8 delta past the end", 8, 2, 2, Bytes({1, 7, 0, 2, 0, 9, 2, 8}), {7, 0}, 1},
        {"rle4 delta", 4, 4, 2, Bytes({0, 2, 2, 0, 2, 0x77, 0, 1}), {0, 0, 7, 7}, 1},
        // Data that ends without end-of-bitmap.
        {"rle8 truncated", 8, 3, 1, Bytes({2, 4, 0}), {4, 4, 0}, 0},
        {"rle8 truncated absolute", 8, 3, 1, Bytes({0, 3, 1, 2}), {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster r = MakeRaster(c.width, c.height, c.bits);
        EXPECT_EQ(c.result, BmpCoderAccess::DecodeRLE(c.bits, r, c.data));
        // Memory row 0 is the bottom picture row.
        for (LONG x = 0; x < c.width; ++x)
            EXPECT_EQ(c.bottomRow[size_t(x)], r.GetPixelIndex(x, c.height - 1)) << "column " << x;
        // Checks the rows above the bottom one, which follow it in memory. A run that was not
        // clipped at the row end would show up here.
        for (LONG y = 0; y + 1 < c.height; ++y)
            for (LONG x = 0; x < c.width; ++x)
                EXPECT_EQ(0u, r.GetPixelIndex(x, y)) << "row " << y;
    }
}

TEST(BmpRead, HeaderVariantsFindTableAndPixels)
{
    // Two 8-bit pixels with indices 1 and 2; the table gives them colours.
    auto table = [](int entries) {
        // Entries are stored blue, green, red, reserved, so entry 2 is 2, 4, 6, 0. The three
        // different factors reveal swapped channels as well as a table read from the wrong place.
        std::vector<BYTE> t;
        for (int i = 0; i < entries; ++i)
            t.insert(t.end(), {BYTE(i), BYTE(i * 2), BYTE(i * 3), 0});
        return t;
    };
    struct Case {
        const char* name;
        BmpLayout spec;
    };
    std::vector<Case> cases;
    BmpLayout base;
    base.width = 2;
    base.bitCount = 8;
    base.palette = table(256);
    base.pixels = Bytes({1, 2, 0, 0});
    cases.push_back({"plain", base});
    BmpLayout s = base;
    // 14 + 40 = 54 is where the table begins. The reader must not take the pixels from there but
    // from behind the 1024 table bytes, at 1078.
    s.offBits = 54; // as a clipboard reader builds it
    cases.push_back({"offset before the table", s});
    s = base;
    // The table shrinks to 64 bytes and the pixels move up to 118. A reader that assumed 256
    // entries would run past them.
    s.clrUsed = 16;
    s.palette = table(16);
    cases.push_back({"16 colours used", s});
    s = base;
    // The builder counts these bytes as part of the table, so the pixel offset points behind them.
    // Reading right after the 256 entries would give 0xEE as the first index.
    s.palette.insert(s.palette.end(), 7, 0xEE); // bytes between table and pixels
    cases.push_back({"gap after the table", s});
    for (DWORD size : {52u, 56u, 108u, 124u}) {
        s = base;
        s.headerSize = size;
        cases.push_back({"long header", s});
    }
    s = base;
    // The core header has 16-bit sizes and table entries of 3 bytes with no reserved one, so the
    // table is rebuilt here and the pixels start at 14 + 12 + 768 = 794.
    s.headerSize = 12;
    s.palette.clear();
    for (int i = 0; i < 256; ++i)
        s.palette.insert(s.palette.end(), {BYTE(i), BYTE(i * 2), BYTE(i * 3)});
    cases.push_back({"OS/2 core header", s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.spec.headerSize));
        CRaster r;
        ASSERT_EQ(1, ReadMem(MakeBmp(c.spec), r));
        EXPECT_EQ(2, r.m_nWidth);
        EXPECT_EQ(8, r.m_nBitCount);
        EXPECT_EQ(1u, r.GetPixelIndex(0, 0));
        EXPECT_EQ(2u, r.GetPixelIndex(1, 0));
        for (int i : {1, 2}) {
            EXPECT_EQ(i, r.m_Palette[i].rgbBlue);
            EXPECT_EQ(2 * i, r.m_Palette[i].rgbGreen);
            EXPECT_EQ(3 * i, r.m_Palette[i].rgbRed);
        }
    }
}

// A size field that no header version has is not believed: the header is
// read as the 40-byte one, the table follows it, and the pixels start at the
// file's pixel offset (or right after the table when the offset lies inside).
TEST(BmpRead, HeaderSizesThatNoVersionHasAreNotTrusted)
{
    BmpLayout spec;
    spec.width = 2;
    spec.bitCount = 8;
    for (int i = 0; i < 256; ++i)
        spec.palette.insert(spec.palette.end(), {BYTE(i), BYTE(i * 2), BYTE(i * 3), 0});
    spec.pixels = Bytes({1, 2, 0, 0});
    for (bool offsetInsideTable : {false, true}) {
        for (DWORD size : {0u, 8u, 13u, 15u, 41u, 47u, 65u, 200u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::to_string(size) + (offsetInsideTable ? ", pixel offset 54" : ""));
            BmpLayout s = spec;
            if (offsetInsideTable)
                s.offBits = 54;
            std::vector<BYTE> file = MakeBmp(s);
            // Overwrites only the size field, after the file is built. The bytes still follow a
            // 40-byte header, so the table is really at 54 whatever the field says.
            PutLE32(&file[14], size);
            CRaster r;
            ASSERT_EQ(1, ReadMem(file, r));
            EXPECT_EQ(2, r.m_nWidth);
            EXPECT_EQ(1u, r.GetPixelIndex(0, 0));
            EXPECT_EQ(2u, r.GetPixelIndex(1, 0));
            EXPECT_EQ(4, r.m_Palette[2].rgbGreen);
            EXPECT_EQ(6, r.m_Palette[2].rgbRed);
        }
    }
    // The OS/2 2.x header may end after any of its fields.
    for (DWORD size : {16u, 20u, 24u, 36u, 42u, 46u, 48u, 60u, 64u}) {
        SCOPED_TRACE(size);
        BmpLayout s = spec;
        // Unlike in the loop above, the header really has this length and the table starts at 14 +
        // size. The builder drops fields that do not fit: at 16 the header ends after the bit
        // count, with no compression or colour count.
        s.headerSize = size;
        CRaster r;
        ASSERT_EQ(1, ReadMem(MakeBmp(s), r));
        EXPECT_EQ(2u, r.GetPixelIndex(1, 0));
        EXPECT_EQ(6, r.m_Palette[2].rgbRed);
    }
}

// Each channel is cut out by its mask and brought to 8 bits, and the raster comes out as 24-bit
// whether the file had 16 or 32 bits per pixel.
TEST(BmpRead, DeepPixelsConvertThroughTheirMasks)
{
    struct Case {
        const char* name;
        WORD bits;
        DWORD compression;
        DWORD headerSize;
        std::vector<DWORD> masks;
        // Only the first pixel gets this value; the other two stay 0 and must come out black.
        DWORD pixel;
        BYTE r, g, b;
    };
    // Narrow channels are shifted up without filling the low bits, so 5-bit 31 gives 248, 6-bit 63
    // gives 252 and 4-bit 15 gives 240. Wider ones lose their low bits: 10-bit 1023, 512 and 4
    // give 255, 128 and 1. A channel with a zero mask gives 0.
    const Case cases[] = {
        {"555 white", 16, BI_RGB, 40, {}, 0x7FFF, 248, 248, 248},
        {"555 top bit ignored", 16, BI_RGB, 40, {}, 0x8000 | (1 << 10) | (2 << 5) | 3, 8, 16, 24},
        {"565", 16, BI_BITFIELDS, 40, {0xF800, 0x07E0, 0x001F}, (31u << 11) | (1 << 5) | 2, 248, 4, 16},
        {"565 in a v5 header", 16, BI_BITFIELDS, 124, {0xF800, 0x07E0, 0x001F}, 0x07E0, 0, 252, 0},
        {"444 in a v4 header", 16, BI_BITFIELDS, 108, {0x0F00, 0x00F0, 0x000F}, 0x0F3C, 240, 48, 192},
        {"32 bytes", 32, BI_RGB, 40, {}, 0xAA112233, 0x11, 0x22, 0x33},
        {"32 masks reversed", 32, BI_BITFIELDS, 40, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0x00112233, 0x33, 0x22, 0x11},
        {"10-bit channels",
         32,
         BI_BITFIELDS,
         56,
         {0x3FF00000, 0x000FFC00, 0x000003FF},
         (1023u << 20) | (512u << 10) | 4u,
         255,
         128,
         1},
        {"zero mask", 32, BI_BITFIELDS, 40, {0, 0x0000FF00, 0x000000FF}, 0x00FFFFFF, 0, 255, 255},
        {"alpha bitfields", 32, 6, 40, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 0x80102030, 0x10, 0x20, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout s;
        s.width = 3;
        s.bitCount = c.bits;
        s.compression = c.compression;
        s.headerSize = c.headerSize;
        s.masks = c.masks;
        // Three 16-bit pixels take 6 bytes, padded to 8; three 32-bit ones take exactly 12.
        s.pixels.assign(c.bits == 16 ? 8 : 12, 0);
        if (c.bits == 16)
            PutLE16(&s.pixels[0], WORD(c.pixel));
        else
            PutLE32(&s.pixels[0], c.pixel);
        CRaster r;
        ASSERT_EQ(1, ReadMem(MakeBmp(s), r));
        ASSERT_EQ(24, r.m_nBitCount);
        EXPECT_EQ(3, r.m_nWidth);
        // For a 24-bit raster GetPixelIndex returns red, green and blue packed as 0xRRGGBB.
        EXPECT_EQ(DWORD(c.r) << 16 | DWORD(c.g) << 8 | c.b, r.GetPixelIndex(0, 0));
        EXPECT_EQ(0u, r.GetPixelIndex(1, 0));
    }
    // A compression that names no mask conversion leaves the pixels as they are.
    BmpLayout s;
    s.width = 3;
    s.bitCount = 16;
    s.compression = BI_RLE8;
    s.pixels = Bytes({0x34, 0x12, 0, 0, 0, 0, 0, 0});
    CRaster r;
    ASSERT_EQ(1, ReadMem(MakeBmp(s), r));
    EXPECT_EQ(16, r.m_nBitCount);
    EXPECT_EQ(0x1234u, r.GetPixelIndex(0, 0));
}

TEST(BmpRead, TopDownFilesLoadTheRightWayUp)
{
    for (int bits : {8, 24}) {
        BmpLayout s;
        s.width = 1;
        // The sign only gives the row order; the loaded raster must have height 3.
        s.height = -3; // first stored row is the top
        s.bitCount = WORD(bits);
        if (bits == 8) {
            s.palette.assign(1024, 0);
            s.pixels = Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
        } else {
            // The same bytes serve both depths, since a row one pixel wide is padded to 4 bytes
            // either way. At 24 bits the first byte is blue, the low byte of the pixel value, so
            // row y reads as y + 1 in both cases.
            s.pixels = Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
        }
        CRaster r;
        ASSERT_EQ(1, ReadMem(MakeBmp(s), r));
        EXPECT_EQ(3, r.m_nHeight);
        for (LONG y = 0; y < 3; ++y)
            EXPECT_EQ(DWORD(y + 1), r.GetPixelIndex(0, y));
    }
}

TEST(BmpRead, BadFilesGiveZero)
{
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    };
    BmpLayout ok;
    ok.width = 2;
    ok.pixels.assign(8, 0);
    std::vector<BYTE> good = MakeBmp(ok);
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"short file header", std::vector<BYTE>(good.begin(), good.begin() + 13)});
    std::vector<BYTE> magic = good;
    magic[1] = 'A';
    cases.push_back({"bad magic", magic});
    // The headers end at byte 54, so 40 cuts the information header while the file header is
    // whole.
    cases.push_back({"ends in the info header", std::vector<BYTE>(good.begin(), good.begin() + 40)});
    // Changes a copy of the valid layout, so each case differs from a readable file by its own
    // change alone.
    auto with = [&](auto change) {
        BmpLayout s = ok;
        change(s);
        return MakeBmp(s);
    };
    // Here the header really is 8 bytes long and the whole file only 30, too short for a 40-byte
    // header. The same size field over a full header is accepted in the test above.
    cases.push_back({"header size 8", with([](BmpLayout& s) { s.headerSize = 8; })});
    cases.push_back({"long header cut short", with([](BmpLayout& s) {
                         s.headerSize = 124;
                         s.pixels.clear();
                     })});
    // Leaves 100 of the 124 header bytes the size field announces.
    cases.back().bytes.resize(14 + 100);
    cases.push_back({"zero width", with([](BmpLayout& s) { s.width = 0; })});
    cases.push_back({"negative width", with([](BmpLayout& s) { s.width = -2; })});
    // This value has no positive counterpart in 32 bits, so it cannot be turned into a top-down
    // height by negating it.
    cases.push_back({"height INT32_MIN", with([](BmpLayout& s) { s.height = INT32_MIN; })});
    // 50000 x 50000 pixels at 3 bytes each is 7.5 billion bytes, more than a 32-bit size can hold,
    // while the file carries just 8 pixel bytes.
    cases.push_back({"2 giga pixels", with([](BmpLayout& s) {
                         s.width = 50000;
                         s.height = 50000;
                     })});
    cases.push_back({"odd bit count", with([](BmpLayout& s) { s.bitCount = 7; })});
    cases.push_back({"24-bit compressed", with([](BmpLayout& s) { s.compression = 4; })});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster r;
        EXPECT_EQ(0, ReadMem(c.bytes, r));
        EXPECT_TRUE(r.IsEmpty());
    }
}

TEST(BmpRead, EveryTruncationIsSafeAndKeepsWhatArrived)
{
    // Each file cut at every length: a cut inside the headers gives 0, later
    // cuts give 1. Run-length pictures keep every run that arrived whole,
    // uncompressed ones every byte that arrived; the rest stays blank.
    struct File {
        std::vector<BYTE> bytes;
        // Chooses the check after a cut: pixel by pixel for run-length data, byte by byte for
        // uncompressed data.
        bool runs;
    };
    std::vector<File> files;
    CRaster r8 = MakeRaster(9, 4, 8);
    // No index is 0, here or in the 4-bit picture, where % 15 + 1 gives 1 to 15. A 0 after a cut
    // can then only mean a pixel that did not arrive.
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 9; ++x)
            r8.SetPixelIndex(x, y, DWORD(x < 5 ? 3 : x + y + 1));
    CRaster r4 = MakeRaster(9, 4, 4);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 9; ++x)
            r4.SetPixelIndex(x, y, DWORD(x < 4 ? 5 : (x + y) % 15 + 1));
    for (int bits : {4, 8}) {
        BmpLayout s;
        s.width = 9;
        s.height = 4;
        s.bitCount = WORD(bits);
        s.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
        s.palette.assign(size_t(4 << bits), 0x40);
        s.pixels = bits == 8 ? BmpCoderAccess::EncodeRLE8(r8) : BmpCoderAccess::EncodeRLE4(r4);
        files.push_back({MakeBmp(s), true});
    }
    CRaster r24 = MakeRaster(3, 3, 24);
    // 3 pixels take 9 bytes, padded to 12, so the 36 image bytes get the values 1 to 36, none of
    // them 0.
    for (DWORD i = 0; i < r24.m_nImageSize; ++i)
        r24.m_pBits[i] = BYTE(i + 1);
    files.push_back({WriteMem(r24), false});
    BmpLayout v5;
    v5.headerSize = 124;
    v5.width = 2;
    v5.height = 2;
    v5.bitCount = 16;
    v5.compression = BI_BITFIELDS;
    v5.masks = {0xF800, 0x07E0, 0x001F};
    v5.pixels = Bytes({0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8});
    files.push_back({MakeBmp(v5), false});

    for (const File& f : files) {
        const std::vector<BYTE>& file = f.bytes;
        CRaster full;
        ASSERT_EQ(1, ReadMem(file, full));
        // 54 for the 40-byte headers and 138 for the long one. The colour table is not counted: a
        // cut inside it must still give 1.
        const size_t headers = 14 + GetLE32(&file[14]);
        const size_t offBits = GetLE32(&file[10]);
        for (size_t n = 0; n < file.size(); ++n) {
            SCOPED_TRACE("cut at " + std::to_string(n));
            CRaster part;
            int result = ReadMem(std::vector<BYTE>(file.begin(), file.begin() + long(n)), part);
            ASSERT_EQ(n < headers ? 0 : 1, result);
            // The 16-bit file is loaded as 24-bit, so its file offsets do not match bytes in
            // memory. For that file only the result is checked.
            if (!result || (!f.runs && full.m_nBitCount != GetLE16(&file[28])))
                continue;
            if (f.runs) {
                for (LONG y = 0; y < full.m_nHeight; ++y)
                    for (LONG x = 0; x < full.m_nWidth; ++x) {
                        DWORD v = part.GetPixelIndex(x, y);
                        // Accepts a missing pixel but not a wrong one, without working out which
                        // runs each cut leaves whole.
                        ASSERT_TRUE(v == 0 || v == full.GetPixelIndex(x, y)) << x << "," << y;
                    }
            } else {
                for (size_t i = 0; i < full.m_nImageSize; ++i)
                    ASSERT_EQ(offBits + i < n ? full.m_pBits[i] : 0, part.m_pBits[i]) << "byte " << i;
            }
        }
    }
}

TEST(BmpWrite, HeadersAndRoundTrips)
{
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        CRaster src = MakeRaster(5, 3, bits);
        for (DWORD i = 0; i < src.m_nImageSize; ++i)
            src.m_pBits[i] = BYTE(i * 37 + 1);
        // Fills 256 entries at every depth, while the size check below allows only 2^bits of them
        // into the file.
        for (int i = 0; i < 256; ++i)
            src.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
        std::vector<BYTE> file = WriteMem(src);
        EXPECT_EQ(file, WriteMem(src, 0)) << "flags change nothing";
        const DWORD entries = bits <= 8 ? 1u << bits : 0;
        // At 8 bits the rows take 8 bytes each, so the file is 54 + 1024 + 24 = 1102 bytes.
        ASSERT_EQ(54 + 4 * entries + src.m_nImageSize, file.size());
        EXPECT_EQ('B', file[0]);
        EXPECT_EQ('M', file[1]);
        EXPECT_EQ(file.size(), GetLE32(&file[2]));
        EXPECT_EQ(54 + 4 * entries, GetLE32(&file[10]));
        EXPECT_EQ(40u, GetLE32(&file[14]));
        EXPECT_EQ(BI_RGB, GetLE32(&file[30]));
        CRaster back;
        ASSERT_EQ(1, ReadMem(file, back));
        // The reader turns 32-bit pixels into 24-bit ones, so the round trip keeps the colours but
        // not the depth.
        EXPECT_EQ(bits == 32 ? 24 : bits, back.m_nBitCount);
        EXPECT_EQ(ToRgb(src), ToRgb(back));
    }
}

TEST(BmpWrite, SixteenBitRastersKeepTheirColours)
{
    CRaster src = MakeRaster(3, 2, 16);
    const WORD values[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410, 0x0841};
    for (int i = 0; i < 6; ++i)
        src.SetPixelIndex(i % 3, i / 3, values[i]);
    std::vector<BYTE> file = WriteMem(src);
    EXPECT_EQ(BI_BITFIELDS, GetLE32(&file[30]));
    // The three masks take 12 bytes after the headers, 54 + 12 = 66, in the order red, green,
    // blue.
    EXPECT_EQ(66u, GetLE32(&file[10]));
    EXPECT_EQ(0xF800u, GetLE32(&file[54]));
    EXPECT_EQ(0x07E0u, GetLE32(&file[58]));
    EXPECT_EQ(0x001Fu, GetLE32(&file[62]));
    CRaster back;
    ASSERT_EQ(1, ReadMem(file, back));
    // Read gives 24-bit pixels here, so this also needs the reader to widen 5 and 6 bits the same
    // way ToRgb does for the 16-bit source.
    EXPECT_EQ(ToRgb(src), ToRgb(back));
}

TEST(BmpWrite, RefusesWhatItCannotStore)
{
    CBmpFormat codec;
    CRaster empty;
    CRasterMemFile stream;
    EXPECT_EQ(0, codec.Write(&stream, empty, 1));
    // An empty raster must be refused before the stream is opened.
    EXPECT_FALSE(stream.IsOpened());

    // A stream that takes no bytes: the file is not complete.
    struct Refusing : CRasterFileBase {
        // Reports no bytes taken, so the codec has to notice the short write and return 0.
        int Write(const void*, DWORD) override { return 0; }
    } refusing;
    CRaster r = MakeRaster(2, 2, 24);
    EXPECT_EQ(0, codec.Write(&refusing, r, 1));
    EXPECT_FALSE(refusing.IsOpened()) << "opened by the codec, so closed by it";
    // The bare stream cannot read: no exception, just 0.
    CRasterFileBase bare;
    CRaster out;
    EXPECT_EQ(0, codec.Read(&bare, out));
}

namespace {
// A movable block has no fixed address, so it is locked for the copy and unlocked again. It leaves
// here with no lock held, which the lock check below depends on. The caller frees it.
HGLOBAL ToGlobal(const std::vector<BYTE>& bytes)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}
} // namespace

TEST(BmpPacked, GetRasterReadsTheBlockAndLeavesIt)
{
    struct Case {
        const char* name;
        BmpLayout spec;
        int bitCount; // of the raster
        DWORD pixel;  // GetPixelIndex(0, 0)
    };
    std::vector<Case> cases;
    BmpLayout s;
    s.width = 2;
    s.bitCount = 8;
    s.palette.assign(1024, 9);
    s.pixels = Bytes({7, 8, 0, 0});
    cases.push_back({"8-bit", s, 8, 7});
    // Only the size changes; the builder then puts the same table behind 124 header bytes instead
    // of 40.
    s.headerSize = 124;
    cases.push_back({"8-bit, long header", s, 8, 7});
    s = BmpLayout{};
    s.width = 2;
    s.bitCount = 16;
    // A packed 5-6-5 bitmap keeps its 16 bits through GetRaster, whereas Read turns a file with
    // the same masks into 24-bit pixels.
    s.compression = BI_BITFIELDS;
    s.masks = {0xF800, 0x07E0, 0x001F};
    s.pixels = Bytes({0x34, 0x12, 0, 0});
    cases.push_back({"16-bit 565 stays", s, 16, 0x1234});
    s.compression = BI_RGB;
    s.masks.clear();
    s.pixels = Bytes({0xFF, 0x7F, 0, 0});
    cases.push_back({"16-bit 555 converts", s, 24, 0xF8F8F8});
    s = BmpLayout{};
    s.width = 1;
    // The first stored row is the top one, so pixel (0, 0) is blue 1, green 2, red 3, that is
    // 0x030201.
    s.height = -2;
    s.pixels = Bytes({1, 2, 3, 0, 4, 5, 6, 0});
    cases.push_back({"top-down 24-bit", s, 24, 0x030201});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> packed = MakePackedBmp(c.spec);
        HGLOBAL h = ToGlobal(packed);
        CBmpFormat codec;
        CRaster r;
        ASSERT_EQ(1, codec.GetRaster(h, r));
        EXPECT_EQ(c.bitCount, r.m_nBitCount);
        EXPECT_EQ(c.pixel, r.GetPixelIndex(0, 0));
        ASSERT_EQ(packed.size(), GlobalSize(h));
        EXPECT_EQ(0, std::memcmp(GlobalLock(h), packed.data(), packed.size())) << "block unchanged";
        // GlobalUnlock returns zero once the lock count drops to zero. The comparison above took
        // one lock, so any other result means the codec kept one of its own.
        EXPECT_FALSE(GlobalUnlock(h)) << "no lock left behind";
        EXPECT_EQ(nullptr, GlobalFree(h));
    }

    CBmpFormat codec;
    CRaster r;
    // A header that announces 40 bytes but ends after the width.
    HGLOBAL cut = ToGlobal(Bytes({40, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(0, codec.GetRaster(cut, r));
    GlobalFree(cut);
    int notABlock = 0;
    // The address of a local variable is no global handle, so the codec must return 0 instead of
    // reading from it.
    EXPECT_EQ(0, codec.GetRaster(&notABlock, r));
    EXPECT_TRUE(r.IsEmpty());
}
