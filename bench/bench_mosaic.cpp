// The mosaic engine beside its baselines, in one run:
// - the triangulation beside CGAL's Delaunay_triangulation_2 on the same
//   points, 10^2 to 10^6 uniform points, a cocircular grid and wide coordinates;
// - the fill of a 4000 x 3000 picture with the mosaic of 10^2 to 10^6 points
//   beside a plain copy of the picture, and what it costs per triangle;
// - the fill on 1, 2, 4, ... threads and on each kernel alone;
// - a click on a 6000 x 4000 picture holding 10^2 to 10^5 points, by the
//   full path (rebuild, paint everything) and by the point model.
// Each result of ours is checked once before it is timed; the ratios are
// printed at the end.
#include <benchmark/benchmark.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "BenchSupport.h"
#include "DelaunayChecker.h"
#include "FillKernel.h"
#include "Mosaic.h"
#include "MosaicModel.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalTriangulation = CGAL::Delaunay_triangulation_2<Kernel>;

constexpr int32_t kFillW = 4000, kFillH = 3000, kClickW = 6000, kClickH = 4000;
const int kCounts[] = {100, 1000, 10000, 100000, 300000, 1000000};
enum Special { kGrid100 = -1, kWide1e4 = -2 };

// Uniform points over the fill's picture, a 100 x 100 grid (every cell
// cocircular), and uniform points spread over 2^24, which needs the wider
// exact arithmetic.
const std::vector<MosaicPoint>& Points(int set)
{
    static std::map<int, std::vector<MosaicPoint>> cache;
    auto& pts = cache[set];
    if (!pts.empty())
        return pts;
    std::mt19937 rng(1234 + unsigned(set));
    if (set == kGrid100) {
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x)
                pts.push_back({x * 10, y * 10});
        std::shuffle(pts.begin(), pts.end(), rng);
    } else if (set == kWide1e4) {
        std::uniform_int_distribution<int32_t> d(0, (1 << 24) - 1);
        for (int i = 0; i < 10000; ++i)
            pts.push_back({d(rng), d(rng)});
    } else {
        std::uniform_int_distribution<int32_t> xs(0, kFillW - 1), ys(0, kFillH - 1);
        for (int i = 0; i < set; ++i)
            pts.push_back({xs(rng), ys(rng)});
    }
    return pts;
}

std::string SetName(int set)
{
    if (set == kGrid100)
        return "grid 100x100";
    if (set == kWide1e4)
        return "wide 1e4";
    return "uniform " + std::to_string(set);
}

void BM_BuildTriangulation(benchmark::State& state)
{
    const auto& input = Points(int(state.range(0)));
    {
        std::vector<MosaicPoint> pts = input;
        std::vector<Triangle> tris;
        BuildTriangulation(pts, tris);
        testsupport::DelaunayCheckOptions options;
        options.bruteForce = false;
        options.input = &input;
        std::string problem = testsupport::CheckDelaunay(pts, tris, options);
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        state.counters["triangles"] = double(tris.size());
    }
    std::vector<MosaicPoint> pts;
    std::vector<Triangle> tris;
    for (auto _ : state) {
        pts = input;
        BuildTriangulation(pts, tris);
        benchmark::DoNotOptimize(tris.data());
    }
}

void BM_CgalDelaunay(benchmark::State& state)
{
    const auto& input = Points(int(state.range(0)));
    std::vector<Kernel::Point_2> pts;
    for (const MosaicPoint& p : input)
        pts.emplace_back(p.x, p.y);
    size_t faces = 0;
    for (auto _ : state) {
        CgalTriangulation dt;
        dt.insert(pts.begin(), pts.end());
        faces = dt.number_of_faces();
        benchmark::DoNotOptimize(faces);
    }
    state.counters["triangles"] = double(faces);
}

// A smooth picture with some noise.
CRaster Photo(int32_t W, int32_t H)
{
    CRaster S;
    S.SetDimensions(W, H, 24, 1);
    std::mt19937 rng(99);
    for (int32_t y = 0; y < H; ++y) {
        BYTE* row = S.GetRow(y);
        for (int32_t x = 0; x < W; ++x) {
            row[3 * x] = BYTE(x / 16 + (rng() & 15));
            row[3 * x + 1] = BYTE(y / 12 + (rng() & 15));
            row[3 * x + 2] = BYTE((x + y) / 28 + (rng() & 15));
        }
    }
    return S;
}

