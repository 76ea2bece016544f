/*
 * Chooses from the arguments between printing help or the version, rendering without a window, and
 * handing over to AfxWinMain.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HeadlessRender.h"
#include "RasterLimits.h"
#include "TrimosaicApp.h"
#include "resources/TrimosaicResources.h"

// MFC expects the application object to exist before AfxWinMain runs, so it is a global.
CTrimosaicApp theApp;

namespace {
constexpr const char* kHelpHead =
    "사용법: trimosaic [PICTURE]\n"
    "       trimosaic --render OUT (--points FILE | --random N [--seed S] | --auto N [--seed S]) [--replay]\n"
    "                        [--svg-picture] PICTURE\n"
    "       trimosaic --version | --help\n"
    "\n";

std::string HelpText()
{
    return kHelpHead +
           cmdline::HelpEntry(
               "PICTURE",
               "이 그림을 열고 창을 띄웁니다 (BMP, JPEG, TIFF, GIF, PCX, PBM, PGM, PPM, PNG, WebP, HEIC, AVIF)") +
           RenderOptionHelp() + cmdline::HelpEntry("--version", "버전 정보를 출력합니다") +
           cmdline::HelpEntry("--help", "이 도움말을 출력합니다");
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help and version count only as the sole argument; beside others they fall through to the
    // steps below.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    // A save, headless or in the window, may use every processor.
    SetRasterWriteThreads(0);
    // A "--" ends the search, so a "--render" after it does not start a headless render.
    // RenderMosaic gets the whole list and its result is the exit code.
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "--render")
            return RenderMosaic(args);
    }
    return AfxWinMain(argc, argv);
}
