// The pixconvert program end to end: conversions, --info, --flags, and one
// clear line with exit status 1 for everything that goes wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BmpFormat.h"
#include "Pixcodec.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// The two streams are merged, so an output of "" means that nothing was said on either, and a test
// can check messages and results with one string. The status is what the shell command gave,
// timeout included.
struct Outcome {
    int status;
    std::string output; // standard output and standard error
};

// Runs the program through the shell with args pasted in as they stand, so one string can carry
// several arguments and each path in it must already be quoted with Shell(). A run cut off by
// timeout ends with status 124, which fits neither the 0 nor the 1 that the tests expect.
Outcome Pixconvert(const std::string& args)
{
    // A run that hangs fails instead of holding up the tests.
    CommandResult r = testsupport::Run("timeout 120 " + Shell(PIXCONVERT) + " " + args + " 2>&1");
    return {r.status, r.out};
}

// Writes a 5 × 3 BMP straight through the codec, without the program under test. The byte at index
// i is i * 13 cut to eight bits, so index 19 holds 247 and index 20 holds 4. The checks are EXPECT
// and not ASSERT because a function that returns a value cannot use ASSERT.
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
    // The capital extension checks that the format is found whatever the case of its letters.
    Outcome o = Pixconvert(Shell(in) + " " + Shell(dir.File("out.BMP")));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_EQ("", o.output);
    // Comparing the files byte for byte asks more than equal pixels: header, palette and row
    // layout have to come out the same too.
    EXPECT_EQ(ReadFileBytes(in), ReadFileBytes(dir.File("out.BMP")));

    o = Pixconvert("--info " + Shell(in));
    EXPECT_EQ(0, o.status);
    // The four numbers are width, height, bits per pixel and the colours that depth can hold: 2^8
    // = 256 here, 2^24 = 16777216 for the deep picture below.
    EXPECT_EQ("5 3 8 256\n", o.output);
    // 5 × 3 is exactly 15 pixels, so this pins the limit as inclusive; the failure cases further
    // down refuse the same picture at 14.
    o = Pixconvert("--info " + Shell(in) + " --max-pixels 15");
    EXPECT_EQ("5 3 8 256\n", o.output) << "a picture at the limit is read";
    o = Pixconvert("--info " + Shell(WritePicture(dir, "deep.bmp", 24)));
    EXPECT_EQ("5 3 24 16777216\n", o.output);

    // A name that ends in a pipe, here through /dev/stdout, is written into it.
    std::filesystem::create_symlink("/dev/stdout", dir.File("so.bmp"));
    // The braces make the outer 2>&1 cover both commands, while the inner pipe takes only
    // pixconvert's standard output. The picture therefore lands in piped.bmp, and whatever is left
    // in piped.out is a message.
    CommandResult piped = testsupport::Run("{ " + Shell(PIXCONVERT) + " " + Shell(in) + " " +
                                           Shell(dir.File("so.bmp")) + " | cat > " + Shell(dir.File("piped.bmp")) +
                                           "; } 2>&1");
    EXPECT_EQ("", piped.out) << "nothing said";
    EXPECT_EQ(ReadFileBytes(in), ReadFileBytes(dir.File("piped.bmp")));
    // Had the program put a new file in place of the name, the link would be gone; its survival
    // shows that the bytes went through it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("so.bmp")));

    // The flags word goes to the codec unchanged; BMP ignores it.
    for (const char* flags : {"0", "4294967295", "0x40000064", "0XfF"}) {
        SCOPED_TRACE(flags);
        // The spellings cover both bases, either case of the 0x prefix and the ends of the range:
        // 4294967295 is 2^32 - 1, the largest 32-bit word. One more, 0x100000000, is refused in
        // the next test.
        o = Pixconvert(Shell(in) + " " + Shell(dir.File("f.bmp")) + " --flags " + flags);
        EXPECT_EQ(0, o.status) << o.output;
        EXPECT_EQ(ReadFileBytes(in), ReadFileBytes(dir.File("f.bmp")));
    }
}

