// The pixconvert program end to end: conversions, --info, --flags, and one
// clear line with exit status 1 for everything that goes wrong.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "BmpFormat.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
struct Outcome {
    int status;
    std::string output;  // standard output and standard error
};

Outcome Pixconvert(const std::string& args)
{
    CommandResult r = testsupport::Run(Shell(PIXCONVERT) + " " + args + " 2>&1");
    return {r.status, r.out};
}

std::string WritePicture(const TempDir& dir, const std::string& name, int bits)
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(5, 3, bits, 1));
    for (DWORD i = 0; i < r.m_nImageSize; ++i)
        r.m_pBits[i] = BYTE(i * 13);
    CRasterFile file(dir.File(name));
    EXPECT_EQ(1, CBmpFormat().Write(&file, r, 1));
    return dir.File(name);
}
} // namespace

TEST(Pixconvert, ConvertsAndReports)
{
    TempDir dir;
    const std::string in = WritePicture(dir, "in.bmp", 8);
    Outcome o = Pixconvert(Shell(in) + " " + Shell(dir.File("out.BMP")));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_EQ("", o.output);
    EXPECT_EQ(ReadFileBytes(in), ReadFileBytes(dir.File("out.BMP")));

    o = Pixconvert("--info " + Shell(in));
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("5 3 8 256\n", o.output);
    o = Pixconvert("--info " + Shell(WritePicture(dir, "deep.bmp", 24)));
    EXPECT_EQ("5 3 24 16777216\n", o.output);

    // The flags word goes to the codec unchanged; BMP ignores it.
    for (const char* flags : {"0", "4294967295", "0x40000064", "0XfF"}) {
        SCOPED_TRACE(flags);
        o = Pixconvert(Shell(in) + " " + Shell(dir.File("f.bmp")) + " --flags " + flags);
        EXPECT_EQ(0, o.status) << o.output;
        EXPECT_EQ(ReadFileBytes(in), ReadFileBytes(dir.File("f.bmp")));
    }
}

TEST(Pixconvert, FailuresGiveOneLineAndStatusOne)
{
    TempDir dir;
    const std::string in = WritePicture(dir, "in.bmp", 24);
    WriteFileBytes(dir.File("junk.bmp"), std::vector<uint8_t>(100, 'x'));
    // /proc/self/mem cannot be read at offset 0: the library raises a file error.
    std::filesystem::create_symlink("/proc/self/mem", dir.File("mem.bmp"));
    // A device that takes no bytes.
    std::filesystem::create_symlink("/dev/full", dir.File("full.bmp"));
    // A pipe that nobody writes: opening it to read would wait for ever.
    ASSERT_EQ(0, ::mkfifo(dir.File("pipe.bmp").c_str(), 0600));
    // Files that the JPEG and TIFF libraries give up on, each of which used to
    // show a message box on top of the failure line.
    WriteFileBytes(dir.File("bad.jpg"), {0xFF, 0xD8, 0xFF, 0xC0, 0, 4, 1, 2, 0xFF, 0xD9});
    WriteFileBytes(dir.File("bad.tif"), {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 0, 0});
    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "usage: pixconvert"},
        {Shell(in), "usage: pixconvert"},
        {"--info", "usage: pixconvert"},
        {Shell(in) + " a.bmp b.bmp", "usage: pixconvert"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --flags", "usage: pixconvert"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --flags 12x", "bad flags word: 12x"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --flags -1", "bad flags word: -1"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --flags 0x100000000", "bad flags word"},
        {Shell(dir.File("missing.bmp")) + " " + Shell(dir.File("o.bmp")), "cannot read " + dir.File("missing.bmp")},
        {Shell(dir.File("junk.bmp")) + " " + Shell(dir.File("o.bmp")), "cannot read " + dir.File("junk.bmp")},
        {Shell(dir.File("mem.bmp")) + " " + Shell(dir.File("o.bmp")), "cannot read " + dir.File("mem.bmp") + ": "},
        {"--info " + Shell(dir.File("mem.bmp")), "cannot read " + dir.File("mem.bmp") + ": "},
        {Shell(in) + " " + Shell(dir.File("o.xyz")), "unknown extension: " + dir.File("o.xyz")},
        {Shell(in) + " " + Shell(dir.File("noext")), "unknown extension: " + dir.File("noext")},
        {Shell(dir.File("in.txt")) + " " + Shell(dir.File("o.bmp")), "unknown extension: " + dir.File("in.txt")},
        {"--info " + Shell(dir.File("x.txt")), "unknown extension"},
        {Shell(in) + " " + Shell(dir.File("no/dir/o.bmp")), "cannot write " + dir.File("no/dir/o.bmp")},
        {Shell(in) + " " + Shell(dir.File("full.bmp")), "cannot write " + dir.File("full.bmp")},
        {Shell(dir.File("pipe.bmp")) + " " + Shell(dir.File("o.bmp")),
         "cannot read " + dir.File("pipe.bmp") + ": not a regular file"},
        {"--info " + Shell(dir.File("pipe.bmp")), "cannot read " + dir.File("pipe.bmp") + ": not a regular file"},
        {"--info " + Shell(dir.File("bad.jpg")), "cannot read " + dir.File("bad.jpg") + ": "},
        {"--info " + Shell(dir.File("bad.tif")), "cannot read " + dir.File("bad.tif") + ": "},
        {Shell(dir.File("bad.tif")) + " " + Shell(dir.File("o.bmp")), "cannot read " + dir.File("bad.tif") + ": "},
        {"--info " + Shell(in) + " --max-pixels", "usage: pixconvert"},
        {"--info " + Shell(in) + " --max-pixels 0", "bad pixel limit: 0"},
        {"--info " + Shell(in) + " --max-pixels 1e6", "bad pixel limit: 1e6"},
        {"--max-pixels 5 --max-pixels 6 --info " + Shell(in), "usage: pixconvert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome o = Pixconvert(c.args);
        EXPECT_EQ(1, o.status);
        EXPECT_EQ(0u, o.output.find("pixconvert: " + c.message)) << o.output;
        EXPECT_EQ(1, std::count(o.output.begin(), o.output.end(), '\n')) << o.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.xyz")));
}

TEST(Pixconvert, AFailedWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string in = WritePicture(dir, "in.bmp", 24);
    const std::string four = WritePicture(dir, "four.bmp", 4);
    const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
    // The portable-anymap writer takes no 4-bit picture; TIFF flags that ask
    // for a bilevel compression do not fit a colour picture.
    for (const std::string& args :
         {Shell(four) + " " + Shell(dir.File("old.pgm")), Shell(in) + " " + Shell(dir.File("old.tif")) + " --flags 0x3"}) {
        SCOPED_TRACE(args);
        const std::string target = args.find("pgm") != std::string::npos ? dir.File("old.pgm") : dir.File("old.tif");
        WriteFileBytes(target, old);
        Outcome o = Pixconvert(args);
        EXPECT_EQ(1, o.status) << o.output;
        EXPECT_EQ(old, ReadFileBytes(target));
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(4u, entries) << "no scratch file stays behind";
}
