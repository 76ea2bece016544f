// The GIF codec against other programs: files that ImageMagick, netpbm,
// giflib's tools and Pillow write must decode to the pixels giftopnm and
// Pillow see in their first image, and our files must decode in giftopnm,
// Pillow and giflib to the pixels we wrote.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "GifFormat.h"
#include "GifTestHelpers.h"
#include "RasterFormat.h"

namespace {

// One image descriptor with its two flags and the code size byte behind it; left and top are
// offsets on the logical screen.
struct Frame {
    unsigned left = 0, top = 0, w = 0, h = 0;
    bool interlaced = false, local = false;
    // The byte in front of the compressed data. GIF has no value below 2 here, so a two-colour
    // image shows 2 as well.
    int minCodeSize = 0;
};

// The block structure of a file, as far as the tests look at it.
struct Layout {
    unsigned screenW = 0, screenH = 0;
    std::vector<Frame> frames;
    std::set<int> labels; // extension labels met
};

// Walks the file block by block without decompressing it. The answer is true only if the walk
// reaches the trailer byte 0x3B with at least one image seen, so callers may use frames[0] after a
// true result.
bool ParseLayout(const Bytes& d, Layout& out)
{
    auto le16 = [&](size_t at) { return unsigned(d[at] | d[at + 1] << 8); };
    // Steps over length-prefixed sub-blocks and ends one past the empty one that closes them. On
    // truncated data the position can end beyond the file, which the loop condition below then
    // catches.
    auto skipBlocks = [&](size_t& at) {
        while (at < d.size() && d[at] != 0)
            at += 1 + d[at];
        ++at;
    };
    // Six bytes of signature and seven of screen descriptor come before anything else.
    if (d.size() < 13)
        return false;
    out.screenW = le16(6);
    out.screenH = le16(8);
    size_t at = 13;
    // The low three bits n stand for 2^(n+1) table entries of three bytes. With n = 7 that is 3 *
    // 256 = 768, so the first block starts at 13 + 768 = 781.
    if (d[10] & 0x80)
        at += 3u * (2u << (d[10] & 7));
    while (at < d.size()) {
        const uint8_t b = d[at++];
        // An extension is a label followed by sub-blocks, whatever the label, so one skip serves
        // comments, loop blocks and graphic controls alike.
        if (b == 0x21 && at < d.size()) {
            out.labels.insert(d[at++]);
            skipBlocks(at);
        } else if (b == 0x2C && at + 10 <= d.size()) {
            // The position is just past 0x2C: four 16-bit fields, then the flags at offset 8. The
            // bound of 10 bytes covers these nine and the code size byte when there is no local
            // table.
            Frame f;
            f.left = le16(at);
            f.top = le16(at + 2);
            f.w = le16(at + 4);
            f.h = le16(at + 6);
            const uint8_t flags = d[at + 8];
            f.interlaced = flags & 0x40;
            f.local = flags & 0x80;
            at += 9;
            if (f.local)
                at += 3u * (2u << (flags & 7));
            // A local table can carry the position past the end, so the bound is tested again
            // before the code size byte is read.
            if (at >= d.size())
                return false;
            f.minCodeSize = d[at++];
            skipBlocks(at);
            out.frames.push_back(f);
        } else if (b == 0x3B) {
            return !out.frames.empty();
        }
    }
    return false;
}

// The part of a picture inside a rectangle, clipped to the picture.
Rgb Crop(const Rgb& src, unsigned left, unsigned top, unsigned w, unsigned h)
{
    Rgb out;
    // The far edges are clamped to the source, so 61 x 37 at 0,0 on a 40 x 30 picture gives 40 x
    // 30. A rectangle that starts outside gets a zero width or height, and the loops copy nothing.
    const unsigned right = std::min<unsigned>(unsigned(src.width), left + w);
    const unsigned bottom = std::min<unsigned>(unsigned(src.height), top + h);
    out.width = left < right ? int(right - left) : 0;
    out.height = top < bottom ? int(bottom - top) : 0;
    for (unsigned y = top; y < bottom; ++y)
        for (unsigned x = left; x < right; ++x)
            for (int c = 0; c < 3; ++c)
                out.pixels.push_back(src.pixels[(size_t(y) * unsigned(src.width) + x) * 3 + unsigned(c)]);
    return out;
}

void WritePpm(const std::string& path, const Rgb& rgb)
{
    std::string head = "P6\n" + std::to_string(rgb.width) + " " + std::to_string(rgb.height) + "\n255\n";
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), rgb.pixels.begin(), rgb.pixels.end());
    WriteFileBytes(path, b);
}

