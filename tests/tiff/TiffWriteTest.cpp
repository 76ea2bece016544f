// The writer: files that libtiff's own checker accepts and Pillow decodes
// to our pixels, the fixed tag set, strips, compressions and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "TiffTestSupport.h"

using namespace testsupport;
using namespace tifftest;

namespace {

// Takes red first, whereas RGBQUAD stores blue first; going through the names keeps the two orders
// from being mixed up.
void SetColour(RGBQUAD& q, BYTE r, BYTE g, BYTE b)
{
    q.rgbRed = r;
    q.rgbGreen = g;
    q.rgbBlue = b;
    q.rgbReserved = 0;
}

// A pattern that touches every palette entry in use and the last bits of
// each row.
CRaster MakeRaster(int bits, LONG w, LONG h, int colours = 0)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(w, h, bits, 1));
    if (bits <= 8) {
        // Without a count the whole palette is in use, such as 16 entries for 4 bits.
        r.m_nColors = colours ? colours : 1 << bits;
        // Fills all 256 entries even when fewer are in use. The leftovers hold real colours, so a
        // writer that copies too many entries is noticed.
        for (int i = 0; i < 256; ++i)
            SetColour(r.m_Palette[i], BYTE(i * 7), BYTE(255 - i * 3), BYTE(i * 13 + 5));
    }
    // The product term keeps one row from being a plain shift of another, so swapped or displaced
    // rows show up.
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 31 + y * 17 + (x * y) % 7); });
    return r;
}

// Colours as the file must hold them: 5-6-5 widened by repeating the top bits.
Rgb ExpectedRgb(const CRaster& r)
{
    Rgb rgb = ToRgb(r);
    // Widens the 16-bit pixels here instead of relying on ToRgb. Repeating the top bits maps full
    // scale to full scale: red 31 gives 248 | 7 = 255, and red 16 gives 128 | 4 = 132.
    if (r.m_nBitCount == 16) {
        for (LONG y = 0; y < r.m_nHeight; ++y)
            for (LONG x = 0; x < r.m_nWidth; ++x) {
                DWORD v = r.GetPixelIndex(x, y);
                BYTE red = (v >> 11) & 31, green = (v >> 5) & 63, blue = v & 31;
                uint8_t* p = &rgb.pixels[(size_t(y) * size_t(r.m_nWidth) + size_t(x)) * 3];
                p[0] = uint8_t(red << 3 | red >> 2);
                p[1] = uint8_t(green << 2 | green >> 4);
                p[2] = uint8_t(blue << 3 | blue >> 2);
            }
    }
    return rgb;
}