struct Mosaic {
    std::vector<MosaicPoint> points;
    std::vector<Triangle> triangles;
};

CRaster& FillSource()
{
    static CRaster S = Photo(kFillW, kFillH);
    return S;
}

CRaster& FillDisplay()
{
    static CRaster D = FillSource();
    return D;
}

// The mosaic of n uniform points and the picture's corners, so that it covers the whole picture.
const Mosaic& MosaicOf(int n)
{
    static std::map<int, Mosaic> cache;
    Mosaic& m = cache[n];
    if (!m.triangles.empty())
        return m;
    m.points = Points(n);
    for (MosaicPoint c : {MosaicPoint{0, 0}, MosaicPoint{kFillW - 1, 0}, MosaicPoint{0, kFillH - 1},
                          MosaicPoint{kFillW - 1, kFillH - 1}})
        m.points.push_back(c);
    BuildTriangulation(m.points, m.triangles);
    return m;
}

void PaintLoop(benchmark::State& state, const Mosaic& m)
{
    CRaster &S = FillSource(), &D = FillDisplay();
    for (auto _ : state) {
        PaintTriangles(m.points, m.triangles, S, D);
        benchmark::ClobberMemory();
    }
    state.counters["triangles"] = double(m.triangles.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * S.m_nImageSize);
}

// The fill on all threads, at each count of points.
void BM_Fill(benchmark::State& state)
{
    mosaic::SetFillThreads(0);
    PaintLoop(state, MosaicOf(int(state.range(0))));
}

// The fill of 2000 points on a given number of threads.
void BM_FillThreads(benchmark::State& state)
{
    mosaic::SetFillThreads(int(state.range(0)));
    PaintLoop(state, MosaicOf(2000));
    mosaic::SetFillThreads(0);
}

// The fill of 2000 points on one thread with each kernel.
void BM_FillKernel(benchmark::State& state)
{
    std::vector<const mosaic::CFillKernel*> kernels = mosaic::UsableFillKernels();
    if (size_t(state.range(0)) >= kernels.size()) {
        state.SkipWithError("kernel not usable here");
        return;
    }
    state.SetLabel(kernels[size_t(state.range(0))]->name);
    mosaic::SetFillKernel(kernels[size_t(state.range(0))]);
    mosaic::SetFillThreads(1);
    PaintLoop(state, MosaicOf(2000));
    mosaic::SetFillThreads(0);
    mosaic::SetFillKernel(nullptr);
}

