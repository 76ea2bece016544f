// PNG writing of a 24-megapixel photograph (scikit-image's coffee, upscaled
// tenfold by vips): ours by thread count, into a file, beside libspng's writer
// (one thread, its defaults: level 6, every filter tried) into memory,
// Pillow at its defaults (timed in its own process around the save alone,
// into memory) and `vips copy` from vips's own format to PNG (a
// whole process, so its start is in its time). Each run's output size is a
// counter; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PbmFormat.h"
#include "PngFormat.h"
#include "RasterFile.h"
#include "RasterLimits.h"
#include "RasterPixels.h"
#include "TestSupport.h"
#include "ThreadPool.h"

namespace {

const char* const kSource = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

struct Photo {
    CRaster raster;
    std::string vipsFile, ppmFile;
};

// The photograph once: as vips's file for vips, as PPM for Pillow and as our raster.
Photo& Get()
{
    static Photo* p = [] {
        auto* photo = new Photo;
        const std::string dir = benchsupport::Scratch();
        photo->vipsFile = dir + "/photo.v";
        photo->ppmFile = dir + "/photo.ppm";
        benchsupport::RunOrAbort("vips resize " + std::string(kSource) + " " + photo->vipsFile + " 10");
        benchsupport::RunOrAbort("vips copy " + photo->vipsFile + " " + photo->ppmFile);
        CRasterFile file(photo->ppmFile);
        CPbmFormat codec;
        if (!codec.Read(&file, photo->raster))
            std::abort();
        return photo;
    }();
    return *p;
}

// Into a file, as a conversion writes it: a memory stream's growth by small
// steps would be most of the time on many threads.
void BM_OursPngWrite(benchmark::State& state)
{
    CRaster& r = Get().raster;
    const std::string out = benchsupport::Scratch() + "/ours.png";
    SetRasterWriteThreads(int(state.range(0)));
    for (auto _ : state) {
        CRasterFile file(out);
        CPngFormat codec;
        if (!codec.Write(&file, r, 0)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    SetRasterWriteThreads(1);
    state.counters["bytes"] = double(testsupport::ReadFileBytes(out).size());
}

int SpngWrite(const CRaster& r, size_t& size)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(r.m_nWidth);
    ihdr.height = uint32_t(r.m_nHeight);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int e = spng_set_ihdr(ctx, &ihdr);
    if (!e)
        e = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    std::vector<BYTE> row(size_t(r.m_nWidth) * 3);
    for (LONG y = 0; y < r.m_nHeight && !e; ++y) {
        pixrows::RowToTriples(r, y, row.data(), false);
        e = spng_encode_row(ctx, row.data(), row.size());
        if (e == SPNG_EOI)
            e = 0;
    }
    void* png = e ? nullptr : spng_get_png_buffer(ctx, &size, &e);
    std::free(png);
    spng_ctx_free(ctx);
    return e;
}

void BM_SpngWrite(benchmark::State& state)
{
    CRaster& r = Get().raster;
    size_t size = 0;
    for (auto _ : state) {
        if (SpngWrite(r, size)) {
            state.SkipWithError("libspng failed");
            break;
        }
    }
    state.counters["bytes"] = double(size);
}

// Pillow saves the picture it holds to memory; it reports seconds per save.
void BM_PillowPngWrite(benchmark::State& state)
{
    const std::string py = testsupport::PillowPython();
    if (py.empty()) {
        state.SkipWithError("Pillow is needed");
        return;
    }
    const std::string script = benchsupport::Scratch() + "/save.py";
    testsupport::WriteFileBytes(script, [] {
        const std::string text =
            "import io, sys, time\nfrom PIL import Image\n"
            "im = Image.open(sys.argv[1]); im.load()\n"
            "t = time.perf_counter(); out = io.BytesIO(); im.save(out, 'PNG')\n"
            "print(time.perf_counter() - t, len(out.getvalue()))\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    double size = 0;
    for (auto _ : state) {
        testsupport::CommandResult run = testsupport::Run(py + " " + testsupport::Shell(script) + " " +
                                                          testsupport::Shell(Get().ppmFile));
        double seconds = 0;
        if (run.status != 0 || std::sscanf(run.out.c_str(), "%lf %lf", &seconds, &size) != 2) {
            state.SkipWithError("Pillow failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["bytes"] = size;
}

// vips from its own format (read by mapping it) to PNG, as a whole process.
void BM_VipsCopy(benchmark::State& state)
{
    const std::string out = benchsupport::Scratch() + "/vips.png";
    for (auto _ : state)
        benchsupport::RunOrAbort("vips copy " + Get().vipsFile + " " + out);
    state.counters["bytes"] = double(testsupport::ReadFileBytes(out).size());
}

} // namespace

int main(int argc, char** argv)
{
    Get();
    const int all = CThreadPool::Processors();
    std::vector<int> counts = {1, 2, 4, 8};
    if (all > 8)
        counts.push_back(all);
    for (int t : counts)
        benchmark::RegisterBenchmark("BM_OursPngWrite", BM_OursPngWrite)
            ->Arg(t)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SpngWrite", BM_SpngWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PillowPngWrite", BM_PillowPngWrite)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_VipsCopy", BM_VipsCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

    benchsupport::CRatioReporter reporter;
    if (!benchsupport::RunBenchmarks(&argc, argv, reporter))
        return 1;
    std::printf("\n");
    for (int t : counts) {
        const std::string ours = "BM_OursPngWrite/" + std::to_string(t) + "/real_time";
        const std::string label = std::to_string(t) + " thread" + (t == 1 ? "" : "s");
        reporter.PrintRatio(label + " vs vips copy", ours, "BM_VipsCopy/real_time");
        reporter.PrintRatio(label + " vs Pillow", ours, "BM_PillowPngWrite/iterations:3/manual_time");
        reporter.PrintRatio(label + " vs libspng", ours, "BM_SpngWrite/real_time");
    }
    benchmark::Shutdown();
    return 0;
}
