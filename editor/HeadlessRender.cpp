/*
 * Renders a mosaic from the command line, without a window, into a picture or SVG file. The
 * arguments are parsed through one option table, which also supplies the help text, and checked as
 * a whole before any file is opened. The picture is then loaded into a document, the points are
 * read, drawn at random or chosen to fit the picture, and a model attached to the document's
 * rasters paints them. The result is saved from the display raster, or for SVG from the model's
 * points and the source picture. Each failure ends the run through the same message helper.
 */
#include "HeadlessRender.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "AutoPlace.h"
#include "CommandLine.h"
#include "MosaicModel.h"
#include "PointFile.h"
#include "RasterIO.h"
#include "SvgPicture.h"
#include "SvgWriter.h"
#include "TrimosaicDoc.h"

namespace {
constexpr const char* kUsageLine =
    "usage: trimosaic --render OUT (--points FILE | --random N [--seed S] | --auto N [--seed S]) [--replay] "
    "[--svg-picture] PICTURE";

int Fail(const std::string& message) { return cmdline::Fail("trimosaic", message); }

// What the arguments ask for.
struct RenderArguments {
    std::string out, pointsFile, picture;
    unsigned long long count = 0, seed = 1, autoCount = 0;
    // The flags record that an option was given, which the counts cannot: "--random 0" is accepted
    // and leaves count at 0. For the strings, empty means not given.
    bool haveRandom = false, haveAuto = false, replay = false, svgPicture = false;
};

using Option = cmdline::Option<RenderArguments>;

// An option that wants a value and has none makes the usage line.
const Option kOptions[] = {
    {"--render", "--render OUT",
     "창 없이 PICTURE의 모자이크를 OUT에 씁니다; 형식은 OUT의 확장자로 정합니다\n"
     "(.svg이면 삼각형들을 색칠한 다각형으로)",
     true,
     [](RenderArguments& a, const std::string* value) {
         // Each handler returns an empty string on success; anything else is the text RenderMosaic
         // prints before it gives up.
         if (!value)
             return std::string(kUsageLine);
         a.out = *value;
         return std::string();
     }},
    {"--points", "--points FILE", "--render: 한 줄에 \"x y\" 하나씩, 클릭할 점의 목록", true,
     [](RenderArguments& a, const std::string* value) {
         if (!value)
             return std::string(kUsageLine);
         a.pointsFile = *value;
         return std::string();
     }},
    {"--random", "--random N", "--render: 그림 안에 고르게 흩은 점 N개 (10000000까지)", true,
     [](RenderArguments& a, const std::string* value) {
         if (!value)
             return std::string(kUsageLine);
         if (!cmdline::ParseCount(*value, 0ull, 10000000ull, a.count))
             return std::string("--random wants a count up to 10000000");
         a.haveRandom = true;
         return std::string();
     }},
    {"--auto", "--auto N", "--render: 그림에 가장 잘 맞도록 고른 점 N개 (4부터 10000000까지)", true,
     [](RenderArguments& a, const std::string* value) {
         if (!value)
             return std::string(kUsageLine);
         if (!cmdline::ParseCount(*value, 4ull, 10000000ull, a.autoCount))
             return std::string("--auto wants a count from 4 to 10000000");
         a.haveAuto = true;
         return std::string();
     }},
    {"--seed", "--seed S", "--random, --auto의 난수 씨앗 (기본값 1, 4294967295까지)", true,
     [](RenderArguments& a, const std::string* value) {
         if (!value)
             return std::string(kUsageLine);
         // The bound makes the later casts of the seed to 32 bits lossless.
         if (!cmdline::ParseCount(*value, 0ull, UINT32_MAX, a.seed))
             return std::string("--seed wants a number up to 4294967295");
         return std::string();
     }},
    {"--replay", "--replay",
     "--render: 편집기에서처럼 점을 하나씩 차례로 클릭합니다; 없으면 모든 점의\n"
     "모자이크를 그림 위에 한 번에 칠합니다. 두 결과는 한 픽셀 이하만 덮는\n"
     "마지막 삼각형 아래에서만 다릅니다: --replay는 앞선 모자이크의 색을,\n"
     "한 번에 칠하면 그림을 남깁니다",
     false,
     [](RenderArguments& a, const std::string*) {
         a.replay = true;
         return std::string();
     }},
    {"--svg-picture", "--svg-picture", "--render OUT.svg: 삼각형 아래에 그림을 PNG로 넣어 화면과 같게 보이게 합니다",
     false,
     [](RenderArguments& a, const std::string*) {
         a.svgPicture = true;
         return std::string();
     }},
};

} // namespace

