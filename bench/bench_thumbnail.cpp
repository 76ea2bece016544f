// Thumbnails of a 6000 x 4000 JPEG photograph: CThumbnail::CreateThumbnail
// beside vipsthumbnail (libvips) making a 100-row thumbnail of the same file,
// in one run. The peer runs as a program, so its time includes its start.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "Raster.h"
#include "RasterIO.h"
#include "Thumbnail.h"

namespace {
using namespace benchsupport;

// A smooth picture with some detail, so the JPEG is photograph-like in size.
const std::string& SourceJpeg()
{
    static std::string name;
    if (!name.empty())
        return name;
    CRaster r;
    if (!r.SetDimensions(6000, 4000, 24))
        std::abort();
    for (LONG y = 0; y < r.m_nHeight; ++y) {
        BYTE* p = r.GetRow(y);
        for (LONG x = 0; x < r.m_nWidth; ++x, p += 3) {
            p[0] = BYTE(128 + 100 * std::sin(x * 0.003) * std::cos(y * 0.002));
            p[1] = BYTE((x / 7 + y / 5) & 0xFF);
            p[2] = BYTE(((x * y) >> 12) & 0xFF);
        }
    }
    name = Scratch() + "/photo.jpg";
    if (!SaveRaster(r, name.c_str()))
        std::abort();
    return name;
}

void BM_CreateThumbnail(benchmark::State& state)
{
    const std::string& name = SourceJpeg();
    for (auto _ : state) {
        std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(name.c_str()));
        if (!t || t->GetThumbnail()->m_nWidth != 150 || t->GetThumbnail()->m_nHeight != 100) {
            state.SkipWithError("wrong thumbnail");
            break;
        }
    }
}

void BM_Vipsthumbnail(benchmark::State& state)
{
    const std::string& name = SourceJpeg();
    std::string command = "vipsthumbnail '" + name + "' --size x100 -o '" + Scratch() + "/thumb.ppm'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            break;
        }
    }
}

BENCHMARK(BM_CreateThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    if (!benchsupport::RunBenchmarks(&argc, argv, reporter))
        return 1;
    double ours = reporter.Time("BM_CreateThumbnail/real_time"), peer = reporter.Time("BM_Vipsthumbnail/real_time");
    if (ours > 0 && peer > 0)
        std::printf("\nthumbnail of 6000x4000 JPEG: %.1f ms vs vipsthumbnail %.1f ms, ratio %.2f\n", ours, peer,
                    ours / peer);
    benchmark::Shutdown();
    return 0;
}
