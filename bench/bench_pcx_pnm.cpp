// PCX run-length decoding of a 3-megapixel picture beside netpbm's pcxtoppm
// on the same file (a subprocess per iteration, so its time includes starting
// the program and writing its PPM to /dev/null), and reading a 12-megapixel
// P6 pixmap beside a plain copy of the same bytes into fresh memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "PbmFormat.h"
#include "PcxFormat.h"

namespace {
using namespace benchsupport;

// Flat bands with a gentle gradient and some noise: runs of several lengths
// and literal stretches, as in a scanned or painted picture.
CRaster Picture(LONG w, LONG h, int depth)
{
    CRaster r;
    if (!r.SetDimensions(w, h, depth, 1))
        std::abort();
    for (LONG y = 0; y < h; ++y) {
        BYTE* row = r.GetRow(y);
        for (LONG x = 0; x < w * (depth / 8); ++x) {
            DWORD n = DWORD(x) * 2654435761u ^ DWORD(y) * 40503u;
            BYTE flat = BYTE((x / 48) * 17 + (y / 32) * 5);
            row[x] = (n >> 28) < 3 ? BYTE(n >> 20) : flat;
        }
    }
    return r;
}

const std::string& PcxPath()
{
    static std::string path = [] {
        std::string p = Scratch() + "/picture.pcx";
        CRaster r = Picture(2000, 1500, 24);
        CRasterFile out(p);
        if (!CPcxFormat().Write(&out, r, 1))
            std::abort();
        return p;
    }();
    return path;
}

void BM_PcxDecodeRle(benchmark::State& state)
{
    const std::string& path = PcxPath();
    CPcxFormat codec;
    for (auto _ : state) {
        CRasterFile in(path);
        CRaster r;
        if (!codec.Read(&in, r))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r.m_pBits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000 * 1500);
}
BENCHMARK(BM_PcxDecodeRle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PcxToPpmPeer(benchmark::State& state)
{
    const std::string command = "pcxtoppm '" + PcxPath() + "' > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("pcxtoppm failed (is netpbm installed?)");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000 * 1500);
}
BENCHMARK(BM_PcxToPpmPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

const MemoryFile& Pixmap()
{
    static MemoryFile f = [] {
        CRaster r = Picture(4000, 3000, 24);
        MemoryFile out;
        if (!CPbmFormat().Write(r, out.data, out.size))
            std::abort();
        return out;
    }();
    return f;
}

void BM_P6Read(benchmark::State& state) { ReadFromMemory<CPbmFormat>(state, Pixmap()); }
BENCHMARK(BM_P6Read)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_P6Copy(benchmark::State& state) { CopyToFreshMemory(state, Pixmap()); }
BENCHMARK(BM_P6Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
