// Portable anymaps between our codec and netpbm, both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Pixcodec.h"
#include "TestSupport.h"

using testsupport::DescribeDifference;
using testsupport::MaxDifference;
using testsupport::Rgb;
using testsupport::Shell;
using testsupport::ToRgb;
using Bytes = std::vector<uint8_t>;

namespace {

// ASSERT_TRUE needs a function that returns void. A missing tool ends this helper at once and
// marks the calling test as failed.
void RequireNetpbm()
{
    for (const char* tool : {"pnmtoplainpnm", "pamdepth", "ppmtopgm", "pgmtopbm"})
        ASSERT_TRUE(testsupport::HaveTool(tool)) << tool << " is missing: netpbm is needed";
}

// netpbm reads the file and writes it out again as plain text.
Rgb NetpbmDecode(const std::string& file)
{
    testsupport::CommandResult run = testsupport::Run("pnmtoplainpnm " + Shell(file) + " 2>/dev/null");
    Rgb out;
    // The function returns a value, so only the EXPECT forms can be used. After a failure the
    // caller still gets a picture to compare, possibly an empty one.
    EXPECT_EQ(run.status, 0) << "netpbm cannot read " << file;
    EXPECT_TRUE(testsupport::ParsePnm(Bytes(run.out.begin(), run.out.end()), out));
    return out;
}

// The channels depend on x and y in different ways, so swapped channels, rows or columns change
// the picture. For 23 x 7 the last pixel has red 242, green 244 and blue 660, which the cast cuts
// to 148.
Bytes SourcePpm(int w, int h)
{
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes out(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.insert(out.end(), {uint8_t(x * 11), uint8_t(y * 37 + x), uint8_t(x * y * 5)});
    return out;
}

// Puts a comment line after the magic and another before the last header
// number, as GIMP and other programs write them.
Bytes WithComments(const Bytes& file)
{
    std::string s(file.begin(), file.end());
    // Offset 3 is just past the magic and its line feed.
    s.insert(3, "# CREATOR: test\n");
    // The inserted line is 16 characters long, so the search begins at the size line and finds the
    // line feed that ends it. This needs width and height on one line and maxval on the next, as
    // in P5 and P6 files.
    size_t sizeEnd = s.find('\n', 3 + 16);
    s.insert(sizeEnd + 1, "#another one\n");
    return Bytes(s.begin(), s.end());
}

// Every byte of value 10 gains a CR, wherever it stands. That suits only the plain formats, since
// in a raw raster a sample of 10 would grow into two bytes and shift the rest.
Bytes WithCrLf(const Bytes& file)
{
    Bytes out;
    for (uint8_t b : file) {
        if (b == '\n')
            out.push_back('\r');
        out.push_back(b);
    }
    return out;
}

} // namespace

TEST(PnmPeers, NetpbmFilesReadAsNetpbmReadsThem)
{
    RequireNetpbm();
    testsupport::TempDir dir;
    const std::string src = dir.File("src.ppm");
    // A width of 23 leaves one unused bit at the end of a raw bitmap row, so a reader that ignores
    // row padding goes wrong from the second row on.
    testsupport::WriteFileBytes(src, SourcePpm(23, 7));
    const std::string s = Shell(src);
    // A null edit passes the bytes on just as the command produced them.
    struct Case {
        const char* what;
        std::string command; // writes the file on standard output
        int depth;
        Bytes (*edit)(const Bytes&);
    } cases[] = {
        {"P1", "ppmtopgm " + s + " | pgmtopbm -threshold | pnmtoplainpnm", 1, nullptr},
        {"P2", "ppmtopgm " + s + " | pnmtoplainpnm", 8, nullptr},
        {"P3", "pnmtoplainpnm " + s, 24, nullptr},
        {"P4", "ppmtopgm " + s + " | pgmtopbm -threshold", 1, nullptr},
        {"P5", "ppmtopgm " + s, 8, nullptr},
        {"P6", "pamdepth 255 " + s, 24, nullptr},
        {"P2, maxval 15", "ppmtopgm " + s + " | pamdepth 15 | pnmtoplainpnm", 8, nullptr},
        {"P3, maxval 15", "pamdepth 15 " + s + " | pnmtoplainpnm", 24, nullptr},
        {"P5, maxval 15", "ppmtopgm " + s + " | pamdepth 15", 8, nullptr},
        {"P6, maxval 15", "pamdepth 15 " + s, 24, nullptr},
        {"P3, maxval 65535", "pamdepth 65535 " + s + " | pnmtoplainpnm", 24, nullptr},
        {"P5, maxval 65535", "ppmtopgm " + s + " | pamdepth 65535", 8, nullptr},
        {"P6, maxval 65535", "pamdepth 65535 " + s, 24, nullptr},
        {"P6 with comments", "pamdepth 255 " + s, 24, WithComments},
        {"P5 with comments, maxval 65535", "ppmtopgm " + s + " | pamdepth 65535", 8, WithComments},
        {"P1 with CR LF line ends", "ppmtopgm " + s + " | pgmtopbm -threshold | pnmtoplainpnm", 1, WithCrLf},
        {"P2 with CR LF line ends", "ppmtopgm " + s + " | pnmtoplainpnm", 8, WithCrLf},
        {"P3 with CR LF line ends, maxval 15", "pamdepth 15 " + s + " | pnmtoplainpnm", 24, WithCrLf},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::CommandResult made = testsupport::Run(c.command + " 2>/dev/null");
        ASSERT_EQ(made.status, 0) << c.command;
        Bytes file(made.out.begin(), made.out.end());
        if (c.edit)
            file = c.edit(file);
        std::string path = dir.File("peer" + std::to_string(n++) + ".pnm");
        // The edited bytes go to disk for netpbm and to our codec from memory, so both decode the
        // same file.
        testsupport::WriteFileBytes(path, file);

        CPbmFormat codec;
        CRaster r;
        ASSERT_EQ(codec.Read(r, file.data(), DWORD(file.size())), 1);
        EXPECT_EQ(r.m_nBitCount, c.depth);
        // At 32768 of 65535 the exact level is about 127.5, so truncating gives 127 and rounding
        // 128.
        Rgb ours = ToRgb(r);
        Rgb theirs = NetpbmDecode(path);
        // We scale by truncating, netpbm's plain output here by rounding.
        EXPECT_LE(MaxDifference(ours, theirs), 1) << DescribeDifference(ours, theirs);
    }
}

TEST(PnmPeers, OurFilesReadAlikeInNetpbm)
{
    RequireNetpbm();
    testsupport::TempDir dir;
    CRaster bits, grey, palette, colour;
    // With 21 columns the rows need padding at all three depths: 3 bytes become 4, 21 become 24
    // and 63 become 64. Padding that leaked into the file would shift the later rows.
    ASSERT_EQ(bits.SetDimensions(21, 5, 1, 1), 1);
    ASSERT_EQ(grey.SetDimensions(21, 5, 8, 1), 1);
    ASSERT_EQ(colour.SetDimensions(21, 5, 24, 1), 1);
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 21; ++x) {
            bits.SetPixelIndex(x, y, DWORD((x + y) % 3 == 0));
            // The largest index is 20 * 12 + 4 = 244, so it fits a byte.
            grey.SetPixelIndex(x, y, DWORD(x * 12 + y));
            // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The maxima 240, 200
            // and 24 keep the channels from running into each other.
            colour.SetPixelIndex(x, y, DWORD(x * 12) << 16 | DWORD(y * 50) << 8 | DWORD(x + y));
        }
    // Assignment copies deeply, so the new palette leaves the greymap as it was.
    palette = grey;
    for (int i = 0; i < 256; ++i)
        palette.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 3), 0};
    CRaster bitsWhiteFirst = bits;
    // The bits stay and the colours trade places. P4 fixes 1 as black, so Write has to invert the
    // bits for one of the two rasters and copy them for the other.
    std::swap(bitsWhiteFirst.m_Palette[0], bitsWhiteFirst.m_Palette[1]);

    struct Case {
        const char* what;
        CRaster* raster;
        const char* magic;
    } cases[] = {
        {"bitmap, black first", &bits, "P4"},
        {"bitmap, white first", &bitsWhiteFirst, "P4"},
        {"greymap", &grey, "P5"},
        {"palette picture", &palette, "P6"},
        {"pixmap", &colour, "P6"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.File("ours" + std::to_string(n++) + ".pnm");
        CRasterFile out(path);
        CPbmFormat codec;
        ASSERT_EQ(codec.Write(&out, *c.raster, 0), 1);
        // Write opened the stream and closed it again, so the file is complete by now.
        Bytes file = testsupport::ReadFileBytes(path);
        // Guards the begin() + 2 below against a shorter file.
        ASSERT_GE(file.size(), 2u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 2), c.magic);
        Rgb theirs = NetpbmDecode(path);
        Rgb want = ToRgb(*c.raster);
        // No tolerance is needed: maxval is 255 on this path, so nothing is scaled and the
        // pictures must be equal.
        EXPECT_TRUE(theirs == want) << DescribeDifference(theirs, want);
    }
}