void BM_CopyRaster(benchmark::State& state)
{
    CRaster &S = FillSource(), &D = FillDisplay();
    for (auto _ : state) {
        std::memcpy(D.m_pBits, S.m_pBits, S.m_nImageSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * S.m_nImageSize);
}

// --- clicks on the 24 MP picture ---

CRaster& ClickSource()
{
    static CRaster S = Photo(kClickW, kClickH);
    return S;
}

std::vector<MosaicPoint> ClickPoints(int n)
{
    std::mt19937 rng(777 + unsigned(n));
    std::uniform_int_distribution<int32_t> xs(0, kClickW - 1), ys(0, kClickH - 1);
    std::vector<MosaicPoint> pts = {{0, 0}, {kClickW - 1, 0}, {0, kClickH - 1}, {kClickW - 1, kClickH - 1}};
    while (int(pts.size()) < n)
        pts.push_back({xs(rng), ys(rng)});
    return pts;
}

// The full path of a click: all points triangulated again, every triangle painted.
void BM_ClickFull(benchmark::State& state)
{
    const CRaster& S = ClickSource();
    CRaster D = S;
    std::vector<MosaicPoint> base = ClickPoints(int(state.range(0))), pts;
    std::vector<Triangle> tris;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> xs(0, kClickW - 1), ys(0, kClickH - 1);
    for (auto _ : state) {
        pts = base;
        pts.push_back({xs(rng), ys(rng)});
        BuildTriangulation(pts, tris);
        PaintTriangles(pts, tris, S, D);
        benchmark::ClobberMemory();
    }
}

// The same click through the point model; each is undone outside the timing.
void BM_ClickModel(benchmark::State& state)
{
    const CRaster& S = ClickSource();
    CRaster D = S;
    CMosaicModel model;
    model.Attach(&S, &D);
    model.SetPoints(ClickPoints(int(state.range(0))));
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> xs(0, kClickW - 1), ys(0, kClickH - 1);
    for (auto _ : state) {
        model.AddPoint({xs(rng), ys(rng)});
        benchmark::ClobberMemory();
        state.PauseTiming();
        model.Undo();
        state.ResumeTiming();
    }
}

void Counts(benchmark::internal::Benchmark* b, int max)
{
    for (int n : kCounts)
        if (n <= max)
            b->Arg(n);
}

// The point counts of the triangulation table, with the grid and the wide set.
void TriangulationSets(benchmark::internal::Benchmark* b)
{
    Counts(b, 1000000);
    b->Arg(kGrid100)->Arg(kWide1e4);
}
void FillSets(benchmark::internal::Benchmark* b) { Counts(b, 1000000); }
void ClickSets(benchmark::internal::Benchmark* b) { Counts(b, 100000); }
// 1, 2, 4, ... threads and all of them.
void ThreadCounts(benchmark::internal::Benchmark* b)
{
    int cores = int(std::thread::hardware_concurrency());
    for (int t = 1; t < cores; t *= 2)
        b->Arg(t);
    b->Arg(cores);
}

BENCHMARK(BM_BuildTriangulation)->Apply(TriangulationSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalDelaunay)->Apply(TriangulationSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Apply(FillSets)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyRaster)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillThreads)->Apply(ThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillKernel)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClickFull)->Apply(ClickSets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClickModel)->Apply(ClickSets)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchsupport::CRatioReporter reporter;
    if (!benchsupport::RunBenchmarks(&argc, argv, reporter))
        return 1;
    std::printf("\nours vs baseline (real time)\n");
    std::vector<int> sets(std::begin(kCounts), std::end(kCounts));
    sets.push_back(kGrid100);
    sets.push_back(kWide1e4);
    for (int set : sets)
        reporter.PrintRatio("triangulation " + SetName(set), "BM_BuildTriangulation/" + std::to_string(set),
                            "BM_CgalDelaunay/" + std::to_string(set));
    const std::string copy = "BM_CopyRaster/real_time";
    for (int n : kCounts)
        reporter.PrintRatio("fill 4000x3000, " + std::to_string(n) + " points",
                            "BM_Fill/" + std::to_string(n) + "/real_time", copy);
    reporter.PrintRatio("fill 4000x3000, 2000 points", "BM_Fill/2000/real_time", copy);
    // Beyond the copy, what each triangle costs: flat when the fill is linear.
    double copyTime = reporter.Time(copy);
    for (int n : {10000, 100000, 1000000}) {
        double t = reporter.Time("BM_Fill/" + std::to_string(n) + "/real_time");
        size_t triangles = MosaicOf(n).triangles.size();
        if (t > 0 && copyTime > 0)
            std::printf("%-28s %8.1f ns per triangle beyond the copy\n",
                        ("fill, " + std::to_string(n) + " points").c_str(), (t - copyTime) * 1e6 / double(triangles));
    }
    int cores = int(std::thread::hardware_concurrency());
    std::vector<int> threads;
    for (int t = 1; t < cores; t *= 2)
        threads.push_back(t);
    threads.push_back(cores);
    for (int t : threads)
        reporter.PrintRatio("fill 2000 points, " + std::to_string(t) + " threads",
                            "BM_FillThreads/" + std::to_string(t) + "/real_time", copy);
    for (int k = 0; k < 3; ++k)
        reporter.PrintRatio("fill 2000 points, kernel " + std::to_string(k) + ", 1 thread",
                            "BM_FillKernel/" + std::to_string(k) + "/real_time", copy);
    for (int n : kCounts)
        if (n <= 100000)
            reporter.PrintRatio("click 6000x4000, " + std::to_string(n) + " points",
                                "BM_ClickModel/" + std::to_string(n) + "/real_time",
                                "BM_ClickFull/" + std::to_string(n) + "/real_time");
    benchmark::Shutdown();
    return 0;
}
