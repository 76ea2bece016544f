// The HEIC and AVIF codecs: files that heif-enc and vips write, deeper
// samples and alpha among them, read as vips reads them; our files decode in
// vips as in our reader; the flags' low byte (and pixconvert's --quality) is
// the quality; a file's rotation and mirror boxes are applied; damaged files
// fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "HeifFormat.h"
#include "RasterCodecs.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "TestSupport.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

namespace {

// Smooth shading with an edge, which a lossy coder keeps well; no two of the
// eight orientations of it look alike.
CRaster Smooth(LONG width, LONG height)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(width, height, 24, 1));
    for (LONG y = 0; y < height; ++y) {
        BYTE* p = r.GetRow(y);
        for (LONG x = 0; x < width; ++x, p += 3) {
            // The sine term keeps this byte between 28 and 228, so the cast to BYTE cannot wrap.
            p[0] = BYTE(128 + 100 * std::sin(x * 0.07));
            p[1] = BYTE(y * 255 / height);
            // The edge: at width 48 columns 0 to 15 hold 40 and column 16 jumps to 16 * 255 / 48 =
            // 85, then the ramp goes on. This byte varies with x alone and the one before it with
            // y alone, so a flip or a turn shows.
            p[2] = BYTE(x < width / 3 ? 40 : x * 255 / width);
        }
    }
    return r;
}

// Flags of 0 ask for the default quality; a low byte of 1 to 100 names the quality itself.
Bytes Encode(CHeifFormat& codec, CRaster& r, DWORD flags) { return WriteToMemory(codec, r, flags); }

// AVIF bytes are read through CHeifFormat too, so the tests rely on this one reader taking both
// kinds of file. Returns 1 on success and 0 on failure.
int Decode(const Bytes& file, CRaster& r)
{
    CHeifFormat codec;
    return codec.Read(r, file.data(), DWORD(file.size()));
}

// The signal-to-noise ratio in decibels over all samples of all channels. The loop is bounded by
// a's sample count, so b must hold at least as many. For scale: 30 dB is a mean squared error of
// 65025 / 1000 = 65, about 8 levels a sample.
double Psnr(const Rgb& a, const Rgb& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.pixels.size());
    // Equal pictures would divide by zero, so they get 99, which passes every threshold used here.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// vips's reading: alpha flattened over white, the top 8 bits of deeper samples.
Rgb VipsDecode(const std::string& file, bool alpha = false)
{
    // Both outputs are named after the input, so files with different names never share them,
    // while decoding the same path again overwrites the earlier results.
    const std::string flat = file + ".flat.v", out = file + ".vips.ppm";
    // Flattening loads the file by itself, so each branch is one command that leaves an opaque
    // picture in the .v file, still at the depth vips loaded it with.
    const std::string first = alpha ? "vips flatten " + Shell(file) + " " + Shell(flat) + " --background 255"
                                    : "vips heifload " + Shell(file) + " " + Shell(flat);
    // The two commands are joined by &&, so msb never runs on a .flat.v that the first one failed
    // to write. EXPECT is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(
        0,
        testsupport::Run(first + " 2>/dev/null && vips msb " + Shell(flat) + " " + Shell(out) + " 2>/dev/null").status)
        << file;
    Rgb rgb;
    EXPECT_TRUE(ParsePnm(ReadFileBytes(out), rgb)) << file;
    return rgb;
}

