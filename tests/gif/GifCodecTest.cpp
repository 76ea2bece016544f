// The GIF codec on its own: exact bytes of small files, hand-built LZW streams
// for the decoder's corners, damaged input, and the writer's failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GifFormat.h"
#include "RasterConvert.h"
#include "GifTestHelpers.h"
#include "RasterFormat.h"
#include "RasterLimits.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Packs codes least significant bit first into sub-blocks of at most 255 bytes.
struct CodeWriter {
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int bits = 0;
    void Put(unsigned code, int size)
    {
        acc |= uint32_t(code) << bits;
        bits += size;
        while (bits >= 8) {
            data.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    Bytes Blocks()
    {
        if (bits > 0)
            data.push_back(uint8_t(acc));
        bits = 0;
        Bytes out;
        for (size_t i = 0; i < data.size(); i += 255) {
            size_t n = std::min<size_t>(255, data.size() - i);
            out.push_back(uint8_t(n));
            out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
        }
        out.push_back(0);
        return out;
    }
};

void Put16(Bytes& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A GIF89a screen with a global table of 2^(tableBits) entries where entry i
// is (i, 2i, 3i), one image at (left, top) of size w x h, and its LZW data.
struct GifSpec {
    unsigned screenW = 4, screenH = 1;
    int tableBits = 2;
    int background = 0;
    unsigned left = 0, top = 0, w = 4, h = 1;
    bool interlaced = false;
    int minCodeSize = 2;
    Bytes extensions;
    Bytes lzw; // sub-blocks with their terminator
};

Bytes BuildGif(const GifSpec& s)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, s.screenW);
    Put16(b, s.screenH);
    b.push_back(uint8_t(0x80 | (s.tableBits - 1)));
    b.push_back(uint8_t(s.background));
    b.push_back(0);
    for (int i = 0; i < (1 << s.tableBits); ++i) {
        b.push_back(uint8_t(i));
        b.push_back(uint8_t(2 * i));
        b.push_back(uint8_t(3 * i));
    }
    b.insert(b.end(), s.extensions.begin(), s.extensions.end());
    b.push_back(0x2C);
    Put16(b, s.left);
    Put16(b, s.top);
    Put16(b, s.w);
    Put16(b, s.h);
    b.push_back(s.interlaced ? 0x40 : 0);
    b.push_back(uint8_t(s.minCodeSize));
    b.insert(b.end(), s.lzw.begin(), s.lzw.end());
    b.push_back(0x3B);
    return b;
}

// Codes packed at the widths a decoder expects: the dictionary grows by one
// entry per code except for the first code of the data and the first after a
// clear code, and the width grows when the next entry reaches 2^width.
Bytes Codes(std::initializer_list<unsigned> codes, int minCodeSize = 2)
{
    const unsigned clear = 1u << minCodeSize;
    int size = minCodeSize + 1;
    unsigned next = clear + 2;
    bool fresh = true;
    CodeWriter w;
    for (unsigned c : codes) {
        w.Put(c, size);
        if (c == clear) {
            size = minCodeSize + 1;
            next = clear + 2;
            fresh = true;
        } else if (c != clear + 1 && !fresh) {
            if (++next == (1u << size) && size < 12)
                ++size;
        } else {
            fresh = false;
        }
    }
    return w.Blocks();
}

using ShortWriteStream = testsupport::RefusingStream;

} // namespace

