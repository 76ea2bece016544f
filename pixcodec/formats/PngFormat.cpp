#include "PngFormat.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <spng.h>

#include "PngWriter.h"
#include "RasterLimits.h"
#include "RasterPixels.h"
#include "StreamHelpers.h"

namespace {
// Ancillary chunks are skipped, but libspng still holds one while it reads it;
// these bound what a file can make it allocate.
constexpr size_t kChunkLimit = size_t(1) << 26;
constexpr size_t kChunkCacheLimit = size_t(1) << 26;

struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

// The stream under libspng; its exceptions wait here until libspng has let go.
struct StreamIo {
    pixstream::CByteSource* in = nullptr;
    std::exception_ptr pending;
};

int ReadFn(spng_ctx*, void* user, void* dst, size_t length)
{
    auto* io = static_cast<StreamIo*>(user);
    if (length > 0xFFFFFFFFu)
        return SPNG_IO_ERROR;
    try {
        return io->in->Read(static_cast<BYTE*>(dst), DWORD(length)) == length ? 0 : SPNG_IO_EOF;
    } catch (...) {
        io->pending = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

int Failed(const char* what, int error)
{
    const ERasterReason reason = error == SPNG_EMEM                          ? ERasterReason::OutOfMemory
                                 : error == SPNG_EOF || error == SPNG_IO_EOF ? ERasterReason::Truncated
                                 : error == SPNG_IO_ERROR                    ? ERasterReason::SystemError
                                                                             : ERasterReason::BadData;
    SetRasterLastError(std::string("PNG ") + what + ": " + spng_strerror(error), reason);
    return 0;
}

// How one decoded row of the file becomes a raster row.
struct Layout {
    int colorType = 0;
    int depth = 0;
    int channels = 1;
    int rasterBits = 8;
};

bool PickLayout(const spng_ihdr& h, Layout& l)
{
    l.colorType = h.color_type;
    l.depth = h.bit_depth;
    switch (h.color_type) {
    case SPNG_COLOR_TYPE_INDEXED: l.rasterBits = h.bit_depth == 1 ? 1 : h.bit_depth <= 4 ? 4 : 8; return true;
    case SPNG_COLOR_TYPE_GRAYSCALE: l.rasterBits = h.bit_depth == 1 ? 1 : 8; return true;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: l.channels = 2; return true;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        l.channels = 3;
        l.rasterBits = 24;
        return true;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        l.channels = 4;
        l.rasterBits = 24;
        return true;
    default: return false;
    }
}

// One file row (libspng's unconverted layout, big-endian 16-bit samples) into
// raster row y. Sub-byte palette and one-bit grey rows already have the
// raster's packing.
void StoreRow(const Layout& l, const BYTE* in, size_t inBytes, CRaster& raster, LONG y)
{
    BYTE* out = raster.GetRow(y);
    const LONG width = raster.m_nWidth;
    if (l.depth == l.rasterBits && l.channels == 1) {
        std::memcpy(out, in, inBytes);
        return;
    }
    if (l.colorType == SPNG_COLOR_TYPE_INDEXED) {
        // 2-bit indices into nibbles.
        std::memset(out, 0, size_t(raster.m_nBytesPerRow));
        for (LONG x = 0; x < width; ++x) {
            const BYTE v = BYTE((in[x >> 2] >> (6 - 2 * (x & 3))) & 3);
            out[x >> 1] |= BYTE((x & 1) ? v : v << 4);
        }
        return;
    }
    const size_t step = size_t(l.channels) * size_t(l.depth / 8);
    if (l.rasterBits == 24) {
        for (LONG x = 0; x < width; ++x, in += step, out += 3) {
            const size_t s = size_t(l.depth / 8);
            out[0] = in[2 * s];
            out[1] = in[s];
            out[2] = in[0];
        }
        return;
    }
    if (l.depth >= 8) {
        for (LONG x = 0; x < width; ++x, in += step)
            out[x] = in[0];
        return;
    }
    // Grey of 2 or 4 bits, spread over 0-255.
    const int maxValue = (1 << l.depth) - 1;
    const int perByte = 8 / l.depth;
    for (LONG x = 0; x < width; ++x) {
        const int shift = 8 - l.depth * (1 + int(x % perByte));
        const int v = (in[x / perByte] >> shift) & maxValue;
        out[x] = BYTE(v * 255 / maxValue);
    }
}

int Decode(StreamIo& io, CRaster& raster)
{
    Ctx ctx(spng_ctx_new(0));
    if (!ctx)
        return Failed("read", SPNG_EMEM);
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
    if (int e = spng_set_png_stream(ctx.get(), ReadFn, &io))
        return Failed("read", e);
    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(ctx.get(), &ihdr))
        return Failed("header", e);
    Layout layout;
    if (!PickLayout(ihdr, layout))
        return Failed("header", SPNG_ECOLOR_TYPE);
    if (!CheckRasterPixels(ihdr.width, ihdr.height))
        return 0;
    size_t imageBytes = 0;
    if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &imageBytes))
        return Failed("header", e);
    const size_t rowBytes = imageBytes / ihdr.height;
    if (int e = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE))
        return Failed("data", e);

    spng_plte plte{};
    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    if (indexed) {
        if (int e = spng_get_plte(ctx.get(), &plte))
            return Failed("palette", e);
    }
    if (!raster.SetDimensions(LONG(ihdr.width), LONG(ihdr.height), layout.rasterBits, 1)) {
        SetRasterLastError("PNG: the picture cannot be held in memory", ERasterReason::OutOfMemory);
        return 0;
    }
    if (indexed) {
        std::memset(raster.m_Palette, 0, sizeof raster.m_Palette);
        for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i)
            raster.m_Palette[i] = RGBQUAD{plte.entries[i].blue, plte.entries[i].green, plte.entries[i].red, 0};
        raster.m_nColors = std::clamp(int(plte.n_entries), 1, 1 << layout.rasterBits);
    }

    // Interlaced rows arrive once per pass, so they are kept whole until the
    // last pass; plain rows are stored as they come.
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    std::vector<BYTE> rows;
    try {
        rows.resize(interlaced ? imageBytes : rowBytes);
    } catch (const std::bad_alloc&) {
        SetRasterLastError("PNG: out of memory", ERasterReason::OutOfMemory);
        return 0;
    }
    for (;;) {
        spng_row_info info{};
        int e = spng_get_row_info(ctx.get(), &info);
        if (e == SPNG_EOI)
            break;
        if (e)
            return Failed("data", e);
        BYTE* row = rows.data() + (interlaced ? size_t(info.row_num) * rowBytes : 0);
        e = spng_decode_row(ctx.get(), row, rowBytes);
        if (e && e != SPNG_EOI)
            return Failed("data", e);
        if (!interlaced)
            StoreRow(layout, row, rowBytes, raster, LONG(info.row_num));
        if (e == SPNG_EOI)
            break;
    }
    if (interlaced) {
        for (uint32_t y = 0; y < ihdr.height; ++y)
            StoreRow(layout, rows.data() + size_t(y) * rowBytes, rowBytes, raster, LONG(y));
    }
    return 1;
}

} // namespace

