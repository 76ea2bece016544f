// Against real peers: bitmaps that ImageMagick, netpbm and Pillow write
// decode to the pixels the peer itself sees, and our bitmaps decode in
// Pillow and in netpbm to the pixels of the raster we wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "BmpBuilder.h"
#include "BmpFormat.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
void WriteScript(const std::string& path, const std::string& text)
{
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Pillow decodes every NAME.bmp in the folder into NAME.pil.ppm (alpha dropped).
void DecodeWithPillow(const TempDir& dir)
{
    // ASSERT macros return from the function they stand in, so a failure here ends this helper
    // while the calling test carries on.
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    WriteScript(dir.File("decode.py"),
                "import sys, glob\n"
                "from PIL import Image\n"
                "for p in glob.glob(sys.argv[1] + '/*.bmp'):\n"
                "    Image.open(p).convert('RGB').save(p[:-4] + '.pil.ppm')\n");
    // One run converts the whole folder, so every bitmap must be written before this helper is
    // called. The script swaps the last four characters of the name: im-pal8.bmp becomes
    // im-pal8.pil.ppm, the name the tests load.
    ASSERT_EQ(0, testsupport::Run(py + " " + Shell(dir.File("decode.py")) + " " + Shell(dir.Path())).status);
}

// Uses EXPECT because a function that returns a value cannot hold an ASSERT; after a failed parse
// the caller still gets an Rgb and goes on to compare it.
Rgb LoadPnm(const std::string& path)
{
    Rgb rgb;
    EXPECT_TRUE(ParsePnm(ReadFileBytes(path), rgb)) << path;
    return rgb;
}

int ReadFile(const std::string& path, CRaster& raster)
{
    CRasterFile file(path);
    CBmpFormat codec;
    return codec.Read(&file, raster);
}

// A bottom-up file turned top-down: height negated, rows reversed.
void MakeTopDown(const std::string& from, const std::string& to)
{
    // The fixed offsets fit a 14-byte file header followed by an information header of at least 40
    // bytes: pixel offset at 10, width at 18, height at 22, bits per pixel at 28, compression at
    // 30.
    std::vector<uint8_t> b = ReadFileBytes(from);
    ASSERT_GT(b.size(), 54u);
    const DWORD off = GetLE32(&b[10]);
    const LONG w = LONG(GetLE32(&b[18])), h = LONG(GetLE32(&b[22]));
    // Rows are padded to 4 bytes: 37 pixels of 24 bits are 888 bits, (888 + 31) / 32 is 28 words,
    // so 112 bytes for 111 bytes of colour.
    const size_t stride = (size_t(w) * GetLE16(&b[28]) + 31) / 32 * 4;
    // Swapping rows by stride works only when each row takes the same number of bytes, which
    // run-length data does not promise.
    ASSERT_EQ(0u, GetLE32(&b[30])) << "uncompressed source";
    ASSERT_LE(off + stride * size_t(h), b.size());
    PutLE32(&b[22], DWORD(-h));
    // Row y trades places with row h - 1 - y. With 23 rows, y runs from 0 to 10 and the middle row
    // 11 stays put. Together with the negated height this leaves the picture itself unchanged.
    for (LONG y = 0; y < h / 2; ++y)
        std::swap_ranges(b.begin() + long(off + stride * size_t(y)), b.begin() + long(off + stride * size_t(y + 1)),
                         b.begin() + long(off + stride * size_t(h - 1 - y)));
    WriteFileBytes(to, b);
}
} // namespace

