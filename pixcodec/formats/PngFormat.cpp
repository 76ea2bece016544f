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
#include "RasterCodecs.h"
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

// The file as libspng gets it: without its text chunks (tEXt, zTXt, iTXt)
// and suggested palettes (sPLT), which the decoder never uses and libspng
// would keep in lists that it stops at 1000 entries (its count limit cannot
// be raised). Every other byte passes unchanged, so a chunk that lies about
// its length fails in libspng as before. When asked, the first iTXt chunk
// of Adobe's XMP keyword is kept aside, its CRC checked.
class CChunkFilter {
public:
    explicit CChunkFilter(pixstream::CByteSource& in) : m_in(in) {}

    // The body of the XMP chunk goes into xmp.
    void KeepXmp(std::vector<BYTE>* xmp) { m_pXmp = xmp; }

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
            if (m_pXmp && m_pXmp->empty() && std::memcmp(m_head + 4, "iTXt", 4) == 0 && length <= kChunkLimit) {
                if (!KeepChunk(size_t(length)))
                    return false;
                continue;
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

    // Reads the iTXt chunk whose header is in m_head; its body stays in
    // m_pXmp when the CRC holds and the keyword is XMP's.
    bool KeepChunk(size_t length)
    {
        std::vector<BYTE> body(length + 4);
        if (m_in.Read(body.data(), DWORD(body.size())) < body.size())
            return false;
        const BYTE* crc = body.data() + length;
        uLong sum = crc32(crc32(0, m_head + 4, 4), body.data(), uInt(length));
        const bool keyword = length > sizeof kXmpKeyword &&
                             std::memcmp(body.data(), kXmpKeyword, sizeof kXmpKeyword) == 0;
        if (keyword && sum == (uLong(crc[0]) << 24 | uLong(crc[1]) << 16 | uLong(crc[2]) << 8 | crc[3])) {
            body.resize(length);
            *m_pXmp = std::move(body);
        }
        return true;
    }

    pixstream::CByteSource& m_in;
    std::vector<BYTE>* m_pXmp = nullptr;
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

// The source keeps reading until it has length bytes or the stream gives no more, so a short count
// means the data has ended. No exception may unwind through libspng's C frames, hence the
// catch-all.
int ReadFn(spng_ctx*, void* user, void* dst, size_t length)
{
    auto* io = static_cast<StreamIo*>(user);
    // A DWORD holds 32 bits; a longer request would be cut by the cast below and could pass for a
    // complete read.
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

// Fields not assigned here keep their defaults: one channel and 8 raster bits, which is what grey
// with alpha relies on for its depth. A 2-bit palette image gets a 4-bit raster, since there is no
// 2-bit one.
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
    if (l.rasterBits == 24 && l.channels <= 2) {
        // Grey under a coloured background.
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[size_t(x) * size_t(l.channels) * bytes];
        return;
    }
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

// Raster pixel (x, y), which StoreRow or StorePixel filled from the file
// row in, put over the background as transparent as the file says.
void CompositePixel(const Layout& l, const Transparency& t, const BYTE* in, CRaster& raster, LONG y, LONG x)
{
    const RasterBackground& bg = t.background;
    const size_t s = size_t(l.depth / 8);
    const BYTE* p = in + size_t(x) * size_t(l.channels) * s;
    const auto sample = [&](int channel) {
        return s == 2 ? unsigned(p[2 * channel] << 8 | p[2 * channel + 1]) : unsigned(p[channel]);
    };
    unsigned a;
    if (t.key) {
        const bool match = l.channels == 1
                               ? sample(0) == t.trns.gray
                               : sample(0) == t.trns.red && sample(1) == t.trns.green && sample(2) == t.trns.blue;
        a = match ? 0 : 255;
    } else {
        a = p[size_t(l.channels - 1) * s]; // the high byte of the alpha sample
    }
    if (a == 255)
        return;
    BYTE* out = raster.GetRow(y);
    if (raster.m_nBitCount == 24) {
        out += 3 * size_t(x);
        out[0] = pixalpha::Over(out[0], a, bg.blue);
        out[1] = pixalpha::Over(out[1], a, bg.green);
        out[2] = pixalpha::Over(out[2], a, bg.red);
    } else {
        out[x] = pixalpha::Over(out[x], a, bg.red);
    }
}

// The text of an iTXt chunk: after the keyword, the compression flag and
// method, the language tag and the translated keyword; deflated text is
// inflated up to the chunk limit.
bool ItxtText(const std::vector<BYTE>& body, std::vector<uint8_t>& text)
{
    size_t at = std::strlen(kXmpKeyword) + 1;
    if (at + 2 > body.size())
        return false;
    const bool deflated = body[at] != 0;
    at += 2;
    for (int field = 0; field < 2; ++field) {
        const BYTE* end = static_cast<const BYTE*>(std::memchr(body.data() + at, 0, body.size() - at));
        if (!end)
            return false;
        at = size_t(end - body.data()) + 1;
    }
    if (!deflated) {
        text.assign(body.begin() + std::ptrdiff_t(at), body.end());
        return true;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<BYTE*>(body.data() + at);
    z.avail_in = uInt(body.size() - at);
    int e = Z_OK;
    BYTE piece[16384];
    while (e == Z_OK && text.size() <= kChunkLimit) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        e = inflate(&z, Z_NO_FLUSH);
        text.insert(text.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    inflateEnd(&z);
    if (e != Z_STREAM_END)
        text.clear();
    return e == Z_STREAM_END;
}

// The profile and the EXIF block as libspng found them, and the XMP packet
// of the chunk the filter kept.
void TakeMetadata(spng_ctx* ctx, const std::vector<BYTE>& xmpChunk, CRasterMetadata& meta)
{
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile)
        meta.m_icc.assign(iccp.profile, iccp.profile + iccp.profile_len);
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) == 0 && exif.data)
        meta.m_exif.assign(exif.data, exif.data + exif.length);
    if (!xmpChunk.empty())
        ItxtText(xmpChunk, meta.m_xmp);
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

// The columns of each Adam7 pass.
constexpr LONG kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr LONG kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

int Decode(StreamIo& io, CRaster& raster, const std::vector<BYTE>* xmpChunk, CRasterMetadata* meta)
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
        const LONG y = LONG(info.row_num);
        if (!interlaced) {
            StoreRow(layout, row.data(), rowBytes, raster, y);
            for (LONG x = 0; transparency.perPixel && x < LONG(ihdr.width); ++x)
                CompositePixel(layout, transparency, row.data(), raster, y, x);
        } else {
            const int pass = std::clamp(info.pass, 0, 6);
            for (LONG x = kPassFirstColumn[pass]; x < LONG(ihdr.width); x += kPassColumnStep[pass]) {
                StorePixel(layout, row.data(), raster, y, x);
                if (transparency.perPixel)
                    CompositePixel(layout, transparency, row.data(), raster, y, x);
            }
        }
        if (e == SPNG_EOI)
            break;
    }
    if (meta)
        TakeMetadata(ctx.get(), *xmpChunk, *meta);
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
    return StreamCall(file, true, [&](std::exception_ptr& pending) {
        StreamIo io;
        pixstream::CByteSource source(file);
        CChunkFilter filter(source);
        std::vector<BYTE> xmpChunk;
        if (meta)
            filter.KeepXmp(&xmpChunk);
        io.in = &filter;
        const int result = Decode(io, raster, &xmpChunk, meta);
        pending = io.pending;
        return result;
    });
}

int CPngFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    return WriteWithMetadata(file, raster, flags, CRasterMetadata());
}

int CPngFormat::WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta)
{
    m_pFile = file;
    const int bits = raster.m_nBitCount;
    if (raster.m_nWidth <= 0 || raster.m_nHeight <= 0 || !raster.m_pBits || !FindRasterCodec("PNG")->Writes(bits))
        return 0;
    const DWORD wanted = flags & 0xF;
    const int level = wanted == 0 ? int(kDefaultLevel) : int(std::min<DWORD>(wanted, 9));
    return StreamCall(file, false, [&] {
        CPngWriter writer(raster, level);
        AddMetadataChunks(writer, meta, writer.WritesGrey());
        return writer.Write(file, GetRasterWriteThreads());
    });
}
