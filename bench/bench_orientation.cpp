// Turning a 12-megapixel photograph upright: ApplyOrientation for a quarter
// turn (orientation 6) and a half turn (3), beside the floor of moving the
// same pixels in one piece; and a whole upright load of a JPEG stored with
// orientation 6 (decode, turn, tag rewritten), beside the same load without
// the turn and beside vips autorot writing the upright picture (its figure
// includes starting the process and writing its output).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchSupport.h"
#include "JpegFormat.h"
#include "Raster.h"
#include "RasterFile.h"
#include "RasterMetadata.h"

namespace {
using namespace benchsupport;

constexpr LONG kWidth = 4000;
constexpr LONG kHeight = 3000;

CRaster& Photo()
{
    static CRaster r = PhotoLike(kWidth, kHeight, 3);
    return r;
}

// The photograph as a camera stores it held upright: orientation 6 in its EXIF.
const std::string& TurnedJpeg()
{
    static const std::string name = [] {
        const std::string n = Scratch() + "/turned.jpg";
        RunOrAbort("exiftool -ver >/dev/null 2>&1");
        CRasterFile file(n);
        if (!CJpegFormat().Write(&file, Photo(), 90))
            std::abort();
        RunOrAbort("exiftool -q -q -overwrite_original -n -Orientation=6 " + n);
        return n;
    }();
    return name;
}

void BM_Orientation(benchmark::State& state)
{
    for (auto _ : state) {
        CRaster r = Photo();
        if (!ApplyOrientation(r, int(state.range(0))))
            state.SkipWithError("turn failed");
        benchmark::DoNotOptimize(r.m_pBits);
    }
}

// The copy that every turn above starts with, and the move of its pixels.
void BM_CopyAndMove(benchmark::State& state)
{
    for (auto _ : state) {
        CRaster r = Photo();
        CRaster moved;
        if (!moved.SetDimensions(kWidth, kHeight, 24, 1))
            state.SkipWithError("no memory");
        std::memcpy(moved.m_pBits, r.m_pBits, r.m_nImageSize);
        benchmark::DoNotOptimize(moved.m_pBits);
        benchmark::ClobberMemory();
    }
}

void BM_UprightLoad(benchmark::State& state)
{
    const std::string& name = TurnedJpeg();
    for (auto _ : state) {
        CRaster r;
        CRasterMetadata meta;
        if (!(state.range(0) ? LoadUprightRaster(r, name.c_str(), &meta) : LoadRaster(r, name.c_str(), meta)))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(r.m_pBits);
    }
}

void BM_VipsAutorot(benchmark::State& state)
{
    const std::string& name = TurnedJpeg();
    const std::string out = Scratch() + "/vips.v";
    for (auto _ : state)
        RunOrAbort("vips autorot " + name + " " + out);
}
} // namespace

BENCHMARK(BM_Orientation)->Arg(6)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndMove)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UprightLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsAutorot)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    if (!benchsupport::RunBenchmarks(&argc, argv, reporter))
        return 1;
    std::printf("\n");
    reporter.PrintRatio("quarter turn vs move", "BM_Orientation/6/real_time", "BM_CopyAndMove/real_time");
    reporter.PrintRatio("half turn vs move", "BM_Orientation/3/real_time", "BM_CopyAndMove/real_time");
    reporter.PrintRatio("upright load vs plain load", "BM_UprightLoad/1/real_time", "BM_UprightLoad/0/real_time");
    reporter.PrintRatio("upright load vs vips autorot", "BM_UprightLoad/1/real_time", "BM_VipsAutorot/real_time");
    benchmark::Shutdown();
    return 0;
}