// Each case must end with status 1 and a single line that begins with the program's name. The
// cases share one folder and mostly the one output name o.bmp, so a single look after the loop
// shows whether a failed run left an output behind.
TEST(Pixconvert, FailuresGiveOneLineAndStatusOne)
{
    TempDir dir;
    const std::string in = WritePicture(dir, "in.bmp", 24);
    WriteFileBytes(dir.File("junk.bmp"), std::vector<uint8_t>(100, 'x'));
    // /proc/self/mem cannot be read at offset 0: the library raises a file error.
    std::filesystem::create_symlink("/proc/self/mem", dir.File("mem.bmp"));
    // A device that takes no bytes.
    std::filesystem::create_symlink("/dev/full", dir.File("full.bmp"));
    // A folder with a picture's extension gets past the check of the extension and fails only when
    // it is to be written.
    std::filesystem::create_directory(dir.File("folder.bmp"));
    // A pipe that nobody writes: opening it to read would wait for ever.
    ASSERT_EQ(0, ::mkfifo(dir.File("pipe.bmp").c_str(), 0600));
    // Files that the JPEG and TIFF libraries give up on, each of which used to
    // show a message box on top of the failure line.
    WriteFileBytes(dir.File("bad.jpg"), {0xFF, 0xD8, 0xFF, 0xC0, 0, 4, 1, 2, 0xFF, 0xD9});
    WriteFileBytes(dir.File("bad.tif"), {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 0, 0});
    // args is a ready piece of shell command, and message is what must follow "pixconvert: " at
    // the very start of the output. A message that ends in a newline pins the whole line, since
    // the loop also asks for exactly one newline; the others pin the beginning alone.
    struct Case {
        std::string args;
        std::string message;
    };
    // Paths such as missing.bmp, in.txt and no/dir are left uncreated on purpose. In the size
    // messages \xC3\x97 is the UTF-8 multiplication sign; the space after it matters, because a
    // hex escape takes in all the hex digits that follow. The last case writes the limit in hex:
    // 0x0e is 14, one below the picture's 15 pixels.
    const std::vector<Case> cases = {
        {"", "usage: pixconvert"},
        {Shell(in), "usage: pixconvert"},
        {"--info", "usage: pixconvert"},
        {Shell(in) + " a.bmp b.bmp", "usage: pixconvert"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --flags", "usage: pixconvert"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --flags 12x", "bad flags word: 12x"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --flags -1", "bad flags word: -1"},
        {Shell(in) + " " + Shell(dir.File("o.bmp")) + " --flags 0x100000000", "bad flags word"},
        {Shell(dir.File("missing.bmp")) + " " + Shell(dir.File("o.bmp")),
         "cannot read " + dir.File("missing.bmp") + ": No such file or directory\n"},
        {Shell(in) + " " + Shell(dir.File("folder.bmp")),
         "cannot write " + dir.File("folder.bmp") + ": Is a directory\n"},
        {Shell(dir.File("junk.bmp")) + " " + Shell(dir.File("o.bmp")), "cannot read " + dir.File("junk.bmp")},
        {Shell(dir.File("mem.bmp")) + " " + Shell(dir.File("o.bmp")), "cannot read " + dir.File("mem.bmp") + ": "},
        {"--info " + Shell(dir.File("mem.bmp")), "cannot read " + dir.File("mem.bmp") + ": "},
        {Shell(in) + " " + Shell(dir.File("o.xyz")), "unknown extension: " + dir.File("o.xyz")},
        {Shell(in) + " " + Shell(dir.File("noext")), "unknown extension: " + dir.File("noext")},
        {Shell(dir.File("in.txt")) + " " + Shell(dir.File("o.bmp")), "cannot read " + dir.File("in.txt")},
        {"--info " + Shell(dir.File("x.txt")), "cannot read " + dir.File("x.txt")},
        {Shell(in) + " " + Shell(dir.File("no/dir/o.bmp")),
         "cannot write " + dir.File("no/dir/o.bmp") + ": No such file or directory\n"},
        {Shell(in) + " " + Shell(dir.File("no/dir/o.gif")),
         "cannot write " + dir.File("no/dir/o.gif") + ": No such file or directory\n"},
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
        // A find result of 0 means that the output starts with the message, so a line printed
        // before it by a library fails the case as well.
        EXPECT_EQ(0u, o.output.find("pixconvert: " + c.message)) << o.output;
        EXPECT_EQ(1, std::count(o.output.begin(), o.output.end(), '\n')) << o.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.xyz")));
}

// The target holds four bytes that are no picture, which is enough since only their survival is
// checked. The input is 24 bits deep, so both fax flags make the codec refuse it after the output
// name has been accepted.
TEST(Pixconvert, AFailedWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string in = WritePicture(dir, "in.bmp", 24);
    const std::string target = dir.File("old.tif");
    const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
    // Fax codings take only black-and-white pictures.
    for (const char* flags : {"3", "4"}) {
        SCOPED_TRACE(flags);
        WriteFileBytes(target, old);
        Outcome o = Pixconvert(Shell(in) + " " + Shell(target) + " --flags " + flags);
        EXPECT_EQ(1, o.status) << o.output;
        EXPECT_EQ(1, std::count(o.output.begin(), o.output.end(), '\n')) << o.output;
        EXPECT_EQ(old, ReadFileBytes(target));
    }
    // The iterator lists names that begin with a dot too, so a hidden scratch file would raise the
    // count above the two expected entries, in.bmp and old.tif.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(2u, entries) << "no scratch file stays behind";
}

namespace {
// Saves a 40 × 30 picture in the format that the name's extension asks for. The seed is XORed into
// a pattern whose values run from 0 to 39 * 3 + 29 * 7 = 320, so pictures with different seeds
// differ and a mix-up of inputs shows in the pixels.
std::string WriteColour(const TempDir& dir, const std::string& name, DWORD seed)
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(40, 30, 24, 1));
    FillPattern(r, [seed](LONG x, LONG y) { return DWORD(x * 3 + y * 7) ^ seed; });
    EXPECT_EQ(1, SaveRaster(r, dir.File(name).c_str()));
    return dir.File(name);
}

// Brings a file to plain RGB, so that pictures of different formats and depths can be compared by
// what they show and not by their bytes.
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
    // The first two are named on the command line, the next two are found through the folder in,
    // and the last lies one folder deeper, where it must not be found. That gives the four
    // conversions expected below.
    const std::vector<std::string> pictures = {WriteColour(dir, "a.bmp", 1), WriteColour(dir, "b.tif", 2),
                                               WriteColour(dir, "in/c.ppm", 3), WriteColour(dir, "in/d.pcx", 4),
                                               WriteColour(dir, "in/sub/e.bmp", 5)};
    // A file in a folder that is no picture is passed over: it counts neither as skipped nor as
    // failed, as the totals below show.
    WriteFileBytes(dir.File("in/notes.txt"), std::vector<uint8_t>(10, 'x'));
    Outcome o = Pixconvert("-o " + Shell(dir.File("out")) + " --to png " + Shell(pictures[0]) + " " +
                           Shell(pictures[1]) + " " + Shell(dir.File("in")));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("4 converted, 0 skipped, 0 failed")) << o.output;
    for (const char* name : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.File(std::string("out/") + name + ".png");
        ASSERT_TRUE(std::filesystem::exists(out));
        EXPECT_NE(std::string::npos, o.output.find(std::string("/") + name + ".")) << "a plain line per file";
    }
    EXPECT_EQ(Decoded(pictures[2]), Decoded(dir.File("out/c.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/e.png"))) << "folders are not walked down";
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/notes.png")));
    // The empty braces are the end iterator, so the distance is the number of entries, hidden ones
    // included.
    EXPECT_EQ(4, std::distance(std::filesystem::directory_iterator(dir.File("out")), {})) << "no scratch files left";

    // Outputs that exist stay unless asked.
    const std::vector<uint8_t> before = ReadFileBytes(dir.File("out/a.png"));
    // The input is written anew with another seed, so a conversion that ran despite the existing
    // output would change out/a.png, and the later --overwrite run has new pixels to show.
    WriteColour(dir, "a.bmp", 9);
    o = Pixconvert("-o " + Shell(dir.File("out")) + " --to .png " + Shell(pictures[0]));
    // A skipped output is no failure: the status stays 0. This run also gives the extension as
    // .png, which must mean the same as png.
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("0 converted, 1 skipped, 0 failed")) << o.output;
    EXPECT_EQ(before, ReadFileBytes(dir.File("out/a.png")));
    o = Pixconvert("--overwrite -o " + Shell(dir.File("out")) + " --to png " + Shell(pictures[0]));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_EQ(Decoded(pictures[0]), Decoded(dir.File("out/a.png")));
}

