// Files that other programs write must decode to the pixels those programs
// decode them to.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "TiffTestSupport.h"

using namespace testsupport;
using namespace tifftest;

namespace {

// A colourful picture with an odd width, so row padding and partial bytes
// show, and a bilevel one.
void WriteSources(const TempDir& dir)
{
    // 53 pixels leave five bits in the last byte of a bilevel row and make an RGB row of 159
    // bytes, not a multiple of four.
    const int w = 53, h = 37;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> bytes(ppm.begin(), ppm.end());
    // P4 has no maximum value line; the packed bits follow the size directly.
    std::string pbm = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    std::vector<uint8_t> bits(pbm.begin(), pbm.end());
    for (int y = 0; y < h; ++y) {
        // Starts afresh with every row, since PBM rows begin on a byte boundary.
        uint8_t acc = 0;
        for (int x = 0; x < w; ++x) {
            bytes.push_back(uint8_t(x * 255 / (w - 1)));
            bytes.push_back(uint8_t(y * 255 / (h - 1)));
            bytes.push_back(uint8_t((x * y * 7 + (x ^ y) * 13) & 0xFF));
            // The leftmost pixel ends up in the highest bit, and a set bit is black in PBM.
            acc = uint8_t(acc << 1 | (((x / 3 + y / 4) % 3 == 0) || x == y));
            if (x % 8 == 7 || x == w - 1) {
                // A full byte is shifted by 0. The last one of a row ends at x = 52, holds five
                // bits and moves up by 3, leaving zeros as padding on the right.
                bits.push_back(uint8_t(acc << (7 - x % 8)));
                acc = 0;
            }
        }
    }
    WriteFileBytes(dir.File("src.ppm"), bytes);
    WriteFileBytes(dir.File("src.pbm"), bits);
}

// The strings are borrowed, so whatever they point into must outlive the test run.
struct PeerCase {
    const char* name;
    const char* command; // {ppm} {pbm} {rgb} {bw} {grey} {py} {out}
    int bitCount;        // depth of the raster we read
    const char* peer;    // "pil" or "pnm" (tifftopnm)
    int tolerance;       // 0 unless the peer rounds 16-bit samples or JPEG differently
};
// Makes GoogleTest show a case by its name instead of its raw bytes. It is found through the type
// of its argument, so it has to stay in the namespace of PeerCase.
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

// Builds a one-line Python command that opens {ppm} and saves to {out}. The script stands in
// double quotes for the shell, so image and save may use only single quotes. An empty save leaves
// a trailing comma in the call, which Python accepts.
std::string Pil(const std::string& image, const std::string& save)
{
    return "{py} -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); " + image + ".save(sys.argv[2], " +
           save + ")\" {ppm} {out}";
}

// These strings must stay above kCases, which takes their c_str() while it is being initialised;
// within a file, initialisation follows the order of definition.
const std::string kPilRgba = Pil("im.convert('RGBA')", "compression='tiff_lzw'");
const std::string kPilCmyk = Pil("im.convert('CMYK')", "compression='packbits'");
const std::string kPilGrey = Pil("im.convert('L')", "compression='tiff_deflate'");
const std::string kPilPalette = Pil("im.quantize(200)", "compression='tiff_lzw'");
// The threshold leaves only 0 and 255, so the dithering that Pillow applies when converting to '1'
// has nothing left to spread.
const std::string kPilBilevel = Pil("im.convert('L').point(lambda v: 255 if v > 100 else 0).convert('1')", "");
const std::string kPilRle = Pil("im.convert('L').point(lambda v: 255 if v > 120 else 0).convert('1')",
                                "compression='tiff_ccitt'");
const std::string kPilJpeg = Pil("im", "compression='jpeg', quality=90");

// The name becomes both the test's name and its file's name, so it must be unique and keep to
// letters, digits and underscores. The depth is that of our raster, not of the file: two-bit
// samples are expected in a 4-bit raster, and RGBA and CMYK in a 24-bit one.
const PeerCase kCases[] = {
    // Compressions and byte orders.
    {"im_rgb_none", "convert {ppm} -depth 8 -compress none {out}", 24, "pil", 0},
    {"im_rgb_lzw_bigendian", "convert {ppm} -depth 8 -compress lzw -endian MSB {out}", 24, "pil", 0},
    {"im_rgb_packbits", "convert {ppm} -depth 8 -compress RLE -endian LSB {out}", 24, "pil", 0},
    {"tiffcp_lzw_bigendian", "tiffcp -B -c lzw {rgb} {out}", 24, "pnm", 0},
    {"tiffcp_packbits_strips", "tiffcp -c packbits -r 5 {rgb} {out}", 24, "pil", 0},
    {"tiffcp_g3", "tiffcp -c g3 {bw} {out}", 1, "pil", 0},
    {"tiffcp_g3_2d_bigendian", "tiffcp -B -c g3:2d {bw} {out}", 1, "pnm", 0},
    {"tiffcp_g4", "tiffcp -c g4 {bw} {out}", 1, "pil", 0},
    {"im_fax", "convert {pbm} -compress Fax {out}", 1, "pil", 0},
    {"im_group4_bigendian", "convert {pbm} -compress Group4 -endian MSB {out}", 1, "pnm", 0},
    {"pil_ccitt_modified_huffman", kPilRle.c_str(), 1, "pil", 0},
    // Bilevel and grey, both polarities.
    {"pil_bilevel_black_is_zero", kPilBilevel.c_str(), 1, "pil", 0},
    {"im_bilevel_white_is_zero", "convert {pbm} -compress none {out}", 1, "pil", 0},
    {"im_grey4_black_is_zero", "convert {ppm} -colorspace gray -depth 4 {out}", 4, "pil", 0},
    {"im_grey4_white_is_zero", "convert {ppm} -colorspace gray -depth 4 -define quantum:polarity=min-is-white {out}", 4,
     "pnm", 0},
    {"im_grey8_black_is_zero", "convert {ppm} -colorspace gray -depth 8 {out}", 8, "pil", 0},
    {"im_grey8_white_is_zero_lzw",
     "convert {ppm} -colorspace gray -depth 8 -define quantum:polarity=min-is-white -compress lzw {out}", 8, "pil", 0},
    {"im_grey2", "convert {ppm} -colorspace gray -depth 2 {out}", 4, "pil", 0},
    {"pil_grey8_deflate", kPilGrey.c_str(), 8, "pil", 0},
    // Palettes.
    {"im_palette4", "convert {ppm} -colors 16 -type Palette -depth 4 {out}", 4, "pil", 0},
    {"im_palette8_lzw", "convert {ppm} -colors 200 -type Palette -compress lzw {out}", 8, "pil", 0},
    {"pil_palette8", kPilPalette.c_str(), 8, "pil", 0},
    {"im_palette2", "convert {ppm} -colors 4 -type Palette -depth 2 {out}", 4, "pil", 0},
    {"im_palette1", "convert {ppm} -colors 2 -type Palette -depth 1 {out}", 4, "pil", 0},
    // Colour.
    {"pil_rgba", kPilRgba.c_str(), 24, "pil", 0},
    {"pil_cmyk", kPilCmyk.c_str(), 24, "pil", 0},
    // Layouts that libtiff renders for us.
    {"tiffcp_tiled", "tiffcp -t -w 16 -l 16 {rgb} {out}", 24, "pil", 0},
    {"tiffcp_separate_planes", "tiffcp -p separate -c lzw {rgb} {out}", 24, "pil", 0},
    {"tiffcp_deflate", "tiffcp -c zip {rgb} {out}", 24, "pil", 0},
    {"im_rgb16", "convert {ppm} -depth 16 {out}", 24, "pnm", 1},
    {"im_grey16_tiled", "convert {ppm} -colorspace gray -depth 16 -define tiff:tile-geometry=16x16 {out}", 24, "pnm",
     1},
    {"tiffcp_jpeg_ycbcr", "tiffcp -c jpeg {rgb} {out}", 24, "pil", 3},
    {"tiffcp_jpeg_grey", "tiffcp -c jpeg {grey} {out}", 8, "pil", 3},
    {"pil_jpeg", kPilJpeg.c_str(), 24, "pil", 3},
};

// The sources are made once and shared by all cases, which only read them; a case writes just the
// files that carry its own name.
class TiffPeerTest : public ::testing::TestWithParam<PeerCase> {
protected:
    static void SetUpTestSuite()
    {
        // Comes first, because WriteSources and Expand both need the folder.
        s_dir = std::make_unique<TempDir>();
        WriteSources(*s_dir);
        // The map is walked in the order of its keys, not as listed, so no command here may rely
        // on the output of another.
        for (const auto& [from, to] : std::map<std::string, std::string>{
                 {"convert {ppm} -depth 8 -compress none {out}", "rgb.tif"},
                 {"convert {pbm} -compress none {out}", "bw.tif"},
                 {"convert {ppm} -colorspace gray -depth 8 -compress none {out}", "grey.tif"}})
            testsupport::Run(Expand(from, s_dir->File(to)));
    }
    // Removes the folder as soon as the last case is done instead of leaving it to the destruction
    // of statics.
    static void TearDownTestSuite() { s_dir.reset(); }