// A 37 x 23 picture for the peers: src.png, its 16-bit copy, a grey copy and
// one whose left columns are transparent over red with alpha rising to their right.
void WriteSources(const TempDir& dir)
{
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    // The \n escapes become real line breaks inside the single-quoted shell argument, so the
    // script must hold no single quote of its own. In alpha.png alpha is 0 up to column 10, 12 at
    // column 11, 252 at column 31 and 255 from column 32 on. The largest colour sample is 22 * 11
    // = 242, so none overflows.
    ASSERT_EQ(
        0, testsupport::Run(py +
                            " -c 'import sys\nfrom PIL import Image\nw, h = 37, 23\nim = Image.new(\"RGB\", (w, h))\n"
                            "im.putdata([(128 + (x * 6) % 100, y * 11, 40 if x < 12 else x * 6) for y in range(h)"
                            " for x in range(w)])\nim.save(sys.argv[1] + \"/src.png\")\n"
                            "im.convert(\"L\").save(sys.argv[1] + \"/grey.png\")\n"
                            "a = Image.new(\"RGBA\", (w, h))\n"
                            "a.putdata([(255, 0, 0, 0) if x < 10 else (x * 6, y * 11, 90, min(255, (x - 10) * 12))"
                            " for y in range(h) for x in range(w)])\na.save(sys.argv[1] + \"/alpha.png\")' " +
                            Shell(dir.Path()))
               .status);
    // The PNG48 prefix makes ImageMagick write 16 bits a channel, which gives the 10 and 12 bit
    // cases a deep source. It reads src.png, so it has to come after the script.
    ASSERT_EQ(0, testsupport::Run("convert " + Shell(dir.File("src.png")) +
                                  " -depth 16 PNG48:" + Shell(dir.File("src16.png")))
                     .status);
}

} // namespace

