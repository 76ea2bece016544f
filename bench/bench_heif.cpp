// HEIC and AVIF decode of a 12-megapixel photograph-like picture through
// CHeifFormat, beside the same libheif calls made directly (interleaved RGB,
// no raster) and beside vips reading the same file; AVIF encode beside vips
// writing the same picture with the same settings (quality 50, aom speed 6,
// which is vips's effort 3). The library under all of them is libheif, so the
// ratios measure our glue: reading the stream, the raster layout, the copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <libheif/heif.h>

#include "BenchSupport.h"
#include "HeifFormat.h"
#include "Raster.h"
#include "RasterFile.h"

namespace {
using namespace benchsupport;

constexpr LONG kWidth = 4000;
constexpr LONG kHeight = 3000;

CRaster& Photo()
{
    static CRaster r = PhotoLike(kWidth, kHeight, 4);
    return r;
}

// The picture written by our writer at its default quality, once per format.
const std::string& Written(bool avif)
{
    static std::string names[2];
    std::string& n = names[avif];
    if (n.empty()) {
        n = Scratch() + (avif ? "/photo.avif" : "/photo.heic");
        CRasterFile file(n);
        CAvifFormat av1;
        CHeifFormat hevc;
        if (!(avif ? static_cast<CHeifFormat&>(av1) : hevc).Write(&file, Photo(), 0))
            std::abort();
    }
    return n;
}

// The same picture in vips's own format, which vips maps rather than decodes.
const std::string& VipsSource()
{
    static std::string name = [] {
        const std::string ppm = Scratch() + "/photo.ppm", v = Scratch() + "/photo.v";
        FILE* f = std::fopen(ppm.c_str(), "wb");
        std::fprintf(f, "P6\n%d %d\n255\n", int(kWidth), int(kHeight));
        for (LONG y = 0; y < kHeight; ++y) {
            const BYTE* p = Photo().GetRow(y);
            for (LONG x = 0; x < kWidth; ++x, p += 3) {
                const BYTE rgb[3] = {p[2], p[1], p[0]};
                std::fwrite(rgb, 1, 3, f);
            }
        }
        std::fclose(f);
        RunOrAbort("vips copy " + ppm + " " + v);
        return v;
    }();
    return name;
}

void DecodeOurs(benchmark::State& state, bool avif)
{
    const std::string& name = Written(avif);
    for (auto _ : state) {
        CRaster r;
        CRasterFile file(name);
        if (!CHeifFormat().Read(&file, r))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.m_pBits);
    }
}

void DecodeLibheif(benchmark::State& state, bool avif)
{
    const std::string& name = Written(avif);
    for (auto _ : state) {
        heif_context* ctx = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        heif_image* image = nullptr;
        if (heif_context_read_from_file(ctx, name.c_str(), nullptr).code != heif_error_Ok ||
            heif_context_get_primary_image_handle(ctx, &handle).code != heif_error_Ok ||
            heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
                heif_error_Ok)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
}

void DecodeVips(benchmark::State& state, bool avif)
{
    // The average of every pixel: the whole picture decoded, nothing written.
    const std::string command = "vips avg " + Written(avif) + " >/dev/null 2>&1";
    for (auto _ : state)
        RunOrAbort(command);
}

void BM_HeicDecodeOurs(benchmark::State& state) { DecodeOurs(state, false); }
void BM_HeicDecodeLibheif(benchmark::State& state) { DecodeLibheif(state, false); }
void BM_HeicDecodeVips(benchmark::State& state) { DecodeVips(state, false); }
void BM_AvifDecodeOurs(benchmark::State& state) { DecodeOurs(state, true); }
void BM_AvifDecodeLibheif(benchmark::State& state) { DecodeLibheif(state, true); }
void BM_AvifDecodeVips(benchmark::State& state) { DecodeVips(state, true); }

void BM_AvifEncodeOurs(benchmark::State& state)
{
    const std::string name = Scratch() + "/ours.avif";
    for (auto _ : state) {
        CRasterFile file(name);
        if (!CAvifFormat().Write(&file, Photo(), 0))
            state.SkipWithError("encode failed");
    }
}

void BM_AvifEncodeVips(benchmark::State& state)
{
    const std::string command = "vips heifsave " + VipsSource() + " " + Scratch() +
                                "/vips.avif --compression av1 --Q 50 --effort 3 --strip";
    for (auto _ : state)
        RunOrAbort(command);
}

BENCHMARK(BM_HeicDecodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeicDecodeLibheif)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeicDecodeVips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvifDecodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvifDecodeLibheif)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvifDecodeVips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvifEncodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvifEncodeVips)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    if (!benchsupport::RunBenchmarks(&argc, argv, reporter))
        return 1;
    std::printf("\n");
    reporter.PrintRatio("HEIC read vs libheif", "BM_HeicDecodeOurs/real_time", "BM_HeicDecodeLibheif/real_time");
    reporter.PrintRatio("HEIC read vs vips", "BM_HeicDecodeOurs/real_time", "BM_HeicDecodeVips/real_time");
    reporter.PrintRatio("AVIF read vs libheif", "BM_AvifDecodeOurs/real_time", "BM_AvifDecodeLibheif/real_time");
    reporter.PrintRatio("AVIF read vs vips", "BM_AvifDecodeOurs/real_time", "BM_AvifDecodeVips/real_time");
    reporter.PrintRatio("AVIF write vs vips", "BM_AvifEncodeOurs/real_time", "BM_AvifEncodeVips/real_time");
    benchmark::Shutdown();
    return 0;
}