// Each peer writes its files, Pillow decodes them all to PPM, and our reader must then arrive at
// the same pixels. The header fields are checked as well, so a peer that quietly chooses another
// depth, compression or header fails the test instead of weakening the case.
TEST(BmpPeers, PeerFilesDecodeAsThePeerSeesThem)
{
    ASSERT_TRUE(HaveTool("convert")) << "ImageMagick is needed";
    ASSERT_TRUE(HaveTool("ppmtobmp")) << "netpbm is needed";
    TempDir dir;
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    // Source pictures: flat areas (for the run-length writers) beside
    // gradients, in full colour, 16 colours and 2 colours; then Pillow's own files.
    WriteScript(dir.File("make.py"),
                "import sys, os\n"
                "from PIL import Image\n"
                "d = sys.argv[1]\n"
                "im = Image.new('RGB', (37, 23))\n"
                "px = im.load()\n"
                "for y in range(23):\n"
                "    for x in range(37):\n"
                "        px[x, y] = (200, 30, 90) if x < 11 else ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256)\n"
                "im.save(os.path.join(d, 'src.ppm'))\n"
                "q16 = im.quantize(16).convert('RGB')\n"
                "q16.save(os.path.join(d, 'src16.ppm'))\n"
                "im.convert('1').convert('RGB').save(os.path.join(d, 'src2.ppm'))\n"
                "im.convert('1').save(os.path.join(d, 'pil-1.bmp'))\n"
                "im.convert('L').save(os.path.join(d, 'pil-grey8.bmp'))\n"
                "im.quantize(200).save(os.path.join(d, 'pil-pal8.bmp'))\n"
                "im.save(os.path.join(d, 'pil-rgb24.bmp'))\n"
                "a = im.convert('RGBA'); a.putalpha(128); a.save(os.path.join(d, 'pil-rgba32.bmp'))\n");
    // The pictures are 37 pixels wide, so rows at 1, 4, 8 and 24 bits all need padding: 5, 19, 37
    // and 111 bytes grow to 8, 20, 40 and 112. The script also writes the pil-*.bmp files, so it
    // has to run before anything reads the folder.
    ASSERT_EQ(0, testsupport::Run(py + " " + Shell(dir.File("make.py")) + " " + Shell(dir.Path())).status);

    // An empty command marks a file that something other than the command loop makes: the Pillow
    // script, or MakeTopDown for the rows added later.
    struct Writer {
        const char* file;
        std::string command; // IN and OUT stand for the source and the file
        const char* source;
        WORD bitCount; // as the peer wrote it
        DWORD compression;
        DWORD headerSize;
    };
    const std::vector<Writer> writers = {
        {"im-pal1", "convert IN -colors 2 -compress None BMP3:OUT", "src2", 1, 0, 40},
        {"im-pal4", "convert IN -colors 16 -compress None BMP3:OUT", "src16", 4, 0, 40},
        {"im-pal8", "convert IN -colors 200 -compress None BMP3:OUT", "src", 8, 0, 40},
        {"im-rle8", "convert IN -colors 200 -compress RLE BMP3:OUT", "src", 8, 1, 40},
        {"im-rgb24", "convert IN -type TrueColor BMP3:OUT", "src", 24, 0, 40},
        {"im-v5-rgb24", "convert IN -type TrueColor BMP:OUT", "src", 24, 0, 124},
        {"im-v5-pal8", "convert IN -colors 200 -compress None BMP:OUT", "src", 8, 0, 124},
        {"im-os2-pal8", "convert IN -colors 200 BMP2:OUT", "src", 8, 0, 12},
        {"im-565", "convert IN -define bmp:subtype=RGB565 BMP:OUT", "src", 16, 3, 124},
        {"im-555", "convert IN -define bmp:subtype=RGB555 BMP:OUT", "src", 16, 3, 124},
        {"im-rgba32", "convert IN -alpha on -channel A -evaluate set 50% BMP:OUT", "src", 32, 3, 124},
        {"nb-pal1", "ppmtobmp -bpp=1 IN > OUT", "src2", 1, 0, 40},
        {"nb-pal4", "ppmtobmp -bpp=4 IN > OUT", "src16", 4, 0, 40},
        {"nb-pal8", "ppmtobmp -bpp=8 IN > OUT", "src16", 8, 0, 40},
        {"nb-rgb24", "ppmtobmp -bpp=24 IN > OUT", "src", 24, 0, 40},
        {"nb-os2-pal8", "ppmtobmp -os2 -bpp=8 IN > OUT", "src16", 8, 0, 12},
        {"pil-1", "", "", 1, 0, 40},
        {"pil-grey8", "", "", 8, 0, 40},
        {"pil-pal8", "", "", 8, 0, 40},
        {"pil-rgb24", "", "", 24, 0, 40},
        {"pil-rgba32", "", "", 32, 0, 40},
    };
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, from.size(), to);
        return s;
    };
    for (const Writer& w : writers) {
        if (w.command.empty())
            continue;
        // IN is replaced first and OUT second, giving for im-pal8 the paths of src.ppm and
        // im-pal8.bmp in the temporary folder.
        std::string cmd = replace(replace(w.command, "IN", Shell(dir.File(std::string(w.source) + ".ppm"))), "OUT",
                                  Shell(dir.File(std::string(w.file) + ".bmp")));
        ASSERT_EQ(0, testsupport::Run(cmd + " 2>/dev/null").status) << cmd;
    }
    // The top-down copies need the peers' files as input and must exist before Pillow's run below,
    // or they would have no .pil.ppm to compare with. One has a palette, the other direct colour.
    MakeTopDown(dir.File("im-pal8.bmp"), dir.File("td-pal8.bmp"));
    MakeTopDown(dir.File("pil-rgb24.bmp"), dir.File("td-rgb24.bmp"));
    DecodeWithPillow(dir);

    std::vector<Writer> all = writers;
    // MakeTopDown changes only the height and the row order, so the expected depth, compression
    // and header size are those of the source files.
    all.push_back({"td-pal8", "", "", 8, 0, 40});
    all.push_back({"td-rgb24", "", "", 24, 0, 40});
    for (const Writer& w : all) {
        SCOPED_TRACE(w.file);
        const std::string path = dir.File(std::string(w.file) + ".bmp");
        // The peer wrote the kind of file this case stands for.
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        ASSERT_GT(bytes.size(), 30u);
        EXPECT_EQ(w.headerSize, GetLE32(&bytes[14]));
        // The 12-byte core header has no compression field and keeps its depth at file offset 24,
        // so these two offsets mean nothing there.
        if (w.headerSize != 12) {
            EXPECT_EQ(w.bitCount, GetLE16(&bytes[28]));
            EXPECT_EQ(w.compression, GetLE32(&bytes[30]));
        }
        CRaster ours;
        ASSERT_EQ(1, ReadFile(path, ours));
        Rgb mine = ToRgb(ours), peer = LoadPnm(dir.File(std::string(w.file) + ".pil.ppm"));
        // 5-bit channels: the low bits stay zero where the peer scales to 255.
        int tolerance = w.bitCount == 16 ? 7 : 0;
        // A full 5-bit channel, 31, is 248 when shifted and 255 when scaled, a gap of 7; a full
        // 6-bit channel gives 252 and a gap of 3. At the other depths the pixels must match
        // exactly.
        EXPECT_LE(MaxDifference(mine, peer), tolerance) << DescribeDifference(mine, peer);
    }
}