TEST(GifWrite, OnePixelFileIsExact)
{
    CRaster r;
    ASSERT_TRUE(r.SetDimensions(1, 1, 8, 1));
    r.SetPixelIndex(0, 0, 5);
    Bytes file = WriteGif(r);

    Bytes want = {'G', 'I', 'F', '8', '7', 'a', 0x01, 0x00, 0x01, 0x00, 0xD7, 0x00, 0x00};
    for (int i = 0; i < 256; ++i) // the default grey ramp of an 8-bit raster
        want.insert(want.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    want.insert(want.end(), {0x2C, 0, 0, 0, 0, 0x01, 0, 0x01, 0, 0x00, 0x08, 0x04, 0x00, 0x0B, 0x04, 0x04, 0x00, 0x3B});
    EXPECT_EQ(want, file);
}

TEST(GifWrite, DataFillingTheLastBlockGetsOneTerminator)
{
    // An empty sub-block after the full one would itself end the data and
    // leave the terminator as a stray byte that readers stumble over.
    const std::vector<BYTE> noise = Noise(12000, 5);
    const LONG w = WidthEndingOnABlock(noise);
    ASSERT_GT(w, 0);
    CRaster r = Row8(noise, w);
    const Bytes f = WriteGif(r);
    ASSERT_GT(f.size(), 259u);
    EXPECT_EQ(255, f[f.size() - 2 - 256]);
    EXPECT_EQ(0, f[f.size() - 2]);
    EXPECT_EQ(0x3B, f[f.size() - 1]);
    CRaster back;
    ASSERT_EQ(1, ReadGif(f, back));
    EXPECT_EQ(Indices(r), Indices(back));
}

TEST(GifWrite, EndCodeHasTheWidthDecodersExpect)
{
    // Rows whose last code brings the dictionary to 2^width: a decoder then
    // reads the end code one bit wider, so it must be written that wide. At
    // 8445 codes the narrow end code would finish on a byte boundary and its
    // last bit would be missing from the data.
    const std::vector<BYTE> pixels = DistinctPairs();
    for (LONG w : {255, 767, 1791, 4094, 8445}) {
        SCOPED_TRACE(w);
        CRaster r = Row8(pixels, w);
        const Bytes f = WriteGif(r);
        Bytes data;
        for (size_t at = 13 + 768 + 10 + 1; f[at] != 0; at += 1 + f[at])
            data.insert(data.end(), f.begin() + long(at + 1), f.begin() + long(at + 1 + f[at]));
        // A plain decoder's view of the code widths.
        size_t bit = 0;
        int size = 9;
        unsigned next = 258, code = 0, codes = 0;
        bool fresh = true, grew = false;
        auto read = [&] {
            unsigned v = 0;
            for (int i = 0; i < size; ++i, ++bit)
                if (bit / 8 < data.size() && (data[bit / 8] >> (bit % 8) & 1))
                    v |= 1u << i;
            return v;
        };
        while ((code = read()) != 257 && bit <= data.size() * 8) {
            grew = false;
            if (code == 256) {
                size = 9, next = 258, fresh = true;
                continue;
            }
            ++codes;
            if (!fresh && ++next == (1u << size) && size < 12)
                ++size, grew = true;
            fresh = false;
        }
        EXPECT_EQ(unsigned(w), codes);
        EXPECT_TRUE(grew);
        EXPECT_EQ(257u, code);
        EXPECT_EQ((bit + 7) / 8, data.size());
        CRaster back;
        ASSERT_EQ(1, ReadGif(f, back));
        EXPECT_EQ(Indices(r), Indices(back));
    }
}

TEST(GifWrite, RoundTripsIndicesAndPalette)
{
    struct Case {
        LONG w, h;
        int bits;
        int colours;
    };
    // Odd widths pad their rows; the large noise overflows the 12-bit
    // dictionary many times; 1- and 4-bit rasters are widened.
    const Case cases[] = {{1, 1, 8, 256}, {3, 2, 8, 7},   {301, 7, 8, 2},   {640, 480, 8, 256},
                          {17, 9, 1, 2},  {33, 5, 4, 16}, {1000, 1, 8, 256}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bits));
        CRaster r;
        ASSERT_TRUE(r.SetDimensions(c.w, c.h, c.bits, 1));
        std::mt19937 rng(seed++);
        for (LONG y = 0; y < c.h; ++y)
            for (LONG x = 0; x < c.w; ++x)
                r.SetPixelIndex(x, y, rng() % unsigned(c.colours));
        for (int i = 0; i < r.m_nColors && i < 256; ++i)
            r.m_Palette[i] = RGBQUAD{BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
        Bytes f = WriteGif(r);
        ASSERT_GT(f.size(), 13u + 768u);
        EXPECT_EQ(0xD7, f[10]);
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = &f[13 + 3 * i];
            if (i < r.m_nColors) {
                EXPECT_EQ(r.m_Palette[i].rgbRed, e[0]);
                EXPECT_EQ(r.m_Palette[i].rgbBlue, e[2]);
            } else {
                EXPECT_EQ(0, e[0] | e[1] | e[2]) << "entry " << i;
            }
        }
        CRaster back;
        ASSERT_EQ(1, ReadGif(f, back));
        EXPECT_EQ(8, back.m_nBitCount);
        EXPECT_EQ(Indices(r), Indices(back));
        EXPECT_EQ(ToRgb(r), ToRgb(back));
    }
}

