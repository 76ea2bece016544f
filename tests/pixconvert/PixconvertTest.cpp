// The pixconvert program end to end: conversions, --info, --flags, and one
// clear line with exit status 1 for everything that goes wrong.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "BmpFormat.h"
#include "Pixcodec.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// Runs the pixconvert program through the shell and checks its exit status, its text and the files
// it leaves behind. Helpers write small pictures into a scratch folder, run one command line and
// hand back the status with the merged output; the tests then compare files byte for byte or
// decode them with the library and compare colours. The first tests convert one file to another,
// while the batch tests send several inputs to an output folder. Each test has its own scratch
// folder, so none depends on another's files.
struct Outcome {
    int status;
    std::string output; // standard output and standard error
};

// The arguments reach the shell as they are, so callers must quote paths with Shell themselves.
// Standard error is joined to standard output, which lets a test count every line printed and also
// demand complete silence.
Outcome Pixconvert(const std::string& args)
{
    CommandResult r = testsupport::Run(Shell(PIXCONVERT) + " " + args + " 2>&1");
    return {r.status, r.out};
}

// Writes a 5 x 3 BMP and returns its path. The checks are EXPECT because the function returns a
// value.
std::string WritePicture(const TempDir& dir, const std::string& name, int bits)
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(5, 3, bits, 1));
    // Fills the whole pixel buffer byte by byte, whatever the depth. Values wrap at 256: byte 20
    // gets 260 - 256 = 4.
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
    // The upper-case extension must select the BMP codec just as the lower-case one does.
    Outcome o = Pixconvert(Shell(in) + " " + Shell(dir.File("out.BMP")));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_EQ("", o.output);
    // The input was itself written by CBmpFormat, so converting BMP to BMP must reproduce it byte
    // for byte.
    EXPECT_EQ(ReadFileBytes(in), ReadFileBytes(dir.File("out.BMP")));

    o = Pixconvert("--info " + Shell(in));
    EXPECT_EQ(0, o.status);
    // The fields are width, height, bits per pixel and number of colours; 8 bits give 256.
    EXPECT_EQ("5 3 8 256\n", o.output);
    // 5 x 3 is 15 pixels, exactly the limit. The option may also follow the file name.
    o = Pixconvert("--info " + Shell(in) + " --max-pixels 15");
    EXPECT_EQ("5 3 8 256\n", o.output) << "a picture at the limit is read";
    o = Pixconvert("--info " + Shell(WritePicture(dir, "deep.bmp", 24)));
    // For 24 bits the colour count is 2 to the power 24.
    EXPECT_EQ("5 3 24 16777216\n", o.output);

    // The flags word goes to the codec unchanged; BMP ignores it.
    for (const char* flags : {"0", "4294967295", "0x40000064", "0XfF"}) {
        SCOPED_TRACE(flags);
        // 4294967295 is the largest 32-bit word. The other values cover hexadecimal with either
        // case of prefix and mixed-case digits.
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
    // The message is only the beginning of the expected text after "pixconvert: ", so an entry may
    // stop before wording that it does not want to fix.
    struct Case {
        std::string args;
        std::string message;
    };
    // Entries that end in ": " demand that a reason follows the path, without saying which.
    // 0x100000000 is one more than a 32-bit word can hold, and 0x0e is 14, so the pixel limit is
    // read as hexadecimal too. An input with an unknown extension is reported as unreadable,
    // whereas an output with one is reported as an unknown extension.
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
        {Shell(dir.File("in.txt")) + " " + Shell(dir.File("o.bmp")), "cannot read " + dir.File("in.txt")},
        {"--info " + Shell(dir.File("x.txt")), "cannot read " + dir.File("x.txt")},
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
        // 5 × 3 pixels against a budget of 14.
        {"--max-pixels 14 --info " + Shell(in),
         "cannot read " + in + ": picture too large: 5 \xC3\x97 3 exceeds the limit of 14 pixels"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --max-pixels 0x0e",
         "cannot read " + in + ": picture too large: 5 \xC3\x97 3 exceeds the limit of 14 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome o = Pixconvert(c.args);
        EXPECT_EQ(1, o.status);
        // Position 0 means the output starts with the message; a text found later, or not at all,
        // fails the check.
        EXPECT_EQ(0u, o.output.find("pixconvert: " + c.message)) << o.output;
        // One newline in the merged output means that no library warning or second message came
        // along.
        EXPECT_EQ(1, std::count(o.output.begin(), o.output.end(), '\n')) << o.output;
    }
    // Many of the cases above name these two targets, so a single check here shows that none of
    // the failed runs created them.
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.xyz")));
}

