// The program's own command line: the usage, and starting without a display.
#include <sstream>

#include "EditorFixture.h"

namespace {
std::string Program() { return testsupport::BinaryDir() + "/bin/trimosaic"; }

// Splits at newlines. The newline at the end of the text adds no empty line, but blank lines in
// between are counted.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace

TEST(CommandLine, HelpNamesEveryOption)
{
    auto run = testsupport::Run(Program() + " --help 2>&1");
    ASSERT_EQ(run.status, 0);
    // Plain substrings, arguments included, so renaming an argument in the usage text also fails
    // here.
    for (const char* option : {"PICTURE", "--render OUT", ".svg", "--points FILE", "--random N", "--auto N", "--seed S",
                               "--replay", "--version", "--help", "PNG, WebP, HEIC, AVIF)"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option << " in:\n" << run.out;
}

TEST(CommandLine, WithoutADisplayOneLineSaysHowToRenderAndTheExitIsOne)
{
    std::string picture = testsupport::BinaryDir() + "/share/trimosaic/sample.bmp";
    // No display at all, and one that names a server nobody runs.
    for (const char* display : {"", "DISPLAY=:59999 "}) {
        // The unset options come before the assignment, so the second round has a DISPLAY again.
        // QT_QPA_PLATFORM is removed because an offscreen platform would let the program start.
        auto run = testsupport::Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(display) +
                                    Program() + " " + testsupport::Shell(picture) + " 2>&1");
        EXPECT_EQ(run.status, 1) << display;
        auto lines = Lines(run.out);
        // Both output streams are joined, so a single line means nothing else was printed. ASSERT
        // also guards lines[0] below.
        ASSERT_EQ(lines.size(), 1u) << display << run.out;
        EXPECT_NE(lines[0].find("디스플레이"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("--render"), std::string::npos) << lines[0];
    }
}
