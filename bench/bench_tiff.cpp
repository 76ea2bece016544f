// LZW TIFF reading and writing of a 6-megapixel photograph-like picture
// through CTifFormat, beside tiffcp doing the same work on the same files:
// decoding our LZW file into an uncompressed one, and encoding an
// uncompressed one as LZW. libtiff does the coding on both sides, so the
// ratios measure our glue: the stream procedures, the scanline loop and
// the raster layout. tiffcp's figures include starting the process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "BenchSupport.h"
#include "Raster.h"
#include "RasterFile.h"
#include "TifFormat.h"

namespace {
using namespace benchsupport;

constexpr LONG kWidth = 3000;
constexpr LONG kHeight = 2000;

// Grain over two bits, so LZW finds a photograph's repetition.
CRaster& Photo()
{
    static CRaster r = PhotoLike(kWidth, kHeight, 2);
    return r;
}

const std::string& WrittenFile(DWORD flags)
{
    static std::string names[2];
    std::string& n = names[flags == 5];
    if (n.empty()) {
        n = Scratch() + (flags == 5 ? "/lzw.tif" : "/none.tif");
        CRasterFile file(n);
        if (!CTifFormat().Write(&file, Photo(), flags))
            std::abort();
    }
    return n;
}


void BM_TiffLzwRead(benchmark::State& state)
{
    const std::string& name = WrittenFile(5);
    for (auto _ : state) {
        CRaster r;
        CRasterFile file(name);
        if (!CTifFormat().Read(&file, r))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r.m_pBits);
    }
}

void BM_TiffcpLzwRead(benchmark::State& state)
{
    const std::string command = "tiffcp -c none " + WrittenFile(5) + " " + Scratch() + "/tiffcp-none.tif";
    for (auto _ : state)
        RunOrAbort(command);
}

void BM_TiffLzwWriteToMemory(benchmark::State& state)
{
    for (auto _ : state) {
        CRasterMemFile stream;
        stream.OpenForWrite();
        if (!CTifFormat().Write(&stream, Photo(), 5))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(stream.m_pMemFile->GetBuffer());
    }
}

// A disk stream makes the data durable when it closes; tiffcp does not.
void BM_TiffLzwWriteToFile(benchmark::State& state)
{
    const std::string name = Scratch() + "/ours-lzw.tif";
    for (auto _ : state) {
        CRasterFile file(name);
        if (!CTifFormat().Write(&file, Photo(), 5))
            state.SkipWithError("write failed");
    }
}

void BM_TiffcpLzwWrite(benchmark::State& state)
{
    const std::string command = "tiffcp -c lzw " + WrittenFile(1) + " " + Scratch() + "/tiffcp-lzw.tif";
    for (auto _ : state)
        RunOrAbort(command);
}

BENCHMARK(BM_TiffLzwRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpLzwRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffLzwWriteToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffLzwWriteToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpLzwWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