TEST(GifWrite, RefusesWhatItCannotStore)
{
    CRaster empty;
    CRaster wide;
    ASSERT_TRUE(wide.SetDimensions(70000, 1, 8, 1));
    CGifFormat codec;
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD size = 7;
    EXPECT_EQ(0, codec.Write(empty, data, size));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, codec.Write(wide, data, size));
}

TEST(GifWrite, DirectColourIsReducedToAPalette)
{
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        CRaster r;
        ASSERT_TRUE(r.SetDimensions(40, 30, bits, 1));
        FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 7 + y * 131); });
        for (DWORD flags : {DWORD(0), CGifFormat::kDither}) {
            CRaster expected;
            ASSERT_EQ(1, QuantizeRaster(r, expected, 256, flags != 0));
            CRasterMemFile stream;
            stream.OpenForWrite();
            CGifFormat codec;
            ASSERT_EQ(1, codec.Write(&stream, r, flags));
            const DWORD n = stream.m_pMemFile->GetLength();
            BYTE* data = stream.m_pMemFile->Detach();
            CRaster back;
            EXPECT_EQ(1, codec.Read(back, data, n));
            std::free(data);
            EXPECT_EQ(ToRgb(expected), ToRgb(back));
        }
    }
}

TEST(GifWrite, FailedWritesAreReported)
{
    // Header, screen, table, descriptor, data, trailer: a stream that stops
    // taking bytes anywhere makes the write fail.
    CRaster r = Random8(200, 200, 256, 3);
    const Bytes whole = WriteGif(r);
    CGifFormat codec;
    for (DWORD limit : {0u, 6u, 12u, 800u, 790u, 2000u, DWORD(whole.size() - 2), DWORD(whole.size() - 1)}) {
        ShortWriteStream s(limit);
        s.OpenForWrite();
        EXPECT_EQ(0, codec.Write(&s, r, 0)) << limit;
    }
    ShortWriteStream s(DWORD(whole.size()));
    s.OpenForWrite();
    EXPECT_EQ(1, codec.Write(&s, r, 0));
    EXPECT_EQ(1, s.IsOpened());
    EXPECT_EQ(whole.size(), s.m_pMemFile->GetLength());
}