TEST(HeifPeers, PeerFilesReadAsVipsReadsThem)
{
    ASSERT_TRUE(HaveTool("heif-enc"));
    ASSERT_TRUE(HaveTool("vips"));
    TempDir dir;
    WriteSources(dir);
    const std::string src = Shell(dir.File("src.png"));
    // The input must already be quoted for the shell. OUT stays a plain word here, to be replaced
    // in the loop like that of the heif-enc commands.
    auto vips = [&](const std::string& in, const std::string& options) {
        return "vips heifsave " + in + " OUT " + options + " 2>/dev/null";
    };
    struct Case {
        const char* what;
        std::string command; // writes OUT
        const char* row;     // the codec its signature names
        bool alpha;
    } cases[] = {
        {"heif-enc HEIC", "heif-enc -q 50 " + src + " -o OUT", "HEIC", false},
        {"heif-enc AVIF", "heif-enc -A -q 50 " + src + " -o OUT", "AVIF", false},
        {"heif-enc HEIC, 10 bits", "heif-enc -b 10 -q 70 " + Shell(dir.File("src16.png")) + " -o OUT", "HEIC", false},
        {"heif-enc AVIF, 12 bits", "heif-enc -A -b 12 -q 70 " + Shell(dir.File("src16.png")) + " -o OUT", "AVIF",
         false},
        {"heif-enc HEIC, grey", "heif-enc -q 60 " + Shell(dir.File("grey.png")) + " -o OUT", "HEIC", false},
        {"heif-enc HEIC with alpha", "heif-enc -q 60 " + Shell(dir.File("alpha.png")) + " -o OUT", "HEIC", true},
        {"heif-enc AVIF with alpha", "heif-enc -A -q 60 " + Shell(dir.File("alpha.png")) + " -o OUT", "AVIF", true},
        {"vips HEIC", vips(src, ""), "HEIC", false},
        {"vips AVIF", vips(src, "--compression av1"), "AVIF", false},
        {"vips HEIC, 12 bits", vips(Shell(dir.File("src16.png")), "--bitdepth 12"), "HEIC", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each case its own file, and so its own vips outputs. The extension
        // follows the expected codec, but the checks below judge the bytes alone.
        const std::string path = dir.File("peer" + std::to_string(n++) + (c.row[0] == 'A' ? ".avif" : ".heic"));
        std::string command = c.command;
        // Only the first OUT is replaced, and there must be one: replace throws when find returns
        // npos.
        command.replace(command.find("OUT"), 3, Shell(path));
        ASSERT_EQ(0, testsupport::Run(command + " >/dev/null").status) << command;
        const Bytes file = ReadFileBytes(path);
        // The codec is chosen from the content, so this also proves that the signature table tells
        // HEIC from AVIF in files of other writers.
        const RasterCodecEntry* row = SniffRasterCodec(file.data(), file.size());
        ASSERT_NE(nullptr, row);
        EXPECT_STREQ(c.row, row->name);
        CRaster r;
        ASSERT_EQ(1, Decode(file, r));
        // Grey, deep and transparent sources all have to arrive as plain 24-bit rasters.
        EXPECT_EQ(24, r.m_nBitCount);
        const Rgb ours = ToRgb(r), want = VipsDecode(path, c.alpha);
        // Both sides decode the same lossy data, so the coding loss cancels out and only small
        // differences in colour conversion and rounding are let through.
        EXPECT_LE(MaxDifference(want, ours), 2) << DescribeDifference(want, ours);
        // Columns 0 to 9 are fully transparent, but the check stops at column 7, clear of the
        // place where lossy coding can mix in the neighbouring colours. White gives 255 in each
        // channel; red showing through would give about 0 in two of them.
        if (c.alpha) {
            // Red under transparent pixels does not show through.
            for (int y = 0; y < ours.height; ++y)
                for (int x = 0; x < 8; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_GE(ours.pixels[size_t(y * ours.width + x) * 3 + size_t(ch)], 250) << x << "," << y;
        }
    }
}

// Two separate claims for each file: vips and our reader agree on it within 2 levels, and what our
// reader returns is still close to the source. The first alone would pass for a picture that was
// encoded wrongly.
TEST(HeifPeers, OurFilesDecodeInVipsAsInOurReader)
{
    ASSERT_TRUE(HaveTool("vips"));
    TempDir dir;
    CHeifFormat heic;
    CAvifFormat avif;
    struct Case {
        const char* what;
        CHeifFormat* codec;
        const char* extension;
        LONG width, height;
    } cases[] = {
        {"HEIC, even size", &heic, "heic", 64, 48},
        {"HEIC, odd size", &heic, "heic", 37, 23},
        {"AVIF, even size", &avif, "avif", 64, 48},
        {"AVIF, odd size", &avif, "avif", 37, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRaster src = Smooth(c.width, c.height);
        const Bytes file = Encode(*c.codec, src, 0);
        const std::string path = dir.File(std::string("ours.") + c.extension);
        WriteFileBytes(path, file);
        CRaster back;
        ASSERT_EQ(1, Decode(file, back));
        const Rgb ours = ToRgb(back), peer = VipsDecode(path);
        EXPECT_LE(MaxDifference(peer, ours), 2) << DescribeDifference(peer, ours);
        EXPECT_GT(Psnr(ToRgb(src), ours), 30.0);
    }
}

TEST(HeifCodec, LowByteOfTheFlagsIsTheQuality)
{
    CRaster r = Smooth(96, 64);
    CHeifFormat heic;
    CAvifFormat avif;
    for (CHeifFormat* codec : {&heic, static_cast<CHeifFormat*>(&avif)}) {
        SCOPED_TRACE(codec == &heic ? "HEIC" : "AVIF");
        const Bytes low = Encode(*codec, r, 10), high = Encode(*codec, r, 90);
        EXPECT_LT(low.size(), high.size());
        // A low byte of 0 is not quality 0 but stands for the default. Comparing whole files needs
        // the encoders to give the same bytes for the same input.
        EXPECT_EQ(Encode(*codec, r, CHeifFormat::kDefaultQuality), Encode(*codec, r, 0));
        // Values above 100 are held to 100, so 0xFF, the largest the byte can carry, gives the
        // same file.
        EXPECT_EQ(Encode(*codec, r, 100), Encode(*codec, r, 0xFF));
        // 0x12300 has a low byte of 0, so the flags are 0x1235A and their low byte is still 0x5A,
        // which is 90. The higher bits must not change the output.
        EXPECT_EQ(high, Encode(*codec, r, 0x12300 | 90));
        CRaster back;
        ASSERT_EQ(1, Decode(high, back));
        // 38 dB allows a mean squared error of about 10, or some 3 levels a sample.
        EXPECT_GT(Psnr(ToRgb(r), ToRgb(back)), 38.0);
    }
}

TEST(HeifCodec, PixconvertQualityTakesEffect)
{
    TempDir dir;
    CRaster r = Smooth(96, 64);
    const std::string in = dir.File("in.bmp");
    ASSERT_EQ(1, SaveRaster(r, in.c_str()));
    for (const char* ext : {"heic", "avif"}) {
        SCOPED_TRACE(ext);
        // The options are appended right after the output name, so they must begin with a space or
        // be empty.
        auto convert = [&](const std::string& name, const std::string& options) {
            const std::string out = dir.File(name + "." + ext);
            EXPECT_EQ(0,
                      testsupport::Run(std::string(PIXCONVERT) + " " + Shell(in) + " " + Shell(out) + options).status);
            return ReadFileBytes(out);
        };
        const Bytes byDefault = convert("default", ""), low = convert("low", " --quality 10"),
                    fifty = convert("fifty", " --quality 50");
        EXPECT_EQ(byDefault, fifty) << "the default is quality 50";
        EXPECT_LT(low.size(), byDefault.size());
    }
}

namespace {
// The picture written through libheif with an orientation (EXIF's 1-8),
// which it stores as rotation and mirror boxes.
Bytes WithOrientation(const CRaster& raster, heif_compression_format format, int orientation)
{
    heif_image* image = nullptr;
    EXPECT_EQ(heif_error_Ok, heif_image_create(int(raster.m_nWidth), int(raster.m_nHeight), heif_colorspace_RGB,
                                               heif_chroma_interleaved_RGB, &image)
                                 .code);
    // The plane has to be added before its memory can be asked for.
    heif_image_add_plane(image, heif_channel_interleaved, int(raster.m_nWidth), int(raster.m_nHeight), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const Rgb rgb = ToRgb(raster);
    // Rows are copied one at a time because libheif may pad them: stride can be larger than width
    // * 3, while the rows of rgb lie close together.
    for (int y = 0; y < rgb.height; ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), rgb.pixels.data() + size_t(y) * size_t(rgb.width) * 3,
                    size_t(rgb.width) * 3);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_error_Ok, heif_context_get_encoder_for_format(context, format, &encoder).code);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // Only the orientation is passed on; the pixels are handed over unturned, so any turning is
    // left to the reader.
    options->image_orientation = heif_orientation(orientation);
    EXPECT_EQ(heif_error_Ok, heif_context_encode_image(context, image, encoder, options, nullptr).code);
    Bytes out;
    // The lambda captures nothing, since it must convert to a plain C function pointer. The vector
    // reaches it through the user pointer given to heif_context_write, and the bytes are copied,
    // so out stays valid after the context is freed.
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                           auto* b = static_cast<Bytes*>(user);
                           b->insert(b->end(), static_cast<const uint8_t*>(data),
                                     static_cast<const uint8_t*>(data) + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    EXPECT_EQ(heif_error_Ok, heif_context_write(context, &writer, &out).code);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_context_free(context);
    heif_image_release(image);
    return out;
}

// The stored picture as EXIF orientation o says it is shown.
Rgb Oriented(const Rgb& stored, int o)
{
    // Works backwards: for each output pixel it finds the stored pixel to show there. Orientations
    // 5 to 8 swap width and height. With a 48 x 32 picture and o = 6 the output is 32 x 48, and
    // its top right pixel (31, 0) comes from sx = 0, sy = 32 - 1 - 31 = 0, the stored top left: a
    // quarter turn clockwise. Any value outside 2 to 8 copies the picture as it is.
    const int w = stored.width, h = stored.height;
    const bool turned = o >= 5;
    Rgb out;
    out.width = turned ? h : w;
    out.height = turned ? w : h;
    out.pixels.resize(stored.pixels.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (o) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            default: break;
            }
            std::memcpy(&out.pixels[size_t(y * out.width + x) * 3], &stored.pixels[size_t(sy * w + sx) * 3], 3);
        }
    return out;
}
} // namespace

TEST(HeifCodec, TheFilesRotationAndMirrorAreApplied)
{
    ASSERT_TRUE(HaveTool("vips"));
    TempDir dir;
    const CRaster src = Smooth(48, 32);
    for (heif_compression_format format : {heif_compression_HEVC, heif_compression_AV1}) {
        CRaster upright;
        // The reference is the decoded file with orientation 1, not src, so the coding loss is on
        // both sides and the comparison below tests the geometry alone.
        ASSERT_EQ(1, Decode(WithOrientation(src, format, 1), upright));
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(format == heif_compression_AV1 ? "AVIF" : "HEIC") + ", orientation " +
                         std::to_string(o));
            const Bytes file = WithOrientation(src, format, o);
            CRaster r;
            ASSERT_EQ(1, Decode(file, r));
            const Rgb want = Oriented(ToRgb(upright), o), got = ToRgb(r);
            // A quarter turn that was not applied shows here already, as 48 x 32 instead of 32 x
            // 48. The sizes must agree before the pixels can be compared.
            ASSERT_EQ(want.width, got.width);
            ASSERT_EQ(want.height, got.height);
            EXPECT_LE(MaxDifference(want, got), 2) << DescribeDifference(want, got);
            // The same name serves AVIF too and is overwritten in each round; VipsDecode calls
            // heifload by name, so the extension does not pick the loader.
            const std::string path = dir.File("oriented.heic");
            WriteFileBytes(path, file);
            const Rgb peer = VipsDecode(path);
            EXPECT_LE(MaxDifference(peer, got), 2) << DescribeDifference(peer, got);
        }
    }
}

