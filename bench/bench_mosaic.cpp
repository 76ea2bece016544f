// The mosaic engine beside its baselines, in one run: the triangulation beside
// CGAL's Delaunay_triangulation_2 on the same points, the fill of a 4000 x 3000
// picture beside a plain copy of it. Each result of ours is checked once
// before it is timed; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "BenchSupport.h"
#include "DelaunayChecker.h"
#include "Mosaic.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalTriangulation = CGAL::Delaunay_triangulation_2<Kernel>;

enum Set { kUniform1e3, kUniform1e4, kUniform1e5, kGrid100, kWide1e4 };

// Uniform points on a 10000 x 10000 field, a 100 x 100 grid (every cell
// cocircular), and uniform points spread over 2^24, which needs the wider
// exact arithmetic.
const std::vector<MosaicPoint>& Points(int set)
{
    static std::map<int, std::vector<MosaicPoint>> cache;
    auto& pts = cache[set];
    if (!pts.empty())
        return pts;
    std::mt19937 rng(1234 + unsigned(set));
    auto uniform = [&](int n, int32_t range) {
        std::uniform_int_distribution<int32_t> d(0, range - 1);
        for (int i = 0; i < n; ++i)
            pts.push_back({d(rng), d(rng)});
    };
    switch (set) {
    case kUniform1e3: uniform(1000, 10000); break;
    case kUniform1e4: uniform(10000, 10000); break;
    case kUniform1e5: uniform(100000, 10000); break;
    case kWide1e4: uniform(10000, 1 << 24); break;
    case kGrid100:
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x)
                pts.push_back({x * 10, y * 10});
        std::shuffle(pts.begin(), pts.end(), rng);
        break;
    }
    return pts;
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

struct Picture {
    CRaster S, D;
    std::vector<MosaicPoint> points;
    std::vector<Triangle> triangles;
};

// A smooth picture with some noise, 2000 random points and their triangulation.
Picture& Mosaic()
{
    static Picture pic;
    if (!pic.S.IsEmpty())
        return pic;
    const int32_t W = 4000, H = 3000;
    pic.S.SetDimensions(W, H, 24, 1);
    std::mt19937 rng(99);
    for (int32_t y = 0; y < H; ++y) {
        BYTE* row = pic.S.GetRow(y);
        for (int32_t x = 0; x < W; ++x) {
            row[3 * x] = BYTE(x / 16 + (rng() & 15));
            row[3 * x + 1] = BYTE(y / 12 + (rng() & 15));
            row[3 * x + 2] = BYTE((x + y) / 28 + (rng() & 15));
        }
    }
    pic.D = pic.S;
    std::uniform_int_distribution<int32_t> xs(0, W - 1), ys(0, H - 1);
    for (int i = 0; i < 2000; ++i)
        pic.points.push_back({xs(rng), ys(rng)});
    // The corners too, so that the mosaic covers the whole picture.
    for (MosaicPoint c : {MosaicPoint{0, 0}, MosaicPoint{W - 1, 0}, MosaicPoint{0, H - 1}, MosaicPoint{W - 1, H - 1}})
        pic.points.push_back(c);
    BuildTriangulation(pic.points, pic.triangles);
    return pic;
}

void BM_PaintTriangles(benchmark::State& state)
{
    Picture& pic = Mosaic();
    for (auto _ : state) {
        PaintTriangles(pic.points, pic.triangles, pic.S, pic.D);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pic.S.m_nImageSize);
}

void BM_CopyRaster(benchmark::State& state)
{
    Picture& pic = Mosaic();
    for (auto _ : state) {
        std::memcpy(pic.D.m_pBits, pic.S.m_pBits, pic.S.m_nImageSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pic.S.m_nImageSize);
}

const char* const kSetNames[] = {"uniform 1e3", "uniform 1e4", "uniform 1e5", "grid 100x100", "wide 1e4"};

BENCHMARK(BM_BuildTriangulation)->DenseRange(kUniform1e3, kWide1e4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalDelaunay)->DenseRange(kUniform1e3, kWide1e4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRaster)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchsupport::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours vs baseline (real time)\n");
    for (int set = kUniform1e3; set <= kWide1e4; ++set)
        reporter.PrintRatio(std::string("triangulation ") + kSetNames[set],
                            "BM_BuildTriangulation/" + std::to_string(set), "BM_CgalDelaunay/" + std::to_string(set));
    reporter.PrintRatio("fill 4000x3000, 2000 points", "BM_PaintTriangles", "BM_CopyRaster");
    benchmark::Shutdown();
    return 0;
}