// After "--" every argument is a name, one that begins with '-' too.
TEST(PixconvertBatch, NamesAfterADoubleDashMayBeginWithADash)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("-in"));
    std::filesystem::create_directories(dir.File("out"));
    WriteColour(dir, "-a.bmp", 1);
    WriteColour(dir, "-in/-c.bmp", 2);
    // The names must be relative for the dash to come first, as a full path begins with a slash;
    // hence the change of folder before each run.
    const std::string cd = "cd " + Shell(dir.Path()) + " && ";
    CommandResult r = testsupport::Run(cd + Shell(PIXCONVERT) + " -- -a.bmp -b.png 2>&1");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(Decoded(dir.File("-a.bmp")), Decoded(dir.File("-b.png")));
    // The inputs are -a.bmp, the folder -in with -c.bmp in it, and the name --overwrite, which
    // does not exist. That makes two conversions and one failure, and so status 1.
    r = testsupport::Run(cd + Shell(PIXCONVERT) + " -o out --to png -- -a.bmp -in --overwrite 2>&1");
    EXPECT_EQ(1, r.status) << "--overwrite after -- is a name: " << r.out;
    EXPECT_NE(std::string::npos, r.out.find("cannot read --overwrite")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("2 converted, 0 skipped, 1 failed")) << r.out;
    EXPECT_EQ(Decoded(dir.File("-in/-c.bmp")), Decoded(dir.File("out/-c.png")));
    EXPECT_EQ(Decoded(dir.File("-a.bmp")), Decoded(dir.File("out/-a.png")));
    r = testsupport::Run(cd + Shell(PIXCONVERT) + " --info -- -a.bmp 2>&1");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("40 30 24 16777216\n", r.out);
}

// Twelve good pictures go in with one broken and one missing file, on one worker and on five. The
// totals and messages must be the same for both numbers of workers.
TEST(PixconvertBatch, FailuresAreCountedAndTheRestConverted)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("out"));
    std::string inputs;
    for (int i = 0; i < 12; ++i)
        inputs += " " + Shell(WriteColour(dir, "p" + std::to_string(i) + ".bmp", DWORD(i)));
    WriteFileBytes(dir.File("bad.bmp"), std::vector<uint8_t>(64, 'B'));
    for (const char* jobs : {"1", "5"}) {
        SCOPED_TRACE(jobs);
        // The folder is emptied for each round, because outputs left by the first one would be
        // counted as skipped in the second.
        std::filesystem::remove_all(dir.File("out"));
        std::filesystem::create_directories(dir.File("out"));
        Outcome o = Pixconvert(std::string("-j ") + jobs + " -o " + Shell(dir.File("out")) + " --to gif" + inputs +
                               " " + Shell(dir.File("bad.bmp")) + " " + Shell(dir.File("missing.png")));
        EXPECT_EQ(1, o.status) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("pixconvert: cannot read " + dir.File("bad.bmp"))) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("pixconvert: cannot read " + dir.File("missing.png"))) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("12 converted, 0 skipped, 2 failed")) << o.output;
        // A GIF holds at most 256 colours, so the result is checked against the library's own
        // reduction of the source with dithering on, the default that --dither none turns off in a
        // later test.
        CRaster q, src;
        ASSERT_EQ(1, LoadRaster(src, dir.File("p7.bmp").c_str()));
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
    o = Pixconvert(Shell(in) + " " + Shell(dir.File("lo.jpg")) + " --quality 5");
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("", o.output) << "JPEG takes it";
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("hi.jpg")) + " --quality 95").status);
    // The same picture at quality 5 must take fewer bytes than at 95, which shows that the number
    // reaches the JPEG encoder without relying on exact pixels.
    EXPECT_LT(ReadFileBytes(dir.File("lo.jpg")).size(), ReadFileBytes(dir.File("hi.jpg")).size());
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("a.webp"))).status);
    EXPECT_EQ(Decoded(in), Decoded(dir.File("a.webp")));
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("b.webp")) + " --quality 50").status);
    // Differing pixels show that a quality switches WebP to lossy coding; without one, just above,
    // the pixels came back unchanged.
    EXPECT_NE(Decoded(in), Decoded(dir.File("b.webp")));

    // A quality that nothing takes is said once.
    std::filesystem::create_directories(dir.File("qo"));
    // line is the reason that follows the fixed beginning of the warning. The conversion itself
    // still succeeds, and the last case has two inputs, so a warning given per file would show up
    // twice.
    struct Ignored {
        std::string args, line;
    } ignored[] = {
        {Shell(in) + " " + Shell(dir.File("q.png")) + " --quality 50", ".png has no quality"},
        {Shell(in) + " " + Shell(dir.File("q.jpg")) + " --quality 50 --flags 0x40000032",
         "--flags gives the whole flags word"},
        {"-o " + Shell(dir.File("qo")) + " --to bmp --quality 9 " + Shell(in) + " " + Shell(dir.File("lo.jpg")),
         ".bmp has no quality"},
    };
    for (const Ignored& c : ignored) {
        SCOPED_TRACE(c.args);
        o = Pixconvert(c.args);
        EXPECT_EQ(0, o.status) << o.output;
        EXPECT_EQ(0u, o.output.find("pixconvert: --quality is ignored: " + c.line + "\n")) << o.output;
        // First and last occurrence at the same place means exactly one. This works because none
        // of the reasons in the table contains "--quality" itself.
        EXPECT_EQ(o.output.find("--quality"), o.output.rfind("--quality")) << "once";
    }

    // --dither chooses between the two reductions.
    CRaster src, plain;
    ASSERT_EQ(1, LoadRaster(src, in.c_str()));
    // The same reduction as the program's, made here without dithering. Its counterpart with
    // dithering is checked in the test of failures above.
    ASSERT_EQ(1, QuantizeRaster(src, plain, 256, false));
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("n.gif")) + " --dither none").status);
    EXPECT_EQ(ToRgb(plain), Decoded(dir.File("n.gif")));
    CRaster bits;
    ASSERT_EQ(1, BilevelRaster(src, bits, false));
    EXPECT_EQ(0, Pixconvert(Shell(in) + " " + Shell(dir.File("n.pbm")) + " --dither none").status);
    EXPECT_EQ(ToRgb(bits), Decoded(dir.File("n.pbm")));

    std::filesystem::create_directories(dir.File("out"));
    const std::string out = " -o " + Shell(dir.File("out"));
    // Here message is only a beginning. The strings in out start with a space and name an existing
    // folder, so the cases that use it fail for the mistake they are about and not for the folder.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {out + " --to xyz " + Shell(in), "unknown extension: xyz"},
        // An extension names no folder: out/in.x/../../y.png would leave the output folder.
        {out + " --to x/../../y.png " + Shell(in), "unknown extension: x/../../y.png"},
        {out + " --to ../png " + Shell(in), "unknown extension: ../png"},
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

