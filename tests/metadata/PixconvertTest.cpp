// pixconvert turns pictures upright and carries their metadata into every
// format that holds it.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "Pixcodec.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// The arguments go to the shell as written, so callers pass each path through Shell() and quote
// options themselves. Standard error is merged into the captured output, which lets a failed check
// print the tool's message and lets the bad-colour test search for it.
CommandResult Pixconvert(const std::string& args) { return testsupport::Run(Shell(PIXCONVERT) + " " + args + " 2>&1"); }

// A file that does not parse is reported here without ending the test; the caller's comparison
// still runs on what was read.
Rgb ReadPpm(const std::string& path)
{
    Rgb rgb;
    EXPECT_TRUE(ParsePnm(ReadFileBytes(path), rgb)) << path;
    return rgb;
}

struct Loaded {
    CRaster raster;
    CRasterMetadata meta;
};

// Uses LoadRaster rather than LoadUprightRaster, so an EXIF orientation turns nothing here and the
// checks see the pixels as pixconvert stored them.
Loaded Load(const std::string& file)
{
    Loaded l;
    EXPECT_EQ(1, LoadRaster(l.raster, file.c_str(), l.meta)) << file;
    return l;
}

// Carriers of metadata: extension, and whether it has a place for EXIF.
const std::pair<const char*, bool> kCarriers[] = {{"jpg", true},  {"png", true},  {"webp", true},
                                                  {"tif", false}, {"heic", true}, {"avif", true}};
} // namespace

TEST(PixconvertMetadata, EveryOrientationComesOutUprightAsPillowShowsIt)
{
    for (const char* ext : {"jpg", "png"}) {
        TempDir dir;
        // With two different odd sides, swapped axes change the dimensions and a shift by one
        // pixel shows.
        if (!MakeOrientedPictures(dir, ext, 9, 5))
            GTEST_SKIP() << "Pillow (python3-pil) is not installed";
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(std::string(ext) + " orientation " + std::to_string(n));
            const std::string in = dir.File("oriented-" + std::to_string(n) + "." + ext);
            // The result is a PNG even for a JPEG input, so no second lossy encoding stands
            // between the turned pixels and the exact comparison below.
            const std::string out = dir.File("upright-" + std::to_string(n) + ".png");
            CommandResult r = Pixconvert(Shell(in) + " " + Shell(out));
            ASSERT_EQ(0, r.status) << r.out;
            Loaded got = Load(out);
            const Rgb want = ReadPpm(in + ".upright.ppm");
            EXPECT_EQ(want, ToRgb(got.raster)) << DescribeDifference(want, ToRgb(got.raster));
            // GetOrientation also answers 1 when there is no EXIF at all, so the block must be
            // shown to be there before the next check means anything.
            ASSERT_FALSE(got.meta.m_exif.empty());
            EXPECT_EQ(1, got.meta.GetOrientation());
            if (HaveTool("exiftool")) {
                EXPECT_EQ("1\n", testsupport::Run("exiftool -s3 -n -Orientation " + Shell(out)).out);
            }
        }
    }
}

TEST(PixconvertMetadata, ProfileExifAndXmpTravelBetweenEveryPairOfCarriers)
{
    TempDir dir;
    // Orientation 1 leaves nothing to turn, so the XMP packet can be compared byte for byte after
    // the conversion.
    const CRasterMetadata meta = fixtures::CameraMetadata(1);
    for (const auto& [from, fromExif] : kCarriers) {
        CRaster picture;
        ASSERT_EQ(1, picture.SetDimensions(12, 7, 24, 1));
        FillPattern(picture, [](LONG x, LONG y) { return DWORD(x * 30 + y * 70); });
        const std::string in = dir.File(std::string("in.") + from);
        ASSERT_EQ(1, SaveRaster(picture, in.c_str(), meta));
        // The pairs include each format converted to itself. Both extensions are in the output
        // name, so no pair overwrites another's file. Only metadata is compared, not pixels.
        for (const auto& [to, toExif] : kCarriers) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string out = dir.File(std::string("out-") + from + "." + to);
            CommandResult r = Pixconvert(Shell(in) + " " + Shell(out));
            ASSERT_EQ(0, r.status) << r.out;
            Loaded got = Load(out);
            EXPECT_EQ(meta.m_icc, got.meta.m_icc);
            EXPECT_EQ(meta.m_xmp, got.meta.m_xmp);
            // EXIF is compared tag by tag, so a block laid out differently still passes. It
            // survives only if both ends hold it: from TIFF it is already lost when the input is
            // saved, and to TIFF it is lost in the conversion.
            if (fromExif && toExif) {
                EXPECT_EQ(fixtures::ExifTags(meta.m_exif), fixtures::ExifTags(got.meta.m_exif));
            } else {
                EXPECT_TRUE(got.meta.m_exif.empty());
            }
        }
    }
}

