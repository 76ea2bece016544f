#include "PngFormat.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <spng.h>

#include "PngWriter.h"
#include "RasterCodecs.h"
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

// The file as libspng gets it: without its text chunks (tEXt, zTXt, iTXt)
// and suggested palettes (sPLT), which the decoder never uses and libspng
// would keep in lists that it stops at 1000 entries (its count limit cannot
// be raised). Every other byte passes unchanged, so a chunk that lies about
// its length fails in libspng as before.
class CChunkFilter {
public:
    explicit CChunkFilter(pixstream::CByteSource& in) : m_in(in) {}

    // Up to count bytes of the filtered file; returns how many came.
    DWORD Read(BYTE* dst, DWORD count)
    {
        DWORD done = 0;
        while (done < count) {
            if (m_nHeadLeft > 0) {
                const DWORD n = std::min(count - done, m_nHeadLeft);
                std::memcpy(dst + done, m_head + (m_nHeadBytes - m_nHeadLeft), n);
                m_nHeadLeft -= n;
                done += n;
            } else if (m_nBodyLeft > 0) {
                const DWORD n = DWORD(std::min<uint64_t>(count - done, m_nBodyLeft));
                const DWORD got = m_in.Read(dst + done, n);
                m_nBodyLeft -= got;
                done += got;
                if (got < n)
                    break;
            } else if (!NextChunk()) {
                break;
            }
        }
        return done;
    }

private:
    static bool Dropped(const BYTE* type)
    {
        for (const char* t : {"tEXt", "zTXt", "iTXt", "sPLT"})
            if (std::memcmp(type, t, 4) == 0)
                return true;
        return false;
    }

    // Reads the next header to hand out, skipping the dropped chunks; false
    // at the end of the data.
    bool NextChunk()
    {
        if (!m_bSignature) {
            m_bSignature = true;
            m_nHeadBytes = m_nHeadLeft = m_in.Read(m_head, 8);
            return m_nHeadLeft > 0;
        }
        for (;;) {
            const DWORD got = m_in.Read(m_head, 8);
            if (got < 8) {
                m_nHeadBytes = m_nHeadLeft = got;
                return got > 0;
            }
            const uint64_t length = uint64_t(m_head[0]) << 24 | uint64_t(m_head[1]) << 16 | uint64_t(m_head[2]) << 8 |
                                    m_head[3];
            if (length > 0x7FFFFFFF || !Dropped(m_head + 4)) {
                m_nHeadBytes = m_nHeadLeft = 8;
                m_nBodyLeft = length + 4;
                return true;
            }
            // The data and the CRC, in pieces.
            for (uint64_t skip = length + 4; skip > 0;) {
                BYTE scratch[4096];
                const DWORD n = DWORD(std::min<uint64_t>(skip, sizeof scratch));
                if (m_in.Read(scratch, n) < n)
                    return false;
                skip -= n;
            }
        }
    }

    pixstream::CByteSource& m_in;
    bool m_bSignature = false;
    BYTE m_head[8] = {};
    DWORD m_nHeadBytes = 0;
    DWORD m_nHeadLeft = 0;
    uint64_t m_nBodyLeft = 0;
};

// The stream under libspng; its exceptions wait here until libspng has let go.
struct StreamIo {
    CChunkFilter* in = nullptr;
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

// Sample x of a row of packed samples of 1, 2, 4 or 8 bits, first sample in
// the high bits.
int PackedSample(const BYTE* in, LONG x, int depth)
{
    if (depth == 8)
        return in[x];
    const int perByte = 8 / depth;
    const int shift = 8 - depth * (1 + int(x % perByte));
    return (in[x / perByte] >> shift) & ((1 << depth) - 1);
}

// Pixel x of a file row (with the file's full-width layout) into raster row
// y: the per-pixel form of StoreRow, for the pixels one pass of an
// interlaced file delivers.
void StorePixel(const Layout& l, const BYTE* in, CRaster& raster, LONG y, LONG x)
{
    BYTE* out = raster.GetRow(y);
    const size_t bytes = size_t(l.depth > 8 ? l.depth / 8 : 1);
    if (l.rasterBits == 24) {
        const BYTE* p = in + size_t(x) * size_t(l.channels) * bytes;
        out[3 * x] = p[2 * bytes];
        out[3 * x + 1] = p[bytes];
        out[3 * x + 2] = p[0];
        return;
    }
    if (l.depth >= 8) {
        // Grey (with alpha) of 8 or 16 bits, or 8-bit indices: the first, high byte.
        out[x] = in[size_t(x) * size_t(l.channels) * bytes];
        return;
    }
    const int v = PackedSample(in, x, l.depth);
    if (l.rasterBits == 1) {
        const BYTE bit = BYTE(0x80 >> (x % 8));
        out[x / 8] = BYTE(v ? out[x / 8] | bit : out[x / 8] & ~bit);
    } else if (l.rasterBits == 4) {
        BYTE& b = out[x / 2];
        b = (x & 1) ? BYTE((b & 0xF0) | v) : BYTE((b & 0x0F) | (v << 4));
    } else {
        // Grey of 2 or 4 bits, spread over 0-255.
        const int maxValue = (1 << l.depth) - 1;
        out[x] = BYTE(v * 255 / maxValue);
    }
}

// The columns of each Adam7 pass.
constexpr LONG kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr LONG kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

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

    // Every row goes into the raster as it comes: an interlaced file's row
    // of one pass carries that pass's pixels at their places in a full row,
    // and only those are stored, so no copy of the whole file image is kept.
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    std::vector<BYTE> row;
    try {
        row.resize(rowBytes);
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
        // libspng ors packed samples of a pass into place: the row starts clear.
        if (interlaced)
            std::memset(row.data(), 0, rowBytes);
        e = spng_decode_row(ctx.get(), row.data(), rowBytes);
        if (e && e != SPNG_EOI)
            return Failed("data", e);
        if (!interlaced) {
            StoreRow(layout, row.data(), rowBytes, raster, LONG(info.row_num));
        } else {
            const int pass = std::clamp(info.pass, 0, 6);
            for (LONG x = kPassFirstColumn[pass]; x < LONG(ihdr.width); x += kPassColumnStep[pass])
                StorePixel(layout, row.data(), raster, LONG(info.row_num), x);
        }
        if (e == SPNG_EOI)
            break;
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
    return StreamCall(file, true, [&](std::exception_ptr& pending) {
        StreamIo io;
        pixstream::CByteSource source(file);
        CChunkFilter filter(source);
        io.in = &filter;
        const int result = Decode(io, raster);
        pending = io.pending;
        return result;
    });
}

int CPngFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    m_pFile = file;
    const int bits = raster.m_nBitCount;
    if (raster.m_nWidth <= 0 || raster.m_nHeight <= 0 || !raster.m_pBits || !FindRasterCodec("PNG")->Writes(bits))
        return 0;
    const DWORD wanted = flags & 0xF;
    const int level = wanted == 0 ? int(kDefaultLevel) : int(std::min<DWORD>(wanted, 9));
    return StreamCall(file, false, [&] {
        CPngWriter writer(raster, level);
        return writer.Write(file, GetRasterWriteThreads());
    });
}
