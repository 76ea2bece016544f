#pragma once
// Pieces several benchmark programs share: a scratch folder, a
// photograph-like picture, memory-read and plain-copy loops, and a reporter
// that keeps each run's time so the ratios can be printed after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno> // program_invocation_short_name
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "Raster.h"

namespace benchsupport {

// A folder for this run's files, named after the program and removed at exit.
// Never destroyed, so the clean-up at exit still finds the name.
inline const std::string& Scratch()
{
    static const std::string* dir = [] {
        std::string pattern = std::string("/tmp/") + program_invocation_short_name + ".XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        auto* name = new std::string(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Scratch(), ec);
        });
        return name;
    }();
    return *dir;
}

// Smooth shading, edges and grain, so a codec finds a photograph's detail and
// repetition; grainBits sets how strong the grain is.
inline CRaster PhotoLike(LONG width, LONG height, int grainBits)
{
    CRaster p;
    if (!p.SetDimensions(width, height, 24, 1))
        std::abort();
    uint32_t seed = 1;
    const int grainShift = 32 - grainBits, grainMid = 1 << (grainBits - 1);
    for (LONG y = 0; y < height; ++y) {
        BYTE* q = p.GetRow(y);
        for (LONG x = 0; x < width; ++x, q += 3) {
            seed = seed * 1664525u + 1013904223u;
            int grain = int(seed >> grainShift) - grainMid;
            double s = std::sin(x * 0.004) * std::cos(y * 0.003);
            bool edge = ((x / 300) + (y / 200)) % 3 == 0;
            q[0] = BYTE(std::clamp(int(128 + 90 * s) + grain, 0, 255));
            q[1] = BYTE(std::clamp((edge ? 200 : 60) + int(40 * s) + grain, 0, 255));
            q[2] = BYTE(std::clamp(int(x * 255 / width) + grain, 0, 255));
        }
    }
    return p;
}

inline void RunOrAbort(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        std::abort();
}

// An encoded picture in memory, as a codec's memory writer hands it out.
struct MemoryFile {
    BYTE* data = nullptr;
    DWORD size = 0;
};

// Reads the same bytes into a fresh raster each time.
template <class Codec>
void ReadFromMemory(benchmark::State& state, const MemoryFile& f)
{
    Codec codec;
    for (auto _ : state) {
        CRaster r;
        if (!codec.Read(r, f.data, f.size))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r.m_pBits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.size);
}

// The floor for a reader that moves its pixels in one piece: the same bytes
// copied into fresh malloc memory.
inline void CopyToFreshMemory(benchmark::State& state, const MemoryFile& f)
{
    for (auto _ : state) {
        BYTE* to = static_cast<BYTE*>(std::malloc(f.size));
        std::memcpy(to, f.data, f.size);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
        std::free(to);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.size);
}

// Shows the console report and keeps each run's real time by its full name
// ("BM_Name/arg", with "/real_time" where the benchmark uses real time).
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // 0 when the benchmark did not run or failed.
    double Time(const std::string& name) const
    {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0 : it->second;
    }

    void PrintRatio(const std::string& label, const std::string& ours, const std::string& base) const
    {
        auto a = m_times.find(ours), b = m_times.find(base);
        if (a != m_times.end() && b != m_times.end() && b->second > 0)
            std::printf("%-28s %8.3f ms vs %8.3f ms  ratio %.2f\n", label.c_str(), a->second, b->second,
                        a->second / b->second);
    }

private:
    std::map<std::string, double> m_times;
};

// Takes the benchmark library's options from the command line and runs the
// chosen benchmarks through reporter; false when an option is not known.
inline bool RunBenchmarks(int* argc, char** argv, benchmark::BenchmarkReporter& reporter)
{
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return true;
}

} // namespace benchsupport