// tiffinfo -D's report; empty when it found anything to complain about.
std::string CheckedInfo(const std::string& path, const char* options = "-D")
{
    // Error output is merged into the report, because that is where warnings would appear.
    auto r = Run(std::string("tiffinfo ") + options + " " + Shell(path) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    // The search is case-sensitive, hence both spellings of two of the words. Returning an empty
    // report also makes the caller's field checks fail.
    for (const char* bad : {"Warning", "Error", "error", "Unknown", "unknown"})
        if (r.out.find(bad) != std::string::npos) {
            ADD_FAILURE() << r.out;
            return "";
        }
    return r.out;
}

// Returns the rest of the line after the first "name: ", or an empty string if the name is absent.
// If no newline follows, the text runs to the end of the report.
std::string Field(const std::string& info, const std::string& name)
{
    size_t at = info.find(name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 2;
    return info.substr(at, info.find('\n', at) - at);
}

// Hands over an unopened file and checks that the codec has closed it again, which must hold for
// failed writes too.
int WriteFile(const std::string& path, CRaster& raster, DWORD flags)
{
    CTifFormat codec;
    CRasterFile file(path);
    int result = codec.Write(&file, raster, flags);
    EXPECT_FALSE(file.IsOpened());
    return result;
}

// The flags are TIFF compression numbers: 1 none, 3 and 4 the fax groups, 5 LZW, 32773 PackBits.
// For bilevel cases the photometric text also decides which palette entry gets the lighter colour.
struct WriteCase {
    const char* name;
    int bits;
    DWORD flags;
    const char* compression;
    const char* photometric;
    int colours; // palette entries in use; 0 for all
};

// Lets GoogleTest show a case by its name instead of dumping the bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
const WriteCase kWriteCases[] = {
    {"bilevel_white_first_none", 1, 1, "None", "min-is-white", 0},
    {"bilevel_black_first_g4", 1, 4, "CCITT Group 4", "min-is-black", 0},
    {"bilevel_white_first_g3", 1, 3, "CCITT Group 3", "min-is-white", 0},
    {"bilevel_packbits", 1, 32773, "PackBits", "min-is-black", 0},
    {"palette4_packbits", 4, 32773, "PackBits", "palette color (RGB from colormap)", 0},
    {"palette4_some_entries", 4, 1, "None", "palette color (RGB from colormap)", 5},
    {"palette8_lzw", 8, 5, "LZW", "palette color (RGB from colormap)", 0},
    {"palette8_100_entries", 8, 1, "None", "palette color (RGB from colormap)", 100},
    {"rgb565_lzw", 16, 5, "LZW", "RGB color", 0},
    {"rgb24_none", 24, 1, "None", "RGB color", 0},
    {"rgb24_lzw", 24, 5, "LZW", "RGB color", 0},
    {"rgb32_packbits", 32, 32773, "PackBits", "RGB color", 0},
};

class TiffWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(TiffWriteTest, PeersAcceptAndDecodeOurFile)
{
    const WriteCase& c = GetParam();
    ASSERT_FALSE(PillowPython().empty()) << "Pillow is missing";
    TempDir dir;
    const std::string path = dir.File("out.tif");
    // A width of 45 is no multiple of 4 or 8, so 1-bit rows end inside a byte and 8-bit rows need
    // padding from 45 to 48 bytes.
    CRaster source = MakeRaster(c.bits, 45, 13, c.colours);
    if (c.bits == 1) {
        // Two colours that are not black and white; the lighter one first
        // unless the case says the file starts with black.
        bool whiteFirst = std::string(c.photometric) == "min-is-white";
        // The writer has to derive the polarity from which entry is lighter; comparing with pure
        // black or white would not settle it for these colours.
        SetColour(source.m_Palette[whiteFirst ? 0 : 1], 250, 240, 200);
        SetColour(source.m_Palette[whiteFirst ? 1 : 0], 90, 0, 20);
    }

    BoxRecorder boxes;
    ASSERT_EQ(WriteFile(path, source, c.flags), 1);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
    const std::string info = CheckedInfo(path);
    EXPECT_EQ(Field(info, "Compression Scheme"), c.compression);
    EXPECT_EQ(Field(info, "Photometric Interpretation"), c.photometric);

    CRaster back;
    ASSERT_EQ(ReadPath(path, back), 1);
    Rgb expected = ExpectedRgb(source);
    if (c.bits == 1) {
        // Bilevel files know black and white only; the pixels stay as they were.
        EXPECT_EQ(back.m_nBitCount, 1);
        bool whiteFirst = std::string(c.photometric) == "min-is-white";
        EXPECT_EQ(back.m_Palette[0].rgbRed, whiteFirst ? 255 : 0);
        EXPECT_EQ(back.m_Palette[1].rgbRed, whiteFirst ? 0 : 255);
        for (LONG y = 0; y < source.m_nHeight; ++y)
            for (LONG x = 0; x < source.m_nWidth; ++x)
                ASSERT_EQ(back.GetPixelIndex(x, y), source.GetPixelIndex(x, y)) << x << "," << y;
        // The source colours are lost in a bilevel file, so the picture read back becomes the
        // reference for Pillow. The check of our own reader is the pixel loop above, as the later
        // comparison of ours with expected cannot fail here.
        expected = ToRgb(back);
    } else if (c.bits <= 8) {
        EXPECT_EQ(back.m_nBitCount, c.bits);
        EXPECT_EQ(std::memcmp(back.m_pBits, source.m_pBits, source.m_nImageSize), 0);
        // Runs only for cases with a limited palette. Entries past the limit had colours in the
        // source and must come back black.
        for (int i = c.colours; c.colours && i < back.m_nColors; ++i)
            EXPECT_EQ(back.m_Palette[i].rgbRed | back.m_Palette[i].rgbGreen | back.m_Palette[i].rgbBlue, 0) << i;
    } else {
        // Pixels of 16, 24 and 32 bits are all stored as 8-bit RGB, so the original depth does not
        // come back.
        EXPECT_EQ(back.m_nBitCount, 24);
    }
    Rgb ours = ToRgb(back);
    // No difference is allowed, because the compressions in the table are lossless.
    EXPECT_EQ(MaxDifference(ours, expected), 0) << DescribeDifference(ours, expected);
    Rgb pil = PillowRgb(path, dir.File("pil.ppm"));
    EXPECT_EQ(MaxDifference(pil, expected), 0) << DescribeDifference(pil, expected);
}

INSTANTIATE_TEST_SUITE_P(Rasters, TiffWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffWrite, FixedTagsAndStripsOfAbout8K)
{
    TempDir dir;
    // Rows per strip is 8192 divided by the bytes of a file row, and at least 1. 8192 / 100 gives
    // 81, and a 9000-byte row gives 0, raised to 1. 20 bilevel pixels take 3 bytes without the
    // raster's padding, so 8192 / 3 gives 2730, even though the image has only 5 rows.
    struct {
        int bits;
        LONG width, height;
        const char* rowsPerStrip;
    } cases[] = {{8, 100, 200, "81"}, {24, 3000, 3, "1"}, {1, 20, 5, "2730"}, {4, 8192, 2, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string path = dir.File("t.tif");
        CRaster r = MakeRaster(c.bits, c.width, c.height);
        ASSERT_EQ(WriteFile(path, r, 1), 1);
        const std::string info = CheckedInfo(path);
        EXPECT_EQ(Field(info, "Rows/Strip"), c.rowsPerStrip);
        EXPECT_EQ(Field(info, "ImageDescription"), "QRX Video TIF File");
        EXPECT_EQ(Field(info, "Orientation"), "row 0 top, col 0 lhs");
        EXPECT_EQ(Field(info, "Planar Configuration"), "single image plane");
        // These tags must be absent altogether; a resolution would also make the reader consider
        // stretching the picture.
        EXPECT_EQ(info.find("Resolution"), std::string::npos);
        EXPECT_EQ(info.find("Software"), std::string::npos);
        EXPECT_EQ(info.find("DateTime"), std::string::npos);
        auto bytes = ReadFileBytes(path);
        ASSERT_GE(bytes.size(), 4u);
        // The length is given because the literal contains a zero byte, at which a plain
        // conversion would stop. The four bytes are those of a little-endian classic TIFF.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("II*\0", 4));
    }
}

TEST(TiffWrite, ColourMapComponentsTimes257)
{
    TempDir dir;
    const std::string path = dir.File("map.tif");
    // Three of the 16 entries are in use, so entry 3 must be written as black although it gets a
    // colour below.
    CRaster r = MakeRaster(4, 6, 2, 3);
    SetColour(r.m_Palette[0], 255, 1, 0);
    SetColour(r.m_Palette[1], 2, 128, 254);
    SetColour(r.m_Palette[3], 9, 9, 9); // beyond the colours in use
    ASSERT_EQ(WriteFile(path, r, 1), 1);
    const std::string info = CheckedInfo(path, "-c");
    // Multiplying by 257 repeats the byte in both halves: 255 becomes 65535, 1 becomes 257 and 128
    // becomes 32896 (0x8080). The high byte is the original component, which is what the reader
    // takes.
    EXPECT_NE(info.find("   0: 65535   257     0"), std::string::npos) << info;
    EXPECT_NE(info.find("   1:   514 32896 65278"), std::string::npos) << info;
    EXPECT_NE(info.find("   3:     0     0     0"), std::string::npos) << info;
    EXPECT_NE(info.find("  15:     0     0     0"), std::string::npos) << info;
}

TEST(TiffWrite, FlagsTheEncodersDoNotTake)
{
    TempDir dir;
    const std::string path = dir.File("f.tif");
    // Two outcomes are told apart. A compression the writer does not offer is reported once and
    // the file is written uncompressed, with result 1. A fax compression for pixels of more than
    // one bit gives 0 without a box.
    struct {
        const char* name;
        int bits;
        DWORD flags;
        int result;
        bool box;
    } cases[] = {
        {"default", 8, 0, 1, false},
        {"JPEG", 24, 7, 1, true},
        {"anything", 8, 12345, 1, true},
        {"modified Huffman", 1, 2, 1, true},
        {"word-aligned modified Huffman", 1, 32771, 1, true},
        {"Group 3 on palette pixels", 8, 3, 0, false},
        {"Group 4 on colour pixels", 24, 4, 0, false},
        {"modified Huffman on grey", 4, 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster r = MakeRaster(c.bits, 9, 4);
        if (c.bits == 1) {
            // Bilevel files keep only black and white, so the palette must be exactly that for the
            // colours to compare equal after the round trip.
            SetColour(r.m_Palette[0], 255, 255, 255);
            SetColour(r.m_Palette[1], 0, 0, 0);
        }
        BoxRecorder boxes;
        ASSERT_EQ(WriteFile(path, r, c.flags), c.result);
        if (c.box) {
            ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.Describe();
            EXPECT_EQ(boxes.boxes[0].caption, "TIFF Error");
            EXPECT_EQ(boxes.boxes[0].text, path + " - Unsupported error");
            EXPECT_EQ(boxes.boxes[0].type, MB_OK | MB_ICONERROR);
        } else {
            EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
        }
        // After a refusal there is no result to inspect. The files that do get written are
        // uncompressed, whatever was asked for.
        if (c.result) {
            EXPECT_EQ(Field(CheckedInfo(path), "Compression Scheme"), "None");
            CRaster back;
            ASSERT_EQ(ReadPath(path, back), 1);
            EXPECT_EQ(ToRgb(back), ToRgb(r));
        }
    }
}

TEST(TiffWrite, IntoMemory)
{
    CRaster r = MakeRaster(16, 7, 3);
    CTifFormat codec;
    BoxRecorder boxes;
    // The codec allocates the buffer and the caller owns it, to be released with free. It must
    // outlive the read below.
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(codec.Write(r, data, size), 1);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
    CRaster back;
    EXPECT_EQ(codec.Read(back, data, size), 1);
    std::free(data);
    // Stored 5-6-5 colours come back exactly.
    ASSERT_EQ(back.m_nBitCount, 24);
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 7; ++x) {
            DWORD v = back.GetPixelIndex(x, y);
            // Packs the 24-bit value back to 5-6-5 by dropping the low 3, 2 and 3 bits of red,
            // green and blue. The widening only added low bits, so nothing is lost: red 16 was
            // stored as 132, and 132 >> 3 is 16 again.
            DWORD packed = ((v >> 19) & 31) << 11 | ((v >> 10) & 63) << 5 | ((v >> 3) & 31);
            EXPECT_EQ(packed, r.GetPixelIndex(x, y));
        }

    // A stream that came open stays open, with the file in it.
    CRasterMemFile open;
    open.OpenForWrite();
    EXPECT_EQ(codec.Write(&open, r, 5), 1);
    EXPECT_TRUE(open.IsOpened());
    // More than the 8-byte header must be there. The length can be asked for because the codec
    // left the stream open.
    EXPECT_GT(open.m_pMemFile->GetLength(), 8u);
}

// A memory stream that takes only so many bytes, like a full disk.
class FullStream : public CRasterMemFile {
public:
    explicit FullStream(DWORD room) : m_room(room) {}
    // Takes a block whole or not at all. A refused block leaves the room as it was, so a smaller
    // one may still fit afterwards. This override would hide the base class's other Write
    // functions without the using declaration below it.
    int Write(const void* buffer, DWORD count) override
    {
        if (count > m_room)
            return 0;
        m_room -= count;
        return CRasterMemFile::Write(buffer, count);
    }
    using CRasterMemFile::Write;

private:
    // Bytes still free, counted down with each accepted block.
    DWORD m_room;
};

TEST(TiffWrite, WriteFailuresAreReported)
{
    CRaster r = MakeRaster(8, 40, 30);
    CTifFormat codec;
    BYTE* data = nullptr;
    DWORD size = 0;
    // A first, successful write finds the full size, from which the tight limit below is derived.
    // It takes the default flags, which write uncompressed just as the 1 used below does.
    ASSERT_EQ(codec.Write(r, data, size), 1);
    std::free(data);

    BoxRecorder boxes;
    // Room for the pixels but not for the directory at the end, then for
    // less than the header.
    for (DWORD room : {size - 20, DWORD(40), DWORD(4)}) {
        SCOPED_TRACE(room);
        FullStream stream(room);
        EXPECT_EQ(codec.Write(&stream, r, 1), 0);
    }

    TempDir dir;
    // The folder does not exist, so the file cannot be created.
    EXPECT_EQ(WriteFile(dir.File("no/such/folder.tif"), r, 1), 0);

    // A raster that was given no dimensions has nothing to write, and the codec must refuse it.
    CRaster empty;
    EXPECT_EQ(WriteFile(dir.File("empty.tif"), empty, 1), 0);
}

} // namespace
