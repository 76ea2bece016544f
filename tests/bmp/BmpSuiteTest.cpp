// The public BMP suite: good files must match their reference pictures,
// questionable ones read where that is sound, and nothing may crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "BmpFormat.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {
const std::string kSuite = "/work/shared/corpus/bmpsuite";

// Reference pictures decoded once by Pillow (alpha dropped), by PNG name.
class BmpSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        std::string py = PillowPython();
        ASSERT_FALSE(py.empty()) << "Pillow is needed";
        std::string script =
            "import sys, glob, os\n"
            "from PIL import Image\n"
            "for p in glob.glob(sys.argv[1] + '/*.png'):\n"
            "    Image.open(p).convert('RGB').save(os.path.join(sys.argv[2], os.path.basename(p)[:-4] + '.ppm'))\n";
        WriteFileBytes(s_dir->File("refs.py"), std::vector<uint8_t>(script.begin(), script.end()));
        ASSERT_EQ(0, testsupport::Run(py + " " + Shell(s_dir->File("refs.py")) + " " + Shell(kSuite + "/reference") + " " +
                         Shell(s_dir->Path()))
                         .status);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static Rgb Reference(const std::string& name)
    {
        Rgb rgb;
        EXPECT_TRUE(ParsePnm(ReadFileBytes(s_dir->File(name + ".ppm")), rgb)) << name;
        return rgb;
    }
    static TempDir* s_dir;
};
TempDir* BmpSuite::s_dir = nullptr;

int ReadBmp(const std::string& path, CRaster& raster)
{
    CRasterFile file(path);
    CBmpFormat codec;
    return codec.Read(&file, raster);
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(kSuite + "/" + folder))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}
} // namespace

TEST_F(BmpSuite, GoodFilesMatchTheirReferences)
{
    // File, reference picture, largest channel difference allowed: 16-bit
    // channels keep their low bits zero where the reference scales to 255.
    struct Case {
        const char* file;
        const char* reference;
        int tolerance;
    };
    const Case cases[] = {
        {"pal1", "pal1", 0},          {"pal1bg", "pal1bg", 0},       {"pal1wb", "pal1", 0},
        {"pal4", "pal4", 0},          {"pal4gs", "pal4gs", 0},       {"pal4rle", "pal4", 0},
        {"pal8-0", "pal8", 0},        {"pal8", "pal8", 0},           {"pal8gs", "pal8gs", 0},
        {"pal8nonsquare", "pal8nonsquare-e", 0},                     {"pal8os2", "pal8", 0},
        {"pal8rle", "pal8", 0},       {"pal8topdown", "pal8", 0},    {"pal8v4", "pal8", 0},
        {"pal8v5", "pal8", 0},        {"pal8w124", "pal8w124", 0},   {"pal8w125", "pal8w125", 0},
        {"pal8w126", "pal8w126", 0},  {"rgb16-565", "rgb16-565", 7}, {"rgb16-565pal", "rgb16-565", 7},
        {"rgb16", "rgb16", 7},        {"rgb16bfdef", "rgb16", 7},    {"rgb24", "rgb24", 0},
        {"rgb24pal", "rgb24", 0},     {"rgb32", "rgb24", 0},         {"rgb32bf", "rgb24", 0},
        {"rgb32bfdef", "rgb24", 0},
    };
    std::vector<std::string> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        covered.push_back(std::string(c.file) + ".bmp");
        CRaster raster;
        ASSERT_EQ(1, ReadBmp(kSuite + "/g/" + c.file + ".bmp", raster));
        Rgb ours = ToRgb(raster), ref = Reference(c.reference);
        EXPECT_LE(MaxDifference(ours, ref), c.tolerance) << DescribeDifference(ours, ref);
    }
    std::sort(covered.begin(), covered.end());
    EXPECT_EQ(FilesIn("g"), covered) << "every good file has a case";
}