// Smooth ramps with a little noise: many colours for the quantizers.
Rgb Ramps(int w, int h)
{
    Rgb p{w, h, {}};
    // A fixed seed keeps the picture the same from run to run, since the standard defines this
    // generator's output.
    std::mt19937 rng(3);
    // At 61 x 37 red ends at 240 and green at 252 without wrapping, while blue wraps modulo 256
    // many times and so supplies the many colours.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels.insert(p.pixels.end(), {uint8_t(x * 4), uint8_t(y * 7), uint8_t(x * y + int(rng() % 40))});
    return p;
}

// Noise over 64 colours: enough codes to fill the 12-bit dictionary.
Rgb Noise64(int w, int h)
{
    Rgb p{w, h, {}};
    std::mt19937 rng(4);
    for (int i = 0; i < w * h; ++i) {
        // Two bits go to each channel and 85 spreads them over 0, 85, 170 and 255. For c = 27 that
        // is red 3, green 2, blue 1, or 255, 170, 85.
        const unsigned c = rng() % 64;
        p.pixels.insert(p.pixels.end(), {uint8_t((c & 3) * 85), uint8_t((c >> 2 & 3) * 85), uint8_t((c >> 4) * 85)});
    }
    return p;
}

Rgb Giftopnm(const std::string& gif, std::string* errors = nullptr)
{
    // Messages go to a file beside the GIF, so the captured output holds nothing but the picture.
    const std::string err = gif + ".err";
    auto r = testsupport::Run("giftopnm " + Shell(gif) + " 2>" + Shell(err));
    Rgb rgb;
    EXPECT_EQ(0, r.status) << gif;
    EXPECT_TRUE(ParsePnm(Bytes(r.out.begin(), r.out.end()), rgb)) << gif;
    if (errors) {
        Bytes e = ReadFileBytes(err);
        *errors = std::string(e.begin(), e.end());
    }
    return rgb;
}

// giflib's own decoder, through its gif2rgb tool.
Rgb Gif2rgb(const std::string& gif, int w, int h, std::string* errors)
{
    // The tool's raw output has no header, so the caller must supply the width and height that
    // give the bytes a shape.
    const std::string raw = gif + ".rgb", err = gif + ".g2r.err";
    auto r = testsupport::Run("gif2rgb -1 -o " + Shell(raw) + " " + Shell(gif) + " 2>" + Shell(err));
    Bytes e = ReadFileBytes(err);
    *errors = std::string(e.begin(), e.end());
    EXPECT_EQ(0, r.status) << gif << ": " << *errors;
    return Rgb{w, h, ReadFileBytes(raw)};
}

// Pillow's first frame of each file as <file>.pil.ppm, in one run.
void PillowFirstFrames(const TempDir& dir, const std::vector<std::string>& gifs)
{
    // A failed ASSERT leaves just this function; the caller carries on and then fails on the
    // .pil.ppm files that were not written.
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "for p in sys.argv[1:]:\n"
        "    im = Image.open(p)\n"
        "    im.seek(0)\n"
        "    im.convert('RGB').save(p + '.pil.ppm')\n";
    WriteFileBytes(dir.File("first.py"), Bytes(script.begin(), script.end()));
    std::string cmd = py + " " + Shell(dir.File("first.py"));
    for (const auto& g : gifs)
        cmd += " " + Shell(g);
    ASSERT_EQ(0, testsupport::Run(cmd).status);
}

// A file that cannot be parsed is reported with its path but does not stop the test, so the
// comparison after it still runs.
Rgb ReadPpm(const std::string& path)
{
    Rgb rgb;
    EXPECT_TRUE(ParsePnm(ReadFileBytes(path), rgb)) << path;
    return rgb;
}

// A first image with a local table at an offset, behind a loop block, a
// comment and a graphic control block, followed by a second image.
const char* kGifbuildSpec =
    "screen width 9\nscreen height 7\nscreen colors 4\nscreen background 2\n"
    "screen map\nrgb 000 000 000 is a\nrgb 255 000 000 is b\nrgb 000 255 000 is c\nrgb 000 000 255 is d\nend\n"
    "netscape loop 0\n"
    "comment\nfirst frame\nend\n"
    "graphics control\ndisposal mode 1\nuser input flag off\ndelay 10\ntransparent index -1\nend\n"
    "image\nimage left 2\nimage top 1\n"
    "image map\nrgb 010 020 030 is x\nrgb 040 050 060 is y\nrgb 070 080 090 is z\nrgb 100 110 120 is w\nend\n"
    "image bits 5 by 4\nxyzwx\nyyzzw\nwzyxx\nxxxyz\n"
    "image\nimage left 0\nimage top 0\nimage bits 9 by 7\n"
    "abcdabcda\nabcdabcda\nabcdabcda\nabcdabcda\nabcdabcda\nabcdabcda\nabcdabcda\n";

} // namespace