TEST(GifRead, RejectsDamagedHeaders)
{
    CRaster r;
    GifSpec ok;
    ok.lzw = Codes({4, 1, 2, 3, 0, 5});
    const Bytes good = BuildGif(ok);
    ASSERT_EQ(1, ReadGif(good, r));
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 2, 3, 0}}), Indices(r));

    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes onlyExtensions = {'G', 'I', 'F', '8', '9', 'a',  1,    0, 1, 0, 0, 0, 0, 0x21, 0xFE,
                            3,   'a', 'b', 'c', 0,   0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x3B};
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"lower-case signature", with(0, 'g')},
        {"GIF88a", with(4, '8')},
        {"GIF89b", with(5, 'b')},
        {"signature only", Bytes(good.begin(), good.begin() + 6)},
        {"short screen", Bytes(good.begin(), good.begin() + 10)},
        {"short global table", Bytes(good.begin(), good.begin() + 20)},
        {"no image", onlyExtensions},
        {"ends in an extension", Bytes(onlyExtensions.begin(), onlyExtensions.begin() + 17)},
        {"zero screen", with(6, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(0, ReadGif(c.file, r)) << c.what;
}

TEST(GifRead, RejectsMinimumCodeSizesOutsideTheTables)
{
    for (int size : {0, 1, 12, 200}) {
        GifSpec s;
        s.minCodeSize = size;
        s.lzw = Codes({0, 0, 0, 0, 0});
        CRaster r;
        EXPECT_EQ(0, ReadGif(BuildGif(s), r)) << size;
    }
}

// Wider minimum code sizes than a byte of pixels needs, as some writers use
// with a 256-colour table; single-pixel codes beyond a byte keep their low
// 8 bits, as Pillow reads them.
TEST(GifRead, MinimumCodeSizesAboveEight)
{
    for (int size : {9, 10, 11}) {
        const unsigned clear = 1u << size;
        const struct {
            const char* what;
            Bytes lzw;
            std::vector<int> want;
        } cases[] = {
            {"clear code first", Codes({clear, 1, 2, 200, 3, clear + 1}, size), {1, 2, 200, 3}},
            {"no clear code", Codes({7, 8, clear + 2, clear + 1}, size), {7, 8, 7, 8}},
            {"pixel code beyond a byte", Codes({clear, 300, 255, 0, 1, clear + 1}, size), {44, 255, 0, 1}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            GifSpec s;
            s.tableBits = 8;
            s.minCodeSize = size;
            s.lzw = c.lzw;
            CRaster r;
            ASSERT_EQ(1, ReadGif(BuildGif(s), r)) << size;
            EXPECT_EQ(std::vector<std::vector<int>>{c.want}, Indices(r)) << size;
        }
    }
}

TEST(GifRead, RejectsCodesThatNameNoString)
{
    const struct {
        const char* what;
        std::initializer_list<unsigned> codes;
    } cases[] = {
        {"beyond the next code", {4, 1, 7, 5}},
        {"dictionary code right after a clear", {4, 6, 5}},
    };
    for (const auto& c : cases) {
        GifSpec s;
        s.lzw = Codes(c.codes);
        CRaster r;
        EXPECT_EQ(0, ReadGif(BuildGif(s), r)) << c.what;
    }
}

TEST(GifRead, LzwCorners)
{
    const struct {
        const char* what;
        unsigned w, h;
        std::initializer_list<unsigned> codes;
        std::vector<std::vector<int>> want;
    } cases[] = {
        // Without a leading clear code the first code starts the dictionary
        // as after a clear: 6 is used as it is assigned ("1 1"), as netpbm,
        // Pillow and ImageMagick read it.
        {"first code not a clear code", 3, 1, {1, 6, 5}, {{1, 1, 1}}},
        {"first code not a clear code, then strings", 4, 1, {2, 3, 6, 5}, {{2, 3, 2, 3}}},
        // 6 is used as it is assigned ("1 1") and crosses the row end.
        {"string across a row end", 2, 2, {4, 1, 6, 0, 5}, {{1, 1}, {1, 0}}},
        {"repeated clear codes", 2, 1, {4, 4, 4, 3, 2, 5}, {{3, 2}}},
        // The end code leaves the rest of the picture as it was.
        {"early end code", 2, 2, {4, 3, 5}, {{3, 0}, {0, 0}}},
        // Data that stops without an end code ends the picture too.
        {"no end code", 3, 2, {4, 1, 2, 3, 1}, {{1, 2, 3}, {1, 0, 0}}},
    };
    for (const auto& c : cases) {
        GifSpec s;
        s.screenW = s.w = c.w;
        s.screenH = s.h = c.h;
        s.lzw = Codes(c.codes);
        CRaster r;
        ASSERT_EQ(1, ReadGif(BuildGif(s), r)) << c.what;
        EXPECT_EQ(c.want, Indices(r)) << c.what;
    }
}

TEST(GifRead, InterlacedRowsComeInFourPasses)
{
    // Our own 1 x 10 file with rows 0..9, relabelled as interlaced: the k-th
    // decoded row lands on the k-th row of the pass order.
    CRaster r;
    ASSERT_TRUE(r.SetDimensions(1, 10, 8, 1));
    for (LONG y = 0; y < 10; ++y)
        r.SetPixelIndex(0, y, DWORD(y));
    Bytes f = WriteGif(r);
    f[13 + 768 + 9] |= 0x40;
    CRaster back;
    ASSERT_EQ(1, ReadGif(f, back));
    const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(DWORD(k), back.GetPixelIndex(0, order[k])) << "row " << order[k];
}

TEST(GifRead, ImageTakesItsOwnRectangleOfTheScreen)
{
    const struct {
        const char* what;
        unsigned left, top, w, h;
        std::initializer_list<unsigned> codes;
        std::vector<std::vector<int>> want;
    } cases[] = {
        {"inside", 1, 1, 2, 1, {4, 1, 3, 5}, {{2, 2, 2, 2}, {2, 1, 3, 2}, {2, 2, 2, 2}}},
        {"clipped right and below", 3, 2, 2, 2, {4, 1, 3, 0, 1, 5}, {{2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 1}}},
        {"clipped entirely", 9, 9, 2, 1, {4, 1, 3, 5}, {{2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}}},
        {"wider than the screen", 0, 0, 6, 1, {4, 1, 1, 1, 1, 3, 3, 5}, {{1, 1, 1, 1}, {2, 2, 2, 2}, {2, 2, 2, 2}}},
    };
    for (const auto& c : cases) {
        GifSpec s;
        s.screenW = 4;
        s.screenH = 3;
        s.background = 2;
        s.left = c.left;
        s.top = c.top;
        s.w = c.w;
        s.h = c.h;
        s.lzw = Codes(c.codes);
        CRaster r;
        ASSERT_EQ(1, ReadGif(BuildGif(s), r)) << c.what;
        EXPECT_EQ(c.want, Indices(r)) << c.what;
    }
}

TEST(GifRead, RowsThatCannotReachTheScreenAreNotDecoded)
{
    // After the last row that lands on the screen comes a code that names no
    // string: a decoder that went on would fail on it.
    const struct {
        const char* what;
        unsigned screenH, top, h;
        bool interlaced;
        std::initializer_list<unsigned> codes;
        std::vector<std::vector<int>> want;
    } cases[] = {
        {"rows below the screen", 1, 0, 3, false, {4, 1, 1, 1, 1, 15, 5}, {{1, 1, 1, 1}}},
        // Rows 0, 2 and 1 come before row 3; row 2 is decoded and dropped.
        {"interlaced", 2, 0, 4, true, {4, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 31, 5}, {{1, 1, 1, 1}, {3, 3, 3, 3}}},
        {"below the screen entirely", 1, 1, 2, false, {31, 31, 31}, {{2, 2, 2, 2}}},
    };
    for (const auto& c : cases) {
        GifSpec s;
        s.screenH = c.screenH;
        s.top = c.top;
        s.background = 2;
        s.h = c.h;
        s.interlaced = c.interlaced;
        s.lzw = Codes(c.codes);
        const Bytes f = BuildGif(s);
        CRaster r;
        ASSERT_EQ(1, ReadGif(f, r)) << c.what;
        EXPECT_EQ(c.want, Indices(r)) << c.what;

        // The stream stands after the image data, as after a whole image.
        BYTE* data = static_cast<BYTE*>(std::malloc(f.size()));
        std::memcpy(data, f.data(), f.size());
        CRasterMemFile stream(data, DWORD(f.size()));
        CGifFormat codec;
        ASSERT_EQ(1, codec.Read(&stream, r)) << c.what;
        EXPECT_EQ(LONG(f.size()), stream.Seek(0, 1)) << c.what;
    }
}

TEST(GifRead, ImagesFarLargerThanTheScreenAreBoundedByTheBudget)
{
    // Every pixel of a row is decoded, on the screen or not, so the rows up
    // to the last visible one count against the pixel budget. Interlaced,
    // row 1 of 65535 comes after the first three passes, 32768 rows.
    GifSpec s;
    s.screenW = 1;
    s.screenH = 2;
    s.w = s.h = 65535;
    s.interlaced = true;
    s.lzw = Codes({4, 1, 5});
    CRaster r;
    ClearRasterLastError();
    EXPECT_EQ(0, ReadGif(BuildGif(s), r));
    EXPECT_NE(nullptr, std::strstr(GetRasterLastError(), "picture too large: 65535 × 32769")) << GetRasterLastError();

    // Without interlacing only the two rows on the screen are decoded.
    s.interlaced = false;
    ASSERT_EQ(1, ReadGif(BuildGif(s), r));
    EXPECT_EQ((std::vector<std::vector<int>>{{1}, {0}}), Indices(r));
}

TEST(GifRead, LocalTableAndExtensions)
{
    GifSpec s;
    // A comment, a graphic control block and an application block with two
    // sub-blocks are all passed over; stray bytes between blocks too.
    s.extensions = {0x21, 0xFE, 2,   'h', 'i', 0,   0x21, 0xF9, 4,   1,   0,   0,   3, 0, 0x00, 0x21, 0xFF,
                    11,   'N',  'E', 'T', 'S', 'C', 'A',  'P',  'E', '2', '.', '0', 3, 1, 0,    0,    0};
    s.lzw = Codes({4, 1, 2, 3, 0, 5});
    Bytes f = BuildGif(s);
    // Give the image a local table of 4 entries that replaces the global one.
    const size_t desc = f.size() - 1 - s.lzw.size() - 1 - 10;
    ASSERT_EQ(0x2C, f[desc]);
    f[desc + 9] = 0x81;
    const Bytes local = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    f.insert(f.begin() + long(desc + 10), local.begin(), local.end());
    CRaster r;
    ASSERT_EQ(1, ReadGif(f, r));
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 2, 3, 0}}), Indices(r));
    EXPECT_EQ(20, r.m_Palette[1].rgbRed);
    EXPECT_EQ(42, r.m_Palette[3].rgbBlue);
    // Entries beyond the tables keep the raster's own.
    EXPECT_EQ(100, r.m_Palette[100].rgbGreen);

    Bytes shortLocal(f.begin(), f.begin() + long(desc + 16));
    EXPECT_EQ(0, ReadGif(shortLocal, r));
}