CPngFormat::CPngFormat() = default;
CPngFormat::CPngFormat(const CPngFormat& other) = default;
CPngFormat& CPngFormat::operator=(const CPngFormat& other) = default;
CPngFormat::~CPngFormat() = default;

int CPngFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    m_pFile = file;
    CStreamGuard guard(file, true);
    if (!guard.IsOpen())
        return 0;
    StreamIo io;
    int result;
    {
        pixstream::CByteSource source(file);
        io.in = &source;
        result = Decode(io, raster);
    }
    guard.Close();
    if (io.pending)
        std::rethrow_exception(io.pending);
    return result;
}

int CPngFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    m_pFile = file;
    const int bits = raster.m_nBitCount;
    if (raster.m_nWidth <= 0 || raster.m_nHeight <= 0 || !raster.m_pBits ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return 0;
    const DWORD wanted = flags & 0xF;
    const int level = wanted == 0 ? int(kDefaultLevel) : int(std::min<DWORD>(wanted, 9));
    CStreamGuard guard(file, false);
    if (!guard.IsOpen())
        return 0;
    CPngWriter writer(raster, level);
    int result = 0;
    std::exception_ptr pending;
    try {
        result = writer.Write(file, GetRasterWriteThreads());
    } catch (...) {
        pending = std::current_exception();
    }
    guard.Close();
    if (pending)
        std::rethrow_exception(pending);
    return result;
}
