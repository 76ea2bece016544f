// GIF decoding and encoding of a 4000 x 3000 8-bit picture, beside giflib
// in the same process (DGifSlurp over the same bytes in memory; EGif writing
// the same pixels and palette into memory) and beside Pillow, timed in a
// subprocess that repeats the same work in a loop and reports its own time
// per picture. Two pictures: a photograph-like one (smooth ramps with a
// little noise) and noise over all 256 colours (dictionary resets all along).
#include <benchmark/benchmark.h>

#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "GifFormat.h"
#include "TestSupport.h"

namespace {

// Times one picture per iteration for each codec, all working from the same cached fixture, so
// their times divide directly. The first benchmark to ask for a kind builds its raster and GIF
// before its timed loop starts; later ones reuse both. The reporter collects the times, and main
// looks them up by full benchmark name once all runs are over.
constexpr LONG kWidth = 4000;
constexpr LONG kHeight = 3000;

CRaster Picture(int kind)
{
    CRaster r;
    if (!r.SetDimensions(kWidth, kHeight, 8, 1))
        std::abort();
    // A fixed start value gives the same pixels, and so the same GIF bytes, on every run. The
    // product wraps at 32 bits, and only the top bits are used because the low bits of such a
    // generator repeat quickly.
    DWORD seed = 12345;
    for (LONG y = 0; y < kHeight; ++y) {
        BYTE* row = r.GetRow(y);
        for (LONG x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Kind 0 averages two ramps and adds 0 to 7 of noise: at x = 2000, y = 1500 both ramps
            // give 127, so the pixel lies between 127 and 134.
            if (kind == 0)
                row[x] = BYTE((x * 255 / kWidth + y * 255 / kHeight) / 2 + (seed >> 29));
            else
                row[x] = BYTE(seed >> 24);
        }
    }
    // The first field is blue, so blue rises with the index while green falls. Red steps by 7
    // modulo 256: entry 37 gets 259 - 256 = 3.
    for (int i = 0; i < 256; ++i)
        r.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
    return r;
}

struct Fixture {
    CRaster raster;
    std::vector<BYTE> gif; // our encoding of it
};

// An empty gif vector marks a fixture as not built yet. Kind indexes a two-element array, so only
// 0 and 1 are valid, matching the registered arguments.
Fixture& Get(int kind)
{
    static Fixture fixtures[2];
    Fixture& f = fixtures[kind];
    if (f.gif.empty()) {
        f.raster = Picture(kind);
        BYTE* data;
        DWORD size;
        if (!CGifFormat().Write(f.raster, data, size))
            std::abort();
        f.gif.assign(data, data + size);
        // The writer hands over a malloc block; the vector holds its own copy by now.
        std::free(data);
    }
    return f;
}

struct MemoryIn {
    const std::vector<BYTE>* bytes;
    size_t at;
};

// Copies at most what is left and returns that count, so giflib sees a short read at the end of
// the data. The position never passes the size, which keeps the unsigned subtraction from
// wrapping.
int ReadMemory(GifFileType* gif, GifByteType* buf, int n)
{
    auto* in = static_cast<MemoryIn*>(gif->UserData);
    const size_t take = std::min(size_t(n), in->bytes->size() - in->at);
    std::memcpy(buf, in->bytes->data() + in->at, take);
    in->at += take;
    return int(take);
}

// Appends to the vector and reports all n bytes as written, since giflib takes a smaller count as
// a write error. Growth of the vector is part of giflib's measured time.
int WriteMemory(GifFileType* gif, const GifByteType* buf, int n)
{
    auto* out = static_cast<std::vector<BYTE>*>(gif->UserData);
    out->insert(out->end(), buf, buf + n);
    return n;
}

void BM_OurDecode(benchmark::State& state)
{
    Fixture& f = Get(int(state.range(0)));
    CGifFormat codec;
    for (auto _ : state) {
        // A new raster each time keeps its allocation and release inside the measured work, as
        // giflib's own picture memory is on the other side.
        CRaster r;
        if (!codec.Read(r, f.gif.data(), DWORD(f.gif.size())))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.m_pBits);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["file_MB"] = double(f.gif.size()) / 1e6;
}

void BM_GiflibDecode(benchmark::State& state)
{
    Fixture& f = Get(int(state.range(0)));
    for (auto _ : state) {
        // A new reader per iteration starts again at byte 0.
        MemoryIn in{&f.gif, 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&in, ReadMemory, &err);
        if (!gif || DGifSlurp(gif) != GIF_OK)
            state.SkipWithError("giflib decode failed");
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &err);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_OurEncode(benchmark::State& state)
{
    Fixture& f = Get(int(state.range(0)));
    CGifFormat codec;
    size_t bytes = 0;
    for (auto _ : state) {
        BYTE* data;
        DWORD size;
        if (!codec.Write(f.raster, data, size))
            state.SkipWithError("encode failed");
        bytes = size;
        std::free(data);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    // The file size stands beside the time, so a faster encoder that compresses less can be told
    // apart.
    state.counters["file_MB"] = double(bytes) / 1e6;
}

void BM_GiflibEncode(benchmark::State& state)
{
    Fixture& f = Get(int(state.range(0)));
    GifColorType colours[256];
    // Reorders the palette from the raster's blue-first entries to giflib's red-first ones, once
    // and outside the timed loop.
    for (int i = 0; i < 256; ++i)
        colours[i] = GifColorType{f.raster.m_Palette[i].rgbRed, f.raster.m_Palette[i].rgbGreen,
                                  f.raster.m_Palette[i].rgbBlue};
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<BYTE> out;
        int err = 0;
        GifFileType* gif = EGifOpen(&out, WriteMemory, &err);
        ColorMapObject* map = GifMakeMapObject(256, colours);
        bool ok = gif && EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
        for (LONG y = 0; ok && y < kHeight; ++y)
            ok = EGifPutLine(gif, f.raster.GetRow(y), kWidth) == GIF_OK;
        // The close comes first in the condition so it runs even after a failed line. It also
        // writes the end of the file, so the size is taken only afterwards.
        if (EGifCloseFile(gif, &err) != GIF_OK || !ok)
            state.SkipWithError("giflib encode failed");
        // giflib keeps its own copy of the map, so this one is still ours to free.
        GifFreeMapObject(map);
        bytes = out.size();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["file_MB"] = double(bytes) / 1e6;
}

// Pillow repeats the work in one process and reports seconds per picture.
void BM_Pillow(benchmark::State& state, const char* work)
{
    Fixture& f = Get(int(state.range(0)));
    const std::string py = testsupport::PillowPython();
    if (py.empty()) {
        state.SkipWithError("Pillow is needed");
        return;
    }
    const std::string gif = benchsupport::Scratch() + "/picture.gif", script = benchsupport::Scratch() + "/loop.py";
    testsupport::WriteFileBytes(gif, f.gif);
    // The clock starts after the imports, the file read and a first decode, so neither interpreter
    // start-up nor, for encoding, the decoding is counted. The result is the mean of five passes.
    const std::string text =
        "import io, sys, time\n"
        "from PIL import Image\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "work, n = sys.argv[2], 5\n"
        "im = Image.open(io.BytesIO(data)); im.load()\n"
        "t = time.perf_counter()\n"
        "for _ in range(n):\n"
        "    if work == 'decode':\n"
        "        Image.open(io.BytesIO(data)).load()\n"
        "    else:\n"
        "        im.save(io.BytesIO(), 'GIF', interlace=False, optimize=False)\n"
        "print((time.perf_counter() - t) / n)\n";
    testsupport::WriteFileBytes(script, std::vector<uint8_t>(text.begin(), text.end()));
    for (auto _ : state) {
        auto r = testsupport::Run(py + " " + testsupport::Shell(script) + " " + testsupport::Shell(gif) + " " + work);
        if (r.status != 0) {
            state.SkipWithError("Pillow failed");
            break;
        }
        // The script's printed seconds replace the subprocess's wall time: an output of 0.25 is
        // recorded as 250 ms.
        state.SetIterationTime(std::atof(r.out.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_PillowDecode(benchmark::State& state) { BM_Pillow(state, "decode"); }
void BM_PillowEncode(benchmark::State& state) { BM_Pillow(state, "encode"); }

} // namespace

BENCHMARK(BM_OurDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// One iteration is enough because the script loops itself. Both settings add to the benchmark's
// name, and main must spell out that suffix to find the time.
BENCHMARK(BM_PillowDecode)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PillowEncode)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchsupport::CRatioReporter reporter;
    if (!benchsupport::RunBenchmarks(&argc, argv, reporter))
        return 1;
    std::printf("\n");
    // A ratio below 1 means our codec is faster: 30 ms against 60 ms prints 0.50. Pairs with a
    // side that failed or was filtered out print nothing. The millisecond unit set at registration
    // is what makes the printed "ms" true.
    for (const char* arg : {"0", "1"}) {
        const std::string kind = std::string(arg) == "0" ? "photo" : "noise";
        const std::string a = std::string("/") + arg;
        reporter.PrintRatio("decode " + kind + " vs giflib", "BM_OurDecode" + a, "BM_GiflibDecode" + a);
        reporter.PrintRatio("decode " + kind + " vs Pillow", "BM_OurDecode" + a,
                            "BM_PillowDecode" + a + "/iterations:1/manual_time");
        reporter.PrintRatio("encode " + kind + " vs giflib", "BM_OurEncode" + a, "BM_GiflibEncode" + a);
        reporter.PrintRatio("encode " + kind + " vs Pillow", "BM_OurEncode" + a,
                            "BM_PillowEncode" + a + "/iterations:1/manual_time");
    }
    benchmark::Shutdown();
    return 0;
}
