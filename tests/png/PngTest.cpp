// The PNG codec: our files read back and decode the same in Pillow,
// ImageMagick and pngcheck; files of every colour type and depth that those
// programs write read as they read them; damaged files fail cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PngFormat.h"
#include "RasterLimits.h"
#include "TestSupport.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

namespace {

// A raster of the given depth whose neighbouring pixels differ; 8-bit ones
// get either a colour palette or the grey ramp.
CRaster Picture(int bits, LONG width, LONG height, bool greyRamp = false)
{
    CRaster r;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so can't
    // be used in a function that returns a raster.
    EXPECT_TRUE(r.SetDimensions(width, height, bits, 1));
    if (bits <= 8 && !greyRamp) {
        // Red and blue wrap at 256 (entry 37 has red 259 - 256 = 3), but green, 255 - i, differs
        // for every entry, so no two entries share a colour and a wrong index always shows as a
        // wrong colour. All 256 entries are set even for 1-bit and 4-bit rasters.
        for (int i = 0; i < 256; ++i)
            r.m_Palette[i] = RGBQUAD{BYTE(i * 7), BYTE(255 - i), BYTE(i * 13 + 5), 0};
    }
    // A step right adds 3 + y and a step down adds 5 + x, so the change itself varies over the
    // picture and a shifted or swapped row doesn't match by chance.
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 3 + y * 5 + x * y); });
    return r;
}

Bytes Encode(CRaster& r, DWORD flags)
{
    CPngFormat codec;
    return testsupport::WriteToMemory(codec, r, flags);
}

// Byte 25 follows the 8-byte signature, the chunk length and type (8), width and height (8) and
// the depth byte. A file too short to have it gives -1, which equals no PNG colour type, so the
// comparison fails instead of reading past the end.
int ColorType(const Bytes& png) { return png.size() > 25 ? png[25] : -1; }

// PNG stores its integers with the high byte first: 0x01020304 becomes 01 02 03 04. The vector is
// not grown, so at + 4 must not exceed its size.
void PutBe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The standard CRC of a chunk's type and data.
uint32_t Crc(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied only when a 1 is shifted out. The polynomial is in its bit-reversed form, which
        // is why the register shifts right.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

// A chunk put in right after IHDR (which always ends at byte 33).
Bytes WithChunk(const Bytes& png, const char* type, const Bytes& data, bool goodCrc)
{
    // Length (4), type (4), the data, then the CRC (4): 12 bytes more than the data.
    Bytes chunk(8 + data.size() + 4);
    PutBe32(chunk, 0, uint32_t(data.size()));
    std::memcpy(chunk.data() + 4, type, 4);
    std::memcpy(chunk.data() + 8, data.data(), data.size());
    // The CRC covers type and data but not the length, so it starts at offset 4. Flipping its
    // lowest bit gives a value that is certain to be wrong when a bad CRC is asked for.
    PutBe32(chunk, 8 + data.size(), Crc(chunk.data() + 4, 4 + data.size()) ^ (goodCrc ? 0 : 1));
    Bytes out = png;
    // 33 is the signature (8) plus the IHDR chunk (4 + 4 + 13 + 4). The file given must be at
    // least that long.
    out.insert(out.begin() + 33, chunk.begin(), chunk.end());
    return out;
}

struct DepthCase {
    const char* what;
    int bits;
    bool greyRamp;
    int readBits;  // depth of the raster read back
    int colorType; // of the file written
};
// OurFilesDecodeTheSameInPeers writes one file per entry in this order and uses the same index for
// both. The 16-bit and 32-bit rasters are written as RGB, so they come back with 24 bits.
const DepthCase kDepths[] = {
    {"1-bit", 1, false, 1, 3},     {"4-bit", 4, false, 4, 3},    {"8-bit palette", 8, false, 8, 3},
    {"8-bit grey", 8, true, 8, 0}, {"16-bit", 16, false, 24, 2}, {"24-bit", 24, false, 24, 2},
    {"32-bit", 32, false, 24, 2},
};

} // namespace