namespace {
// Every ispe box (the coded size of an image) set to claim width x height.
Bytes ClaimingSize(Bytes file, uint32_t width, uint32_t height)
{
    // i points at a box's type, which follows a 4-byte size, hence the start at 4. The bound keeps
    // the last byte written, i + 15, inside the file; a file under 20 bytes comes back unchanged.
    for (size_t i = 4; i + 16 <= file.size(); ++i)
        if (std::memcmp(&file[i], "ispe", 4) == 0)
            for (int k = 0; k < 4; ++k) {
                // Four bytes of version and flags follow the type, then width and height, both
                // big-endian. A width of 100 is written as 0, 0, 0, 100.
                file[i + 8 + size_t(k)] = uint8_t(width >> (24 - 8 * k));
                file[i + 12 + size_t(k)] = uint8_t(height >> (24 - 8 * k));
            }
    return file;
}
} // namespace

TEST(HeifCodec, DamagedOrForeignFilesFailWithAReason)
{
    CRaster r = Smooth(64, 48);
    CHeifFormat heic;
    CAvifFormat avif;
    for (CHeifFormat* codec : {&heic, static_cast<CHeifFormat*>(&avif)}) {
        SCOPED_TRACE(codec == &heic ? "HEIC" : "AVIF");
        const Bytes good = Encode(*codec, r, 60);
        // good[3] is the low byte of the first box's big-endian size, which is the whole size as
        // long as the ftyp box is shorter than 256 bytes.
        struct Case {
            const char* what;
            Bytes file;
        } cases[] = {
            {"empty", {}},
            {"the ftyp box alone", Bytes(good.begin(), good.begin() + long(good[3]))},
            {"cut in half", Bytes(good.begin(), good.begin() + long(good.size() / 2))},
            {"cut before the last byte", Bytes(good.begin(), good.end() - 1)},
            {"a coded size that is not the picture's", ClaimingSize(good, 100, 100)},
            {"PNG signature", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Cleared for each case, so that a reason left by the case before cannot satisfy the
            // check below.
            ClearRasterLastError();
            CRaster out;
            EXPECT_EQ(0, codec->Read(out, c.file.data(), DWORD(c.file.size())));
            EXPECT_STRNE("", GetRasterLastError());
        }
        // Scrambled coded data may decode to noise, but never out of bounds.
        Bytes scrambled = good;
        // Every third byte of the last third is changed; in a file of 300 bytes these are 200, 203
        // and so on. XOR with a value other than 0 alters each byte it touches.
        for (size_t i = good.size() - good.size() / 3; i < scrambled.size(); i += 3)
            scrambled[i] ^= 0x5A;
        CRaster out;
        const int result = codec->Read(out, scrambled.data(), DWORD(scrambled.size()));
        // Either outcome is accepted, but a read that succeeds must still give the size the file
        // states.
        EXPECT_TRUE(result == 0 || (out.m_nWidth == 64 && out.m_nHeight == 48));
    }
}

TEST(HeifPeers, PremultipliedAlphaIsCompositedAsPremultiplied)
{
    // vips takes such colours as straight ones, so the picture's own values
    // are the reference: a premultiplied colour over white is c + 255 - alpha.
    ASSERT_TRUE(HaveTool("heif-enc"));
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    TempDir dir;
    const std::string png = dir.File("pm.png"), heic = dir.File("pm.heic");
    // The script multiplies the colours by alpha itself, rounding down as the reference below
    // does, because the encoder's option only marks them as premultiplied.
    ASSERT_EQ(0, testsupport::Run(py +
                                  " -c 'import sys\nfrom PIL import Image\nw, h = 37, 23\n"
                                  "im = Image.new(\"RGBA\", (w, h))\npx = []\nfor y in range(h):\n"
                                  "  for x in range(w):\n    a = min(255, x * 8)\n"
                                  "    px.append(tuple(v * a // 255 for v in (x * 6, y * 11, 90)) + (a,))\n"
                                  "im.putdata(px)\nim.save(sys.argv[1])' " +
                                  Shell(png))
                     .status);
    ASSERT_EQ(
        0, testsupport::Run("heif-enc --premultiplied-alpha -q 90 " + Shell(png) + " -o " + Shell(heic) + " >/dev/null")
               .status);
    CRaster r;
    ASSERT_EQ(1, Decode(ReadFileBytes(heic), r));
    const Rgb got = ToRgb(r);
    // The index below assumes rows of 37 pixels, so the width must be right before any pixel is
    // read.
    ASSERT_EQ(37, got.width);
    int worst = 0;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            // At x = 16, y = 10 alpha is 128 and the premultiplied colour is 48, 55, 45; white
            // adds 255 - 128 = 127, which gives 175, 182, 172. At x = 0 alpha is 0 and all three
            // are 255.
            const int a = std::min(255, x * 8);
            const int want[3] = {x * 6 * a / 255, y * 11 * a / 255, 90 * a / 255};
            for (int c = 0; c < 3; ++c)
                worst = std::max(
                    worst, std::abs(got.pixels[size_t(y * 37 + x) * 3 + size_t(c)] - std::min(255, want[c] + 255 - a)));
        }
    // Straight compositing would be some 60 levels off.
    EXPECT_LE(worst, 12);
}

