// Automatic point placement beside two baselines, in one run: the PSNR of the
// mosaic against the picture for our points, for uniform random points and
// for the usual low-poly recipe (grey picture blurred with a Gaussian of
// sigma 1, Sobel magnitude, a uniform random subset of the strongest 10% of
// pixels), both with the four corners and the same number of points in all,
// each the mean over five seeds, on photographs from Debian packages. Then
// the time of 2000 points on a 24-megapixel picture beside a copy of it.
//
// Then how soon a cancelled placement stops, at each stage, for 2000 and a
// million points on that picture.
//
//   bench_autoplace [--no-quality] [--triangles] [--no-cancel] [--seeds N] [--photos FILE ...]
//                   [benchmark options]
//
// --photos replaces the photographs with the files given; --seeds sets how
// many seeds each mean takes (5 unless given); --triangles adds PSNR and time
// at about 1000, 2000 and 4000 triangles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AutoPlace.h"
#include "BenchSupport.h"
#include "Mosaic.h"
#include "RasterIO.h"

namespace {

struct Photo {
    const char* name;
    const char* path;
};

// Photographs of different kinds: a portrait, a still life, an animal, an
// outdoor scene, an indoor scene with machinery, a wood texture; and two
// drawn backgrounds, soft shapes and blocks of flat colour.
const Photo kPhotos[] = {
    {"astronaut", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"},
    {"coffee", "/usr/lib/python3/dist-packages/skimage/data/coffee.png"},
    {"chelsea", "/usr/lib/python3/dist-packages/skimage/data/chelsea.png"},
    {"rocket", "/usr/lib/python3/dist-packages/skimage/data/rocket.jpg"},
    {"motorcycle", "/usr/lib/python3/dist-packages/skimage/data/motorcycle_left.png"},
    {"wood", "/usr/share/backgrounds/gnome/wood-d.webp"},
    {"adwaita", "/usr/share/backgrounds/gnome/adwaita-d.webp"},
    {"pixels", "/usr/share/backgrounds/gnome/pixels-d.webp"},
};

// The photograph as a 24-bit raster, through ImageMagick and a PPM file;
// resize is an ImageMagick geometry or empty.
bool LoadPhoto(const std::string& path, const std::string& resize, CRaster& out)
{
    std::string ppm = benchsupport::Scratch() + "/photo.ppm";
    std::string command = "convert '" + path + "' -alpha off -colorspace sRGB " +
                          (resize.empty() ? "" : "-resize '" + resize + "' ") + "-depth 8 '" + ppm + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return false;
    return LoadRaster(out, ppm.c_str()) && out.m_nBitCount == 24;
}

std::vector<MosaicPoint> Corners(const CRaster& S)
{
    return {{0, 0}, {S.m_nWidth - 1, 0}, {0, S.m_nHeight - 1}, {S.m_nWidth - 1, S.m_nHeight - 1}};
}

// (a): the corners and uniform random pixels, all distinct.
std::vector<MosaicPoint> UniformPoints(const CRaster& S, size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<MosaicPoint> pts = Corners(S);
    std::uniform_int_distribution<int32_t> dx(0, S.m_nWidth - 1), dy(0, S.m_nHeight - 1);
    std::vector<char> used(size_t(S.m_nWidth) * size_t(S.m_nHeight), 0);
    for (const MosaicPoint& p : pts)
        used[size_t(p.y) * size_t(S.m_nWidth) + size_t(p.x)] = 1;
    while (pts.size() < n) {
        MosaicPoint p{dx(rng), dy(rng)};
        char& u = used[size_t(p.y) * size_t(S.m_nWidth) + size_t(p.x)];
        if (!u) {
            u = 1;
            pts.push_back(p);
        }
    }
    return pts;
}

// (b): the corners and a uniform random subset of the 10% of pixels with the
// strongest Sobel response of the blurred grey picture.
std::vector<MosaicPoint> EdgePoints(const CRaster& S, size_t n, uint32_t seed)
{
    const int32_t W = S.m_nWidth, H = S.m_nHeight;
    std::vector<float> grey(size_t(W) * size_t(H)), tmp(grey.size());
    for (int32_t y = 0; y < H; ++y) {
        const BYTE* p = S.GetRow(y);
        for (int32_t x = 0; x < W; ++x, p += 3)
            grey[size_t(y) * size_t(W) + size_t(x)] = 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2];
    }
    // Gaussian, sigma 1, radius 3, edges clamped; rows then columns.
    float kernel[7], sum = 0;
    for (int i = -3; i <= 3; ++i)
        sum += kernel[i + 3] = std::exp(-0.5f * float(i * i));
    for (float& k : kernel)
        k /= sum;
    auto at = [&](const std::vector<float>& img, int32_t x, int32_t y) {
        return img[size_t(std::clamp(y, 0, H - 1)) * size_t(W) + size_t(std::clamp(x, 0, W - 1))];
    };
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            float s = 0;
            for (int i = -3; i <= 3; ++i)
                s += kernel[i + 3] * at(grey, x + i, y);
            tmp[size_t(y) * size_t(W) + size_t(x)] = s;
        }
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            float s = 0;
            for (int i = -3; i <= 3; ++i)
                s += kernel[i + 3] * at(tmp, x, y + i);
            grey[size_t(y) * size_t(W) + size_t(x)] = s;
        }
    std::vector<std::pair<float, int64_t>> mag;
    mag.reserve(grey.size());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            float gx = at(grey, x + 1, y - 1) + 2 * at(grey, x + 1, y) + at(grey, x + 1, y + 1) -
                       at(grey, x - 1, y - 1) - 2 * at(grey, x - 1, y) - at(grey, x - 1, y + 1);
            float gy = at(grey, x - 1, y + 1) + 2 * at(grey, x, y + 1) + at(grey, x + 1, y + 1) -
                       at(grey, x - 1, y - 1) - 2 * at(grey, x, y - 1) - at(grey, x + 1, y - 1);
            mag.emplace_back(std::sqrt(gx * gx + gy * gy), int64_t(y) * W + x);
        }
    const size_t strong = std::max<size_t>(n, mag.size() / 10);
    std::nth_element(mag.begin(), mag.begin() + std::ptrdiff_t(strong), mag.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    mag.resize(strong);
    std::mt19937 rng(seed);
    std::shuffle(mag.begin(), mag.end(), rng);
    std::vector<MosaicPoint> pts = Corners(S);
    for (size_t i = 0; pts.size() < n && i < mag.size(); ++i) {
        MosaicPoint p{int32_t(mag[i].second % W), int32_t(mag[i].second / W)};
        if (std::find(pts.begin(), pts.begin() + 4, p) == pts.begin() + 4)
            pts.push_back(p);
    }
    return pts;
}