namespace {
// Puts the output folder first and leaves the rest to the caller, who quotes paths and creates the
// folder beforehand: a missing one is refused with "not a folder".
std::string Batch(const TempDir& dir, const std::string& rest) { return "-o " + Shell(dir.File("out")) + " " + rest; }

// Counts occurrences that overlap as well, since the search goes on one character after the last
// find: "aa" is in "aaa" twice.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The bare names in a folder, hidden ones included, so that a scratch file left behind spoils a
// comparison. They are sorted because a directory lists its entries in no fixed order.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, so for a linked output this is the mode of the file behind it. The mask drops the
// file type and keeps the permission bits with setuid, setgid and sticky.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}
} // namespace

// Three inputs named a would all become out/a.png, so each must be refused, and b.bmp alone is
// converted. Running it with one worker and four, with and without --overwrite, shows that the
// answer depends neither on timing nor on whether replacing is allowed.
TEST(PixconvertBatch, EveryOutputIsPlannedBeforeTheFirstStarts)
{
    // Inputs that would meet on one output are each refused, naming the
    // others; the rest convert, whatever the number of workers.
    struct Case {
        const char* options;
    } cases[] = {{"-j 1"}, {"-j 1 --overwrite"}, {"-j 4"}, {"-j 4 --overwrite"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // A fresh folder per case, so that no output of one case is there to be skipped in the
        // next.
        TempDir dir;
        std::filesystem::create_directories(dir.File("in"));
        std::filesystem::create_directories(dir.File("out"));
        for (const char* name : {"in/a.jpg", "in/a.png", "in/a.bmp", "in/b.bmp"})
            WriteColour(dir, name, DWORD(name[3]));
        Outcome o = Pixconvert(Batch(dir, std::string("--to png ") + c.options + " " + Shell(dir.File("in"))));
        EXPECT_EQ(1, o.status) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("1 converted, 0 skipped, 3 failed")) << o.output;
        const std::string out = dir.File("out/a.png");
        for (const std::string ext : {"jpg", "png", "bmp"}) {
            const std::string start = "pixconvert: cannot convert " + dir.File("in/a." + ext) + ": ";
            ASSERT_EQ(1u, Count(o.output, start)) << o.output;
            // Cuts out what follows the input's own name, up to the end of the line. The name at
            // the front would otherwise count as a mention in the check below.
            const size_t at = o.output.find(start) + start.size();
            const std::string line = o.output.substr(at, o.output.find('\n', at) - at);
            // For the input's own extension the two sides must both be true, so its name is
            // missing from the reason; for the other two both are false, so they are named.
            for (const std::string other : {"jpg", "png", "bmp"})
                EXPECT_EQ(other == ext, line.find("in/a." + other) == std::string::npos) << line;
            EXPECT_NE(std::string::npos, line.find(out)) << line;
        }
        EXPECT_EQ(std::vector<std::string>{"b.png"}, Entries(dir.File("out")));
    }
}