TEST(PngCodec, EveryRasterDepthRoundTrips)
{
    for (const DepthCase& c : kDepths) {
        // At 1 bit, 13 pixels need 2 bytes with 3 bits left over, while 64 fill 8 bytes exactly;
        // at 4 bits, 13 pixels end in half a byte. Width 1 is the smallest row there is.
        for (LONG width : {1, 13, 64}) {
            SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(width));
            CRaster r = Picture(c.bits, width, 9, c.greyRamp);
            Bytes png = Encode(r, 0);
            EXPECT_EQ(c.colorType, ColorType(png));
            CPngFormat codec;
            CRaster back;
            ASSERT_EQ(1, codec.Read(back, png.data(), DWORD(png.size())));
            EXPECT_EQ(c.readBits, back.m_nBitCount);
            // Compared as RGB because the depth may change on the way, as from 16 to 24 bits, so
            // the stored pixels can't be compared directly.
            EXPECT_EQ(ToRgb(r), ToRgb(back)) << DescribeDifference(ToRgb(r), ToRgb(back));
            // Equal colours would still let the codec renumber the palette; for palette pictures
            // the indices themselves must survive too.
            if (c.bits <= 8 && !c.greyRamp) {
                EXPECT_TRUE(SamePixels(r, back)) << "palette indices changed";
            }
        }
    }
}

TEST(PngCodec, PaletteCoversEveryIndexUsed)
{
    // A raster that claims 4 colours but uses index 9 still needs entry 9.
    CRaster r = Picture(8, 10, 2);
    // Only the count is lowered; the pixels stay. In this 10 by 2 picture pixel (3, 0) has the
    // value 3 * 3 = 9, and the largest is 27 + 5 + 9 = 41, so a palette cut to 4 entries would
    // leave pixels without a colour.
    r.m_nColors = 4;
    Bytes png = Encode(r, 0);
    CRaster back;
    CPngFormat codec;
    ASSERT_EQ(1, codec.Read(back, png.data(), DWORD(png.size())));
    EXPECT_GE(back.m_nColors, 10);
    EXPECT_TRUE(SamePixels(r, back));
}

TEST(PngCodec, FlagsChooseTheCompressionLevel)
{
    // Repeating tiles: the higher levels find the longer matches.
    CRaster r;
    ASSERT_TRUE(r.SetDimensions(300, 200, 24, 1));
    // The pattern repeats every 37 columns and every 23 rows, so there are long matches both
    // within a row and across rows.
    FillPattern(r, [](LONG x, LONG y) { return DWORD((x % 37) * 41 + (y % 23) * 7); });
    const Bytes fast = Encode(r, 1), best = Encode(r, 9);
    EXPECT_LT(best.size(), fast.size());
    // Flags of 0 mean the default level, not "no compression".
    EXPECT_EQ(Encode(r, 0), Encode(r, CPngFormat::kDefaultLevel));
    // A level above 9 is brought down to 9: 0xF is 15.
    EXPECT_EQ(Encode(r, 9), Encode(r, 0xF));
    // Only the low four bits choose the level; the 0x12300 above them must not change the file.
    EXPECT_EQ(Encode(r, 9), Encode(r, 0x12309));
}

