#include "HeadlessRender.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "AutoPlace.h"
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
int Fail(const std::string& message)
{
    std::fprintf(stderr, "trimosaic: %s\n", message.c_str());
    return 1;
}

bool ParseCount(const std::string& text, unsigned long long max, unsigned long long& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        return false;
    out = std::stoull(text);
    return out <= max;
}

} // namespace

int RenderMosaic(const std::vector<std::string>& args)
{
    std::string out, pointsFile, picture;
    unsigned long long count = 0, seed = 1, autoCount = 0;
    bool haveRandom = false, haveAuto = false, replay = false, svgPicture = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--render" && hasValue) {
            out = args[++i];
        } else if (a == "--points" && hasValue) {
            pointsFile = args[++i];
        } else if (a == "--random" && hasValue) {
            if (!ParseCount(args[++i], 10000000, count))
                return Fail("--random wants a count up to 10000000");
            haveRandom = true;
        } else if (a == "--auto" && hasValue) {
            if (!ParseCount(args[++i], 10000000, autoCount) || autoCount < 4)
                return Fail("--auto wants a count from 4 to 10000000");
            haveAuto = true;
        } else if (a == "--seed" && hasValue) {
            if (!ParseCount(args[++i], UINT32_MAX, seed))
                return Fail("--seed wants a number up to 4294967295");
        } else if (a == "--replay") {
            replay = true;
        } else if (a == "--svg-picture") {
            svgPicture = true;
        } else if (!a.empty() && a[0] != '-' && picture.empty()) {
            picture = a;
        } else {
            return Fail(kUsageLine);
        }
    }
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
    model.Attach(&doc.m_Source, &doc.m_Display);
    if (replay) {
        for (const MosaicPoint& p : clicks)
            model.AddPoint(p);
    } else {
        model.SetPoints(clicks);
    }

    int saved = 0;
    try {
        if (svgPicture)
            saved = SaveMosaicSvgWithPicture(out.c_str(), model.Points(), doc.m_Source);
        else if (IsSvgName(out))
            saved = SaveMosaicSvg(out.c_str(), model.Points(), doc.m_Source);
        else
            saved = SaveRaster(doc.m_Display, out.c_str(), doc.m_Metadata);
    } catch (...) {
        saved = 0;
    }
    if (!saved)
        return Fail("파일을 저장할 수 없음: " + out);
    return 0;
}