    // Fills in the placeholders of a command. Values are quoted for the shell here, so a
    // placeholder must not stand inside quotes in the command itself. Usable only while s_dir is
    // set.
    static std::string Expand(std::string command, const std::string& out)
    {
        const std::map<std::string, std::string> names{{"{ppm}", s_dir->File("src.ppm")},
                                                       {"{pbm}", s_dir->File("src.pbm")},
                                                       {"{rgb}", s_dir->File("rgb.tif")},
                                                       {"{bw}", s_dir->File("bw.tif")},
                                                       {"{grey}", s_dir->File("grey.tif")},
                                                       {"{py}", PillowPython()},
                                                       {"{out}", out}};
        // Each search starts from the beginning again until the key is gone, which replaces
        // repeated placeholders too; a value that contained its own key would never let the loop
        // end.
        for (const auto& [key, value] : names)
            for (size_t at; (at = command.find(key)) != std::string::npos;)
                command.replace(at, key.size(), Shell(value));
        return command;
    }

    // The outcome of tifftopnm is not reported from here: a fresh Rgb has width 0, and the caller
    // checks for the expected width.
    static Rgb PeerRgb(const std::string& peer, const std::string& path)
    {
        if (std::string(peer) == "pil")
            return PillowRgb(path, path + ".ppm");
        Rgb rgb;
        auto r = testsupport::Run("tifftopnm -quiet " + Shell(path));
        ParsePnm(std::vector<uint8_t>(r.out.begin(), r.out.end()), rgb);
        return rgb;
    }