TEST(Pixconvert, AFailedWriteKeepsTheOldFile)
{
    TempDir dir;
    // At 24 bits the picture cannot be stored by the codings chosen below, so the write has to
    // fail.
    const std::string in = WritePicture(dir, "in.bmp", 24);
    const std::string target = dir.File("old.tif");
    const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
    // Fax codings take only black-and-white pictures.
    for (const char* flags : {"3", "4"}) {
        SCOPED_TRACE(flags);
        // Written anew in each round, so that the second flag also starts from the known four
        // bytes.
        WriteFileBytes(target, old);
        Outcome o = Pixconvert(Shell(in) + " " + Shell(target) + " --flags " + flags);
        EXPECT_EQ(1, o.status) << o.output;
        EXPECT_EQ(1, std::count(o.output.begin(), o.output.end(), '\n')) << o.output;
        EXPECT_EQ(old, ReadFileBytes(target));
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    // The two entries are in.bmp and old.tif. A temporary file left by either failed write would
    // raise the count.
    EXPECT_EQ(2u, entries) << "no scratch file stays behind";
}

namespace {
// The seed is XORed into each pixel value, so pictures with different seeds differ and a mix-up of
// inputs would show. For x = 2, y = 1 and seed 5 the value is 13 ^ 5 = 8. The format follows from
// the extension in the name.
std::string WriteColour(const TempDir& dir, const std::string& name, DWORD seed)
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(40, 30, 24, 1));
    FillPattern(r, [seed](LONG x, LONG y) { return DWORD(x * 3 + y * 7) ^ seed; });
    EXPECT_EQ(1, SaveRaster(r, dir.File(name).c_str()));
    return dir.File(name);
}

// Compares by colour instead of by file or palette, so results in different formats and depths can
// be set side by side.
Rgb Decoded(const std::string& path)
{
    CRaster r;
    EXPECT_EQ(1, LoadRaster(r, path.c_str())) << path;
    return ToRgb(r);
}
} // namespace

TEST(PixconvertBatch, FilesAndFoldersGoIntoTheOutputFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("in/sub"));
    std::filesystem::create_directories(dir.File("out"));
    // The order matters: entries 0 and 1 are passed by name below, and the others are reached only
    // through the folder "in", if at all.
    const std::vector<std::string> pictures = {WriteColour(dir, "a.bmp", 1), WriteColour(dir, "b.tif", 2),
                                               WriteColour(dir, "in/c.ppm", 3), WriteColour(dir, "in/d.pcx", 4),
                                               WriteColour(dir, "in/sub/e.bmp", 5)};
    WriteFileBytes(dir.File("in/notes.txt"), std::vector<uint8_t>(10, 'x'));
    Outcome o = Pixconvert("-o " + Shell(dir.File("out")) + " --to png " + Shell(pictures[0]) + " " +
                           Shell(pictures[1]) + " " + Shell(dir.File("in")));
    EXPECT_EQ(0, o.status) << o.output;
    // The four are a and b, given by name, and c and d, found in the folder. The text file there
    // adds to none of the three counts.
    EXPECT_NE(std::string::npos, o.output.find("4 converted, 0 skipped, 0 failed")) << o.output;
    for (const char* name : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.File(std::string("out/") + name + ".png");
        ASSERT_TRUE(std::filesystem::exists(out));
        // Looks for the name between a slash and a dot, so any folder and extension will match.
        EXPECT_NE(std::string::npos, o.output.find(std::string("/") + name + ".")) << "a plain line per file";
    }
    EXPECT_EQ(Decoded(pictures[2]), Decoded(dir.File("out/c.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/e.png"))) << "folders are not walked down";
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/notes.png")));
    // The empty braces stand for the end iterator, so the distance is the number of entries in the
    // folder.
    EXPECT_EQ(4, std::distance(std::filesystem::directory_iterator(dir.File("out")), {})) << "no scratch files left";

    // Outputs that exist stay unless asked.
    const std::vector<uint8_t> before = ReadFileBytes(dir.File("out/a.png"));
    // The input changes while its old output exists; without that, a needless second conversion
    // would give the same bytes and go unnoticed.
    WriteColour(dir, "a.bmp", 9);
    // The extension is accepted with a leading dot too. A skipped file still leaves the exit
    // status at 0.
    o = Pixconvert("-o " + Shell(dir.File("out")) + " --to .png " + Shell(pictures[0]));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("0 converted, 1 skipped, 0 failed")) << o.output;
    EXPECT_EQ(before, ReadFileBytes(dir.File("out/a.png")));
    o = Pixconvert("--overwrite -o " + Shell(dir.File("out")) + " --to png " + Shell(pictures[0]));
    EXPECT_EQ(0, o.status) << o.output;
    // The output must now match the picture with seed 9, which proves that it was really replaced.
    EXPECT_EQ(Decoded(pictures[0]), Decoded(dir.File("out/a.png")));
}