namespace {
// The canvas of a grid held in the file's idat box made to claim width x height.
Bytes ClaimingCanvas(Bytes file, uint16_t width, uint16_t height)
{
    // The grid's data starts right after the type: version, flags, rows and columns less one, then
    // the canvas size. Flags of 0 mean 16-bit sizes, the only form the writes below fit.
    for (size_t i = 4; i + 16 <= file.size(); ++i)
        if (std::memcmp(&file[i], "idat", 4) == 0 && file[i + 5] == 0) {
            // Big-endian: 20000 is 0x4E20, written as 0x4E, 0x20.
            file[i + 8] = uint8_t(width >> 8);
            file[i + 9] = uint8_t(width);
            file[i + 10] = uint8_t(height >> 8);
            file[i + 11] = uint8_t(height);
            return file;
        }
    // ADD_FAILURE does not stop the test; the file goes back unchanged and the failure is on
    // record.
    ADD_FAILURE() << "no grid in the file";
    return file;
}

// The grid's item id given to the item entry before it as well, that one
// now naming the grid and the grid's own entry an Exif item: the id's last
// entry is not a grid.
Bytes GridIdGivenTwice(Bytes file)
{
    // 0 can mean "none seen yet" because the search starts at 4. The entry remembered is the first
    // in the file, and a later one must be the grid; a grid in first place would not be found.
    size_t first = 0;
    for (size_t i = 4; i + 16 <= file.size(); ++i) {
        if (std::memcmp(&file[i], "infe", 4) != 0)
            continue;
        if (first == 0) {
            first = i;
        } else if (std::memcmp(&file[i + 12], "grid", 4) == 0) {
            // Three bytes of flags and a 16-bit id follow the version byte, and the item type
            // stands at offset 12. Afterwards both entries carry the grid's id: the first says
            // grid, the later one Exif, so a reader that keeps just the last entry for an id would
            // miss the canvas.
            std::memcpy(&file[first + 5], &file[i + 5], 5); // flags (not hidden) and id
            std::memcpy(&file[first + 12], "grid", 4);
            std::memcpy(&file[i + 12], "Exif", 4);
            return file;
        }
    }
    ADD_FAILURE() << "no grid entry after another";
    return file;
}
} // namespace

