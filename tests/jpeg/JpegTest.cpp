/*
 * Checks the JPEG codec against cjpeg, djpeg, Pillow and libjpeg itself, using generated pictures.
 * The reading tests let a peer write a file, decode it through CJpegFormat and compare the pixels
 * with the peer's own decode. The writing tests go the other way and also compare quantisation
 * tables and, in colour, whole files. Fixture puts the source photo on disk before any command
 * needs it, and a BoxRecorder must be in scope before a codec call for its message boxes to be
 * counted. The last tests cover stream state, failures and the choice of codec by name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "JpegFormat.h"
#include "RasterFile.h"
#include "RasterFormat.h"
#include "TestSupport.h"
#include "UiServices.h"

using namespace testsupport;

namespace {
using Bytes = std::vector<uint8_t>;

// Collects the message boxes shown while it is installed.
class BoxRecorder : public CHeadlessUiServices {
public:
    // Installs itself and remembers its predecessor, which the destructor puts back. Recorders
    // must therefore end in the reverse order of their creation, as block scopes ensure.
    BoxRecorder() { m_previous = SetUiServices(this); }
    ~BoxRecorder() override { SetUiServices(m_previous); }
    int MessageBox(const char* text, const char* caption, UINT type) override
    {
        // The caption is stored first, unlike the parameter order, because Count looks at the
        // first member.
        boxes.emplace_back(caption, text);
        // Answering at once keeps a test from waiting for a user.
        return IDOK;
    }
    int Count(const std::string& caption) const
    {
        int n = 0;
        for (const auto& b : boxes)
            n += b.first == caption;
        return n;
    }
    std::vector<std::pair<std::string, std::string>> boxes;

private:
    IUiServices* m_previous;
};

// Smooth shading with edges and some grain, so that every coding path has work.
Rgb PhotoLike(int width, int height)
{
    Rgb img;
    img.width = width;
    img.height = height;
    img.pixels.resize(size_t(width) * height * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps, so this generator gives the same grain on each run.
            seed = seed * 1103515245 + 12345;
            // Four bits less 8 give a grain from -8 to 7.
            int grain = int((seed >> 16) & 15) - 8;
            // The disc is centred a third across and halfway down, with a radius of a third of the
            // height. At height 61 the squared limit is 3721 / 9 = 413, about 20 pixels.
            bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < height * height / 9;
            int r = x * 255 / width + grain;
            int g = disc ? 220 + grain : y * 255 / height;
            int b = ((x / 7 + y / 5) % 2) ? 200 : 40 + grain;
            uint8_t* p = &img.pixels[(size_t(y) * width + x) * 3];
            // Clamping has to come before the cast: at x = 0 a grain of -8 would otherwise turn
            // into 248.
            p[0] = uint8_t(std::clamp(r, 0, 255));
            p[1] = uint8_t(std::clamp(g, 0, 255));
            p[2] = uint8_t(std::clamp(b, 0, 255));
        }
    }
    return img;
}

void WritePpm(const std::string& path, const Rgb& img, bool grey = false)
{
    std::string header = (grey ? "P5\n" : "P6\n") + std::to_string(img.width) + " " + std::to_string(img.height) +
                         "\n255\n";
    Bytes bytes(header.begin(), header.end());
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        if (grey) {
            // The grey version takes the green channel as it is; it is not a weighted mix.
            bytes.push_back(img.pixels[i + 1]);
        } else {
            bytes.insert(bytes.end(), img.pixels.begin() + long(i), img.pixels.begin() + long(i) + 3);
        }
    }
    WriteFileBytes(path, bytes);
}

Rgb Djpeg(const std::string& path)
{
    // The -pnm switch gives PPM for colour and PGM for grey files, and ParsePnm turns either into
    // an Rgb.
    CommandResult r = Run("djpeg -pnm " + Shell(path) + " 2>/dev/null");
    Rgb img;
    EXPECT_TRUE(ParsePnm(Bytes(r.out.begin(), r.out.end()), img)) << "djpeg could not decode " << path;
    return img;
}

// Pillow's decode as RGB, and its mode before conversion.
std::pair<Rgb, std::string> Pillow(const std::string& path)
{
    std::string py = PillowPython();
    EXPECT_FALSE(py.empty()) << "Pillow is missing";
    // The mode travels over stderr into its own file, apart from the picture. Anything else Python
    // prints there would end up in the mode string and fail the comparison.
    CommandResult r = Run(py + " -c " +
                          Shell("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                "sys.stderr.write(im.mode)\nim.convert('RGB').save(sys.argv[2], 'PPM')\n") +
                          " " + Shell(path) + " " + Shell(path + ".ppm") + " 2>" + Shell(path + ".mode"));
    EXPECT_EQ(r.status, 0) << "Pillow could not decode " << path;
    Rgb img;
    ParsePnm(ReadFileBytes(path + ".ppm"), img);
    Bytes mode = ReadFileBytes(path + ".mode");
    return {img, std::string(mode.begin(), mode.end())};
}

int ReadJpeg(const std::string& path, CRaster& raster)
{
    // The stream is passed in closed, so the codec does the opening, and a missing file shows up
    // as its return value.
    CRasterFile file(path);
    CJpegFormat codec;
    return codec.Read(&file, raster);
}

Bytes WriteJpeg(CRaster& raster, DWORD flags)
{
    CRasterMemFile stream;
    stream.OpenForWrite();
    CJpegFormat codec;
    EXPECT_EQ(codec.Write(&stream, raster, flags), 1);
    // The bytes are copied out because the buffer belongs to the stream, which ends with this
    // function.
    return Bytes(stream.m_pMemFile->GetBuffer(), stream.m_pMemFile->GetBuffer() + stream.m_pMemFile->GetLength());
}

CRaster RasterOf(const Rgb& img)
{
    CRaster r;
    r.SetDimensions(img.width, img.height, 24, 1);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 3];
            r.SetPixelIndex(x, y, DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | p[2]);
        }
    return r;
}

// The payloads of the quantisation-table segments, in file order.
std::vector<Bytes> QuantTables(const Bytes& jpeg)
{
    std::vector<Bytes> tables;
    // Starts behind the two-byte start-of-image marker and goes from segment to segment by their
    // lengths.
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        uint8_t marker = jpeg[i + 1];
        // The length is big-endian and counts its own two bytes. A table segment of length 67 has
        // 65 payload bytes, and the next marker lies 69 bytes on.
        size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // The walk must stop at the scan header, since the compressed data behind it is not
        // divided into segments with lengths.
        if (marker == 0xDA)
            break;
        if (marker == 0xDB)
            tables.emplace_back(jpeg.begin() + long(i + 4), jpeg.begin() + long(std::min(jpeg.size(), i + 2 + length)));
        i += 2 + length;
    }
    return tables;
}

// Members are initialised in the order of declaration, so dir has to stand before the two paths
// built from it, and photo before the constructor body that writes it.
struct Fixture {
    TempDir dir;
    Rgb photo = PhotoLike(83, 61); // not a whole number of blocks either way
    std::string ppm = dir.File("photo.ppm");
    std::string pgm = dir.File("photo.pgm");
    Fixture()
    {
        WritePpm(ppm, photo);
        WritePpm(pgm, photo, true);
    }
};
} // namespace

TEST(JpegRead, PeerFilesDecodeToDjpegPixels)
{
    Fixture f;
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is missing";
    // The options are pasted into the Python source as save arguments. The {out} at the end stays
    // literal until the loop below puts in the quoted path.
    auto pillowSave = [&](const std::string& options) {
        return py + " -c " +
               Shell("import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2], " + options + ")") +
               " " + Shell(f.ppm) + " {out}";
    };
    struct Case {
        const char* name;
        std::string command; // {out} names the file
        bool grey;
    };
    const Case cases[] = {
        {"baseline", "cjpeg -quality 85 -outfile {out} " + Shell(f.ppm), false},
        {"baseline 4:4:4", "cjpeg -sample 1x1 -outfile {out} " + Shell(f.ppm), false},
        {"baseline 4:2:2 optimised", "cjpeg -sample 2x1 -optimize -outfile {out} " + Shell(f.ppm), false},
        {"progressive", "cjpeg -progressive -outfile {out} " + Shell(f.ppm), false},
        {"greyscale from colour", "cjpeg -grayscale -outfile {out} " + Shell(f.ppm), true},
        {"greyscale source", "cjpeg -outfile {out} " + Shell(f.pgm), true},
        {"progressive greyscale", "cjpeg -progressive -outfile {out} " + Shell(f.pgm), true},
        {"restart every row", "cjpeg -restart 1 -outfile {out} " + Shell(f.ppm), false},
        {"restart every 3 blocks", "cjpeg -restart 3B -outfile {out} " + Shell(f.ppm), false},
        {"arithmetic", "cjpeg -arithmetic -outfile {out} " + Shell(f.ppm), false},
        {"arithmetic progressive", "cjpeg -arithmetic -progressive -outfile {out} " + Shell(f.ppm), false},
        {"ImageMagick", "convert " + Shell(f.ppm) + " -quality 90 JPG:{out}", false},
        {"ImageMagick progressive", "convert " + Shell(f.ppm) + " -interlace JPEG JPG:{out}", false},
        {"ImageMagick greyscale", "convert " + Shell(f.ppm) + " -colorspace Gray JPG:{out}", true},
        {"Pillow", pillowSave("'JPEG', quality=80"), false},
        {"Pillow 4:4:4 progressive", pillowSave("'JPEG', subsampling=0, progressive=True"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = f.dir.File("peer" + std::to_string(n++) + ".jpg");
        std::string command = c.command;
        // Replaces the single {out} of a command; a prefix such as JPG: stays in front of the
        // quoted path.
        command.replace(command.find("{out}"), 5, Shell(out));
        ASSERT_EQ(testsupport::Run(command).status, 0) << command;
        BoxRecorder boxes;
        CRaster raster;
        ASSERT_EQ(ReadJpeg(out, raster), 1);
        EXPECT_TRUE(boxes.boxes.empty());
        // Grey files must load as 8-bit rasters whose palette maps each index to the same grey
        // level, colour files as 24-bit ones.
        ASSERT_EQ(raster.m_nBitCount, c.grey ? 8 : 24);
        if (c.grey) {
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(std::make_tuple(raster.m_Palette[i].rgbBlue, raster.m_Palette[i].rgbGreen,
                                          raster.m_Palette[i].rgbRed, raster.m_Palette[i].rgbReserved),
                          std::make_tuple(BYTE(i), BYTE(i), BYTE(i), BYTE(0)));
        }
        Rgb ours = ToRgb(raster);
        Rgb theirs = Djpeg(out);
        // No tolerance is given, so the codec's inverse transform and chroma upsampling must give
        // exactly what djpeg gives by default.
        EXPECT_TRUE(ours == theirs) << DescribeDifference(ours, theirs);
    }
}

namespace {
// A four-component file written with libjpeg itself: CMYK or YCCK, with or
// without the Adobe marker. inks are c, m, y, k per pixel as stored.
void WriteInkJpeg(const std::string& path, int width, int height, const Bytes& inks, J_COLOR_SPACE stored, bool adobe)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard error manager ends the process on a fatal error, which is enough for a file
    // that the test itself makes up.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that must be set first, and the choice of the
    // stored colour space must follow because the defaults would replace it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // jpeg_set_colorspace switches this marker on for CMYK and YCCK, so the caller's choice has to
    // be stored after that call.
    cinfo.write_Adobe_marker = adobe;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the row, but its interface takes a pointer to non-const. The write
        // call advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPLE*>(&inks[size_t(cinfo.next_scanline) * width * 4]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
}
} // namespace

TEST(JpegRead, InkFilesLoadAsColourLikePillow)
{
    Fixture f;
    const int w = 40, h = 24;
    Bytes inks(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &inks[(size_t(y) * w + x) * 4];
            // At 40 x 24 the ramps peak at 234, 230 and 248, so no value wraps. Black jumps from
            // 30 to 160 halfway across.
            p[0] = uint8_t(x * 6);
            p[1] = uint8_t(y * 10);
            p[2] = uint8_t((x + y) * 4);
            p[3] = uint8_t(x < w / 2 ? 30 : 160);
        }
    const std::string pillowCmyk = f.dir.File("pillow-cmyk.jpg");
    ASSERT_EQ(testsupport::Run(PillowPython() + " -c " +
                               Shell("import sys\nfrom PIL import Image\n"
                                     "Image.open(sys.argv[1]).convert('CMYK').save(sys.argv[2], quality=90)") +
                               " " + Shell(f.ppm) + " " + Shell(pillowCmyk))
                  .status,
              0);
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"Pillow CMYK (Adobe)", pillowCmyk},
        {"YCCK (Adobe)", f.dir.File("ycck.jpg")},
        {"CMYK (Adobe)", f.dir.File("cmyk-adobe.jpg")},
        {"CMYK without Adobe marker", f.dir.File("cmyk-plain.jpg")},
    };
    // The first case is already on disk from Pillow; these indices must keep matching the order of
    // the table.
    WriteInkJpeg(cases[1].path, w, h, inks, JCS_YCCK, true);
    WriteInkJpeg(cases[2].path, w, h, inks, JCS_CMYK, true);
    WriteInkJpeg(cases[3].path, w, h, inks, JCS_CMYK, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [theirs, mode] = Pillow(c.path);
        // Confirms that the file really holds four ink components before the colours are compared.
        EXPECT_EQ(mode, "CMYK");
        CRaster raster;
        ASSERT_EQ(ReadJpeg(c.path, raster), 1);
        EXPECT_EQ(raster.m_nBitCount, 24);
        Rgb ours = ToRgb(raster);
        // One level of difference is allowed because Pillow does its own conversion from ink to
        // RGB.
        EXPECT_LE(MaxDifference(ours, theirs), 1) << DescribeDifference(ours, theirs);
    }
}

TEST(JpegWrite, FlagsChooseQualityAndComponentsAsPeersSeeThem)
{
    Fixture f;
    CRaster raster = RasterOf(f.photo);
    struct Case {
        DWORD flags;
        int quality;
        bool grey;
    };
    // Bit 31 asks for grey and the low byte is the quality: 0xC0000064 is grey at 100, 0x00000032
    // colour at 50. Flags of 0 mean quality 75, while 0x80000000 has a quality byte of 0 as well
    // but expects 1.
    const Case cases[] = {
        {0, 75, false},          {0x40000064, 100, false}, {0xC0000064, 100, true},
        {0x00000032, 50, false}, {0x800000C8, 100, true}, // a quality byte above 100
        {0x7FFFFF0A, 10, false},                          // bits 8-30 mean nothing
        {0x80000000, 1, true},                            // quality 0 is raised to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        Bytes ours = WriteJpeg(raster, c.flags);
        const std::string path = f.dir.File("ours.jpg");
        WriteFileBytes(path, ours);

        // The same tables as libjpeg's own tool uses for that quality.
        const std::string reference = f.dir.File("reference.jpg");
        // The -baseline switch limits table entries to 255. At quality 1 libjpeg scales by 5000
        // percent, so an entry of 16 would become 800 and need a 16-bit table.
        ASSERT_EQ(testsupport::Run("cjpeg -baseline -quality " + std::to_string(c.quality) +
                                   (c.grey ? " -grayscale" : "") + " -outfile " + Shell(reference) + " " + Shell(f.ppm))
                      .status,
                  0);
        Bytes theirs = ReadFileBytes(reference);
        EXPECT_EQ(QuantTables(ours), QuantTables(theirs));
        // Grey needs one table, colour a second for chroma. The count also keeps two empty lists
        // from passing as equal.
        ASSERT_EQ(QuantTables(ours).size(), c.grey ? 1u : 2u);
        // In colour the pixels go in unchanged, so the files agree byte for byte.
        if (!c.grey) {
            EXPECT_TRUE(ours == theirs);
        }

        Rgb djpeg = Djpeg(path);
        auto [pillow, mode] = Pillow(path);
        // Pillow's mode shows how many components were stored: L for one, RGB for three.
        EXPECT_EQ(mode, c.grey ? "L" : "RGB");
        EXPECT_TRUE(djpeg == pillow) << DescribeDifference(djpeg, pillow);
        CRaster back;
        ASSERT_EQ(CJpegFormat().Read(back, ours.data(), DWORD(ours.size())), 1);
        EXPECT_EQ(back.m_nBitCount, c.grey ? 8 : 24);
        EXPECT_TRUE(ToRgb(back) == djpeg);
    }
}

namespace {
// A raster of the depth with four flat 16x16 quadrants, each a given colour
// (blue, green, red); palette depths get the colours as palette entries 0-3
// (1-bit rasters only the first two).
CRaster Quadrants(int bits, const RGBQUAD (&colours)[4])
{
    CRaster r;
    r.SetDimensions(32, 32, bits, 1);
    // The depth is part of the loop condition, so direct-colour rasters leave the palette alone.
    for (int i = 0; i < 4 && bits <= 8; ++i)
        r.m_Palette[i] = colours[i];
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Numbers the quadrants row by row: x = 20, y = 5 gives 0 * 2 + 1 = 1, the top right
            // one.
            int q = (y / 16) * 2 + x / 16;
            // With two indices to choose from, the left half takes colour 0 and the right half
            // colour 1 in both rows.
            if (bits == 1)
                q &= 1;
            const RGBQUAD& c = colours[q];
            // Palette depths store the index itself. At 16 bits the channels are cut to 5, 6 and 5
            // bits, so white becomes 0xFFFF; deeper pixels hold red, green and blue from bit 23
            // down.
            DWORD v = bits <= 8    ? DWORD(q)
                      : bits == 16 ? DWORD((c.rgbRed >> 3) << 11 | (c.rgbGreen >> 2) << 5 | (c.rgbBlue >> 3))
                                   : DWORD(c.rgbRed) << 16 | DWORD(c.rgbGreen) << 8 | c.rgbBlue;
            r.SetPixelIndex(x, y, v);
        }
    return r;
}
} // namespace

TEST(JpegWrite, EveryDepthGivesItsColoursInBothModes)
{
    // Flat 8x8 blocks survive quality 100 unchanged in greyscale, and within
    // a level of rounding in colour.
    const RGBQUAD colours[4] = {{0, 0, 255, 0}, {30, 200, 10, 0}, {255, 255, 255, 0}, {248, 0, 8, 0}};
    struct Case {
        int bits;
        // Expected greys of the quadrants: palette entries weigh blue first,
        // direct pixels red first, both with single-precision weights.
        int grey[4];
    };
    // The values fit weights of 0.299, 0.587 and 0.114 with the fraction cut off. Red 10, green
    // 200, blue 30 give 2.99 + 117.4 + 3.42 = 123.81, so 123. At 16 bits red is 8 and blue 24,
    // which gives 122.53, so 122.
    const Case cases[] = {
        {1, {76, 123, 76, 123}},  {4, {76, 123, 255, 30}},
        {8, {76, 123, 255, 30}},  {16, {74, 122, 250, 30}}, // 5-6-5 keeps the top bits: white is 248, 252, 248
        {24, {76, 123, 255, 30}}, {32, {76, 123, 255, 30}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        CRaster raster = Quadrants(c.bits, colours);
        for (bool grey : {false, true}) {
            SCOPED_TRACE(grey ? "grey" : "colour");
            // Both flags ask for quality 100; they differ in the grey bit.
            Bytes jpeg = WriteJpeg(raster, grey ? 0x80000064 : 0x40000064);
            WriteFileBytes(dir.File("q.jpg"), jpeg);
            Rgb decoded = Djpeg(dir.File("q.jpg"));
            ASSERT_EQ(decoded.width, 32);
            ASSERT_EQ(decoded.height, 32);
            for (int q = 0; q < 4; ++q) {
                // Samples the middle of a quadrant, for q = 3 the point 24, 24. It lies eight
                // pixels from the borders, away from chroma blended between neighbours.
                int x = (q % 2) * 16 + 8, y = (q / 2) * 16 + 8;
                const uint8_t* p = &decoded.pixels[(size_t(y) * 32 + x) * 3];
                if (grey) {
                    EXPECT_EQ(p[0], c.grey[q]) << "quadrant " << q;
                    continue;
                }
                const RGBQUAD& want = colours[c.bits == 1 ? q & 1 : q];
                int r = want.rgbRed, g = want.rgbGreen, b = want.rgbBlue;
                if (c.bits == 16) {
                    // The bits lost in 5-6-5 are expected back as zeros: blue 30 returns as 24,
                    // and white as 248, 252, 248.
                    r &= 0xF8;
                    g &= 0xFC;
                    b &= 0xF8;
                }
                EXPECT_NEAR(p[0], r, 1) << "quadrant " << q;
                EXPECT_NEAR(p[1], g, 1) << "quadrant " << q;
                EXPECT_NEAR(p[2], b, 1) << "quadrant " << q;
            }
        }
    }
}

TEST(JpegRead, BadAndShortInput)
{
    Fixture f;
    const std::string jpeg = f.dir.File("whole.jpg");
    ASSERT_EQ(testsupport::Run("cjpeg -outfile " + Shell(jpeg) + " " + Shell(f.ppm)).status, 0);
    Bytes whole = ReadFileBytes(jpeg);

    {
        // Nothing at all: libjpeg's fatal error, once.
        WriteFileBytes(f.dir.File("empty.jpg"), {});
        BoxRecorder boxes;
        CRaster raster;
        EXPECT_EQ(ReadJpeg(f.dir.File("empty.jpg"), raster), 0);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.Count("JPEG Fatal Error"), 1);
    }
    {
        // Cut inside the scan: one warning, and libjpeg fills the rest just as djpeg does.
        const std::string cut = f.dir.File("cut.jpg");
        WriteFileBytes(cut, Bytes(whole.begin(), whole.begin() + long(whole.size() * 2 / 3)));
        BoxRecorder boxes;
        CRaster raster;
        EXPECT_EQ(ReadJpeg(cut, raster), 1);
        // The total and the count by caption together show that the warning came once and that no
        // other box came with it.
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.Count("JPEG Error"), 1);
        Rgb ours = ToRgb(raster);
        Rgb theirs = Djpeg(cut);
        EXPECT_TRUE(ours == theirs) << DescribeDifference(ours, theirs);
    }
    {
        // Not a JPEG datastream, and one whose header ends early.
        for (const Bytes& bad : {Bytes{'B', 'M', 0, 0, 0, 0}, Bytes(whole.begin(), whole.begin() + 30)}) {
            // The 30-byte piece holds the start marker and the 18-byte JFIF segment and breaks off
            // inside the first quantisation table. A fresh recorder for each input keeps the
            // counts apart.
            BoxRecorder boxes;
            CRaster raster;
            EXPECT_EQ(CJpegFormat().Read(raster, bad.data(), DWORD(bad.size())), 0);
            EXPECT_EQ(boxes.Count("JPEG Fatal Error"), 1);
        }
    }
    {
        // A file that is not there: 0 and no box.
        BoxRecorder boxes;
        CRaster raster;
        EXPECT_EQ(ReadJpeg(f.dir.File("missing.jpg"), raster), 0);
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST(JpegStream, OpenAndCloseFollowTheCaller)
{
    Fixture f;
    CRaster raster = RasterOf(f.photo);
    // Made with the same flags in memory, these bytes are the yardstick for both kinds of stream
    // below.
    const Bytes reference = WriteJpeg(raster, 0);
    CJpegFormat codec;

    // Closed disk stream: opened for the call and closed after it.
    CRasterFile file(f.dir.File("out.jpg"));
    ASSERT_EQ(codec.Write(&file, raster, 0), 1);
    EXPECT_FALSE(file.IsOpened());
    EXPECT_EQ(ReadFileBytes(f.dir.File("out.jpg")), reference);
    CRaster back;
    // Uses the same stream object again, which the codec must now open for reading after having
    // opened it for writing.
    ASSERT_EQ(codec.Read(&file, back), 1);
    EXPECT_FALSE(file.IsOpened());
    EXPECT_EQ(back.m_nWidth, f.photo.width);

    // Open stream: left open, positioned after the datastream.
    CRasterMemFile stream;
    stream.OpenForWrite();
    // One byte before and one after the picture frame the datastream. They show that the codec
    // starts at the current position and leaves the stream ready for more.
    ASSERT_EQ(1, stream.Write(BYTE(0x42)));
    ASSERT_EQ(codec.Write(&stream, raster, 0), 1);
    EXPECT_TRUE(stream.IsOpened());
    ASSERT_EQ(1, stream.Write(BYTE(0x43)));
    const CMemFile& mem = *stream.m_pMemFile;
    // The two extra bytes are the markers 0x42 and 0x43; any other length would mean that
    // something was overwritten or added.
    ASSERT_EQ(mem.GetLength(), reference.size() + 2);
    EXPECT_EQ(Bytes(mem.GetBuffer() + 1, mem.GetBuffer() + 1 + reference.size()), reference);
    EXPECT_EQ(mem.GetBuffer()[mem.GetLength() - 1], 0x43);
}

TEST(JpegWrite, Failures)
{
    CRaster empty;
    // Shared by the first two blocks: the empty raster must not open it, and the valid raster must
    // then fail to create it.
    CRasterFile untouched("/nonexistent-dir/never.jpg");
    {
        BoxRecorder boxes;
        // An empty raster is refused before the stream is touched, so not even the impossible path
        // causes a message.
        EXPECT_EQ(CJpegFormat().Write(&untouched, empty, 0), 0);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(untouched.m_bOpened, 0);
    }
    CRaster raster;
    raster.SetDimensions(8, 8, 24, 1);
    {
        // A file that cannot be created fails at the first block, with libjpeg's message.
        BoxRecorder boxes;
        EXPECT_EQ(CJpegFormat().Write(&untouched, raster, 0), 0);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.Count("JPEG Fatal Error"), 1);
        EXPECT_FALSE(untouched.IsOpened());
    }
    {
        // Stream exceptions reach the caller, without a box.
        BoxRecorder boxes;
        // The plain base class throws on writing and reading, which lets the test see whether the
        // codec passes a CRasterError on or swallows it.
        CRasterFileBase bare;
        try {
            CJpegFormat().Write(&bare, raster, 0);
            // Reached only if the call returns normally.
            ADD_FAILURE() << "no exception";
        } catch (const CRasterError& e) {
            EXPECT_EQ(e.m_nCode, CRasterError::WriteFailure);
        }
        try {
            CJpegFormat().Read(&bare, raster);
            ADD_FAILURE() << "no exception";
        } catch (const CRasterError& e) {
            EXPECT_EQ(e.m_nCode, CRasterError::ReadFailure);
        }
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST(JpegCodec, FactoryNamesAndFlags)
{
    for (const char* name : {"a.JpEg", "photo.jpg", "JPG", "x.tif.jpeg"}) {
        // Starts at a value that no case expects, so the check proves that CreateCodec overwrote
        // it.
        DWORD flags = 7;
        // The caller owns the codec that comes back. The name may be a bare extension, in any
        // letter case, and the last extension decides: x.tif.jpeg is a JPEG.
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(name, flags));
        EXPECT_NE(dynamic_cast<CJpegFormat*>(codec.get()), nullptr) << name;
        EXPECT_EQ(flags, 0x40000064u) << name;
    }
}
