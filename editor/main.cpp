#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HeadlessRender.h"
#include "TrimosaicApp.h"
#include "resources/TrimosaicResources.h"

CTrimosaicApp theApp;

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(("usage: trimosaic [PICTURE]\n" + RenderUsage()).c_str(), stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    for (const std::string& a : args)
        if (a == "--render")
            return RenderMosaic(args);
    return AfxWinMain(argc, argv);
}