// The mosaic of points painted over the picture, against the picture.
double Psnr(const CRaster& S, std::vector<MosaicPoint> pts)
{
    CRaster D(S);
    std::vector<Triangle> tris;
    BuildTriangulation(pts, tris);
    PaintTriangles(pts, tris, S, D);
    double sse = 0;
    for (int32_t y = 0; y < S.m_nHeight; ++y) {
        const BYTE *a = S.GetRow(y), *b = D.GetRow(y);
        for (int32_t x = 0; x < 3 * S.m_nWidth; ++x) {
            double d = double(a[x]) - double(b[x]);
            sse += d * d;
        }
    }
    double mse = sse / (3.0 * S.m_nWidth * S.m_nHeight);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// The points of one placement with the given seed and otherwise default
// options; its time is added to seconds.
std::vector<MosaicPoint> TimedPlacement(const CRaster& picture, size_t n, uint32_t seed, double& seconds)
{
    std::vector<MosaicPoint> pts;
    AutoPlaceOptions options;
    options.seed = seed;
    const auto t0 = std::chrono::steady_clock::now();
    AutoPlacePoints(picture, n, pts, options);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return pts;
}

void QualityTable(const std::vector<Photo>& photos, unsigned seeds)
{
    std::printf("PSNR (dB) of the mosaic, mean over %u seeds: ours, (a) uniform, (b) edge recipe\n", seeds);
    std::printf("%-12s %9s %6s %7s %7s %7s %9s %9s\n", "photo", "size", "points", "ours", "(a)", "(b)", "ours-(b)",
                "ours s");
    for (const Photo& photo : photos) {
        CRaster S;
        if (!LoadPhoto(photo.path, "", S)) {
            std::printf("%-12s missing (%s)\n", photo.name, photo.path);
            continue;
        }
        for (size_t n : {size_t(500), size_t(2000)}) {
            double ours = 0, uniform = 0, edge = 0, seconds = 0;
            for (uint32_t seed = 1; seed <= seeds; ++seed) {
                std::vector<MosaicPoint> pts = TimedPlacement(S, n, seed, seconds);
                if (pts.size() != n)
                    std::printf("  placement gave %zu points\n", pts.size());
                ours += Psnr(S, pts);
                uniform += Psnr(S, UniformPoints(S, n, seed));
                edge += Psnr(S, EdgePoints(S, n, seed));
            }
            std::printf("%-12s %4dx%-4d %6zu %7.2f %7.2f %7.2f %+9.2f %9.3f\n", photo.name, S.m_nWidth, S.m_nHeight, n,
                        ours / seeds, uniform / seeds, edge / seeds, (ours - edge) / seeds, seconds / seeds);
            std::fflush(stdout);
        }
    }
}

// PSNR and time by number of triangles (N points give about 2N - 2 - h of
// them, h on the hull), mean over the seeds: the figures that tools which
// paint triangles of their own are compared by.
void TriangleTable(const std::vector<Photo>& photos, unsigned seeds)
{
    std::printf("\nPSNR (dB) and time by triangles, mean over %u seeds\n", seeds);
    std::printf("%-12s %9s %6s %9s %7s %9s\n", "photo", "size", "points", "triangles", "ours", "ours s");
    for (const Photo& photo : photos) {
        CRaster S;
        if (!LoadPhoto(photo.path, "", S)) {
            std::printf("%-12s missing (%s)\n", photo.name, photo.path);
            continue;
        }
        for (size_t triangles : {size_t(1000), size_t(2000), size_t(4000)}) {
            const size_t n = triangles / 2 + 20;
            double psnr = 0, seconds = 0, count = 0;
            for (uint32_t seed = 1; seed <= seeds; ++seed) {
                std::vector<MosaicPoint> pts = TimedPlacement(S, n, seed, seconds);
                psnr += Psnr(S, pts);
                std::vector<Triangle> tris;
                BuildTriangulation(pts, tris);
                count += double(tris.size());
            }
            std::printf("%-12s %4dx%-4d %6zu %9.0f %7.2f %9.3f\n", photo.name, S.m_nWidth, S.m_nHeight, n,
                        count / seeds, psnr / seeds, seconds / seeds);
            std::fflush(stdout);
        }
    }
}

// 6000 x 4000 from the wood photograph (or the synthetic picture when it is
// not installed).
CRaster& Big()
{
    static CRaster S = [] {
        CRaster r;
        if (!LoadPhoto(kPhotos[5].path, "6000x4000!", r))
            r = benchsupport::PhotoLike(6000, 4000, 4);
        return r;
    }();
    return S;
}

// How soon a placement stops once cancelled: the flag set from another
// thread at moments spread over a whole run (the first while the reduced
// picture is made, then the gradient, the starts and the search), each
// with the progress last reported before it, which tells the stage: below
// 0.1 the starts. And how soon progress first comes.
void CancelLatency(const CRaster& S, size_t count)
{
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<MosaicPoint> pts;
    AutoPlaceOptions options;
    Clock::time_point first{};
    options.progress = [&](double) {
        if (first == Clock::time_point{})
            first = Clock::now();
        return true;
    };
    const Clock::time_point t0 = Clock::now();
    AutoPlacePoints(S, count, pts, options);
    const double whole = ms(Clock::now() - t0);
    std::printf("\ncancel, %zu points on %dx%d: whole run %.0f ms, first progress after %.1f ms\n", count, S.m_nWidth,
                S.m_nHeight, whole, ms(first - t0));
    std::printf("%10s %9s %11s %8s\n", "set at ms", "progress", "latency ms", "result");
    std::vector<double> moments = {0, 5, 20, 50, 100, 200};
    for (double f : {0.1, 0.25, 0.5, 0.75, 0.95})
        moments.push_back(f * whole);
    std::sort(moments.begin(), moments.end());
    double worst = 0;
    for (double at : moments) {
        std::atomic<bool> cancel{false};
        std::atomic<double> done{-1};
        options.cancel = &cancel;
        options.progress = [&](double d) {
            done = d;
            return true;
        };
        Clock::time_point set{};
        double seen = -1;
        const Clock::time_point start = Clock::now();
        std::thread setter([&] {
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(at * 1000)));
            seen = done;
            set = Clock::now();
            cancel = true;
        });
        const bool placed = AutoPlacePoints(S, count, pts, options);
        const Clock::time_point end = Clock::now();
        setter.join();
        const double latency = std::max(0.0, ms(end - set));
        if (!placed)
            worst = std::max(worst, latency);
        std::printf("%10.0f %9.3f %11.1f %8s\n", ms(set - start), seen, latency,
                    placed        ? "finished"
                    : pts.empty() ? "stopped"
                                  : "points?");
        std::fflush(stdout);
    }
    std::printf("worst latency %.1f ms\n", worst);
}

