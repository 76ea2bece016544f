// JPEG decode and encode of a 24-megapixel photograph-like picture through
// CJpegFormat, beside the same libjpeg calls made directly (stdio managers,
// no raster) and beside djpeg and cjpeg on the same files. The library under
// all of them is the same, so the ratios measure our glue: the stream
// managers, the scanline handling and the raster layout.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "BenchSupport.h"
#include "JpegFormat.h"
#include "Raster.h"
#include "RasterFile.h"

namespace {
using namespace benchsupport;

constexpr LONG kWidth = 6000;
constexpr LONG kHeight = 4000;
constexpr int kQuality = 90;

// Grain over four bits, so the file has a photograph's size.
const CRaster& Photo()
{
    static CRaster r = PhotoLike(kWidth, kHeight, 4);
    return r;
}

// The same picture as a file each side reads: our JPEG and a PPM for cjpeg.
const std::string& SourceJpeg()
{
    static std::string name = [] {
        std::string n = Scratch() + "/photo.jpg";
        CRasterFile file(n);
        if (!CJpegFormat().Write(&file, const_cast<CRaster&>(Photo()), kQuality))
            std::abort();
        return n;
    }();
    return name;
}

const std::vector<JSAMPLE>& PhotoRgb()
{
    static std::vector<JSAMPLE> rgb = [] {
        std::vector<JSAMPLE> v(size_t(kWidth) * kHeight * 3);
        const CRaster& p = Photo();
        for (LONG y = 0; y < kHeight; ++y) {
            const BYTE* s = p.GetRow(y);
            JSAMPLE* d = &v[size_t(y) * kWidth * 3];
            for (LONG x = 0; x < kWidth; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
        return v;
    }();
    return rgb;
}

const std::string& SourcePpm()
{
    static std::string name = [] {
        std::string n = Scratch() + "/photo.ppm";
        FILE* f = std::fopen(n.c_str(), "wb");
        std::fprintf(f, "P6\n%d %d\n255\n", int(kWidth), int(kHeight));
        std::fwrite(PhotoRgb().data(), 1, PhotoRgb().size(), f);
        std::fclose(f);
        return n;
    }();
    return name;
}

void BM_DecodeCJpegFormat(benchmark::State& state)
{
    const std::string& name = SourceJpeg();
    for (auto _ : state) {
        CRaster r;
        CRasterFile file(name);
        if (!CJpegFormat().Read(&file, r))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.m_pBits);
    }
}

void BM_DecodeLibjpegDirect(benchmark::State& state)
{
    const std::string& name = SourceJpeg();
    for (auto _ : state) {
        // A fresh picture each time, as a decoder hands out.
        std::unique_ptr<JSAMPLE, decltype(&std::free)> out(
            static_cast<JSAMPLE*>(std::calloc(size_t(kWidth) * kHeight * 3, 1)), &std::free);
        FILE* f = std::fopen(name.c_str(), "rb");
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out.get() + size_t(cinfo.output_scanline) * kWidth * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        benchmark::DoNotOptimize(out.get());
    }
}

void BM_DecodeDjpegProgram(benchmark::State& state)
{
    const std::string command = "djpeg -outfile /dev/null " + SourceJpeg();
    for (auto _ : state)
        RunOrAbort(command);
}

void BM_EncodeCJpegFormat(benchmark::State& state)
{
    const CRaster& photo = Photo();
    const std::string name = Scratch() + "/ours.jpg";
    for (auto _ : state) {
        CRasterFile file(name);
        if (!CJpegFormat().Write(&file, const_cast<CRaster&>(photo), kQuality))
            state.SkipWithError("encode failed");
    }
}

// Into memory: our memory stream against libjpeg's own memory destination.
void BM_EncodeCJpegFormatToMemory(benchmark::State& state)
{
    CRaster& photo = const_cast<CRaster&>(Photo());
    for (auto _ : state) {
        CRasterMemFile stream;
        stream.OpenForWrite();
        if (!CJpegFormat().Write(&stream, photo, kQuality))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(stream.m_pMemFile->GetBuffer());
    }
}

// toMemory: libjpeg's memory destination, else a stdio file.
void EncodeDirect(benchmark::State& state, bool toMemory)
{
    const std::vector<JSAMPLE>& rgb = PhotoRgb();
    const std::string name = Scratch() + "/direct.jpg";
    for (auto _ : state) {
        FILE* f = toMemory ? nullptr : std::fopen(name.c_str(), "wb");
        unsigned char* mem = nullptr;
        unsigned long memSize = 0;
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        if (toMemory)
            jpeg_mem_dest(&cinfo, &mem, &memSize);
        else
            jpeg_stdio_dest(&cinfo, f);
        cinfo.image_width = JDIMENSION(kWidth);
        cinfo.image_height = JDIMENSION(kHeight);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, kQuality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPLE*>(&rgb[size_t(cinfo.next_scanline) * kWidth * 3]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        if (f) {
            // Our disk stream hands its data to the disk on close; so does this side.
            std::fflush(f);
            fdatasync(fileno(f));
            std::fclose(f);
        }
        benchmark::DoNotOptimize(mem);
        std::free(mem);
    }
}

void BM_EncodeLibjpegDirect(benchmark::State& state) { EncodeDirect(state, false); }
void BM_EncodeLibjpegDirectToMemory(benchmark::State& state) { EncodeDirect(state, true); }

void BM_EncodeCjpegProgram(benchmark::State& state)
{
    const std::string command = "cjpeg -quality " + std::to_string(kQuality) + " -outfile " + Scratch() +
                                "/cjpeg.jpg " + SourcePpm();
    for (auto _ : state)
        RunOrAbort(command);
}
} // namespace

BENCHMARK(BM_DecodeCJpegFormat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeLibjpegDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeDjpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeCJpegFormat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeLibjpegDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeCJpegFormatToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeLibjpegDirectToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeCjpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
