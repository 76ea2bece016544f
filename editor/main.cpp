#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HeadlessRender.h"
#include "RasterLimits.h"
#include "TrimosaicApp.h"
#include "resources/TrimosaicResources.h"

CTrimosaicApp theApp;

namespace {
constexpr const char* kHelp =
    "사용법: trimosaic [PICTURE]\n"
    "       trimosaic --render OUT (--points FILE | --random N [--seed S] | --auto N [--seed S]) [--replay]\n"
    "                        [--svg-picture] PICTURE\n"
    "       trimosaic --version | --help\n"
    "\n"
    "  PICTURE           이 그림을 열고 창을 띄웁니다 (BMP, JPEG, TIFF, GIF, PCX, PBM, PGM, PPM, PNG, WebP)\n"
    "  --render OUT      창 없이 PICTURE의 모자이크를 OUT에 씁니다; 형식은 OUT의 확장자로 정합니다\n"
    "                    (.svg이면 삼각형들을 색칠한 다각형으로)\n"
    "  --points FILE     --render: 한 줄에 \"x y\" 하나씩, 클릭할 점의 목록\n"
    "  --random N        --render: 그림 안에 고르게 흩은 점 N개 (10000000까지)\n"
    "  --auto N          --render: 그림에 가장 잘 맞도록 고른 점 N개 (4부터 10000000까지)\n"
    "  --seed S          --random, --auto의 난수 씨앗 (기본값 1, 4294967295까지)\n"
    "  --replay          --render: 편집기에서처럼 점을 하나씩 차례로 클릭합니다; 없으면 모든 점의\n"
    "                    모자이크를 그림 위에 한 번에 칠합니다. 두 결과는 한 픽셀 이하만 덮는\n"
    "                    마지막 삼각형 아래에서만 다릅니다: --replay는 앞선 모자이크의 색을,\n"
    "                    한 번에 칠하면 그림을 남깁니다\n"
    "  --svg-picture     --render OUT.svg: 삼각형 아래에 그림을 PNG로 넣어 화면과 같게 보이게 합니다\n"
    "  --version         버전 정보를 출력합니다\n"
    "  --help            이 도움말을 출력합니다\n";
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    // A save, headless or in the window, may use every processor.
    SetRasterWriteThreads(0);
    for (const std::string& a : args)
        if (a == "--render")
            return RenderMosaic(args);
    return AfxWinMain(argc, argv);
}