TEST(PngCodec, DamagedOrForeignFilesFail)
{
    CRaster r = Picture(24, 40, 30);
    const Bytes good = Encode(r, 0);
    Bytes badSignature = good;
    badSignature[1] = 'p';
    Bytes badIdatCrc = good;
    // The file ends with the empty IEND chunk (12 bytes), and before it stands the 4-byte CRC of
    // IDAT, so going back 12 + 5 lands on the last data byte. The stored CRC is left as it was and
    // no longer fits.
    badIdatCrc[good.size() - 12 - 5] ^= 0x40; // last byte of the IDAT data
    Bytes zeroWidth = good;
    PutBe32(zeroWidth, 16, 0);
    // The CRC is made right again over the type and 13 data bytes (17 from byte 12) and stored at
    // byte 29. Without this the file would be refused for its CRC and the zero width would go
    // untested.
    PutBe32(zeroWidth, 29, Crc(zeroWidth.data() + 12, 17));
    // Each entry is meant to fail for one reason. ABCD has a correct CRC, so what refuses it is
    // the type: a capital first letter marks a chunk that a reader must understand.
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"cut inside IHDR", Bytes(good.begin(), good.begin() + 20)},
        {"cut after IHDR", Bytes(good.begin(), good.begin() + 33)},
        {"cut inside the image data", Bytes(good.begin(), good.begin() + long(good.size() / 2))},
        {"wrong signature", badSignature},
        {"damaged image data", badIdatCrc},
        {"width 0", zeroWidth},
        {"unknown critical chunk", WithChunk(good, "ABCD", {1, 2, 3}, true)},
        {"BMP bytes", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPngFormat codec;
        CRaster out;
        EXPECT_EQ(0, codec.Read(out, c.file.data(), DWORD(c.file.size())));
    }
}

TEST(PngCodec, AncillaryChunksAreSkipped)
{
    CRaster r = Picture(8, 21, 5);
    const Bytes good = Encode(r, 0);
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    // A small first letter marks a chunk that a reader may skip. The last file has a wrong CRC in
    // its text chunk and must still be read, unlike one with a damaged IDAT.
    for (const Bytes& file : {WithChunk(good, "tEXt", text, true), WithChunk(good, "prVt", Bytes(5000, 7), true),
                              WithChunk(good, "tEXt", text, false)}) {
        CPngFormat codec;
        CRaster back;
        ASSERT_EQ(1, codec.Read(back, file.data(), DWORD(file.size())));
        EXPECT_TRUE(SamePixels(r, back));
    }
}

// Files with many text chunks are common (one per comment line, per tag);
// there is no count limit on them, and what they hold stays bounded.
TEST(PngCodec, AnyNumberOfTextChunksBeforeTheDataIsRead)
{
    CRaster r = Picture(24, 13, 7);
    const Bytes good = Encode(r, 0);
    // The same 12 bytes go into every chunk type below, though they don't form a proper zTXt, iTXt
    // or tIME body, so the read must not depend on what these chunks hold.
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'l', 'i', 'n', 'e'};
    const struct {
        const char* type;
        size_t count;
    } cases[] = {{"tEXt", 1001}, {"tEXt", 200000}, {"zTXt", 1001}, {"iTXt", 1001}, {"prVt", 1001}, {"tIME", 1001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.count));
        const Bytes one = WithChunk(good, c.type, text, true);
        // Cuts the finished chunk back out of the file: the size difference is its length, here 12
        // + 12 = 24 bytes. Calling WithChunk once per copy would copy the whole file each time,
        // 200000 times in the longest case.
        const Bytes chunk(one.begin() + 33, one.begin() + 33 + std::ptrdiff_t(one.size() - good.size()));
        const size_t count = c.count;
        Bytes file(good.begin(), good.begin() + 33);
        file.reserve(good.size() + count * chunk.size());
        for (size_t i = 0; i < count; ++i)
            file.insert(file.end(), chunk.begin(), chunk.end());
        // Everything after IHDR follows the copies, so they all stand before the image data.
        file.insert(file.end(), good.begin() + 33, good.end());
        CPngFormat codec;
        CRaster back;
        ASSERT_EQ(1, codec.Read(back, file.data(), DWORD(file.size()))) << GetRasterLastError();
        EXPECT_TRUE(SamePixels(r, back));
    }
}