// With the same folder as source and target, a.png would be written over itself and must be
// refused even with --overwrite, while b.bmp converts as usual. Only --in-place permits the first,
// and even that does not permit writing over a different input.
TEST(PixconvertBatch, NoInputIsReplacedUnlessInPlace)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("s"));
    const std::string a = WriteColour(dir, "s/a.png", 1);
    WriteColour(dir, "s/b.bmp", 2);
    const std::vector<uint8_t> original = ReadFileBytes(a);
    const Rgb picture = Decoded(a);
    const std::string args = "-o " + Shell(dir.File("s")) + " --to png " + Shell(dir.File("s"));
    for (const char* options : {"", " --overwrite"}) {
        SCOPED_TRACE(options);
        Outcome o = Pixconvert(args + options);
        EXPECT_EQ(1, o.status) << o.output;
        EXPECT_NE(std::string::npos,
                  o.output.find("pixconvert: cannot convert " + a + ": " + a + " is the input itself"))
            << o.output;
        EXPECT_EQ(original, ReadFileBytes(a));
        // Left in place, b.png would be an input of the next run beside b.bmp, and both would lead
        // to the same output.
        std::filesystem::remove(dir.File("s/b.png"));
    }
    // An output that is another input, through a link, is never replaced.
    std::filesystem::create_directories(dir.File("out"));
    const std::string c = WriteColour(dir, "c.bmp", 3);
    // Converting c.bmp would write to out/c.png and, through the link, into a.png, which the same
    // run reads.
    std::filesystem::create_symlink(a, dir.File("out/c.png"));
    Outcome o = Pixconvert(Batch(dir, "--to png --overwrite --in-place " + Shell(c) + " " + Shell(a)));
    EXPECT_EQ(1, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find(dir.File("out/c.png") + " is another input of this run")) << o.output;
    EXPECT_EQ(original, ReadFileBytes(a));

    o = Pixconvert(args + " --in-place");
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("2 converted, 0 skipped, 0 failed")) << o.output;
    // Pixels are compared here and not bytes, because a PNG written anew may be packed differently
    // and still hold the same picture.
    EXPECT_EQ(picture, Decoded(a));
    EXPECT_EQ((std::vector<std::string>{"a.png", "b.bmp", "b.png"}), Entries(dir.File("s")));
}

// Checks modes and links of batch outputs under two umasks. The umask is set in the shell that
// starts the program, which inherits it, so the test process keeps its own.
TEST(PixconvertBatch, OutputsAreWrittenAsSingleConversionsWriteThem)
{
    TempDir dir;
    const std::string in = WriteColour(dir, "p.bmp", 4);
    std::filesystem::create_directories(dir.File("real"));
    for (const char* mask : {"022", "077"}) {
        SCOPED_TRACE(mask);
        // Removing the folder removes the link in it but not the file it leads to, so real/p.bmp
        // stays and is overwritten with "old" again before it is used.
        std::filesystem::remove_all(dir.File("out"));
        std::filesystem::create_directories(dir.File("out"));
        const std::string run = std::string("umask ") + mask + "; " + Shell(PIXCONVERT) + " ";
        EXPECT_EQ(0, testsupport::Run(run + Batch(dir, "--to png " + Shell(in)) + " 2>/dev/null").status);
        // A new file gets 0666 less the umask: 0666 without 022 is 0644, and without 077 it is
        // 0600.
        EXPECT_EQ(std::string(mask) == "022" ? 0644u : 0600u, ModeOf(dir.File("out/p.png")));
        EXPECT_EQ(0, testsupport::Run(run + Batch(dir, "--to gif " + Shell(in)) + " 2>/dev/null").status);
        // An existing output keeps its mode.
        ASSERT_EQ(0, ::chmod(dir.File("out/p.gif").c_str(), 0640));
        // 0640 was chosen by chmod just above and is what neither umask would give a new file, so
        // finding it afterwards means that the mode was carried over.
        EXPECT_EQ(0, testsupport::Run(run + Batch(dir, "--overwrite --to gif " + Shell(in)) + " 2>/dev/null").status);
        EXPECT_EQ(0640u, ModeOf(dir.File("out/p.gif")));
        // A linked output is followed, the link stays.
        WriteFileBytes(dir.File("real/p.bmp"), {'o', 'l', 'd'});
        std::filesystem::create_symlink(dir.File("real/p.bmp"), dir.File("out/p.bmp"));
        EXPECT_EQ(0, testsupport::Run(run + Batch(dir, "--overwrite --to bmp " + Shell(in)) + " 2>/dev/null").status);
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File("out/p.bmp")));
        EXPECT_EQ(Decoded(in), Decoded(dir.File("real/p.bmp")));
        EXPECT_EQ((std::vector<std::string>{"p.bmp", "p.gif", "p.png"}), Entries(dir.File("out"))) << "no scratch";
    }
}

TEST(PixconvertBatch, ABrokenEntryOfAFolderFailsAloneAndHiddenFilesAreLeftOut)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("in"));
    std::filesystem::create_directories(dir.File("out"));
    WriteColour(dir, "in/a.bmp", 1);
    WriteColour(dir, "in/z.bmp", 2);
    WriteColour(dir, "in/.hidden.bmp", 3);
    // The target is relative and does not exist; the next link leads to itself. Both have a
    // picture's extension, so the folder scan takes them as inputs, and each must fail with the
    // system's own reason.
    std::filesystem::create_symlink("nowhere.bmp", dir.File("in/dangling.bmp"));
    std::filesystem::create_symlink("loop.bmp", dir.File("in/loop.bmp"));
    // A long name: the worker's message is more than a pipe holds.
    const std::string longName = dir.File(std::string(70000, 'n') + ".bmp");
    // a.bmp and z.bmp convert; the two broken links and the long name fail; the hidden file
    // appears in none of the totals. The name of 70000 letters goes beyond both the usual 255
    // bytes for a file name and the 65536 bytes of a Linux pipe.
    Outcome o = Pixconvert("-j 2 " + Batch(dir, "--to png " + Shell(dir.File("in")) + " " + Shell(longName)));
    // The output contains the long name, so only its first 2000 characters are shown on failure.
    EXPECT_EQ(1, o.status) << o.output.substr(0, 2000);
    EXPECT_NE(std::string::npos, o.output.find("2 converted, 0 skipped, 3 failed")) << o.output.substr(0, 2000);
    EXPECT_NE(std::string::npos,
              o.output.find("pixconvert: cannot read " + dir.File("in/dangling.bmp") + ": No such file or directory"));
    EXPECT_NE(std::string::npos, o.output.find("pixconvert: cannot read " + dir.File("in/loop.bmp") +
                                               ": Too many levels of symbolic links"));
    EXPECT_NE(std::string::npos, o.output.find("pixconvert: cannot read " + longName + ": File name too long"));
    EXPECT_EQ((std::vector<std::string>{"a.png", "z.png"}), Entries(dir.File("out")));
}

