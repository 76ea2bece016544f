// Reading and writing a 24-megapixel 24-bit bitmap in memory through
// CBmpFormat, beside a plain copy of the same bytes. The pixel block moves
// in one piece either way, so the copies are the floor: "CopyWarm" lands in
// memory touched before, "Copy" in fresh malloc memory. "RasterBlock" is the
// share of a read that sizing the raster (a zeroed block) costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"
#include "BmpFormat.h"

namespace {
using namespace benchsupport;

constexpr LONG kWidth = 6000;
constexpr LONG kHeight = 4000;

const MemoryFile& Bitmap()
{
    static MemoryFile f = [] {
        CRaster r;
        if (!r.SetDimensions(kWidth, kHeight, 24, 1))
            std::abort();
        for (DWORD i = 0; i < r.m_nImageSize; ++i)
            r.m_pBits[i] = BYTE(i * 2654435761u >> 24);
        MemoryFile out;
        if (!CBmpFormat().Write(r, out.data, out.size))
            std::abort();
        return out;
    }();
    return f;
}

void BM_BmpRead(benchmark::State& state) { ReadFromMemory<CBmpFormat>(state, Bitmap()); }
BENCHMARK(BM_BmpRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BmpWrite(benchmark::State& state)
{
    CRaster r;
    const MemoryFile& f = Bitmap();
    CBmpFormat codec;
    codec.Read(r, f.data, f.size);
    for (auto _ : state) {
        BYTE* data = nullptr;
        DWORD size = 0;
        if (!codec.Write(r, data, size))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.size);
}
BENCHMARK(BM_BmpWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RasterBlock(benchmark::State& state)
{
    for (auto _ : state) {
        CRaster r;
        if (!r.SetDimensions(kWidth, kHeight, 24, 1))
            state.SkipWithError("no block");
        benchmark::DoNotOptimize(r.m_pBits);
    }
}
BENCHMARK(BM_RasterBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy(benchmark::State& state) { CopyToFreshMemory(state, Bitmap()); }
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyWarm(benchmark::State& state)
{
    const MemoryFile& f = Bitmap();
    BYTE* to = static_cast<BYTE*>(std::malloc(f.size));
    std::memset(to, 0, f.size);
    for (auto _ : state) {
        std::memcpy(to, f.data, f.size);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    std::free(to);
    state.SetBytesProcessed(int64_t(state.iterations()) * f.size);
}
BENCHMARK(BM_CopyWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