void BM_AutoPlace2000(benchmark::State& state)
{
    const CRaster& S = Big();
    std::vector<MosaicPoint> pts;
    for (auto _ : state) {
        AutoPlacePoints(S, 2000, pts);
        benchmark::DoNotOptimize(pts.data());
    }
    state.counters["points"] = double(pts.size());
}

void BM_CopyPicture(benchmark::State& state)
{
    const CRaster& S = Big();
    CRaster D(S);
    for (auto _ : state) {
        std::memcpy(D.m_pBits, S.m_pBits, S.m_nImageSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * S.m_nImageSize);
}

BENCHMARK(BM_CopyPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoPlace2000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CopyPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    bool quality = true, cancel = true, triangles = false;
    unsigned seeds = 5;
    std::vector<Photo> photos(std::begin(kPhotos), std::end(kPhotos));
    std::vector<std::string> names;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-quality") == 0) {
            quality = false;
        } else if (std::strcmp(argv[i], "--triangles") == 0) {
            triangles = true;
        } else if (std::strcmp(argv[i], "--no-cancel") == 0) {
            cancel = false;
        } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
            seeds = unsigned(std::max(1, std::atoi(argv[++i])));
        } else if (std::strcmp(argv[i], "--photos") == 0) {
            photos.clear();
            names.reserve(size_t(argc));
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
                const std::string path = argv[++i];
                const size_t slash = path.find_last_of('/') + 1;
                names.push_back(path.substr(
                    slash, path.find_last_of('.') > slash ? path.find_last_of('.') - slash : std::string::npos));
                photos.push_back(Photo{names.back().c_str(), argv[i]});
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    if (quality)
        QualityTable(photos, seeds);
    if (triangles)
        TriangleTable(photos, seeds);
    if (cancel) {
        CancelLatency(Big(), 2000);
        CancelLatency(Big(), 1000000);
    }
    benchsupport::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours vs baseline (real time)\n");
    reporter.PrintRatio("2000 points on 6000x4000", "BM_AutoPlace2000/min_time:2.000/real_time",
                        "BM_CopyPicture/real_time");
    benchmark::Shutdown();
    return 0;
}
