/*
 * Checks the PNM codec from both sides: hand-built byte strings go through Read and the raster is
 * compared with expected colours, while rasters built pixel by pixel go through Write and the
 * bytes must match exactly. Small helpers join a text header to raw samples and wrap a single
 * codec call on memory. Expected colours run top row first, red first, whereas the raster keeps
 * its bottom row first and blue first. The last tests read several pictures from one stream, let
 * the codec open and close disk files, and look the codec up by file name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Pixcodec.h"
#include "TestSupport.h"

using testsupport::ToRgb;
using Bytes = std::vector<uint8_t>;

namespace {

// The length comes from std::string, so a literal given here ends at its first zero byte. Files
// that contain zero bytes add them through Cat with a brace list.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Taking a by value makes the append work on a copy, so calls can be nested.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int Decode(const Bytes& file, CRaster& raster)
{
    CPbmFormat codec;
    return codec.Read(raster, file.data(), DWORD(file.size()));
}

Bytes Encode(CRaster& raster, int* result = nullptr)
{
    CPbmFormat codec;
    BYTE* data = nullptr;
    DWORD size = 0;
    int ok = codec.Write(raster, data, size);
    if (result)
        *result = ok;
    // If Write leaves data null and size 0, the range is empty and an empty vector comes back;
    // free on null then does nothing.
    Bytes out(data, data + size);
    // The block belongs to the caller after Write and is released with free, so it has to come
    // from the malloc family, not from new[].
    std::free(data);
    return out;
}

} // namespace

TEST(PnmWrite, PixmapLayout)
{
    CRaster r;
    r.SetDimensions(2, 1, 24, 1);
    const BYTE px[6] = {1, 2, 3, 4, 5, 6}; // blue, green, red
    std::memcpy(r.m_pBits, px, 6);
    // The triples are reversed on the way out: blue, green, red 1, 2, 3 becomes 3, 2, 1. A row of
    // 6 bytes is padded to 8 in memory, and the padding must not reach the file. Both spaces
    // between width and height are part of the exact match.
    EXPECT_EQ(Encode(r), Cat(B("P6\n2  1\n255\n"), {3, 2, 1, 6, 5, 4}));
}

TEST(PnmWrite, BitmapSetsTheBitOfTheDarkerColour)
{
    // Pixels 0 and 9 take index 1; the rest index 0.
    for (bool whiteFirst : {false, true}) {
        SCOPED_TRACE(whiteFirst ? "palette white, black" : "palette black, white");
        CRaster r;
        r.SetDimensions(10, 1, 1, 1);
        r.m_Palette[0] = whiteFirst ? RGBQUAD{255, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
        r.m_Palette[1] = whiteFirst ? RGBQUAD{0, 0, 0, 0} : RGBQUAD{255, 255, 255, 0};
        r.SetPixelIndex(0, 0, 1);
        r.SetPixelIndex(9, 0, 1);
        // Index 1 is black when entry 0 is white, so its bits are the set ones.
        Bytes bits = whiteFirst ? Bytes{0x80, 0x40} : Bytes{0x7F, 0x80};
        // Pixel 0 is the top bit of byte 0 and pixel 9 the second bit of byte 1, giving 0x80,
        // 0x40. Inverted, byte 1 would be 0xBF, but only its top two bits are pixels and the other
        // six are written as 0, which leaves 0x80.
        EXPECT_EQ(Encode(r), Cat(B("P4\n10  1\n"), bits));
    }
}

TEST(PnmWrite, GreymapsAndPalettePictures)
{
    CRaster r;
    r.SetDimensions(3, 1, 8, 1);
    r.m_pBits[0] = 0, r.m_pBits[1] = 7, r.m_pBits[2] = 200;
    // The standard grey ramp: the indices are the grey levels.
    EXPECT_EQ(Encode(r), Cat(B("P5\n3  1\n255\n"), {0, 7, 200}));
    // A grey palette in another order still writes grey levels.
    for (int i = 0; i < 256; ++i)
        r.m_Palette[i] = RGBQUAD{BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 0};
    // The palette now falls from 255 to 0, so indices 0, 7 and 200 become 255, 248 and 55.
    EXPECT_EQ(Encode(r), Cat(B("P5\n3  1\n255\n"), {255, 248, 55}));
    // Colours: a pixmap of the palette's colours.
    r.m_Palette[7] = RGBQUAD{30, 20, 10, 0};
    // One coloured entry turns the output from P5 into P6. RGBQUAD starts with blue, so entry 7 is
    // written as 10, 20, 30.
    EXPECT_EQ(Encode(r), Cat(B("P6\n3  1\n255\n"), {255, 255, 255, 10, 20, 30, 55, 55, 55}));
}

TEST(PnmWrite, UnsupportedDepths)
{
    // SetDimensions accepts these depths, so the refusal comes from Write itself.
    for (int depth : {4, 16, 32}) {
        CRaster r;
        r.SetDimensions(2, 2, depth, 1);
        int ok = -1;
        Encode(r, &ok);
        EXPECT_EQ(ok, 0) << depth;
    }
    CRaster empty;
    int ok = -1;
    Encode(empty, &ok);
    EXPECT_EQ(ok, 0);
}

TEST(PnmRead, Variants)
{
    // Samples are scaled to 0..255 by truncation: 7 of 15 gives 7 * 255 / 15 = 119, and 32768 of
    // 65535 gives 127. Values above maxval count as maxval. A maxval over 255 means two bytes a
    // sample in raw files, high byte first: 0x01F4 is 500, and 500 of 1000 gives 127.
    struct Case {
        const char* what;
        Bytes file;
        int width, height, depth;
        Bytes rgb; // top row first
    } cases[] = {
        {"raw bitmap, 2 bytes a row", Cat(B("P4\n10 1\n"), {0x80, 0x40}), 10, 1, 1,
         Cat(Cat(Bytes{0, 0, 0}, Bytes(24, 255)), Bytes{0, 0, 0})},
        {"plain bitmap", B("P1\n3 1\n1 0 1\n"), 3, 1, 1, {0, 0, 0, 255, 255, 255, 0, 0, 0}},
        {"plain bitmap without separators",
         B("P1\n3 2\n101\n010"),
         3,
         2,
         1,
         {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"plain greymap, maxval 15", B("P2\n3 1\n15\n0 15 7\n"), 3, 1, 8, {0, 0, 0, 255, 255, 255, 119, 119, 119}},
        {"plain pixmap, maxval 65535", B("P3\n1 1\n65535\n65535 0 32768\n"), 1, 1, 24, {255, 0, 127}},
        {"raw greymap", Cat(B("P5\n2 2\n255\n"), {1, 2, 3, 4}), 2, 2, 8, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
        {"raw pixmap", Cat(B("P6\n1 2\n255\n"), {9, 8, 7, 6, 5, 4}), 1, 2, 24, {9, 8, 7, 6, 5, 4}},
        {"raw pixmap, maxval 15", Cat(B("P6\n1 1\n15\n"), {15, 7, 0}), 1, 1, 24, {255, 119, 0}},
        {"raw greymap, two-byte samples",
         Cat(B("P5\n2 1\n65535\n"), {0xFF, 0xFF, 0x80, 0x00}),
         2,
         1,
         8,
         {255, 255, 255, 127, 127, 127}},
        {"raw pixmap, two-byte samples",
         Cat(B("P6\n1 1\n1000\n"), {0x03, 0xE8, 0x01, 0xF4, 0, 0}),
         1,
         1,
         24,
         {255, 127, 0}},
        {"samples above maxval", Cat(B("P5\n2 1\n100\n"), {100, 250}), 2, 1, 8, {255, 255, 255, 255, 255, 255}},
        {"plain samples above maxval", B("P3 1 1 10 11 99999999999 5\n"), 1, 1, 24, {255, 255, 127}},
        {"header ends in CR LF", Cat(B("P5\r\n2 1\r\n255\r\n"), {10, 13}), 2, 1, 8, {10, 10, 10, 13, 13, 13}},
        {"comments", Cat(B("P6\n# by GIMP\n1 #width\n1\n# maxval next\n255#x\n"), {1, 2, 3}), 1, 1, 24, {1, 2, 3}},
        {"comment right after the magic", B("P2#c\n1 1 255 42"), 1, 1, 8, {42, 42, 42}},
        {"plain data on the header's line, no line feed at the end", B("P2 2 1 255 1 2"), 2, 1, 8, {1, 1, 1, 2, 2, 2}},
        {"zero bytes are white space", Cat(B("P5"), {0, '1', 0, '1', 0, '9', '\n', 77}), 1, 1, 8, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRaster r;
        ASSERT_EQ(Decode(c.file, r), 1);
        EXPECT_EQ(r.m_nWidth, c.width);
        EXPECT_EQ(r.m_nHeight, c.height);
        EXPECT_EQ(r.m_nBitCount, c.depth);
        EXPECT_EQ(ToRgb(r).pixels, c.rgb);
    }
}

// The raster starts right after the one white-space byte that ends the last
// header number, whatever that byte is and whatever follows it.
TEST(PnmRead, OneWhiteSpaceByteEndsTheHeader)
{
    // Skipping further white space here would swallow samples such as 9, 10, 13 or 32 and shift
    // the picture. CR LF is the one pair taken together, and a second line feed after it is
    // already data. In the bitmap case 0x0A is 00001010, so pixels 4 and 6 are black.
    struct Case {
        const char* what;
        Bytes file;
        Bytes samples; // every channel of every pixel, top row first
    } cases[] = {
        {"a space, then data on the same line", B("P5 4 2 255 ABCD\nEFG"), B("ABCD\nEFG")},
        {"a line feed, then data beginning with a line feed", Cat(B("P5 2 1 255\n"), {10, 11}), {10, 11}},
        {"a tab", Cat(B("P5 2 1 255\t"), {9, 32}), {9, 32}},
        {"a carriage return alone", Cat(B("P5 2 1 255\r"), {'A', 13}), {'A', 13}},
        {"carriage return and line feed count as one", Cat(B("P5 2 1 255\r\n"), {10, 10}), {10, 10}},
        {"a comment up to its line feed", Cat(B("P5 2 1 255# made by hand\n"), {' ', '#'}), {' ', '#'}},
        {"a comment ended by CR LF", Cat(B("P5 2 1 255#c\r\n"), {1, 2}), {1, 2}},
        {"a zero byte", Cat(B("P5 2 1 255"), {0, 0, 7}), {0, 7}},
        {"raw bitmap: a space after the height", Cat(B("P4 8 1 "), {0x0A}), {255, 255, 255, 255, 0, 255, 0, 255}},
        {"raw pixmap: a space after maxval", Cat(B("P6 1 1 255 "), {' ', '\n', 3}), {' ', '\n', 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRaster r;
        ASSERT_EQ(Decode(c.file, r), 1);
        testsupport::Rgb rgb = ToRgb(r);
        Bytes got;
        // Maxval is 255 in these files, so samples arrive unscaled and can be compared with the
        // file's own bytes.
        if (r.m_nBitCount == 8 || r.m_nBitCount == 1) {
            // Greymaps and bitmaps: one grey value per pixel (a set bit is black).
            for (size_t i = 0; i < rgb.pixels.size(); i += 3)
                got.push_back(rgb.pixels[i]);
        } else {
            got = rgb.pixels;
        }
        EXPECT_EQ(got, c.samples);
    }
}

TEST(PnmRead, BitmapsAndGreymapsGetTheirPalettes)
{
    CRaster r;
    ASSERT_EQ(Decode(B("P1\n3 1\n1 0 1\n"), r), 1);
    // Pixels 1 0 1 fill the top three bits, 101 and then zeros. The file's bits are kept, so the
    // palette has to put white at 0 and black at 1, the reverse of the default that SetDimensions
    // sets.
    EXPECT_EQ(r.m_pBits[0], 0xA0);
    EXPECT_EQ(r.m_nColors, 2);
    EXPECT_EQ(r.m_Palette[0].rgbGreen, 255);
    EXPECT_EQ(r.m_Palette[1].rgbGreen, 0);

    // The raster still holds the bitmap, so Read has to replace its depth and palette as well as
    // its pixels.
    ASSERT_EQ(Decode(B("P2\n2 1\n15\n0 15\n"), r), 1);
    EXPECT_EQ(r.m_pBits[0], 0);
    EXPECT_EQ(r.m_pBits[1], 255);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(r.m_Palette[i].rgbRed == i && r.m_Palette[i].rgbGreen == i && r.m_Palette[i].rgbBlue == i);

    // A bitmap read back writes the same bytes.
    Bytes p4 = Cat(B("P4\n10  2\n"), {0x81, 0x40, 0x7E, 0x80});
    // The bytes can only match because the header is spelt as Write spells it and the six unused
    // bits in the second byte of both rows are 0.
    ASSERT_EQ(Decode(p4, r), 1);
    EXPECT_EQ(Encode(r), p4);
}

TEST(PnmRead, BadAndTruncatedFiles)
{
    // The short files miss what their header promises: a 2 x 1 pixmap needs 6 bytes and gets 5,
    // and a 9 x 2 bitmap needs two rows of 2 bytes and gets 3.
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"P7", B("P7\n1 1\n255\n\n")},
        {"lower-case p", B("p5\n1 1\n255\n\n")},
        {"zero byte after P", Cat(B("P"), {0, '5', '\n'})},
        {"header cut short", B("P6\n2 ")},
        {"no byte after the last number", B("P5 1 1 255")},
        {"raw bitmap without a byte after the height", B("P4 8 1")},
        {"comment that never ends", B("P5\n# comment")},
        {"no size", B("P6\n\n\n")},
        {"pixmap rows cut short", Cat(B("P6\n2 1\n255\n"), {1, 2, 3, 4, 5})},
        {"two-byte pixmap cut short", Cat(B("P6\n1 1\n65535\n"), {1, 2, 3, 4, 5})},
        {"raw bitmap cut short", Cat(B("P4\n9 2\n"), {1, 2, 3})},
        {"plain bitmap cut short", B("P1\n3 1\n1 0")},
        {"plain bitmap with other characters", B("P1\n3 1\n1 2 1\n")},
        {"plain greymap cut short", B("P2\n2 1\n255\n17")},
        {"size too large to hold", B("P5\n99999999999 99999999999\n255\n")},
    };
    for (const Case& c : cases) {
        CRaster r;
        EXPECT_EQ(Decode(c.file, r), 0) << c.what;
    }
    // A greymap whose rows end early keeps what arrived.
    CRaster r;
    // Only the raw greymap is lenient: the missing fourth sample stays 0 and Read still returns 1.
    ASSERT_EQ(Decode(Cat(B("P5\n2 2\n255\n"), {9, 8, 7}), r), 1);
    EXPECT_EQ(ToRgb(r).pixels, (Bytes{9, 9, 9, 8, 8, 8, 7, 7, 7, 0, 0, 0}));
}

TEST(PnmStream, PicturesOneAfterAnotherInOneStream)
{
    // No filler separates the pictures, so Read must not consume bytes beyond its own picture, or
    // the next magic would be lost.
    Bytes file = Cat(Cat(B("P5\n1 1\n255\n"), {33}), Cat(B("P2 1 1 255 44\n"), B("P6\n1 1\n255\n\x01\x02\x03")));
    CRasterMemFile stream(file.data(), DWORD(file.size()));
    CPbmFormat codec;
    CRaster a, b, c;
    ASSERT_EQ(codec.Read(&stream, a), 1);
    ASSERT_EQ(codec.Read(&stream, b), 1);
    ASSERT_EQ(codec.Read(&stream, c), 1);
    // A stream that was open on entry stays open, which lets the next Read go on from the same
    // position.
    EXPECT_TRUE(stream.IsOpened());
    EXPECT_EQ(a.m_pBits[0], 33);
    EXPECT_EQ(b.m_pBits[0], 44);
    EXPECT_EQ(ToRgb(c).pixels, (Bytes{1, 2, 3}));
    // The bytes belong to the vector, which frees them itself, so the memory file is detached from
    // its buffer before its destructor runs.
    stream.m_pMemFile->Detach();
}

TEST(PnmStream, ClosedDiskStreamIsOpenedAndClosedAgain)
{
    testsupport::TempDir dir;
    CRaster r;
    r.SetDimensions(3, 2, 24, 1);
    std::memset(r.m_pBits, 0x31, r.m_nImageSize);
    CRasterFile out(dir.File("a.ppm"));
    CPbmFormat codec;
    ASSERT_EQ(codec.Write(&out, r, 0), 1);
    // Write has to close what it opened, so that the second stream finds the complete file on
    // disk.
    EXPECT_FALSE(out.IsOpened());
    CRasterFile in(dir.File("a.ppm"));
    CRaster back;
    ASSERT_EQ(codec.Read(&in, back), 1);
    EXPECT_FALSE(in.IsOpened());
    EXPECT_EQ(ToRgb(back), ToRgb(r));
    CRasterFile missing(dir.File("none.ppm"));
    EXPECT_EQ(codec.Read(&missing, back), 0);
}

TEST(PnmFactory, Registration)
{
    for (const char* name : {"a.pbm", "b.PGM", "c.Ppm"}) {
        // Starting from 9 shows that CreateCodec sets the flags itself.
        DWORD flags = 9;
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(name, flags));
        // dynamic_cast of a null pointer is null, so a name without a codec fails here too.
        EXPECT_NE(dynamic_cast<CPbmFormat*>(codec.get()), nullptr) << name;
        EXPECT_EQ(flags, 0u);
    }
}