TEST(GifPeers, PeerFilesDecodeLikeThePeers)
{
    // A missing tool fails the test instead of skipping it, so a pass means that the peers really
    // ran.
    for (const char* tool :
         {"convert", "pamtogif", "ppmtogif", "pnmquant", "giftopnm", "gif2rgb", "giftool", "gifbuild"})
        ASSERT_TRUE(HaveTool(tool)) << tool << " is needed";
    TempDir dir;
    const std::string src = dir.File("ramps.ppm"), noise = dir.File("noise.ppm"), raw = dir.File("ramps.rgb");
    const Rgb ramps = Ramps(61, 37);
    WritePpm(src, ramps);
    WriteFileBytes(raw, ramps.pixels);
    WritePpm(noise, Noise64(160, 120));
    WriteFileBytes(dir.File("spec.txt"), Bytes(kGifbuildSpec, kGifbuildSpec + std::strlen(kGifbuildSpec)));
    const std::string S = Shell(src), N = Shell(noise), q64 = "pnmquant 64 " + S + " 2>/dev/null | ";
    // The giftool-interlaced command creates this file and the two giftool cases after it read it,
    // so the cases must run in table order.
    const std::string im16 = dir.File("im16.gif");

    // What a peer command must produce. The expectations describe the first image, apart from
    // several and labels, which concern the whole file.
    struct Case {
        std::string name;
        std::string command; // writes {out}
        int minCodeSize;
        // offset means that the first image does not exactly cover the screen, be it by position
        // or by size. That is why giftool-small-screen sets it with an image at 0,0.
        bool interlaced = false, local = false, offset = false, several = false;
        // Labels that must occur; further ones in the file are not an error.
        std::set<int> labels = {};
        bool clipped = false; // the first image reaches beyond the screen
    };
    // An empty command marks a file that the Pillow script below writes, and its name must match
    // the one in that script.
    const Case cases[] = {
        {"im2", "convert " + S + " -colors 2 {out}", 2},
        {"im4", "convert " + S + " -colors 4 {out}", 2},
        {"im8", "convert " + S + " -colors 8 {out}", 3},
        {"im16", "convert " + S + " -colors 16 {out}", 4},
        {"im32", "convert " + S + " -set comment hello -colors 32 {out}", 5, false, false, false, false, {0xFE}},
        {"im64", "convert " + S + " -colors 64 {out}", 6},
        {"im128", "convert " + S + " -colors 128 {out}", 7},
        {"im256", "convert " + S + " -colors 256 {out}", 8},
        {"im-interlaced", "convert " + S + " -colors 256 -interlace GIF {out}", 8, true},
        {"im-offset", "convert " + S + " -colors 8 -page 80x50+7+5 {out}", 3, false, false, true},
        {"im-frames",
         "convert -delay 10 " + S + " -colors 16 \\( " + S + " -rotate 180 \\) -loop 0 {out}",
         4,
         false,
         false,
         false,
         true,
         {0xF9, 0xFF}},
        {"im-noise", "convert " + N + " {out}", 6},
        {"pamtogif", q64 + "pamtogif -quiet > {out}", 6},
        {"pamtogif-2", "pnmquant 2 " + S + " 2>/dev/null | pamtogif -quiet > {out}", 2},
        {"pamtogif-interlaced",
         q64 + "pamtogif -quiet -interlace -comment hi > {out}",
         6,
         true,
         false,
         false,
         false,
         {0xFE}},
        {"pamtogif-transparent",
         q64 + "pamtogif -quiet -transparent '#000000' > {out}",
         6,
         false,
         false,
         false,
         false,
         {0xF9}},
        {"pamtogif-noclear", "pamtogif -quiet -noclear " + N + " > {out}", 6},
        {"pamtogif-nolzw", "pamtogif -quiet -nolzw " + N + " > {out}", 6},
        {"ppmtogif", "pnmquant 16 " + S + " 2>/dev/null | ppmtogif -quiet > {out}", 4},
        {"gif2rgb-2", "gif2rgb -1 -c 1 -s 61 37 " + Shell(raw) + " > {out}", 2},
        {"gif2rgb-8", "gif2rgb -1 -c 3 -s 61 37 " + Shell(raw) + " > {out}", 3},
        {"gif2rgb-256", "gif2rgb -1 -c 8 -s 61 37 " + Shell(raw) + " > {out}", 8},
        {"giftool-interlaced",
         "convert " + S + " -colors 16 " + Shell(im16) + " && giftool -i on < " + Shell(im16) + " > {out}", 4, true},
        {"giftool-offset", "giftool -p 5,3 -s 90,60 < " + Shell(im16) + " > {out}", 4, false, false, true},
        {"giftool-small-screen",
         "giftool -s 40,30 < " + Shell(im16) + " > {out}",
         4,
         false,
         false,
         true,
         false,
         {},
         true},
        {"gifbuild",
         "gifbuild " + Shell(dir.File("spec.txt")) + " > {out}",
         2,
         false,
         true,
         true,
         true,
         {0xF9, 0xFE, 0xFF}},
        {"pillow", "", 8, true},
        {"pillow-flat", "", 8},
        {"pillow-frames", "", 8, false, false, false, true, {0xF9, 0xFF}},
        {"pillow-grey", "", 8, true, false, false, false, {0xFE}},
    };
    // Pillow writes its files in one run.
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    // Pillow interlaces single images unless told otherwise, hence interlace=False for
    // pillow-flat. The table expects code size 8 from these files even when they hold just 16
    // colours.
    const std::string pil =
        "import sys\n"
        "from PIL import Image\n"
        "d = sys.argv[1]\n"
        "im = Image.open(d + '/ramps.ppm')\n"
        "im.quantize(200).save(d + '/pillow.gif')\n"
        "im.quantize(16).save(d + '/pillow-flat.gif', interlace=False)\n"
        "im.quantize(64).save(d + '/pillow-frames.gif', save_all=True, append_images=[im.rotate(90).quantize(64), "
        "im.transpose(Image.FLIP_TOP_BOTTOM).quantize(32)], duration=[50, 60, 70], loop=0)\n"
        "im.convert('L').save(d + '/pillow-grey.gif', comment=b'grey levels')\n";
    WriteFileBytes(dir.File("make.py"), Bytes(pil.begin(), pil.end()));
    ASSERT_EQ(0, testsupport::Run(py + " " + Shell(dir.File("make.py")) + " " + Shell(dir.Path())).status);

    std::vector<std::string> gifs;
    // Each command holds {out} once, so one replacement is enough. Empty commands must be passed
    // over, because find would return npos and replace would throw.
    for (const Case& c : cases) {
        const std::string out = dir.File(c.name + ".gif");
        if (!c.command.empty()) {
            std::string cmd = c.command;
            cmd.replace(cmd.find("{out}"), 5, Shell(out));
            ASSERT_EQ(0, testsupport::Run(cmd).status) << c.name;
        }
        gifs.push_back(out);
    }
    // This needs the complete list, as Pillow decodes all the files in a single run.
    PillowFirstFrames(dir, gifs);

    std::set<int> sizes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Bytes file = ReadFileBytes(gifs[i]);
        Layout layout;
        ASSERT_TRUE(ParseLayout(file, layout));
        const Frame& f = layout.frames[0];
        // The file has what this case is there to show.
        EXPECT_EQ(c.minCodeSize, f.minCodeSize);
        EXPECT_EQ(c.interlaced, f.interlaced);
        EXPECT_EQ(c.local, f.local);
        // Any nonzero offset, or a size unlike the screen's, counts as an offset image.
        EXPECT_EQ(c.offset, f.left || f.top || f.w != layout.screenW || f.h != layout.screenH);
        EXPECT_EQ(c.several, layout.frames.size() > 1);
        for (int label : c.labels)
            EXPECT_TRUE(layout.labels.count(label)) << std::hex << label;
        sizes.insert(f.minCodeSize);

        CRaster r;
        CRasterFile stream(gifs[i]);
        CGifFormat codec;
        ASSERT_EQ(1, codec.Read(&stream, r));
        // The stream was handed over closed, so the codec has to open it and close it again.
        EXPECT_EQ(0, stream.IsOpened());
        // The raster takes the size of the logical screen, not that of the first image.
        ASSERT_EQ(LONG(layout.screenW), r.m_nWidth);
        ASSERT_EQ(LONG(layout.screenH), r.m_nHeight);
        const Rgb ours = ToRgb(r);
        // The first image as far as it lies on the screen.
        const Rgb inside = Crop(ours, f.left, f.top, f.w, f.h);
        // These are the sizes after clipping: a 61 x 37 image on a 40 x 30 screen is compared over
        // 40 x 30 pixels.
        const unsigned w = unsigned(inside.width), h = unsigned(inside.height);
        // giftopnm gives the first image's own rectangle, but refuses one that
        // leaves the screen; Pillow gives the screen, enlarged to such an image.
        if (!c.clipped) {
            const Rgb image = Crop(Giftopnm(gifs[i]), 0, 0, w, h);
            EXPECT_EQ(image, inside) << DescribeDifference(image, inside);
        }
        const Rgb pillow = ReadPpm(gifs[i] + ".pil.ppm");
        EXPECT_EQ(Crop(pillow, f.left, f.top, w, h), inside);
        // Only an image that covers the screen allows comparing whole pictures. Otherwise the area
        // around it is background, which this test leaves out.
        if (!c.offset) {
            EXPECT_EQ(pillow, ours) << DescribeDifference(pillow, ours);
        }
    }
    // Guards the table itself: together the cases must have covered each code size from 2 to 8.
    EXPECT_EQ((std::set<int>{2, 3, 4, 5, 6, 7, 8}), sizes);
}