TEST(GifRead, TruncatedFilesFail)
{
    CRaster big = Random8(64, 40, 256, 7);
    const Bytes f = WriteGif(big);
    CRaster r;
    ASSERT_EQ(1, ReadGif(f, r));
    // The reader stops at the last pixel and one byte after it, so only the
    // last sub-block or so may be missing; whatever it accepts is complete.
    for (size_t n = 0; n < f.size(); ++n) {
        const int ok = ReadGif(Bytes(f.begin(), f.begin() + long(n)), r);
        if (n + 260 < f.size()) {
            ASSERT_EQ(0, ok) << n;
        } else if (ok) {
            ASSERT_EQ(Indices(big), Indices(r)) << n;
        }
    }
}

TEST(GifRead, StreamStaysRightAfterTheImage)
{
    CRaster pic = Random8(5, 4, 16, 9);
    Bytes f = WriteGif(pic);
    const size_t length = f.size();
    f.insert(f.end(), {'n', 'e', 'x', 't'});
    BYTE* data = static_cast<BYTE*>(std::malloc(f.size()));
    std::memcpy(data, f.data(), f.size());
    CRasterMemFile stream(data, DWORD(f.size()));
    CGifFormat codec;
    CRaster r;
    ASSERT_EQ(1, codec.Read(&stream, r));
    EXPECT_EQ(1, stream.IsOpened());
    EXPECT_EQ(LONG(length), stream.Seek(0, 1));
}

