#include "PngFormat.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "Composite.h"
#include "PngWriter.h"
#include "RasterLimits.h"
#include "RasterMetadata.h"
#include "RasterPixels.h"
#include "StreamHelpers.h"

namespace {
// Ancillary chunks are skipped, but libspng still holds one while it reads it;
// these bound what a file can make it allocate.
constexpr size_t kChunkLimit = size_t(1) << 26;
constexpr size_t kChunkCacheLimit = size_t(1) << 26;
// The iTXt keyword under which XMP packets travel.
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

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
    if (l.rasterBits == 24 && l.channels <= 2) {
        // Grey under a coloured background.
        for (LONG x = 0; x < width; ++x, in += step, out += 3)
            out[0] = out[1] = out[2] = in[0];
        return;
    }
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

// What the file makes transparent, and how it comes onto the background.
struct Transparency {
    bool perPixel = false; // an alpha channel or a 16-bit key: blended row by row
    bool key = false;      // tRNS gives one grey or colour value
    spng_trns trns{};
    RasterBackground background;
};

// Palette entries and grey keys of up to 8 bits take the background in the
// palette; alpha channels and wider keys need every pixel. Grey pictures
// over a coloured background become colour pictures.
Transparency FindTransparency(spng_ctx* ctx, const spng_ihdr& h, Layout& l)
{
    Transparency t;
    t.background = GetRasterBackground();
    const bool alpha = h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    t.key = !alpha && spng_get_trns(ctx, &t.trns) == 0;
    const bool grey = h.color_type == SPNG_COLOR_TYPE_GRAYSCALE || h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    t.perPixel = alpha || (t.key && h.color_type != SPNG_COLOR_TYPE_INDEXED && (h.bit_depth == 16 || !grey));
    if (grey && t.perPixel && !t.background.IsGrey())
        l.rasterBits = 24;
    return t;
}

void CompositePalette(const spng_ihdr& h, const Layout& l, const Transparency& t, CRaster& raster)
{
    if (!t.key || t.perPixel)
        return;
    const RasterBackground& bg = t.background;
    if (h.color_type == SPNG_COLOR_TYPE_INDEXED) {
        for (uint32_t i = 0; i < t.trns.n_type3_entries && i < 256; ++i) {
            RGBQUAD& e = raster.m_Palette[i];
            const unsigned a = t.trns.type3_alpha[i];
            e = RGBQUAD{pixalpha::Over(e.rgbBlue, a, bg.blue), pixalpha::Over(e.rgbGreen, a, bg.green),
                        pixalpha::Over(e.rgbRed, a, bg.red), 0};
        }
        return;
    }
    // Grey of 1 to 8 bits: the key's index, as StoreRow spreads it.
    const int maxValue = (1 << l.depth) - 1;
    const int key = t.trns.gray & maxValue;
    const int index = l.rasterBits == 1 ? key : l.depth == 8 ? key : key * 255 / maxValue;
    raster.m_Palette[index] = RGBQUAD{bg.blue, bg.green, bg.red, 0};
}

// Raster row y, which StoreRow filled from the file row in, with the
// transparent pixels put over the background.
void CompositeRow(const Layout& l, const Transparency& t, const BYTE* in, CRaster& raster, LONG y)
{
    const RasterBackground& bg = t.background;
    const size_t s = size_t(l.depth / 8);
    const size_t step = size_t(l.channels) * s;
    const bool colour = raster.m_nBitCount == 24;
    const auto sample = [&](const BYTE* p, int channel) {
        return s == 2 ? unsigned(p[2 * channel] << 8 | p[2 * channel + 1]) : unsigned(p[channel]);
    };
    BYTE* out = raster.GetRow(y);
    for (LONG x = 0; x < raster.m_nWidth; ++x, in += step, out += colour ? 3 : 1) {
        unsigned a;
        if (t.key) {
            const bool match = l.channels == 1 ? sample(in, 0) == t.trns.gray
                                               : sample(in, 0) == t.trns.red && sample(in, 1) == t.trns.green &&
                                                     sample(in, 2) == t.trns.blue;
            a = match ? 0 : 255;
        } else {
            a = in[size_t(l.channels - 1) * s]; // the high byte of the alpha sample
        }
        if (a == 255)
            continue;
        if (colour) {
            out[0] = pixalpha::Over(out[0], a, bg.blue);
            out[1] = pixalpha::Over(out[1], a, bg.green);
            out[2] = pixalpha::Over(out[2], a, bg.red);
        } else {
            out[0] = pixalpha::Over(out[0], a, bg.red);
        }
    }
}

// The profile, the EXIF block and the XMP packet (the iTXt text of Adobe's
// keyword), as far as libspng found them.
void TakeMetadata(spng_ctx* ctx, CRasterMetadata& meta)
{
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile)
        meta.m_icc.assign(iccp.profile, iccp.profile + iccp.profile_len);
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) == 0 && exif.data)
        meta.m_exif.assign(exif.data, exif.data + exif.length);
    uint32_t count = 0;
    if (spng_get_text(ctx, nullptr, &count) != 0 || count == 0)
        return;
    std::vector<spng_text> texts(count);
    if (spng_get_text(ctx, texts.data(), &count) != 0)
        return;
    for (const spng_text& t : texts)
        if (t.type == SPNG_ITXT && std::strcmp(t.keyword, kXmpKeyword) == 0 && t.text) {
            meta.m_xmp.assign(t.text, t.text + t.length);
            break;
        }
}