TEST(PngCodec, PictureOverTheBudgetIsRefusedWithItsReason)
{
    CRaster r = Picture(8, 40, 30);
    const Bytes png = Encode(r, 0);
    // One pixel below the 1200 this picture has, so the refusal is tested right at the edge. The
    // limit lies outside the codec and stays in force until it is set again.
    SetRasterPixelLimit(40 * 30 - 1);
    // Drops any message left by an earlier failure, so the text checked below comes from this
    // read.
    ClearRasterLastError();
    CPngFormat codec;
    CRaster back;
    EXPECT_EQ(0, codec.Read(back, png.data(), DWORD(png.size())));
    EXPECT_NE(nullptr, std::strstr(GetRasterLastError(), "too large")) << GetRasterLastError();
    EXPECT_TRUE(back.IsEmpty());
    // Lifts the limit for the read below and for later tests. The checks above are EXPECT so that
    // a failure among them still reaches this line.
    SetRasterPixelLimit(0);
    EXPECT_EQ(1, codec.Read(back, png.data(), DWORD(png.size())));
}

TEST(PngCodec, StreamsArrivingOpenStayOpen)
{
    CRaster r = Picture(4, 9, 9);
    TempDir dir;
    CRasterFile file(dir.File("a.png"));
    ASSERT_EQ(1, file.OpenForWrite());
    CPngFormat codec;
    ASSERT_EQ(1, codec.Write(&file, r, 0));
    // The caller opened this file, so the codec leaves it open after writing. The file read below
    // is handed over unopened, and there the codec opens it and closes it again.
    EXPECT_EQ(1, file.IsOpened());
    file.Close();
    CRasterFile in(dir.File("a.png"));
    CRaster back;
    ASSERT_EQ(1, codec.Read(&in, back));
    EXPECT_EQ(0, in.IsOpened());
    EXPECT_TRUE(SamePixels(r, back));
}

// ---- peers

namespace {

// ImageMagick's reading of a file as 8-bit RGB, alpha dropped.
Rgb MagickDecode(const std::string& file)
{
    // Transparent pixels over white, as our reader puts them.
    CommandResult run = testsupport::Run("convert " + Shell(file) +
                                         " -background white -alpha remove -alpha off -depth 8 ppm:- 2>/dev/null");
    Rgb out;
    EXPECT_EQ(0, run.status) << file;
    EXPECT_TRUE(ParsePnm(Bytes(run.out.begin(), run.out.end()), out)) << file;
    return out;
}

// Pillow's reading of each file as RGB, transparent pixels over white,
// written beside it as NAME.pil.ppm.
void PillowDecode(const std::vector<std::string>& files)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    std::string list;
    for (const std::string& f : files)
        list += " " + Shell(f);
    // One Python run handles all files. The script is in single quotes for the shell, so its own
    // strings use double quotes. A palette image can carry transparency without an alpha mode,
    // hence the look into im.info; the alpha channel then serves as the mask when pasting onto
    // white.
    CommandResult run = testsupport::Run(
        py +
        " -c 'import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
        "    im = Image.open(p)\n"
        "    out = im.convert(\"RGB\")\n"
        "    if im.mode in (\"RGBA\", \"LA\", \"PA\") or \"transparency\" in im.info:\n"
        "        im = im.convert(\"RGBA\")\n"
        "        out = Image.new(\"RGB\", im.size, \"white\")\n"
        "        out.paste(im.convert(\"RGB\"), mask=im.getchannel(\"A\"))\n"
        "    out.save(p + \".pil.ppm\")' " +
        list);
    ASSERT_EQ(0, run.status);
}

Rgb ReadPpm(const std::string& path)
{
    Rgb out;
    EXPECT_TRUE(ParsePnm(ReadFileBytes(path), out)) << path;
    return out;
}

void WriteSource(const std::string& path, int w, int h)
{
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    // Values wrap at 256 and each channel follows its own formula, so swapped channels or axes
    // show. Pixel (10, 3) is 70, 43 and (10 ^ 3) * 9 = 81.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.insert(b.end(), {uint8_t(x * 7), uint8_t(y * 11 + x), uint8_t((x ^ y) * 9)});
    WriteFileBytes(path, b);
}

} // namespace

