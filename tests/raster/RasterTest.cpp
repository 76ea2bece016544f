/*
 * Exercises the raster class and its helpers: sizing, pixel access, copying, cropping, swapping,
 * the bitmap header block, rescaling and error objects. SetDimensions comes first in nearly all of
 * it, because it allocates the zeroed block, rounds rows up to 4 bytes and installs the default
 * palette. Pixels are then set one by one or filled with noise, an operation runs, and the result
 * is checked by pixel, by public field or by pointer. Refused calls must leave the target with the
 * picture it had.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "Raster.h"
#include "TestSupport.h"

namespace {

// Writes over the whole block, row padding included, so SetDimensions has to come first. mt19937
// gives the same sequence for a given seed everywhere, which makes failures repeatable.
void FillNoise(CRaster& r, unsigned seed)
{
    std::mt19937 rng(seed);
    for (DWORD i = 0; i < r.m_nImageSize; ++i)
        r.m_pBits[i] = BYTE(rng());
}

using testsupport::SamePixels;

TEST(SetDimensions, StridesAndColours)
{
    // The stride is the row's bits rounded up to whole 32-bit words, (width * bits + 31) / 32 * 4.
    // For 33 pixels of 1 bit that is two words, 8 bytes; for 5 pixels of 24 bits it is 120 bits,
    // so four words, 16 bytes. A 32-bit raster still counts 1 << 24 colours.
    struct {
        LONG width, height;
        int bits;
        LONG stride;
        int colours;
    } cases[] = {
        {1, 1, 1, 4, 2},         {32, 2, 1, 4, 2},       {33, 2, 1, 8, 2},        {7, 3, 4, 4, 16},
        {9, 3, 4, 8, 16},        {4, 5, 8, 4, 256},      {5, 5, 8, 8, 256},       {2, 2, 16, 4, 65536},
        {3, 2, 16, 8, 65536},    {1, 1, 24, 4, 1 << 24}, {3, 2, 24, 12, 1 << 24}, {5, 2, 24, 16, 1 << 24},
        {3, 4, 32, 12, 1 << 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
        CRaster r;
        ASSERT_TRUE(r.SetDimensions(c.width, c.height, c.bits, 1));
        EXPECT_EQ(r.m_nWidth, c.width);
        EXPECT_EQ(r.m_nHeight, c.height);
        EXPECT_EQ(r.m_nBitCount, c.bits);
        EXPECT_EQ(r.m_nBytesPerRow, c.stride);
        EXPECT_EQ(r.m_nImageSize, DWORD(c.stride * c.height));
        EXPECT_EQ(r.m_nColors, c.colours);
        // Padding bytes start at 0 too, not just the pixels.
        for (DWORD i = 0; i < r.m_nImageSize; ++i)
            ASSERT_EQ(r.m_pBits[i], 0) << i;
    }
}

TEST(SetDimensions, DefaultPalettes)
{
    // One raster goes through three depths, so SetDimensions has to rebuild the palette on later
    // calls as well.
    CRaster r;
    ASSERT_TRUE(r.SetDimensions(8, 8, 1, 1));
    EXPECT_EQ(r.m_Palette[0].rgbRed + r.m_Palette[0].rgbGreen + r.m_Palette[0].rgbBlue, 0);
    // The AND of three bytes is 255 only if all three are 255; in the same way a sum or an OR of 0
    // proves that all three are 0.
    EXPECT_EQ(r.m_Palette[1].rgbRed & r.m_Palette[1].rgbGreen & r.m_Palette[1].rgbBlue, 255);
    ASSERT_TRUE(r.SetDimensions(8, 8, 8, 1));
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(r.m_Palette[i].rgbRed == i && r.m_Palette[i].rgbGreen == i && r.m_Palette[i].rgbBlue == i) << i;
    ASSERT_TRUE(r.SetDimensions(8, 8, 4, 1));
    EXPECT_EQ(r.m_Palette[15].rgbRed & r.m_Palette[15].rgbGreen & r.m_Palette[15].rgbBlue, 255);
    EXPECT_EQ(r.m_Palette[0].rgbRed | r.m_Palette[0].rgbGreen | r.m_Palette[0].rgbBlue, 0);
}

TEST(SetDimensions, RefusesAndKeepsWhatItHad)
{
    // The large cases overflow 32-bit arithmetic: 100000 pixels of 24 bits make a row of 300000
    // bytes, and 100000 such rows are 30000000000 bytes. The wide row goes over with a single row,
    // so the width has to be checked as well as the product with the height.
    struct {
        const char* name;
        LONG width, height;
        int bits;
    } cases[] = {
        {"zero width", 0, 5, 24},
        {"zero height", 5, 0, 24},
        {"negative width", -3, 5, 8},
        {"negative height", 5, -1, 8},
        {"depth 2", 5, 5, 2},
        {"depth 0", 5, 5, 0},
        {"depth 48", 5, 5, 48},
        {"block over 31 bits", 100000, 100000, 24},
        {"largest sizes", INT32_MAX, INT32_MAX, 32},
        {"wide row", INT32_MAX, 1, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster r;
        ASSERT_TRUE(r.SetDimensions(3, 2, 8, 1));
        r.m_pBits[0] = 77;
        BYTE* before = r.m_pBits;
        EXPECT_EQ(r.SetDimensions(c.width, c.height, c.bits, 1), 0);
        // An unchanged pointer shows that the sizes are checked before the old block is given up.
        EXPECT_EQ(r.m_pBits, before);
        EXPECT_EQ(r.m_pBits[0], 77);
        EXPECT_EQ(r.m_nWidth, 3);
        EXPECT_EQ(r.m_nHeight, 2);
        EXPECT_EQ(r.m_nBitCount, 8);
    }
}

TEST(CRaster, PixelsAreStoredBottomUp)
{
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        CRaster r;
        ASSERT_TRUE(r.SetDimensions(13, 5, bits, 1));
        // 32-bit pixels carry 24 bits of colour through these calls, so they share the 24-bit
        // mask. At 4 bits the mask is 15.
        DWORD mask = bits >= 24 ? 0xFFFFFF : (DWORD(1) << bits) - 1;
        // All pixels are written before the first is read. At 1 and 4 bits neighbours share a
        // byte, and a write that disturbed one would show up in the second pass.
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 13; ++x)
                r.SetPixelIndex(x, y, DWORD(x * 37 + y * 101 + 5) & mask);
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 13; ++x)
                ASSERT_EQ(r.GetPixelIndex(x, y), DWORD(x * 37 + y * 101 + 5) & mask) << x << "," << y;
        // Row 0 is the last row of the block.
        EXPECT_EQ(r.GetRow(0), r.m_pBits + 4 * r.m_nBytesPerRow);
        // Reading outside gives 0 rather than touching memory beyond the block.
        EXPECT_EQ(r.GetPixelIndex(-1, 0), 0u);
        EXPECT_EQ(r.GetPixelIndex(0, 5), 0u);
        r.SetPixelIndex(13, 0, 1); // outside: ignored
    }
    CRaster r;
    ASSERT_TRUE(r.SetDimensions(2, 2, 24, 1));
    r.SetPixelIndex(1, 0, 0x112233);
    // With two rows, the top one starts a full stride into the block, and pixel 1 lies 3 bytes
    // further on.
    const BYTE* p = r.m_pBits + r.m_nBytesPerRow + 3;
    EXPECT_EQ(p[0], 0x33); // blue first
    EXPECT_EQ(p[2], 0x11);
}

TEST(CRaster, AssignmentCopiesDeeply)
{
    CRaster a;
    ASSERT_TRUE(a.SetDimensions(7, 3, 8, 1));
    FillNoise(a, 1);
    a.m_Palette[5] = RGBQUAD{1, 2, 3, 0};
    // Differs from the 256 that 8 bits imply, so the copy cannot simply derive the count from the
    // depth.
    a.m_nColors = 16;
    CRaster b;
    // The target starts larger and at another depth, so size, stride and block all have to be
    // replaced.
    ASSERT_TRUE(b.SetDimensions(100, 100, 24, 1));
    b = a;
    EXPECT_NE(b.m_pBits, a.m_pBits);
    EXPECT_EQ(b.m_nImageSize, a.m_nImageSize);
    EXPECT_EQ(b.m_nBytesPerRow, a.m_nBytesPerRow);
    EXPECT_EQ(b.m_nColors, 16);
    EXPECT_EQ(std::memcmp(b.m_pBits, a.m_pBits, a.m_nImageSize), 0);
    EXPECT_EQ(std::memcmp(b.m_Palette, a.m_Palette, sizeof a.m_Palette), 0);
    // Flipping the byte in b must leave a alone, which fails if the two share a block.
    b.m_pBits[0] ^= 0xFF;
    EXPECT_NE(b.m_pBits[0], a.m_pBits[0]);

    CRaster& self = b;
    // An assignment that freed its own block before copying would lose the picture here.
    b = self; // self-assignment keeps the picture
    EXPECT_EQ(b.m_nWidth, 7);
    // Assigning an empty raster drops the old block and leaves a null pointer.
    b = CRaster();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.m_pBits, nullptr);

    CRaster c(a);
    EXPECT_TRUE(SamePixels(c, a));
}

TEST(CRaster, CroppingConstructor)
{
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        CRaster src;
        ASSERT_TRUE(src.SetDimensions(21, 11, bits, 1));
        FillNoise(src, unsigned(bits));
        src.m_Palette[3] = RGBQUAD{9, 8, 7, 0};

        // Right and bottom are exclusive: columns 3 to 11 and rows 2 to 8 give 9 x 7. Rows count
        // from the top although they are stored bottom-up.
        CRaster part(src, CRect(3, 2, 12, 9));
        ASSERT_EQ(part.m_nWidth, 9);
        ASSERT_EQ(part.m_nHeight, 7);
        EXPECT_EQ(part.m_nBitCount, bits);
        EXPECT_EQ(part.m_nColors, src.m_nColors);
        EXPECT_EQ(part.m_Palette[3].rgbBlue, 9);
        for (LONG y = 0; y < 7; ++y)
            for (LONG x = 0; x < 9; ++x)
                ASSERT_EQ(part.GetPixelIndex(x, y), src.GetPixelIndex(x + 3, y + 2)) << x << "," << y;

        // The rectangle is clipped to the source, so huge limits mean the whole picture.
        CRaster all(src, CRect(0, 0, INT32_MAX, INT32_MAX));
        EXPECT_TRUE(SamePixels(all, src));

        // Clipping moves the left and top edges from -5 to 0, so what is left is 4 x 3 and its
        // coordinates equal those of the source.
        CRaster clipped(src, CRect(-5, -5, 4, 3));
        EXPECT_EQ(clipped.m_nWidth, 4);
        EXPECT_EQ(clipped.m_nHeight, 3);
        EXPECT_EQ(clipped.GetPixelIndex(3, 2), src.GetPixelIndex(3, 2));

        CRaster outside(src, CRect(30, 0, 40, 5));
        EXPECT_TRUE(outside.IsEmpty());
        // Right before left and bottom before top count as an empty rectangle, not as one to be
        // turned round.
        CRaster inverted(src, CRect(10, 10, 5, 5));
        EXPECT_TRUE(inverted.IsEmpty());
    }
}

// Crops of 1- and 4-bit rasters at every bit offset within a byte: the same
// pixels, and the bits past the last pixel of a row are 0.
TEST(CRaster, CroppingConstructorAtEveryBitOffset)
{
    for (int bits : {1, 4}) {
        CRaster src;
        ASSERT_TRUE(src.SetDimensions(77, 5, bits, 1));
        // The noise covers the source's padding as well, so zero pad bits in the crop have to be
        // made by the constructor.
        FillNoise(src, unsigned(bits) + 11);
        // At 1 bit a pixel, left edges 0 to 7 cover the eight offsets in a byte and 8 starts the
        // next one. At 4 bits they alternate between the two halves of a byte. The last width, 77
        // - left, runs up to the right edge.
        for (LONG left = 0; left < 9; ++left) {
            for (LONG width : {1L, 7L, 8L, 9L, 33L, 77L - left}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, left " + std::to_string(left) + ", width " +
                             std::to_string(width));
                CRaster part(src, CRect(left, 1, left + width, 4));
                ASSERT_EQ(part.m_nWidth, width);
                for (LONG y = 0; y < 3; ++y) {
                    for (LONG x = 0; x < width; ++x)
                        ASSERT_EQ(part.GetPixelIndex(x, y), src.GetPixelIndex(left + x, y + 1)) << x;
                    const BYTE* row = part.GetRow(y);
                    // Bits count from the left, highest bit of a byte first. Nine pixels of 1 bit
                    // use bits 0 to 8 of a 4-byte row, so bits 9 to 31 must be 0.
                    const size_t used = size_t(width) * size_t(bits);
                    for (size_t bit = used; bit < size_t(part.m_nBytesPerRow) * 8; ++bit)
                        ASSERT_EQ(0, (row[bit / 8] >> (7 - bit % 8)) & 1) << "pad bit " << bit;
                }
            }
        }
    }
}

TEST(CRaster, SwapBuffer)
{
    CRaster a, b;
    ASSERT_TRUE(a.SetDimensions(5, 4, 24, 1));
    ASSERT_TRUE(b.SetDimensions(9, 2, 8, 1));
    FillNoise(a, 3);
    b.m_Palette[7] = RGBQUAD{1, 1, 1, 0};
    BYTE *pa = a.m_pBits, *pb = b.m_pBits;
    // The blocks change owners without a pixel being copied, so the pointers themselves must cross
    // over, along with sizes, depth, colour count and palette.
    a.SwapBuffer(b);
    EXPECT_EQ(a.m_pBits, pb);
    EXPECT_EQ(b.m_pBits, pa);
    EXPECT_EQ(a.m_nWidth, 9);
    EXPECT_EQ(a.m_nBitCount, 8);
    EXPECT_EQ(a.m_nColors, 256);
    EXPECT_EQ(a.m_Palette[7].rgbRed, 1);
    EXPECT_EQ(b.m_nWidth, 5);
    // Five pixels of 24 bits are 15 bytes, padded to 16, and four rows of them make the 64 below.
    EXPECT_EQ(b.m_nBytesPerRow, 16);
    EXPECT_EQ(b.m_nImageSize, 64u);
}

TEST(CRaster, BitmapInfo)
{
    // The size is the 40-byte header plus a table of 4-byte entries: 2, 16 and 256 colours add 8,
    // 64 and 1024 bytes. At 16 bits three channel masks take 12 bytes, and 24 and 32 bits need no
    // table.
    struct {
        int bits;
        UINT size;
        DWORD compression;
    } cases[] = {{1, 40 + 8, BI_RGB},         {4, 40 + 64, BI_RGB}, {8, 40 + 1024, BI_RGB},
                 {16, 40 + 12, BI_BITFIELDS}, {24, 40, BI_RGB},     {32, 40, BI_RGB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        CRaster r;
        ASSERT_TRUE(r.SetDimensions(6, 3, c.bits, 1));
        // A null buffer asks for the size needed, so callers can allocate before the real call.
        EXPECT_EQ(r.GetBitmapInfo(nullptr, 0), c.size);
        // The 16 extra bytes of 0xEE act as a guard behind the block.
        std::vector<BYTE> block(c.size + 16, 0xEE);
        EXPECT_EQ(r.GetBitmapInfo(reinterpret_cast<BITMAPINFO*>(block.data()), c.size), c.size);
        BITMAPINFOHEADER h;
        std::memcpy(&h, block.data(), sizeof h);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 6);
        EXPECT_EQ(h.biHeight, 3); // positive: bottom-up
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, c.compression);
        EXPECT_EQ(h.biSizeImage, r.m_nImageSize);
        EXPECT_EQ(block[c.size], 0xEE); // nothing past the size
        if (c.bits == 16) {
            // The masks give red 5 bits, green 6 and blue 5.
            EXPECT_EQ(GetLE32(block.data() + 40), 0xF800u);
            EXPECT_EQ(GetLE32(block.data() + 44), 0x07E0u);
            EXPECT_EQ(GetLE32(block.data() + 48), 0x001Fu);
        }
        if (c.bits == 8) {
            EXPECT_EQ(block[40 + 4 * 200], 200); // grey ramp, blue first
        }
        // A short buffer gets only what fits.
        std::vector<BYTE> small(20, 0xEE);
        // Here 16 bytes are fewer than the header alone. The return value is the number of bytes
        // written, not the number needed.
        EXPECT_EQ(r.GetBitmapInfo(reinterpret_cast<BITMAPINFO*>(small.data()), 16), 16u);
        EXPECT_EQ(small[16], 0xEE);
    }
}

TEST(ReCrop, SizesAndFailures)
{
    CRaster src;
    ASSERT_TRUE(src.SetDimensions(40, 30, 24, 1));
    FillNoise(src, 4);
    // The output size is taken as given, whatever the proportions of the rectangle. Rectangles
    // that reach outside are clipped first, so {-100, -100, 10, 10} leaves the top left 10 x 10
    // pixels.
    struct {
        CSize size;
        CRect rect;
        LONG w, h;
    } ok[] = {
        {{20, 15}, {0, 0, 40, 30}, 20, 15},       {{80, 60}, {0, 0, 40, 30}, 80, 60},
        {{7, 90}, {5, 5, 25, 15}, 7, 90},         {{1, 1}, {0, 0, INT32_MAX, INT32_MAX}, 1, 1},
        {{10, 10}, {-100, -100, 10, 10}, 10, 10},
    };
    for (const auto& c : ok) {
        CRaster dst;
        ASSERT_EQ(ReCrop(dst, c.size, src, c.rect), 1);
        EXPECT_EQ(dst.m_nWidth, c.w);
        EXPECT_EQ(dst.m_nHeight, c.h);
        EXPECT_EQ(dst.m_nBitCount, 24);
    }
    CRaster dst;
    // The target gets a size and depth of its own, so a failure that had already resized it would
    // show at the end.
    ASSERT_TRUE(dst.SetDimensions(3, 3, 8, 1));
    EXPECT_EQ(ReCrop(dst, CSize(0, 5), src, CRect(0, 0, 40, 30)), 0);
    EXPECT_EQ(ReCrop(dst, CSize(5, -1), src, CRect(0, 0, 40, 30)), 0);
    EXPECT_EQ(ReCrop(dst, CSize(5, 5), src, CRect(50, 50, 60, 60)), 0);
    CRaster empty;
    EXPECT_EQ(ReCrop(dst, CSize(5, 5), empty, CRect(0, 0, 5, 5)), 0);
    EXPECT_EQ(dst.m_nWidth, 3); // untouched by the failures
    EXPECT_EQ(dst.m_nBitCount, 8);
}

TEST(ReCrop, Filters)
{
    // Shrinking averages whole blocks: 2 x 2 blocks of 0 and 255 give 128 (rounded).
    CRaster checker;
    ASSERT_TRUE(checker.SetDimensions(8, 8, 24, 1));
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 8; ++x)
            checker.SetPixelIndex(x, y, (x + y) % 2 ? 0xFFFFFF : 0);
    CRaster half;
    ASSERT_EQ(ReCrop(half, CSize(4, 4), checker, CRect(0, 0, 8, 8)), 1);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 4; ++x)
            ASSERT_EQ(half.GetPixelIndex(x, y), 0x808080u) << x << "," << y;

    // Enlarging interpolates: a left-to-right ramp stays monotone and within its ends.
    CRaster ramp;
    ASSERT_TRUE(ramp.SetDimensions(4, 1, 24, 1));
    // The multiplication puts the same value in all three channels, so the samples are greys of 0,
    // 80, 160 and 240.
    for (LONG x = 0; x < 4; ++x)
        ramp.SetPixelIndex(x, 0, DWORD(x * 80) * 0x010101);
    CRaster wide;
    ASSERT_EQ(ReCrop(wide, CSize(16, 3), ramp, CRect(0, 0, 4, 1)), 1);
    DWORD prev = 0;
    for (LONG x = 0; x < 16; ++x) {
        DWORD v = wide.GetPixelIndex(x, 1) & 0xFF;
        // Going below the previous column or above 240 would mean that the filter overshoots.
        EXPECT_GE(v, prev);
        EXPECT_LE(v, 240u);
        prev = v;
    }
    // The outer columns must equal the end samples, so nothing is blended in from beyond the
    // edges.
    EXPECT_EQ(wide.GetPixelIndex(0, 0) & 0xFF, 0u);
    EXPECT_EQ(wide.GetPixelIndex(15, 2) & 0xFF, 240u);
    // Column 8 of 16 falls between samples 1 and 2, whose values are 80 and 160.
    EXPECT_GT(wide.GetPixelIndex(8, 0) & 0xFF, 80u); // between samples, not a copy of one
    EXPECT_LT(wide.GetPixelIndex(8, 0) & 0xFF, 160u);

    // Same size, same part: the identical picture.
    CRaster src;
    ASSERT_TRUE(src.SetDimensions(9, 7, 32, 1));
    FillNoise(src, 6);
    CRaster same;
    ASSERT_EQ(ReCrop(same, CSize(9, 7), src, CRect(0, 0, 9, 7)), 1);
    EXPECT_TRUE(SamePixels(same, src));
}

TEST(ReCrop, PaletteRastersKeepDepthAndPalette)
{
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        CRaster src;
        ASSERT_TRUE(src.SetDimensions(10, 6, bits, 1));
        src.m_Palette[1] = RGBQUAD{10, 20, 30, 0};
        // At 1 bit top is 1 as well, so the picture is uniform; at 4 and 8 bits it is 15 and 255,
        // with an edge at column 5.
        const DWORD top = (DWORD(1) << bits) - 1;
        for (LONG y = 0; y < 6; ++y)
            for (LONG x = 0; x < 10; ++x)
                src.SetPixelIndex(x, y, x < 5 ? 1 : top);
        CRaster dst;
        // Twice the width moves the edge from column 5 to 10. Indices must not be averaged,
        // because a value between two of them names an unrelated palette entry.
        ASSERT_EQ(ReCrop(dst, CSize(20, 3), src, CRect(0, 0, 10, 6)), 1);
        EXPECT_EQ(dst.m_nBitCount, bits);
        EXPECT_EQ(dst.m_nColors, src.m_nColors);
        EXPECT_EQ(dst.m_Palette[1].rgbRed, 30);
        // Nearest neighbour: only indices of the source, the edge where it was.
        for (LONG y = 0; y < 3; ++y)
            for (LONG x = 0; x < 20; ++x)
                ASSERT_EQ(dst.GetPixelIndex(x, y), x < 10 ? 1u : top) << x << "," << y;
    }
}

TEST(CRasterError, CodesAndTexts)
{
    // The three constructions take an enumerator, a plain number and a text.
    CRasterError read(CRasterError::ReadFailure), write(1002), text("Bad Format");
    EXPECT_EQ(read.m_nCode, 1001);
    EXPECT_EQ(write.m_nCode, 1002);
    // An error made from a text has no number of its own and reports 0.
    EXPECT_EQ(text.m_nCode, 0);
    EXPECT_EQ(text.m_strMessage, "Bad Format");
    EXPECT_STREQ(text.what(), "Bad Format");
    // An error made from a code alone still has to supply some message.
    EXPECT_FALSE(read.m_strMessage.empty());
    CRasterError copy(text);
    EXPECT_EQ(copy.m_strMessage, "Bad Format");
    try {
        throw CRasterError("Write failure");
    } catch (const std::exception& e) {
        // Catching the base class by reference keeps the thrown object whole, so what() reaches
        // the derived override.
        EXPECT_STREQ(e.what(), "Write failure");
    }
}

} // namespace
