// LZW TIFF reading and writing of a 6-megapixel photograph-like picture
// through CTifFormat, beside tiffcp doing the same work on the same files:
// decoding our LZW file into an uncompressed one, and encoding an
// uncompressed one as LZW; and beside vips writing the same picture, LZW and
// uncompressed. libtiff does the coding on every side, so the ratios measure
// our glue: the stream procedures, the scanline loop and the raster layout.
// The peers' figures include starting the process and reading their input.
#include <benchmark/benchmark.h>

#include <cstdio>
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

void BM_VipsLzwWrite(benchmark::State& state)
{
    const std::string command = "vips copy " + WrittenFile(1) + " '" + Scratch() + "/vips-lzw.tif[compression=lzw]'";
    for (auto _ : state)
        RunOrAbort(command);
}

void BM_TiffNoneWriteToFile(benchmark::State& state)
{
    const std::string name = Scratch() + "/ours-none.tif";
    for (auto _ : state) {
        CRasterFile file(name);
        if (!CTifFormat().Write(&file, Photo(), 1))
            state.SkipWithError("write failed");
    }
}

void BM_TiffcpNoneWrite(benchmark::State& state)
{
    const std::string command = "tiffcp -c none " + WrittenFile(1) + " " + Scratch() + "/tiffcp-copy.tif";
    for (auto _ : state)
        RunOrAbort(command);
}

void BM_VipsNoneWrite(benchmark::State& state)
{
    const std::string command = "vips copy " + WrittenFile(1) + " " + Scratch() + "/vips-none.tif";
    for (auto _ : state)
        RunOrAbort(command);
}

BENCHMARK(BM_TiffLzwRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpLzwRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffLzwWriteToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffLzwWriteToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpLzwWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsLzwWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffNoneWriteToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpNoneWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsNoneWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    if (!benchsupport::RunBenchmarks(&argc, argv, reporter))
        return 1;
    std::printf("\n");
    reporter.PrintRatio("LZW read vs tiffcp", "BM_TiffLzwRead/real_time", "BM_TiffcpLzwRead/real_time");
    reporter.PrintRatio("LZW write vs tiffcp", "BM_TiffLzwWriteToFile/real_time", "BM_TiffcpLzwWrite/real_time");
    reporter.PrintRatio("LZW write vs vips", "BM_TiffLzwWriteToFile/real_time", "BM_VipsLzwWrite/real_time");
    reporter.PrintRatio("plain write vs tiffcp", "BM_TiffNoneWriteToFile/real_time", "BM_TiffcpNoneWrite/real_time");
    reporter.PrintRatio("plain write vs vips", "BM_TiffNoneWriteToFile/real_time", "BM_VipsNoneWrite/real_time");
    benchmark::Shutdown();
    return 0;
}