TEST(GifRead, ObjectIsReusableAfterADamagedImage)
{
    // The last string runs past the last row and the file breaks off before
    // its final byte; the pixels left waiting must not reach the next read.
    GifSpec bad;
    bad.w = bad.screenW = 2;
    bad.h = bad.screenH = 1;
    bad.lzw = Codes({4, 1, 6});
    Bytes broken = BuildGif(bad);
    broken.pop_back();

    GifSpec good;
    good.w = good.screenW = 2;
    good.h = good.screenH = 2;
    good.lzw = Codes({4, 3, 2, 1, 0, 5});
    CGifFormat codec;
    CRaster r;
    EXPECT_EQ(0, codec.Read(r, broken.data(), DWORD(broken.size())));
    const Bytes g = BuildGif(good);
    ASSERT_EQ(1, codec.Read(r, g.data(), DWORD(g.size())));
    EXPECT_EQ((std::vector<std::vector<int>>{{3, 2}, {1, 0}}), Indices(r));
}

TEST(GifCodec, FactoryAndCopies)
{
    DWORD flags = 99;
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("dir/picture.GiF", flags));
    ASSERT_NE(nullptr, dynamic_cast<CGifFormat*>(codec.get()));
    EXPECT_EQ(0u, flags);

    // Copies own their tables: both keep working after the original is gone.
    CRaster pic = Random8(50, 50, 256, 11);
    auto* original = new CGifFormat;
    CGifFormat copy(*original);
    CGifFormat assigned;
    assigned = *original;
    delete original;
    BYTE* a;
    BYTE* b;
    DWORD na, nb;
    ASSERT_EQ(1, copy.Write(pic, a, na));
    ASSERT_EQ(1, assigned.Write(pic, b, nb));
    EXPECT_EQ(Bytes(a, a + na), Bytes(b, b + nb));
    CRaster back;
    EXPECT_EQ(1, copy.Read(back, b, nb));
    EXPECT_EQ(Indices(pic), Indices(back));
    std::free(a);
    std::free(b);
}