TEST(PixconvertMetadata, StripDropsAllThreeAndNoRotateKeepsPixelsAndTag)
{
    TempDir dir;
    CRaster picture;
    ASSERT_EQ(1, picture.SetDimensions(12, 7, 24, 1));
    FillPattern(picture, [](LONG x, LONG y) { return DWORD(x * 30 + y * 70); });
    // Orientation 6 swaps the sides, so the 12 x 7 picture becomes 7 x 12 when turned; the width
    // alone tells below whether pixconvert turned it.
    const CRasterMetadata meta = fixtures::CameraMetadata(6);
    const std::string in = dir.File("in.png");
    ASSERT_EQ(1, SaveRaster(picture, in.c_str(), meta));
    for (const auto& [ext, exif] : kCarriers) {
        SCOPED_TRACE(ext);
        const std::string stripped = dir.File(std::string("stripped.") + ext);
        CommandResult r = Pixconvert(Shell(in) + " " + Shell(stripped) + " --strip");
        ASSERT_EQ(0, r.status) << r.out;
        Loaded got = Load(stripped);
        EXPECT_TRUE(got.meta.IsEmpty());
        EXPECT_EQ(7, got.raster.m_nWidth) << "still turned upright";
        // Asks a second reader for one tag from each of the three blocks. With -s3 only values are
        // printed, so absent tags give empty output.
        if (HaveTool("exiftool")) {
            EXPECT_EQ("", testsupport::Run("exiftool -s3 -ICC_Profile:ProfileDescription -EXIF:Make -XMP:Creator " +
                                           Shell(stripped))
                              .out);
        }

        const std::string kept = dir.File(std::string("kept.") + ext);
        r = Pixconvert(Shell(in) + " " + Shell(kept) + " --no-rotate");
        ASSERT_EQ(0, r.status) << r.out;
        got = Load(kept);
        EXPECT_EQ(12, got.raster.m_nWidth);
        EXPECT_EQ(meta.m_icc, got.meta.m_icc);
        // The extension is a char pointer, so it is made a string to compare text and not
        // addresses. These two formats leave the loop here because the comparisons below expect
        // orientation 6 to be kept.
        if (std::string(ext) == "heic" || std::string(ext) == "avif") {
            // A HEIF reader turns pixels by the file's own boxes only: the
            // tag it reads says so.
            EXPECT_EQ(1, got.meta.GetOrientation());
            continue;
        }
        EXPECT_EQ(meta.m_xmp, got.meta.m_xmp) << "tiff:Orientation stays 6 with the tag";
        if (exif) {
            EXPECT_EQ(meta.m_exif, got.meta.m_exif) << "the EXIF block goes through untouched";
        }
    }
}

TEST(PixconvertMetadata, BackgroundChoosesWhatTransparentPixelsShowAndBadColoursAreRefused)
{
    TempDir dir;
    const std::string py = PillowPython();
    if (py.empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    // Red hidden under transparent pixels, then a half-transparent black.
    const std::string in = dir.File("clear.png");
    // The script sits inside single quotes for the shell, so its Python strings must use double
    // quotes.
    ASSERT_EQ(0, testsupport::Run(py +
                                  " -c 'import sys\nfrom PIL import Image\nim = Image.new(\"RGBA\", (4, 1))\n"
                                  "im.putdata([(255, 0, 0, 0), (255, 0, 0, 0), (0, 0, 0, 128), (9, 8, 7, 255)])\n"
                                  "im.save(sys.argv[1])' " +
                                  Shell(in))
                     .status);
    // The empty option checks the default, white. The '#' colour is quoted because the shell would
    // otherwise take it as the start of a comment.
    const struct {
        const char* option;
        uint8_t r, g, b;
    } cases[] = {{"", 255, 255, 255}, {"--background '#0080FF'", 0, 128, 255}, {"--background 10,20,30", 10, 20, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string out = dir.File("out.ppm");
        CommandResult r = Pixconvert(Shell(in) + " " + Shell(out) + " " + c.option);
        ASSERT_EQ(0, r.status) << r.out;
        const Rgb got = ReadPpm(out);
        // Two clear pixels show the background itself, and the opaque one keeps 9, 8, 7. Black at
        // alpha 128 leaves 127/255 of the background, rounded: 255 gives (32385 + 127) / 255 =
        // 127, and 128 gives 64.
        const std::vector<uint8_t> want = {c.r,
                                           c.g,
                                           c.b,
                                           c.r,
                                           c.g,
                                           c.b,
                                           uint8_t((c.r * 127 + 127) / 255),
                                           uint8_t((c.g * 127 + 127) / 255),
                                           uint8_t((c.b * 127 + 127) / 255),
                                           9,
                                           8,
                                           7};
        // A difference of 1 is allowed for another way of rounding the blend.
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(want[i], got.pixels[i], 1) << i;
    }
    // In turn: a colour name, five hex digits, letters that are not hex, too few numbers, one
    // above 255, too many, and nothing. The quotes below keep the empty value as an argument of
    // its own.
    for (const char* bad : {"red", "#12345", "#GG0000", "1,2", "256,0,0", "1,2,3,4", ""}) {
        CommandResult r = Pixconvert(Shell(in) + " " + Shell(dir.File("bad.ppm")) + " --background '" + bad + "'");
        EXPECT_EQ(1, r.status) << bad;
        EXPECT_NE(std::string::npos, r.out.find("bad background")) << r.out;
    }
}
