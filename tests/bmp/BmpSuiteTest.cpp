// The public BMP suite: good files must match their reference pictures,
// questionable ones read where that is sound, and nothing may crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <cstring>

#include "BmpFormat.h"
#include "GlobalMemory.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {
// PIX_SOURCE_DIR must be a string literal, since it is joined to the path at compile time. The
// tests append a folder (g, q, b or x) and a file name.
const std::string kSuite = PIX_SOURCE_DIR "/tests/data/bmpsuite";

// Reference pictures decoded once by Pillow (alpha dropped), by PNG name.
class BmpSuite : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, so a single Python run makes the pictures
    // that the tests share.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        std::string py = PillowPython();
        ASSERT_FALSE(py.empty()) << "Pillow is needed";
        // argv[1] is the suite and argv[2] the scratch folder. [:-4] cuts the extension, so
        // reference/pal8.png becomes pal8.ppm and q/pal8offs.bmp becomes pil-pal8offs.ppm; the
        // prefix keeps Pillow's reading of a file apart from a reference of the same name. A q
        // file that Pillow cannot read is skipped and leaves no picture, while an unreadable
        // reference ends the script with an error status.
        std::string script =
            "import sys, glob, os\n"
            "from PIL import Image\n"
            "for p in glob.glob(sys.argv[1] + '/reference/*.png'):\n"
            "    Image.open(p).convert('RGB').save(os.path.join(sys.argv[2], os.path.basename(p)[:-4] + '.ppm'))\n"
            "for p in glob.glob(sys.argv[1] + '/q/*.bmp'):\n"
            "    try:\n"
            "        Image.open(p).convert('RGB').save(os.path.join(sys.argv[2], 'pil-' + os.path.basename(p)[:-4] + '.ppm'))\n"
            "    except Exception:\n"
            "        pass\n";
        WriteFileBytes(s_dir->File("refs.py"), std::vector<uint8_t>(script.begin(), script.end()));
        ASSERT_EQ(0, testsupport::Run(py + " " + Shell(s_dir->File("refs.py")) + " " + Shell(kSuite) + " " +
                                      Shell(s_dir->Path()))
                         .status);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // A missing or malformed picture is reported under its name but does not stop the test:
    // gtest's fatal ASSERT macros need a function that returns void, so this one has to use
    // EXPECT.
    static Rgb Reference(const std::string& name)
    {
        Rgb rgb;
        EXPECT_TRUE(ParsePnm(ReadFileBytes(s_dir->File(name + ".ppm")), rgb)) << name;
        return rgb;
    }
    // Static because the suite's set-up and tear-down run without a test object.
    static TempDir* s_dir;
};
TempDir* BmpSuite::s_dir = nullptr;

// Each call uses a new codec, so nothing carries over from one file to the next. The tests expect
// 1 for a picture that was read and 0 for one that was refused.
int ReadBmp(const std::string& path, CRaster& raster)
{
    CRasterFile file(path);
    CBmpFormat codec;
    return codec.Read(&file, raster);
}