namespace {
// Pictures that take the PNG writer a while: noise does not compress.
std::vector<std::string> SlowPictures(const TempDir& dir, int count)
{
    // At 2000 × 2000 in 24 bits each picture has 12,000,000 bytes of pixels. One raster is filled
    // anew for each file, and i shifts the pattern so that the files differ. The folder in must
    // exist already.
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(2000, 2000, 24, 1));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        FillPattern(r,
                    [i](LONG x, LONG y) { return (DWORD(x) * 2654435761u) ^ (DWORD(y + i) * 40503u * 2246822519u); });
        names.push_back(dir.File("in/p" + std::to_string(i) + ".bmp"));
        EXPECT_EQ(1, SaveRaster(r, names.back().c_str()));
    }
    return names;
}

// Starts pixconvert in a process group of its own, output into log.
pid_t Start(const std::vector<std::string>& args, const std::string& log)
{
    // Both processes call setpgid, so the group exists before either goes on, whichever runs
    // first. The returned pid is also the group's number, which is why callers signal -pid; they
    // must collect the process with Finish.
    const pid_t pid = ::fork();
    // The child either becomes pixconvert or leaves through _exit. It must not return into the
    // test program, where it would run the remaining tests a second time, nor flush the buffers it
    // copied from the parent.
    if (pid == 0) {
        ::setpgid(0, 0);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv = {const_cast<char*>(PIXCONVERT)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer. The other pointers lead into
        // args, which lives until the process is replaced.
        argv.push_back(nullptr);
        ::execv(PIXCONVERT, argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

// Whether a hidden scratch file is in folder, a write under way, and at
// least complete files beside it.
bool Writing(const std::string& folder, size_t complete)
{
    const std::vector<std::string> names = Entries(folder);
    const size_t hidden = size_t(std::count_if(names.begin(), names.end(), [](auto& n) { return n[0] == '.'; }));
    // With the names .x and p0.png, hidden is 1 and one complete file remains, so complete = 1 is
    // met and complete = 2 is not. No hidden file means no write, however many outputs there are.
    return hidden && names.size() - hidden >= complete;
}

// The processes of a group and their states as /proc has them.
std::vector<std::pair<pid_t, char>> GroupMembers(pid_t group)
{
    std::vector<std::pair<pid_t, char>> members;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only folders named by digits alone are processes; the others in /proc are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::vector<uint8_t> bytes;
        try {
            bytes = ReadFileBytes(entry.path().string() + "/stat");
        } catch (const std::exception&) {
            continue; // gone while it was read
        }
        const std::string stat(bytes.begin(), bytes.end());
        // The line reads as number, name in parentheses, state, parent, group. The name may itself
        // hold spaces and parentheses, so reading starts after the last closing one.
        const size_t close = stat.rfind(')');
        char state = 0;
        int parent = 0, pgrp = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3)
            continue; // gone meanwhile
        if (pgrp == group)
            members.emplace_back(pid_t(std::stoi(name)), state);
    }
    return members;
}

// Whether every process of the group is stopped or gone.
bool GroupStopped(pid_t group)
{
    // T is stopped, t stopped by a tracer, Z ended but not yet collected, and X dead; none of them
    // can still write. An empty group counts as stopped too.
    for (const auto& [pid, state] : GroupMembers(group))
        if (state != 'T' && state != 't' && state != 'Z' && state != 'X')
            return false;
    return true;
}

// Sends signal to the process pid, or with group to every process of its
// group, as the kernel gives it to a running one: to its main thread. Sent to
// a stopped process as a whole, the first of its threads to go on would
// take it.
void SignalMainThreads(pid_t pid, int signal, bool group)
{
    std::vector<pid_t> targets = {pid};
    // pid is already the first target and is left out here, or it would get the signal twice.
    // Giving the process number as the thread number as well addresses the main thread, whose two
    // numbers are equal.
    if (group)
        for (const auto& member : GroupMembers(pid))
            if (member.first != pid)
                targets.push_back(member.first);
    for (pid_t target : targets)
        ::syscall(SYS_tgkill, target, target, signal);
}

// Waits until a write is under way in folder beside at least complete files,
// and leaves the process group of pid stopped in that state, so that a signal
// sent next reaches the run in its middle however loaded the machine is;
// SIGCONT to the group lets it go on. Fails after two minutes, or if the run
// ends first.
::testing::AssertionResult StopMidWrite(pid_t pid, const std::string& folder, size_t complete = 0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Writing(folder, complete)) {
            ::usleep(1000);
            continue;
        }
        ::kill(-pid, SIGSTOP);
        // With WUNTRACED waitpid also returns when the process has stopped. It reports only on
        // pid, the child of this test; the workers are not its children, so their states have to
        // be polled from /proc below.
        int status = 0;
        if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
            return ::testing::AssertionFailure() << "the run ended before it could be stopped in its middle";
        while (!GroupStopped(pid) && std::chrono::steady_clock::now() < deadline)
            ::usleep(1000);
        // The write may have ended between the first look and the stop. With the whole group
        // standing still the folder can no longer change, so this second look is the one that
        // counts.
        if (GroupStopped(pid) && Writing(folder, complete))
            return ::testing::AssertionSuccess();
        ::kill(-pid, SIGCONT); // the write ended meanwhile: wait for the next
    }
    return ::testing::AssertionFailure() << "no write under way in " << folder << " beside " << complete
                                         << " complete files within two minutes";
}

// The exit status, or -1 after two minutes (the group is then killed).
int Finish(pid_t pid)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polls every ten milliseconds, so that a hung run cannot block the test. A process ended
        // by a signal gives -1 as well, which is how the SIGKILL case below recognises its end; a
        // status from exit is handed back as it is.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}
} // namespace