// The reverse direction: our writer's files, and our run-length data inside a hand-built file, are
// decoded by other programs and compared with the raster they came from. Our own reader takes no
// part, so an error shared by reader and writer cannot cancel out.
TEST(BmpPeers, OurFilesDecodeInPillowAndNetpbm)
{
    ASSERT_TRUE(HaveTool("bmptopnm")) << "netpbm is needed";
    // ImageMagick is needed for the files where it replaces one of the two usual peers, further
    // down.
    ASSERT_TRUE(HaveTool("convert")) << "ImageMagick is needed";
    TempDir dir;
    struct Ours {
        std::string name;
        CRaster raster;
        std::vector<uint8_t> bytes;
    };
    std::vector<Ours> files;
    const LONG w = 29, h = 7;
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        Ours o{"ours-" + std::to_string(bits), {}, {}};
        ASSERT_EQ(1, o.raster.SetDimensions(w, h, bits, 1));
        // The first nine pixels of each row are equal, which gives the run-length encoders a run;
        // the rest come from a fixed formula that mixes x and y, so the data is varied yet the
        // same on each test run.
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
                o.raster.SetPixelIndex(x, y, x < 9 ? 3 : DWORD(x * 2654435761u ^ y * 40503u));
        // Comes after SetDimensions, which puts in the default palette and would overwrite these
        // colours. The green value 255 - i differs for each index, so a wrong index shows up as a
        // wrong colour.
        for (int i = 0; i < 256; ++i)
            o.raster.m_Palette[i] = RGBQUAD{BYTE(i * 3), BYTE(255 - i), BYTE(i * 7), 0};
        CBmpFormat codec;
        BYTE* data = nullptr;
        DWORD size = 0;
        ASSERT_EQ(1, codec.Write(o.raster, data, size));
        // The block from Write belongs to the caller, so its bytes are copied before it is
        // released with free.
        o.bytes.assign(data, data + size);
        std::free(data);
        files.push_back(std::move(o));
    }
    // The run-length encoders' output, wrapped in a file of our own.
    for (int bits : {4, 8}) {
        Ours o{"ours-rle" + std::to_string(bits), {}, {}};
        // Relies on the order of the depths in the loop above: entry 1 is the 4-bit raster and
        // entry 2 the 8-bit one. Adding a depth before them shifts these indices.
        o.raster = files[bits == 4 ? 1 : 2].raster;
        BmpLayout s;
        s.width = w;
        s.height = h;
        s.bitCount = WORD(bits);
        s.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
        s.clrUsed = 1u << bits;
        // Palette entries already lie in memory as the file wants them: blue, green, red,
        // reserved. At 4 bytes each, 4 << bits is 64 bytes for 16 colours and 1024 for 256,
        // matching clrUsed.
        s.palette.assign(reinterpret_cast<BYTE*>(o.raster.m_Palette),
                         reinterpret_cast<BYTE*>(o.raster.m_Palette) + (4 << bits));
        s.pixels = bits == 8 ? BmpCoderAccess::EncodeRLE8(o.raster) : BmpCoderAccess::EncodeRLE4(o.raster);
        o.bytes = MakeBmp(s);
        files.push_back(std::move(o));
    }
    for (const Ours& o : files)
        WriteFileBytes(dir.File(o.name + ".bmp"), o.bytes);
    DecodeWithPillow(dir);
    for (const Ours& o : files) {
        SCOPED_TRACE(o.name);
        const Rgb want = ToRgb(o.raster);
        // Peers scale 5- and 6-bit channels to 255; the raster leaves the low bits zero.
        const int tolerance = o.raster.m_nBitCount == 16 ? 7 : 0;
        // This netpbm reads the masks of a 40-byte header from the pixel
        // offset on (it misreads the suite's own g/rgb16-565.bmp alike), and
        // this Pillow drops the last pixel of an odd absolute RLE4 run; for
        // those files ImageMagick stands in.
        std::vector<std::string> peers = {"pillow", "netpbm"};
        if (o.raster.m_nBitCount == 16)
            peers = {"pillow", "magick"};
        if (o.name == "ours-rle4")
            peers = {"magick", "netpbm"};
        const std::string path = dir.File(o.name + ".bmp");
        for (const std::string& peer : peers) {
            Rgb got;
            if (peer == "pillow") {
                got = LoadPnm(dir.File(o.name + ".pil.ppm"));
            } else {
                // Both commands send the picture to standard output, which is parsed straight from
                // r.out; error output is dropped so that messages cannot mix with the pixels. The
                // -depth 8 option asks for 8-bit samples.
                auto r = testsupport::Run(
                    (peer == "netpbm" ? "bmptopnm " + Shell(path) : "convert " + Shell(path) + " -depth 8 ppm:-") +
                    " 2>/dev/null");
                ASSERT_EQ(0, r.status) << peer;
                ASSERT_TRUE(ParsePnm(std::vector<uint8_t>(r.out.begin(), r.out.end()), got)) << peer;
            }
            EXPECT_LE(MaxDifference(want, got), tolerance) << peer << ": " << DescribeDifference(want, got);
        }
    }
}