// Gives bare names with their extension. Directory iteration has no defined order, so the sort is
// what lets a caller compare the list with ==.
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
        // For example, a full 5-bit channel, 31, becomes 31 << 3 = 248 where the reference has
        // 255: a difference of 7. Files with tolerance 0 must match exactly.
        int tolerance;
    };
    const Case cases[] = {
        {"pal1", "pal1", 0},           {"pal1bg", "pal1bg", 0},
        {"pal1wb", "pal1", 0},         {"pal4", "pal4", 0},
        {"pal4gs", "pal4gs", 0},       {"pal4rle", "pal4", 0},
        {"pal8-0", "pal8", 0},         {"pal8", "pal8", 0},
        {"pal8gs", "pal8gs", 0},       {"pal8nonsquare", "pal8nonsquare-e", 0},
        {"pal8os2", "pal8", 0},        {"pal8rle", "pal8", 0},
        {"pal8topdown", "pal8", 0},    {"pal8v4", "pal8", 0},
        {"pal8v5", "pal8", 0},         {"pal8w124", "pal8w124", 0},
        {"pal8w125", "pal8w125", 0},   {"pal8w126", "pal8w126", 0},
        {"rgb16-565", "rgb16-565", 7}, {"rgb16-565pal", "rgb16-565", 7},
        {"rgb16", "rgb16", 7},         {"rgb16bfdef", "rgb16", 7},
        {"rgb24", "rgb24", 0},         {"rgb24pal", "rgb24", 0},
        {"rgb32", "rgb24", 0},         {"rgb32bf", "rgb24", 0},
        {"rgb32bfdef", "rgb24", 0},
    };
    std::vector<std::string> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        covered.push_back(std::string(c.file) + ".bmp");
        CRaster raster;
        // Fatal, as there is no picture to compare after a failed read; a mere difference in
        // pixels below lets the remaining files run.
        ASSERT_EQ(1, ReadBmp(kSuite + "/g/" + c.file + ".bmp", raster));
        Rgb ours = ToRgb(raster), ref = Reference(c.reference);
        EXPECT_LE(MaxDifference(ours, ref), c.tolerance) << DescribeDifference(ours, ref);
    }
    // Both lists are sorted, so they are equal only if each file in the folder has exactly one
    // case. A file added to g without a case fails here.
    std::sort(covered.begin(), covered.end());
    EXPECT_EQ(FilesIn("g"), covered) << "every good file has a case";
}