TEST(HeifCodec, WhatTheDecodersWouldAllocateIsHeldToTheBudget)
{
    // Boxes that claim a small picture over a coded stream or a canvas that
    // is larger: the coded size is refused before anything is decoded.
    CHeifFormat heic;
    CAvifFormat avif;
    // The odd size is there for its container: the HEIC file of a 37 x 23 picture holds a grid,
    // which the two helpers above need to find.
    CRaster big = Smooth(256, 256), odd = Smooth(37, 23);
    // The reason is compared as a prefix, so the message may go on after it. \xC3\x97 is the
    // multiplication sign in UTF-8; the space after it ends the hex escape, which would otherwise
    // take in the digits that follow.
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"HEVC", ClaimingSize(Encode(heic, big, 30), 64, 64), "picture too large: 256 \xC3\x97 256"},
        {"AV1", ClaimingSize(Encode(avif, big, 30), 64, 64), "picture too large: 256 \xC3\x97 256"},
        {"a grid's canvas", ClaimingCanvas(Encode(heic, odd, 30), 20000, 20000),
         "picture too large: 20000 \xC3\x97 20000"},
        {"a grid whose id a later entry gives another type",
         GridIdGivenTwice(ClaimingCanvas(Encode(heic, odd, 30), 2000, 2000)), "picture too large: 2000 \xC3\x97 2000"},
    };
    // 8192 pixels: the claimed 64 x 64 = 4096 fits, but the coded 256 x 256 = 65536 does not, so a
    // check of the claimed size alone would let the file through. It is set after the cases are
    // built, so the encoding above does not run under it.
    SetRasterPixelLimit(2 * 64 * 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRasterLastError();
        CRaster r;
        EXPECT_EQ(0, Decode(c.file, r));
        EXPECT_EQ(0, std::strncmp(GetRasterLastError(), c.reason, std::strlen(c.reason))) << GetRasterLastError();
    }
    // The limit outlives this test, so it is put back for those that follow. The loop uses only
    // EXPECT, which does not return early, so a failed check cannot skip this line.
    SetRasterPixelLimit(0);
}