// An ancillary chunk's body: a keyword and its end zero, then the rest.
std::vector<BYTE> KeywordChunk(const char* keyword, std::initializer_list<BYTE> fields, const uint8_t* data,
                               size_t size)
{
    std::vector<BYTE> body(keyword, keyword + std::strlen(keyword) + 1);
    body.insert(body.end(), fields);
    body.insert(body.end(), data, data + size);
    return body;
}

// iCCP: the profile deflated, method 0.
bool ProfileChunk(const std::vector<uint8_t>& icc, std::vector<BYTE>& body)
{
    uLongf size = compressBound(uLong(icc.size()));
    std::vector<BYTE> packed(size);
    if (icc.size() > 0xFFFFFFFFu || compress2(packed.data(), &size, icc.data(), uLong(icc.size()), 9) != Z_OK)
        return false;
    body = KeywordChunk("ICC Profile", {0}, packed.data(), size);
    return true;
}

// Before the palette and the image data, where readers look for them: the
// profile (when it fits the pixels written), the EXIF block, and the XMP
// packet as uncompressed international text.
void AddMetadataChunks(CPngWriter& writer, const CRasterMetadata& meta, bool grey)
{
    std::vector<BYTE> body;
    if (!meta.m_icc.empty() && meta.ProfileFits(grey) && ProfileChunk(meta.m_icc, body))
        writer.AddChunk("iCCP", std::move(body));
    if (!meta.m_exif.empty())
        writer.AddChunk("eXIf", std::vector<BYTE>(meta.m_exif.begin(), meta.m_exif.end()));
    if (!meta.m_xmp.empty())
        writer.AddChunk("iTXt", KeywordChunk(kXmpKeyword, {0, 0, 0, 0}, meta.m_xmp.data(), meta.m_xmp.size()));
}

int Decode(StreamIo& io, CRaster& raster, CRasterMetadata* meta)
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
    const Transparency transparency = FindTransparency(ctx.get(), ihdr, layout);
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
    CompositePalette(ihdr, layout, transparency, raster);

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
        if (!interlaced) {
            StoreRow(layout, row, rowBytes, raster, LONG(info.row_num));
            if (transparency.perPixel)
                CompositeRow(layout, transparency, row, raster, LONG(info.row_num));
        }
        if (e == SPNG_EOI)
            break;
    }
    if (interlaced) {
        for (uint32_t y = 0; y < ihdr.height; ++y) {
            StoreRow(layout, rows.data() + size_t(y) * rowBytes, rowBytes, raster, LONG(y));
            if (transparency.perPixel)
                CompositeRow(layout, transparency, rows.data() + size_t(y) * rowBytes, raster, LONG(y));
        }
    }
    if (meta)
        TakeMetadata(ctx.get(), *meta);
    return 1;
}

} // namespace

CPngFormat::CPngFormat() = default;
CPngFormat::CPngFormat(const CPngFormat& other) = default;
CPngFormat& CPngFormat::operator=(const CPngFormat& other) = default;
CPngFormat::~CPngFormat() = default;

int CPngFormat::Read(CRasterFileBase* file, CRaster& raster) { return ReadInto(file, raster, nullptr); }

int CPngFormat::ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta)
{
    meta.Clear();
    return ReadInto(file, raster, &meta);
}

int CPngFormat::ReadInto(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta)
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
        result = Decode(io, raster, meta);
    }
    guard.Close();
    if (io.pending)
        std::rethrow_exception(io.pending);
    return result;
}

int CPngFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    return WriteWithMetadata(file, raster, flags, CRasterMetadata());
}

int CPngFormat::WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta)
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
    AddMetadataChunks(writer, meta, writer.WritesGrey());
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