TEST_F(BmpSuite, QuestionableFilesReadWhereSound)
{
    // Against the suite's reference or, with "pil-", Pillow's reading of the
    // same file. 10-bit channels are truncated, 5-bit ones keep zero low bits.
    struct Case {
        const char* file;
        // The name is passed to Reference as it stands, so "pil-pal8offs" picks the picture that
        // the set-up script made from q/pal8offs.bmp.
        const char* expected;
        int tolerance;
    };
    const Case cases[] = {
        {"pal1p1", "pal1p1", 0},
        {"pal2", "pal2", 0},
        {"pal2color", "pal2color", 0},
        {"pal4rlecut", "pal4rlecut-0", 0},
        {"pal4rletrns", "pal4rletrns-0", 0},
        {"pal8rlecut", "pal8rlecut-0", 0},
        {"pal8rletrns", "pal8rletrns-0", 0},
        {"pal8offs", "pil-pal8offs", 0},
        {"pal8os2-hs", "pil-pal8os2-hs", 0},
        {"pal8os2-sz", "pil-pal8os2-sz", 0},
        {"pal8os2sp", "pil-pal8os2sp", 0},
        {"pal8os2v2", "pil-pal8os2v2", 0},
        {"pal8os2v2-16", "pal8", 0},
        {"pal8os2v2-40sz", "pil-pal8os2v2-40sz", 0},
        {"pal8os2v2-sz", "pil-pal8os2v2-sz", 0},
        {"pal8oversizepal", "pal8", 0},
        {"rgb16faketrns", "pil-rgb16faketrns", 7},
        {"rgb24largepal", "pil-rgb24largepal", 0},
        {"rgb24lprof", "pil-rgb24lprof", 0},
        {"rgb24prof", "pil-rgb24prof", 0},
        {"rgb24prof2", "pil-rgb24prof2", 0},
        {"rgb32-111110", "rgb24", 1},
        {"rgb32-xbgr", "pil-rgb32-xbgr", 0},
        {"rgb32fakealpha", "pil-rgb32fakealpha", 0},
        {"rgb32h52", "rgb24", 0},
        {"rgba16-5551", "pil-rgba16-5551", 7},
        {"rgba32-1", "pil-rgba32-1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CRaster raster;
        ASSERT_EQ(1, ReadBmp(kSuite + "/q/" + c.file + ".bmp", raster));
        Rgb ours = ToRgb(raster), ref = Reference(c.expected);
        EXPECT_LE(MaxDifference(ours, ref), c.tolerance) << DescribeDifference(ours, ref);
    }
    // Masks of unusual widths, alpha channels: read at the right size.
    for (const char* file : {"rgb16-231", "rgb16-3103", "rgb32-7187", "rgba16-1924", "rgba16-4444", "rgba32-1010102",
                             "rgba32-2", "rgba32-61754", "rgba32-81284", "rgba32abf", "rgba32h56"}) {
        SCOPED_TRACE(file);
        CRaster raster;
        ASSERT_EQ(1, ReadBmp(kSuite + "/q/" + file + ".bmp", raster));
        // Colours are not compared for these files; the size and the raster's 24 bits a pixel are
        // the whole check.
        EXPECT_EQ(127, raster.m_nWidth);
        EXPECT_EQ(64, raster.m_nHeight);
        EXPECT_EQ(24, raster.m_nBitCount);
    }
    // Depths and compressions this codec does not decode are refused, not
    // passed off as pictures.
    for (const char* file : {"pal1huffmsb", "rgb24jpeg", "rgb24png", "rgb24rle24", "rgba64"}) {
        SCOPED_TRACE(file);
        CRaster raster;
        EXPECT_EQ(0, ReadBmp(kSuite + "/q/" + file + ".bmp", raster));
    }
}

// Damaged files are included, so apart from the agreement of the file and memory readers no
// particular result is expected.
TEST_F(BmpSuite, NoFileCrashesAnyReader)
{
    // Every file of every folder through the file reader, the memory reader
    // and the packed-bitmap reader (the file without its first 14 bytes); the
    // sanitizer build checks that nothing strays outside a buffer.
    int files = 0;
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const std::string& name : FilesIn(folder)) {
            SCOPED_TRACE(std::string(folder) + "/" + name);
            const std::string path = kSuite + "/" + folder + "/" + name;
            std::vector<uint8_t> bytes = ReadFileBytes(path);
            CRaster fromFile, fromMemory, fromBlock;
            int a = ReadBmp(path, fromFile);
            CBmpFormat codec;
            int b = codec.Read(fromMemory, bytes.data(), DWORD(bytes.size()));
            // The two readers must agree on refusal as well as on success, and the rasters are
            // compared in both cases.
            EXPECT_EQ(a, b);
            EXPECT_EQ(ToRgb(fromFile), ToRgb(fromMemory));
            // The sizes are unsigned: without this test a file shorter than 14 bytes would wrap to
            // a huge allocation, and one of exactly 14 would ask for an empty block.
            if (bytes.size() > 14) {
                // A movable block is known by its handle, not its address, so it has to be locked
                // for the copy and unlocked again before the codec gets it.
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size() - 14);
                std::memcpy(GlobalLock(h), bytes.data() + 14, bytes.size() - 14);
                GlobalUnlock(h);
                // The result is ignored on purpose, since the block may hold anything. The test
                // keeps ownership of the handle and frees it afterwards.
                codec.GetRaster(h, fromBlock);
                GlobalFree(h);
            }
            ++files;
        }
    }
    // Guards against passing on empty folders, where the loops would check nothing.
    EXPECT_GT(files, 80) << "the suite is there";
}

TEST_F(BmpSuite, BadFilesFailOrReadAsFarAsSound)
{
    struct Case {
        const char* file;
        // Only the return value is compared: 1 says that the header was accepted, not that the
        // pixels are right.
        int result;
    };
    // Headers that cannot describe a picture are refused; damaged data past a
    // sound header is read as far as it goes.
    const Case cases[] = {
        {"badbitcount", 0}, {"badwidth", 0},  {"reallybig", 0},  {"badheadersize", 1}, {"badrle", 1},
        {"badrle4", 1},     {"shortfile", 1}, {"rletopdown", 1}, {"pal8badindex", 1},  {"badpalettesize", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CRaster raster;
        EXPECT_EQ(c.result, ReadBmp(kSuite + "/b/" + c.file + ".bmp", raster));
    }
}
