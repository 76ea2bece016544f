// The PNG writer on rasters the input describes: any depth, width, palette
// and level, with metadata, some rasters tall enough for several bands. The
// file must be the same bytes on one thread as on several, and read back
// through libspng to the colours written and the EXIF and XMP given.
//
// Input: depth, width and height (two bytes each), colours, level, threads,
// a switch byte and one unused, then palette and pixel bytes, repeated to
// fill the raster.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBudget.h"
#include "PngFormat.h"
#include "RasterFile.h"
#include "RasterLimits.h"
#include "RasterMetadata.h"
#include "RasterPixels.h"

namespace {
constexpr size_t kHeader = 10;
// A band is half a megabyte of filtered rows: a palette picture of two
// megabytes gives four, a colour or grey one (whose rows are filtered, slow
// in a sanitizer build) of 640 kB two.
constexpr uint64_t kMostIndexBytes = uint64_t(1) << 21;
constexpr uint64_t kMostFilteredBytes = uint64_t(640) << 10;
// Every pixel is compared after the read back.
constexpr uint64_t kMostPixels = uint64_t(1) << 21;

std::vector<BYTE> WriteWith(CPngFormat& codec, CRaster& raster, DWORD flags, const CRasterMetadata& meta, int threads)
{
    SetRasterWriteThreads(threads);
    CRasterMemFile out;
    out.OpenForWrite();
    const int written = WriteRaster(codec, &out, raster, flags, meta);
    SetRasterWriteThreads(1);
    if (written != 1)
        std::abort(); // nothing in a raster of these depths is refused
    const DWORD n = out.m_pMemFile->GetLength();
    BYTE* bytes = out.m_pMemFile->Detach();
    std::vector<BYTE> file(bytes, bytes + n);
    std::free(bytes);
    return file;
}

std::vector<BYTE> Slice(const uint8_t*& at, const uint8_t* end, size_t most)
{
    const size_t n = std::min<size_t>(most, size_t(end - at));
    std::vector<BYTE> out(at, at + n);
    at += n;
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int kDepths[] = {1, 4, 8, 16, 24, 32};
    if (size < kHeader + 1)
        return 0;
    const int bits = kDepths[data[0] % 6];
    const BYTE mode = data[8];
    // Mostly small pictures, which run fast; mode bits 4 and 7 ask for a tall one.
    const bool tall = (mode & 0x90) == 0x90;
    const LONG width = 1 + LONG((data[1] | data[2] << 8) % (tall ? 2048 : 128));
    const LONG height = 1 + LONG((data[3] | data[4] << 8) % (tall ? 2048 : 32));
    const bool filtered = bits > 8 || (bits == 8 && (mode & 1));
    if (uint64_t(width) * uint64_t(height) * uint64_t(filtered ? (bits == 8 ? 8 : 24) : bits) / 8 >
            (filtered ? kMostFilteredBytes : kMostIndexBytes) ||
        uint64_t(width) * uint64_t(height) > kMostPixels)
        return 0;
    const int colors = data[5];
    const DWORD flags = data[6];
    const int threads = 2 + data[7] % 6;
    const uint8_t* at = data + kHeader;
    const uint8_t* const end = data + size;

    CRaster raster;
    if (!raster.SetDimensions(width, height, bits, 1))
        return 0;
    raster.m_nColors = bits <= 8 ? std::min(colors, 1 << bits) : 0;
    if (bits == 8 && (mode & 1)) {
        // The grey ramp: written as grey samples.
        for (int i = 0; i < 256; ++i)
            raster.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    } else if (bits <= 8) {
        const std::vector<BYTE> palette = Slice(at, end, 4 * size_t(1 << bits));
        if (!palette.empty())
            std::memcpy(raster.m_Palette, palette.data(), palette.size());
    }
    // The rest fills the rows, over and over; with mode bit 1 each repeat is
    // offset by one, so the rows differ and some do not compress.
    const std::vector<BYTE> pattern = at < end ? std::vector<BYTE>(at, end) : std::vector<BYTE>{0};
    const size_t rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
    size_t k = 0, turn = 0;
    for (LONG y = 0; y < height; ++y) {
        BYTE* row = raster.GetRow(y);
        for (size_t x = 0; x < rowBytes; ++x) {
            row[x] = BYTE(pattern[k] + ((mode & 2) ? turn : 0));
            if (++k == pattern.size()) {
                k = 0;
                ++turn;
            }
        }
    }

    CRasterMetadata meta;
    if (mode & 4) {
        const uint8_t* m = data + kHeader;
        meta.m_exif = Slice(m, end, 64);
        // Mostly a TIFF header, as EXIF blocks open.
        if ((mode & 8) && meta.m_exif.size() >= 4)
            std::memcpy(meta.m_exif.data(), "II*\0", 4);
        meta.m_xmp = Slice(m, end, 64);
        meta.m_icc = Slice(m, end, 200);
    }
    CPngFormat codec;
    const std::vector<BYTE> one = WriteWith(codec, raster, flags, meta, 1);
    if (WriteWith(codec, raster, flags, meta, threads) != one)
        std::abort();

    CRaster back;
    CRasterMetadata read;
    {
        CRasterMemFile in(const_cast<BYTE*>(one.data()), DWORD(one.size()));
        const int ok = ReadRaster(codec, &in, back, read);
        if (in.m_pMemFile)
            in.m_pMemFile->Detach();
        if (ok != 1 || back.m_nWidth != width || back.m_nHeight != height) {
            std::fprintf(stderr, "written file does not read back: %s\n", GetRasterLastError());
            std::abort();
        }
    }
    // libspng keeps only an EXIF block that opens as TIFF does.
    const bool tiff = meta.m_exif.size() >= 4 && (std::memcmp(meta.m_exif.data(), "II*\0", 4) == 0 ||
                                                  std::memcmp(meta.m_exif.data(), "MM\0*", 4) == 0);
    if ((tiff && read.m_exif != meta.m_exif) || read.m_xmp != meta.m_xmp)
        std::abort();
    std::vector<BYTE> want(size_t(width) * 3), got(size_t(width) * 3);
    for (LONG y = 0; y < height; ++y) {
        pixrows::RowToTriples(raster, y, want.data(), false);
        pixrows::RowToTriples(back, y, got.data(), false);
        if (want != got)
            std::abort();
    }
    return 0;
}