std::string RenderOptionHelp() { return cmdline::OptionHelp<RenderArguments>(kOptions); }

int RenderMosaic(const std::vector<std::string>& args)
{
    RenderArguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string message;
        // "--" ends the options: the picture after it may begin with '-'.
        if (args[i] == "--") {
            // Exactly one argument may follow, and no picture may have been named before. With six
            // arguments and "--" at index 4, 4 + 2 equals 6 and the picture is argument 5.
            if (i + 2 != args.size() || !parsed.picture.empty())
                return Fail(kUsageLine);
            parsed.picture = args[i + 1];
            break;
        }
        // True means the argument was an option, even one with a bad value, so the message has to
        // be looked at as well. Anything else is the picture, if it is the first one and neither
        // empty nor led by a dash.
        if (cmdline::TakeOption<RenderArguments>(kOptions, args, i, parsed, message)) {
            if (!message.empty())
                return Fail(message);
        } else if (!args[i].empty() && args[i][0] != '-' && parsed.picture.empty()) {
            parsed.picture = args[i];
        } else {
            return Fail(kUsageLine);
        }
    }
    const std::string &out = parsed.out, &pointsFile = parsed.pointsFile, &picture = parsed.picture;
    const unsigned long long count = parsed.count, seed = parsed.seed, autoCount = parsed.autoCount;
    const bool haveRandom = parsed.haveRandom, haveAuto = parsed.haveAuto, replay = parsed.replay,
               svgPicture = parsed.svgPicture;
    // The three sources of points are counted, and exactly one must be there: "--random 5 --auto
    // 9" adds up to 2 and is refused, as is none at all. A seed beside --points is accepted and
    // has no effect.
    if (out.empty() || picture.empty() || int(haveRandom) + int(haveAuto) + int(!pointsFile.empty()) != 1 ||
        (svgPicture && !IsSvgName(out)))
        return Fail(kUsageLine);

    CTrimosaicDoc doc;
    if (!doc.LoadPicture(picture.c_str()))
        return Fail("파일을 열 수 없음: " + picture);

    std::vector<MosaicPoint> clicks;
    if (haveAuto) {
        AutoPlaceOptions options;
        options.seed = static_cast<uint32_t>(seed);
        if (!AutoPlacePoints(doc.m_Source, size_t(autoCount), clicks, options))
            return Fail("cannot place points on " + picture);
    } else if (haveRandom) {
        // Uniform over the picture's pixels, the same for a seed everywhere.
        std::mt19937 generator(static_cast<uint32_t>(seed));
        uint64_t w = uint64_t(doc.m_Source.m_nWidth), h = uint64_t(doc.m_Source.m_nHeight);
        clicks.reserve(size_t(count));
        for (unsigned long long i = 0; i < count; ++i) {
            // Scales a 32-bit draw to 0..w-1 without a distribution class, whose results differ
            // between standard libraries. For w = 6000 a draw of 2147483648 gives 3000 and the
            // largest draw gives 5999. The product needs 64 bits. Drawing x and y in separate
            // statements fixes their order, and the same pixel may come up twice.
            int32_t x = int32_t((uint64_t(generator()) * w) >> 32);
            int32_t y = int32_t((uint64_t(generator()) * h) >> 32);
            clicks.push_back(MosaicPoint{x, y});
        }
    } else {
        std::string error;
        if (!ReadPointFile(pointsFile, clicks, error))
            return Fail(error);
    }
    CMosaicModel model;
    model.SetHistoryLimit(0); // nothing here is undone
    // The model works on the document's own rasters through these pointers, so doc is declared
    // first and outlives it. Attaching comes before the points, which are painted into m_Display.
    model.Attach(&doc.m_Source, &doc.m_Display);
    if (replay) {
        for (const MosaicPoint& p : clicks)
            model.AddPoint(p);
    } else {
        model.SetPoints(clicks);
    }

    int saved = 0;
    try {
        // This test comes first because IsSvgName also holds for --svg-picture, so the plain SVG
        // branch would otherwise take it. Only the last branch writes the painted display, along
        // with the metadata kept from the loaded picture.
        if (svgPicture)
            saved = SaveMosaicSvgWithPicture(out.c_str(), model.Points(), doc.m_Source);
        else if (IsSvgName(out))
            saved = SaveMosaicSvg(out.c_str(), model.Points(), doc.m_Source);
        else
            saved = SaveRaster(doc.m_Display, out.c_str(), doc.m_Metadata);
    } catch (...) {
        // An exception while saving, such as running out of memory, ends in the same message and
        // exit status as a save that returns 0.
        saved = 0;
    }
    if (!saved)
        return Fail("파일을 저장할 수 없음: " + out);
    return 0;
}