// Stops a batch of 40 inputs in the middle of a write in three ways: a signal to the group, one to
// the parent alone, and a kill that the parent cannot handle. What stays in the folder must be
// complete pictures without scratch files, and no process may remain.
TEST(PixconvertBatch, AStopEndsEveryWorkerAndLeavesOnlyCompleteOutputs)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("in"));
    const std::vector<std::string> pictures = SlowPictures(dir, 4);
    // Many more inputs, links to those, so that a stop always leaves some.
    for (int i = 4; i < 40; ++i)
        std::filesystem::create_hard_link(pictures[size_t(i) % 4], dir.File("in/p" + std::to_string(i) + ".bmp"));
    struct Case {
        const char* what;
        int signal;
        bool group; // to the process group, as a terminal's Ctrl+C; else to the parent alone
    } cases[] = {{"SIGINT to the group", SIGINT, true}, {"SIGTERM to the parent", SIGTERM, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.File("out"));
        std::filesystem::create_directories(dir.File("out"));
        const std::string log = dir.File("log.txt");
        const pid_t pid = Start({"-j", "2", "-o", dir.File("out"), "--to", "png", dir.File("in")}, log);
        // At least one finished output is asked for, so that the later check that the folder is
        // not empty has something to rest on.
        ASSERT_TRUE(StopMidWrite(pid, dir.File("out"), 1));
        // The signal goes out while the group stands still and waits there until SIGCONT, so it is
        // pending in the middle of the write and cannot arrive after its end.
        SignalMainThreads(pid, c.signal, c.group);
        ::kill(-pid, SIGCONT);
        // The shell's convention for an end by signal: SIGINT is 2, giving 130, and SIGTERM is 15,
        // giving 143.
        EXPECT_EQ(128 + c.signal, Finish(pid));
        // Signal 0 sends nothing and only asks whether the group has a process left. Finish has
        // collected the leader by now, so it no longer counts.
        EXPECT_EQ(-1, ::kill(-pid, 0)) << "no worker is left";
        const std::vector<uint8_t> said = ReadFileBytes(log);
        const std::string text(said.begin(), said.end());
        EXPECT_EQ(1u, Count(text, std::string("pixconvert: stopped by ") + (c.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                      ": "))
            << text;
        EXPECT_NE(std::string::npos, text.find(" not converted\n")) << text;
        EXPECT_FALSE(Entries(dir.File("out")).empty());
        for (const std::string& name : Entries(dir.File("out"))) {
            SCOPED_TRACE(name);
            ASSERT_NE('.', name[0]) << "a scratch file is left";
            // Leaves off ".png" to find the source: p12.png is compared with in/p12.bmp. A file
            // cut off by the stop would not decode to the same pixels.
            EXPECT_EQ(Decoded(dir.File("in/" + name.substr(0, name.size() - 4) + ".bmp")),
                      Decoded(dir.File("out/" + name)));
        }
    }

    // Workers die with a parent that is killed outright, removing their scratch files.
    std::filesystem::remove_all(dir.File("out"));
    std::filesystem::create_directories(dir.File("out"));
    const pid_t killed = Start({"-j", "2", "-o", dir.File("out"), "--to", "png", dir.File("in")}, dir.File("log.txt"));
    ASSERT_TRUE(StopMidWrite(killed, dir.File("out")));
    ::kill(killed, SIGKILL);
    ::kill(-killed, SIGCONT);
    EXPECT_EQ(-1, Finish(killed));
    // The workers notice the loss of their parent a little after it, so they get up to 1000 × 10
    // ms, ten seconds, to clean up and end.
    for (int i = 0; i < 1000 && ::kill(-killed, 0) == 0; ++i)
        ::usleep(10000);
    EXPECT_EQ(-1, ::kill(-killed, 0)) << "no worker is left";
    for (const std::string& name : Entries(dir.File("out")))
        EXPECT_NE('.', name[0]) << "a scratch file is left: " << name;

    // A single conversion removes its scratch file too.
    const std::string log = dir.File("log.txt");
    std::filesystem::create_directories(dir.File("one"));
    const pid_t pid = Start({pictures[0], dir.File("one/p.png")}, log);
    ASSERT_TRUE(StopMidWrite(pid, dir.File("one")));
    SignalMainThreads(pid, SIGTERM, false);
    ::kill(pid, SIGCONT);
    EXPECT_EQ(128 + SIGTERM, Finish(pid));
    EXPECT_TRUE(Entries(dir.File("one")).empty());
    const std::vector<uint8_t> said = ReadFileBytes(log);
    // The whole log is compared: a single conversion gives no count of what was not converted,
    // unlike the batch above.
    EXPECT_EQ("pixconvert: stopped by SIGTERM\n", std::string(said.begin(), said.end()));
}

// A worker killed in its write (a crash, the kernel's OOM kill) fails its
// picture alone, and its scratch file goes with it.
TEST(PixconvertBatch, AWorkerKilledInItsWriteLeavesNoScratchFile)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("in"));
    std::filesystem::create_directories(dir.File("out"));
    SlowPictures(dir, 3);
    const std::string log = dir.File("log.txt");
    const pid_t pid = Start({"-j", "1", "-o", dir.File("out"), "--to", "png", dir.File("in")}, log);
    ASSERT_TRUE(StopMidWrite(pid, dir.File("out")));
    // Kills the members of the group other than the parent. They are stopped at this moment, but
    // SIGKILL works on a stopped process too; SIGCONT then lets the parent go on and see the
    // death.
    for (const auto& [member, state] : GroupMembers(pid))
        if (member != pid)
            ::kill(member, SIGKILL);
    ::kill(-pid, SIGCONT);
    EXPECT_EQ(1, Finish(pid));
    const std::vector<uint8_t> said = ReadFileBytes(log);
    const std::string text(said.begin(), said.end());
    EXPECT_NE(std::string::npos, text.find(": Killed\n")) << text;
    // One of three pictures is lost with its worker, and the other two still convert although -j 1
    // allows one worker at a time. The run must therefore go on with a new one.
    EXPECT_NE(std::string::npos, text.find("2 converted, 0 skipped, 1 failed")) << text;
    const std::vector<std::string> names = Entries(dir.File("out"));
    EXPECT_EQ(2u, names.size());
    for (const std::string& name : names)
        EXPECT_NE('.', name[0]) << "a scratch file is left: " << name;
}