    // Set only between SetUpTestSuite and TearDownTestSuite. The case table is built before that,
    // which is why its commands name files by placeholder rather than by path.
    static std::unique_ptr<TempDir> s_dir;
};
std::unique_ptr<TempDir> TiffPeerTest::s_dir;

TEST_P(TiffPeerTest, DecodesLikeThePeer)
{
    const PeerCase& c = GetParam();
    // Checked for all cases, including those compared with tifftopnm.
    ASSERT_FALSE(PillowPython().empty()) << "Pillow is missing";
    const std::string path = s_dir->File(std::string(c.name) + ".tif");
    ASSERT_EQ(testsupport::Run(Expand(c.command, path)).status, 0) << Expand(c.command, path);

    Rgb expected = PeerRgb(c.peer, path);
    // Settles that the peer managed the file before our reader is judged by its result.
    ASSERT_EQ(expected.width, 53) << "the peer could not decode " << path;

    // Set up ahead of the read so that a message box raised while decoding is recorded; these
    // files must load without one.
    BoxRecorder boxes;
    CRaster raster;
    ASSERT_EQ(ReadPath(path, raster), 1);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Describe();
    EXPECT_EQ(raster.m_nBitCount, c.bitCount);
    Rgb ours = ToRgb(raster);
    // Sizes that differ count as 256, above every tolerance in the table, so this checks our
    // dimensions too.
    EXPECT_LE(MaxDifference(ours, expected), c.tolerance) << DescribeDifference(ours, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, TiffPeerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pixels that are not square come out stretched along the short side: the
// size follows the resolution ratio, the content the peer's resample.
TEST(TiffAspect, UnequalResolutionsMatchThePeersResample)
{
    ASSERT_FALSE(PillowPython().empty()) << "Pillow is missing";
    TempDir dir;
    WriteSources(dir);
    struct {
        const char* density;
        // The axis with the lower resolution grows: 37 * 204 / 98 = 77.02 gives 77 rows, and 53 *
        // 200 / 100 gives 106 columns.
        int width, height;
    } cases[] = {{"204x98", 53, 77}, {"100x200", 106, 37}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.density);
        const std::string tif = dir.File("res.tif"), ppm = dir.File("res.ppm");
        ASSERT_EQ(testsupport::Run("convert " + Shell(dir.File("src.ppm")) +
                                   " -depth 8 -units PixelsPerInch -density " + c.density + " " + Shell(tif))
                      .status,
                  0);
        // Pillow is told the target size outright, so the peer supplies only the content; the size
        // itself is checked against the table below.
        ASSERT_EQ(
            testsupport::Run(PillowPython() + " -c " +
                             Shell("import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB')"
                                   ".resize((int(sys.argv[3]), int(sys.argv[4])), Image.BILINEAR).save(sys.argv[2])") +
                             " " + Shell(tif) + " " + Shell(ppm) + " " + std::to_string(c.width) + " " +
                             std::to_string(c.height))
                .status,
            0);
        Rgb expected;
        ASSERT_TRUE(ParsePnm(ReadFileBytes(ppm), expected));

        CRaster raster;
        ASSERT_EQ(ReadPath(tif, raster), 1);
        // Fatal, as is the check of the height, because the loop below indexes both pictures by
        // the size of ours.
        ASSERT_EQ(raster.m_nWidth, c.width);
        ASSERT_EQ(raster.m_nHeight, c.height);
        Rgb ours = ToRgb(raster);
        double total = 0;
        for (size_t i = 0; i < ours.pixels.size(); ++i)
            total += std::abs(int(ours.pixels[i]) - int(expected.pixels[i]));
        // The mean is bounded rather than the largest difference, since two resamplers need not
        // round or treat edges alike; a few pixels may be further off as long as the whole stays
        // under 6 levels of 255.
        EXPECT_LT(total / double(ours.pixels.size()), 6.0);
    }
}

} // namespace