TEST(PngPeers, OurFilesDecodeTheSameInPeers)
{
    ASSERT_TRUE(HaveTool("pngcheck"));
    ASSERT_TRUE(HaveTool("convert"));
    TempDir dir;
    std::vector<std::string> files;
    std::vector<Rgb> expected;
    for (const DepthCase& c : kDepths) {
        CRaster r = Picture(c.bits, 37, 23, c.greyRamp);
        const std::string path = dir.File(std::string("ours-") + std::to_string(files.size()) + ".png");
        WriteFileBytes(path, Encode(r, 0));
        files.push_back(path);
        expected.push_back(ToRgb(r));
    }
    // Must come before the loop, which reads the .pil.ppm files it leaves behind.
    PillowDecode(files);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(kDepths[i].what);
        EXPECT_EQ(0, testsupport::Run("pngcheck -q " + Shell(files[i]) + " >/dev/null").status)
            << "pngcheck rejects it";
        const Rgb magick = MagickDecode(files[i]), pillow = ReadPpm(files[i] + ".pil.ppm");
        EXPECT_EQ(expected[i], magick) << DescribeDifference(expected[i], magick);
        EXPECT_EQ(expected[i], pillow) << DescribeDifference(expected[i], pillow);
    }
}

TEST(PngPeers, PeerFilesOfEveryColourTypeReadAsPeersReadThem)
{
    ASSERT_TRUE(HaveTool("convert"));
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    TempDir dir;
    const std::string src = dir.File("src.ppm");
    WriteSource(src, 37, 23);
    const std::string s = Shell(src);
    const std::string alpha = " -alpha set -channel A -evaluate set 50% +channel";
    // Each command writes the file OUT.
    auto magick = [&](const std::string& options, const std::string& out = "OUT") {
        return "convert " + s + " " + options + " " + out;
    };
    auto pillow = [&](const std::string& expr, const std::string& options = "") {
        // The expression must yield an image, since .save is appended to it; options are further
        // arguments to save and so begin with a comma.
        return py + " -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n" + expr +
               ".save(sys.argv[2]" + options + ")' " + s + " OUT";
    };
    auto grey = [&](int depth, const std::string& more) {
        // -depth reduces the samples, while the two defines fix the layout in the file, which
        // ImageMagick would otherwise choose for itself.
        return magick("-colorspace gray -depth " + std::to_string(depth) + more +
                      " -define png:color-type=0 -define png:bit-depth=" + std::to_string(depth));
    };
    const std::string bilevel = "-colorspace gray -threshold 50% -define png:color-type=0 -define png:bit-depth=1";
    // colorType, depth and interlace describe the peer's file, readBits our raster. Palette files
    // of 2 bits are read as 4-bit rasters, and grey of 2, 4 or 16 bits as 8-bit ones.
    struct Case {
        const char* what;
        std::string command;
        int colorType, depth, interlace;
        int readBits;
        bool sixteen; // 16-bit samples: ImageMagick rounds where we keep the high byte
    } cases[] = {
        {"grey 1", magick(bilevel), 0, 1, 0, 1, false},
        {"grey 2", grey(2, ""), 0, 2, 0, 8, false},
        {"grey 4", grey(4, ""), 0, 4, 0, 8, false},
        {"grey 8", pillow("im.convert(\"L\")"), 0, 8, 0, 8, false},
        {"grey 16", grey(16, ""), 0, 16, 0, 8, true},
        {"grey 1 interlaced", magick(bilevel + " -interlace PNG"), 0, 1, 1, 1, false},
        {"grey 2 interlaced", grey(2, " -interlace PNG"), 0, 2, 1, 8, false},
        {"grey 4 interlaced", grey(4, " -interlace PNG"), 0, 4, 1, 8, false},
        {"grey 16 interlaced", grey(16, " -interlace PNG"), 0, 16, 1, 8, true},
        {"grey and alpha 8", pillow("im.convert(\"LA\")"), 4, 8, 0, 8, false},
        {"grey and alpha 16",
         magick("-colorspace gray" + alpha + " -depth 16 -define png:color-type=4 -define png:bit-depth=16"), 4, 16, 0,
         8, true},
        {"RGB 8", pillow("im"), 2, 8, 0, 24, false},
        {"RGB 16", magick("-depth 16", "PNG48:OUT"), 2, 16, 0, 24, true},
        {"RGB 8 interlaced", magick("-interlace PNG", "PNG24:OUT"), 2, 8, 1, 24, false},
        {"RGBA 8", pillow("im.convert(\"RGBA\")"), 6, 8, 0, 24, false},
        {"RGBA 16 interlaced", magick(alpha + " -depth 16 -interlace PNG", "PNG64:OUT"), 6, 16, 1, 24, true},
        {"palette 1", pillow("im.quantize(2)", ", bits=1"), 3, 1, 0, 1, false},
        {"palette 2", pillow("im.quantize(4)", ", bits=2"), 3, 2, 0, 4, false},
        {"palette 4 with transparency", pillow("im.quantize(16)", ", bits=4, transparency=3"), 3, 4, 0, 4, false},
        {"palette 8", pillow("im.quantize(200)"), 3, 8, 0, 8, false},
        {"palette 8 interlaced", magick("-colors 100 -interlace PNG", "PNG8:OUT"), 3, 8, 1, 8, false},
        {"palette 2 interlaced", magick("-colors 4 -interlace PNG -define png:bit-depth=2", "PNG8:OUT"), 3, 2, 1, 4,
         false},
        {"palette 4 interlaced", magick("-colors 16 -interlace PNG -define png:bit-depth=4", "PNG8:OUT"), 3, 4, 1, 4,
         false},
        {"palette 1 interlaced", magick("-colors 2 -interlace PNG -define png:bit-depth=1", "PNG8:OUT"), 3, 1, 1, 1,
         false},
        {"grey and alpha 8 interlaced", magick("-colorspace gray" + alpha + " -interlace PNG -define png:color-type=4"),
         4, 8, 1, 8, false},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const std::string path = dir.File("peer-" + std::to_string(files.size()) + ".png");
        std::string command = c.command;
        // The last OUT is the placeholder, whatever the text before it contains. A prefix such as
        // PNG48: stays in front, and the shell joins it with the quoted path into one word.
        command.replace(command.rfind("OUT"), 3, Shell(path));
        ASSERT_EQ(0, testsupport::Run(command + " 2>/dev/null").status) << command;
        files.push_back(path);
    }
    PillowDecode(files);
    for (size_t i = 0; i < files.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Bytes file = ReadFileBytes(files[i]);
        // Byte 28, the interlace method, is the last one looked at below, so at least 29 bytes are
        // needed.
        ASSERT_GT(file.size(), 28u);
        // The peer wrote the layout this case is about.
        EXPECT_EQ(c.colorType, file[25]);
        EXPECT_EQ(c.depth, file[24]);
        EXPECT_EQ(c.interlace, file[28]);
        CPngFormat codec;
        CRaster r;
        ASSERT_EQ(1, codec.Read(r, file.data(), DWORD(file.size())));
        EXPECT_EQ(c.readBits, r.m_nBitCount);
        const Rgb ours = ToRgb(r), im = MagickDecode(files[i]);
        // ImageMagick also composites partly transparent pixels at 16 bits,
        // and may round them a level away from Pillow's 8-bit blend.
        const bool alpha = c.colorType == 4 || c.colorType == 6;
        // The whole "or" is the condition: 16-bit or alpha files may differ by 1, all others must
        // match exactly. For a 16-bit sample 0x00FF the high byte is 0, while scaling gives 255 /
        // 257, which rounds to 1.
        EXPECT_LE(MaxDifference(ours, im), c.sixteen || alpha ? 1 : 0)
            << "ImageMagick: " << DescribeDifference(ours, im);
        // Pillow reduces 16-bit grey by clipping, not scaling.
        if (!(c.sixteen && c.colorType != 2 && c.colorType != 6)) {
            // Reached for all but 16-bit grey, with or without alpha. 16-bit RGB and RGBA are
            // compared too, and with no tolerance.
            const Rgb pil = ReadPpm(files[i] + ".pil.ppm");
            EXPECT_EQ(ours, pil) << "Pillow: " << DescribeDifference(ours, pil);
        }
    }
}