TEST(PixconvertBatch, AFullDiskFailsTheOutputsThatDoNotFit)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("out"));
    // Mounting needs rights that an ordinary user lacks, so the test is skipped without them
    // instead of failing.
    if (::mount("tmpfs", dir.File("out").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // Declared after dir and so destroyed before it, which takes the file system away before the
    // temporary folder is removed. It also runs when an ASSERT leaves the test early, and
    // MNT_DETACH works even if the mount is still in use.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.File("out")};
    // Each about 270 kB as an uncompressed TIFF: three fit.
    std::string inputs;
    CRaster r;
    // 300 × 300 × 3 is 270,000 bytes of pixels. Three files need 810,000 of the 1,048,576 bytes, a
    // fourth would bring them to 1,080,000.
    ASSERT_EQ(1, r.SetDimensions(300, 300, 24, 1));
    for (int i = 0; i < 6; ++i) {
        FillPattern(r, [i](LONG x, LONG y) { return DWORD(x * 7 + y * 13 + i); });
        const std::string name = dir.File("p" + std::to_string(i) + ".bmp");
        ASSERT_EQ(1, SaveRaster(r, name.c_str()));
        inputs += " " + Shell(name);
    }
    // One worker writes the files one after another, so p0 to p2 are the ones that fit. With more,
    // unfinished files would compete for the space and the outcome would depend on timing.
    Outcome o = Pixconvert("-j 1 " + Batch(dir, "--to tif --flags 1" + inputs));
    EXPECT_EQ(1, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("3 converted, 0 skipped, 3 failed")) << o.output;
    EXPECT_EQ(3u, Count(o.output, "pixconvert: cannot write " + dir.File("out/p"))) << o.output;
    // A scratch file's name begins with a dot, so "/.p" in the output would mean that a message
    // showed it.
    EXPECT_EQ(std::string::npos, o.output.find("/.p")) << "messages name the output, not its scratch file";
    const std::vector<std::string> left = Entries(dir.File("out"));
    EXPECT_EQ((std::vector<std::string>{"p0.tif", "p1.tif", "p2.tif"}), left);
    for (const std::string& name : left)
        EXPECT_EQ(Decoded(dir.File(name.substr(0, 2) + ".bmp")), Decoded(dir.File("out/" + name))) << name;

    // The system's reason for a file system that takes nothing.
    ASSERT_EQ(0, ::mount(nullptr, dir.File("out").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
    // The input lies outside the mount and reads normally, so the refusal can only come from the
    // output's side.
    o = Pixconvert(Shell(dir.File("p0.bmp")) + " " + Shell(dir.File("out/r.png")));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("pixconvert: cannot write " + dir.File("out/r.png") + ": Read-only file system\n", o.output);
}

// Three formats are cut to half their bytes. The header survives, so the size is still known while
// the pixels are incomplete. Such a picture is refused by default, alone and in a batch, and is
// converted with --accept-truncated.
TEST(Pixconvert, APictureCutShortFailsUnlessAccepted)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("out"));
    CRaster r;
    ASSERT_EQ(1, r.SetDimensions(64, 48, 24, 1));
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 5 + y * 11); });
    std::string inputs;
    for (const char* name : {"j.jpg", "b.bmp", "p.pcx"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        ASSERT_EQ(1, SaveRaster(r, path.c_str()));
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        bytes.resize(bytes.size() / 2);
        WriteFileBytes(path, bytes);
        // The cut files are collected for the two batch runs after the loop.
        inputs += " " + Shell(path);

        Outcome o = Pixconvert(Shell(path) + " " + Shell(dir.File("o.png")));
        EXPECT_EQ(1, o.status) << o.output;
        EXPECT_EQ(0u, o.output.find("pixconvert: cannot read " + path + ": ")) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("cut short")) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("--accept-truncated")) << o.output;
        EXPECT_EQ(1, std::count(o.output.begin(), o.output.end(), '\n')) << o.output;
        EXPECT_FALSE(std::filesystem::exists(dir.File("o.png")));

        // --info gives the header's facts and tells the warning.
        o = Pixconvert("--info " + Shell(path));
        // A cut picture is no failure for --info: the status is 0, and the warning comes in
        // addition to the line of numbers.
        EXPECT_EQ(0, o.status) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("64 48 24 16777216\n")) << o.output;
        EXPECT_NE(std::string::npos, o.output.find("pixconvert: " + path + ": ")) << o.output;

        o = Pixconvert("--accept-truncated " + Shell(path) + " " + Shell(dir.File("o.png")));
        EXPECT_EQ(0, o.status) << o.output;
        EXPECT_EQ("", o.output);
        // The full width shows that the picture keeps the size in its header and is not shrunk to
        // the part that could be read.
        EXPECT_EQ(64, Decoded(dir.File("o.png")).width);
        // The next round expects o.png to be missing after its refused run, so the output of this
        // one has to go.
        std::filesystem::remove(dir.File("o.png"));
    }
    Outcome o = Pixconvert(Batch(dir, "--to png" + inputs));
    EXPECT_EQ(1, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("0 converted, 0 skipped, 3 failed")) << o.output;
    o = Pixconvert(Batch(dir, "--accept-truncated --to png" + inputs));
    // Three conversions and no skips also show that the refused batch before this one left no
    // outputs, since existing ones would be skipped.
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("3 converted, 0 skipped, 0 failed")) << o.output;
    EXPECT_EQ((std::vector<std::string>{"b.png", "j.png", "p.png"}), Entries(dir.File("out")));
}
