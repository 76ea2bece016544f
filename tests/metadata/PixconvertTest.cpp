// pixconvert turns pictures upright and carries their metadata into every
// format that holds it.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "Pixcodec.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
CommandResult Pixconvert(const std::string& args) { return testsupport::Run(Shell(PIXCONVERT) + " " + args + " 2>&1"); }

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

Loaded Load(const std::string& file)
{
    Loaded l;
    EXPECT_EQ(1, LoadRaster(l.raster, file.c_str(), l.meta)) << file;
    return l;
}

// Carriers of metadata: extension, and whether it has a place for EXIF.
const std::pair<const char*, bool> kCarriers[] = {{"jpg", true}, {"png", true}, {"webp", true}, {"tif", false}};
} // namespace

TEST(PixconvertMetadata, EveryOrientationComesOutUprightAsPillowShowsIt)
{
    for (const char* ext : {"jpg", "png"}) {
        TempDir dir;
        if (!MakeOrientedPictures(dir, ext, 9, 5))
            GTEST_SKIP() << "Pillow (python3-pil) is not installed";
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(std::string(ext) + " orientation " + std::to_string(n));
            const std::string in = dir.File("oriented-" + std::to_string(n) + "." + ext);
            const std::string out = dir.File("upright-" + std::to_string(n) + ".png");
            CommandResult r = Pixconvert(Shell(in) + " " + Shell(out));
            ASSERT_EQ(0, r.status) << r.out;
            Loaded got = Load(out);
            const Rgb want = ReadPpm(in + ".upright.ppm");
            EXPECT_EQ(want, ToRgb(got.raster)) << DescribeDifference(want, ToRgb(got.raster));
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
    const CRasterMetadata meta = fixtures::CameraMetadata(1);
    for (const auto& [from, fromExif] : kCarriers) {
        CRaster picture;
        ASSERT_EQ(1, picture.SetDimensions(12, 7, 24, 1));
        FillPattern(picture, [](LONG x, LONG y) { return DWORD(x * 30 + y * 70); });
        const std::string in = dir.File(std::string("in.") + from);
        ASSERT_EQ(1, SaveRaster(picture, in.c_str(), meta));
        for (const auto& [to, toExif] : kCarriers) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string out = dir.File(std::string("out-") + from + "." + to);
            CommandResult r = Pixconvert(Shell(in) + " " + Shell(out));
            ASSERT_EQ(0, r.status) << r.out;
            Loaded got = Load(out);
            EXPECT_EQ(meta.m_icc, got.meta.m_icc);
            EXPECT_EQ(meta.m_xmp, got.meta.m_xmp);
            if (fromExif && toExif) {
                EXPECT_EQ(fixtures::ExifTags(meta.m_exif), fixtures::ExifTags(got.meta.m_exif));
            } else {
                EXPECT_TRUE(got.meta.m_exif.empty());
            }
        }
    }
}