TEST(PixconvertBatch, FailuresAreCountedAndTheRestConverted)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("out"));
    std::string inputs;
    // Each name brings its own leading space, so the list can be appended directly after the
    // format.
    for (int i = 0; i < 12; ++i)
        inputs += " " + Shell(WriteColour(dir, "p" + std::to_string(i) + ".bmp", DWORD(i)));
    WriteFileBytes(dir.File("bad.bmp"), std::vector<uint8_t>(64, 'B'));
    // One worker and several must give the same counts, messages and pixels.
    for (const char* jobs : {"1", "5"}) {
        SCOPED_TRACE(jobs);
        // Without an empty folder the second round would find the first round's files and skip
        // them, and the converted count would be wrong.
        std::filesystem::remove_all(dir.File("out"));
        std::filesystem::create_directories(dir.File("out"));
        Outcome o = Pixconvert(std::string("-j ") + jobs + " -o " + Shell(dir.File("out")) + " --to gif" + inputs +
                               " " + Shell(dir.File("bad.bmp")) + " " + Shell(dir.File("missing.png")));
        // Two bad inputs are enough for status 1, although the other twelve are converted.
        EXPECT_EQ(1, o.status) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("pixconvert: cannot read " + dir.File("bad.bmp"))) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("pixconvert: cannot read " + dir.File("missing.png"))) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("12 converted, 0 skipped, 2 failed")) << o.output;
        CRaster q, src;
        ASSERT_EQ(1, LoadRaster(src, dir.File("p7.bmp").c_str()));
        // GIF holds at most 256 colours, so the expected picture is reduced by the library in the
        // same way. The last argument turns dithering on, which is what the program does when no
        // --dither is given.
        ASSERT_EQ(1, QuantizeRaster(src, q, 256, true));
        EXPECT_EQ(ToRgb(q), Decoded(dir.File("out/p7.gif")));
    }
}

TEST(PixconvertBatch, OptionsAndTheirMistakes)
{
    TempDir dir;
    const std::string in = WriteColour(dir, "in.bmp", 3);
    Outcome o = Pixconvert("--help");
    EXPECT_EQ(0, o.status);
    EXPECT_NE(std::string::npos, o.output.find("--overwrite"));

    // --quality for JPEG and WebP; WebP without it is lossless.
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("lo.jpg")) + " --quality 5").status);
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("hi.jpg")) + " --quality 95").status);
    // The quality has to reach the encoder: the same picture at 5 must take fewer bytes than at
    // 95.
    EXPECT_LT(ReadFileBytes(dir.File("lo.jpg")).size(), ReadFileBytes(dir.File("hi.jpg")).size());
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("a.webp"))).status);
    EXPECT_EQ(Decoded(in), Decoded(dir.File("a.webp")));
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("b.webp")) + " --quality 50").status);
    // With a quality given, WebP turns lossy, so the colours must no longer match exactly.
    EXPECT_NE(Decoded(in), Decoded(dir.File("b.webp")));

    // --dither chooses between the two reductions.
    CRaster src, plain;
    ASSERT_EQ(1, LoadRaster(src, in.c_str()));
    // Passing false here corresponds to "--dither none" on the command line.
    ASSERT_EQ(1, QuantizeRaster(src, plain, 256, false));
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("n.gif")) + " --dither none").status);
    EXPECT_EQ(ToRgb(plain), Decoded(dir.File("n.gif")));
    CRaster bits;
    // PBM stores one bit per pixel, so this output goes through the black-and-white reduction and
    // not the 256-colour one.
    ASSERT_EQ(1, BilevelRaster(src, bits, false));
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("n.pbm")) + " --dither none").status);
    EXPECT_EQ(ToRgb(bits), Decoded(dir.File("n.pbm")));

    std::filesystem::create_directories(dir.File("out"));
    const std::string out = " -o " + Shell(dir.File("out"));
    // A --quality without a value is reported as a bad quality, while missing inputs, a missing
    // --to, or -j in a conversion from one file to another give the usage text.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {out + " --to xyz " + Shell(in), "unknown extension: xyz"},
        {" -o " + Shell(dir.File("nowhere")) + " --to png " + Shell(in), "not a folder"},
        {out + " --to png", "usage: pixconvert"},
        {out + " " + Shell(in), "usage: pixconvert"},
        {out + " --to png -j 0 " + Shell(in), "bad worker count: 0"},
        {out + " --to png --dither yes " + Shell(in), "bad dither"},
        {Shell(in) + " " + Shell(dir.File("q.jpg")) + " --quality 101", "bad quality"},
        {Shell(in) + " " + Shell(dir.File("q.jpg")) + " --quality", "bad quality"},
        {Shell(in) + " " + Shell(dir.File("q.jpg")) + " -j 2", "usage: pixconvert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        o = Pixconvert(c.args);
        EXPECT_EQ(1, o.status);
        EXPECT_EQ(0u, o.output.find("pixconvert: " + c.message)) << o.output;
    }
}