// Writes all pictures first, has Pillow decode them in one run, then compares the three decoders
// with the source raster one picture at a time.
TEST(GifPeers, OurFilesDecodeInThePeers)
{
    for (const char* tool : {"giftopnm", "gif2rgb"})
        ASSERT_TRUE(HaveTool(tool)) << tool << " is needed";
    TempDir dir;
    // A map iterates in key order, so the writing loop and the checking loop meet the pictures in
    // the same order and gifs[i] stays paired with its raster.
    std::map<std::string, CRaster> pictures;
    pictures["noise-256"] = Random8(300, 200, 256, 21);
    pictures["few-colours"] = Random8(61, 37, 5, 22);
    pictures["one-pixel"] = Random8(1, 1, 256, 23);
    pictures["distinct-pairs"] = Row8(DistinctPairs(), 8445);
    const std::vector<BYTE> noise = Noise(12000, 5);
    const LONG blockWidth = WidthEndingOnABlock(noise);
    // The search returns 0 when no width from 4000 up to the noise length fits, and a raster of
    // that width would test nothing.
    ASSERT_GT(blockWidth, 0);
    pictures["block-boundary"] = Row8(noise, blockWidth);
    for (int bits : {1, 4}) {
        CRaster& r = pictures["depth-" + std::to_string(bits)];
        ASSERT_TRUE(r.SetDimensions(45, 13, bits, 1));
        std::mt19937 rng{unsigned(bits)};
        for (LONG y = 0; y < 13; ++y)
            for (LONG x = 0; x < 45; ++x)
                r.SetPixelIndex(x, y, rng() % unsigned(r.m_nColors));
        // The entry is given blue first, so it means red 50, green 100, blue 200. Three different
        // values make swapped channels show up.
        r.m_Palette[0] = RGBQUAD{200, 100, 50, 0};
    }

    std::vector<std::string> gifs;
    for (auto& [name, raster] : pictures) {
        gifs.push_back(dir.File(name + ".gif"));
        CRasterFile stream(gifs.back());
        CGifFormat codec;
        ASSERT_EQ(1, codec.Write(&stream, raster, 0)) << name;
        // The file must be closed by now, or the peers could read it before its last bytes are on
        // disk.
        EXPECT_EQ(0, stream.IsOpened());
    }
    PillowFirstFrames(dir, gifs);
    size_t i = 0;
    for (auto& [name, raster] : pictures) {
        SCOPED_TRACE(name);
        const std::string& gif = gifs[i++];
        const Rgb want = ToRgb(raster);
        std::string errors;
        const Rgb netpbm = Giftopnm(gif, &errors);
        EXPECT_EQ(want, netpbm) << DescribeDifference(want, netpbm);
        // A decoder can complain and still exit with status 0, so its error output has to be empty
        // too.
        EXPECT_EQ("", errors);
        const Rgb giflib = Gif2rgb(gif, want.width, want.height, &errors);
        EXPECT_EQ(want, giflib) << DescribeDifference(want, giflib);
        EXPECT_EQ("", errors);
        const Rgb pillow = ReadPpm(gif + ".pil.ppm");
        EXPECT_EQ(want, pillow) << DescribeDifference(want, pillow);
    }
}
