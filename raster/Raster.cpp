/*
 * Holds a picture as one block of bottom-up pixel rows and copies, crops, paints, edits and
 * rescales it. A raster owns its block, which comes from the C allocator and must go back through
 * free. SetDimensions and assignment obtain the new block before they release the old one, so a
 * failed allocation leaves the raster as it was. ReCrop builds its result in a local raster,
 * filtering direct colours with fixed-point weights and picking nearest pixels for palettes, and
 * swaps it into the destination only at the end.
 */
#include "Raster.h"

#include "HugePages.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>


// ------------------------------------------------------------- CRasterError

namespace {
std::string CodeText(int code)
{
    switch (code) {
    case CRasterError::ReadFailure: return "Stream read failure";
    case CRasterError::WriteFailure: return "Stream write failure";
    default: return "Raster error " + std::to_string(code);
    }
}
} // namespace

CRasterError::CRasterError(int code) : m_strMessage(CodeText(code)), m_nCode(code) {}
CRasterError::CRasterError(const char* message) : m_strMessage(message ? message : ""), m_nCode(0) {}
CRasterError::CRasterError(const CRasterError& other) = default;
CRasterError& CRasterError::operator=(const CRasterError& other) = default;
CRasterError::~CRasterError() = default;

// ------------------------------------------------------------------ CRaster

namespace {
// The 16 colours of the standard 4-bit palette, as red, green, blue.
constexpr BYTE kVga16[16][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// Writes all 256 entries whatever the depth, so pal must have room for them. Depths above 8 bits
// have no palette and keep the zeros.
void DefaultPalette(RGBQUAD* pal, int bitCount)
{
    std::memset(pal, 0, 256 * sizeof(RGBQUAD));
    if (bitCount == 1) {
        pal[1] = RGBQUAD{255, 255, 255, 0};
    } else if (bitCount == 4) {
        for (int i = 0; i < 16; ++i)
            pal[i] = RGBQUAD{kVga16[i][2], kVga16[i][1], kVga16[i][0], 0};
    } else if (bitCount == 8) {
        for (int i = 0; i < 256; ++i)
            pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
}

// A zeroed pixel block that free() releases. Big blocks come straight from
// the system as untouched zero pages; huge pages on them matter because a
// decoder filling a fresh 70 MB picture otherwise spends a third of its time
// in page faults.
void* AllocateBlock(size_t size)
{
    void* p = std::calloc(size, 1);
    AdviseHugePages(p, size);
    return p;
}

// A pixel block for a copy, which overwrites all of it at once: the same
// huge pages as a new block, without the zeroing.
void* AllocateCopy(size_t size)
{
    void* p = std::malloc(size);
    AdviseHugePages(p, size);
    return p;
}

// Copies count bits of a row from bit first on (the top bit of a byte
// first) to the start of dst, whole bytes at a time; the bits after them in
// dst's last byte become 0.
void CopyBits(const BYTE* src, size_t srcBytes, size_t first, size_t count, BYTE* dst)
{
    // With first 12 and count 10, copying starts at byte 1 with a shift of 4 and fills 2 bytes:
    // each is the low half of one source byte joined to the high half of the next.
    const size_t from = first / 8;
    const unsigned shift = unsigned(first % 8);
    const size_t n = (count + 7) / 8;
    if (shift == 0) {
        std::memcpy(dst, src + from, n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const unsigned high = unsigned(src[from + i]) << shift;
            // A run may end in the row's last byte, where there is no next byte to borrow from;
            // zeros stand in rather than a read past the row.
            const unsigned low = from + i + 1 < srcBytes ? unsigned(src[from + i + 1]) >> (8 - shift) : 0;
            dst[i] = BYTE(high | low);
        }
    }
    // Keeps the top count % 8 bits: for 10 bits the mask is 0xFF00 >> 2, whose low byte is 0xC0. A
    // whole number of bytes must skip this, as the mask would then be 0 and wipe the last byte.
    if (count % 8)
        dst[n - 1] &= BYTE(0xFF00 >> (count % 8));
}

int ColorsOf(int bitCount)
{
    switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    case 16: return 1 << 16;
    default: return 1 << 24;
    }
}
} // namespace

CRaster::CRaster()
    : m_pBits(nullptr), m_nImageSize(0), m_nWidth(0), m_nHeight(0), m_nColors(0), m_nBitCount(0), m_Palette{},
      m_nBytesPerRow(0)
{}

CRaster::CRaster(const CRaster& other) : CRaster() { *this = other; }

CRaster::~CRaster() { std::free(m_pBits); }

// Leaves m_Palette as it is. The pointer is cleared after the free so that a later call or the
// destructor releases nothing twice.
void CRaster::Empty()
{
    std::free(m_pBits);
    m_pBits = nullptr;
    m_nImageSize = 0;
    m_nWidth = m_nHeight = 0;
    m_nColors = 0;
    m_nBitCount = 0;
    m_nBytesPerRow = 0;
}

int CRaster::SetDimensions(LONG width, LONG height, int bitCount, int)
{
    if (width <= 0 || height <= 0)
        return 0;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return 0;
    // Rounds the row up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // gives 4 units, so 16 bytes with 1 of padding.
    int64_t stride = (int64_t(width) * bitCount + 31) / 32 * 4;
    // The stride alone can pass 31 bits; test it before the product can overflow.
    if (stride > INT32_MAX || stride * height > INT32_MAX)
        return 0;
    int64_t size = stride * height;
    void* bits = AllocateBlock(size_t(size));
    if (!bits)
        return 0;
    std::free(m_pBits);
    m_pBits = static_cast<BYTE*>(bits);
    m_nImageSize = DWORD(size);
    m_nWidth = width;
    m_nHeight = height;
    m_nBitCount = bitCount;
    m_nColors = ColorsOf(bitCount);
    m_nBytesPerRow = LONG(stride);
    // This replaces the old palette, so callers that want another one must copy it in after this
    // call, as cropping and ReCrop do.
    DefaultPalette(m_Palette, bitCount);
    return 1;
}

CRaster& CRaster::operator=(const CRaster& other)
{
    if (this == &other)
        return *this;
    if (other.m_pBits == nullptr || other.IsEmpty()) {
        Empty();
        std::memcpy(m_Palette, other.m_Palette, sizeof m_Palette);
        return *this;
    }
    BYTE* bits = static_cast<BYTE*>(AllocateCopy(other.m_nImageSize));
    if (!bits)
        throw std::bad_alloc();
    std::memcpy(bits, other.m_pBits, other.m_nImageSize);
    std::free(m_pBits);
    m_pBits = bits;
    m_nImageSize = other.m_nImageSize;
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_nColors = other.m_nColors;
    m_nBitCount = other.m_nBitCount;
    m_nBytesPerRow = other.m_nBytesPerRow;
    std::memcpy(m_Palette, other.m_Palette, sizeof m_Palette);
    return *this;
}

// Throws std::bad_alloc for any refusal by SetDimensions. The delegated constructor has finished
// by then, so the destructor runs even when the body throws.
CRaster::CRaster(CRaster& src, CRect rect) : CRaster()
{
    CRect clip;
    if (src.IsEmpty() || !clip.IntersectRect(rect, CRect(0, 0, src.m_nWidth, src.m_nHeight)))
        return;
    if (!SetDimensions(clip.Width(), clip.Height(), src.m_nBitCount, 1))
        throw std::bad_alloc();
    m_nColors = src.m_nColors;
    std::memcpy(m_Palette, src.m_Palette, sizeof m_Palette);
    // Offsets and lengths are in bits so that one call serves every depth: a left edge of 3 starts
    // at bit 3 in a 1-bit row and at bit 72 in a 24-bit row.
    const size_t bits = size_t(m_nBitCount);
    for (LONG y = 0; y < m_nHeight; ++y)
        CopyBits(src.GetRow(clip.top + y), size_t(src.m_nBytesPerRow), bits * size_t(clip.left),
                 bits * size_t(m_nWidth), GetRow(y));
}

// Blocks change owner without copying pixels, so each raster later frees the block it now holds.
// All fields have to move together, because GetRow works out addresses from the height and the row
// size.
void CRaster::SwapBuffer(CRaster& other)
{
    std::swap(m_pBits, other.m_pBits);
    std::swap(m_nImageSize, other.m_nImageSize);
    std::swap(m_nWidth, other.m_nWidth);
    std::swap(m_nHeight, other.m_nHeight);
    std::swap(m_nColors, other.m_nColors);
    std::swap(m_nBitCount, other.m_nBitCount);
    std::swap(m_nBytesPerRow, other.m_nBytesPerRow);
    std::swap(m_Palette, other.m_Palette);
}

UINT CRaster::GetBitmapInfo(BITMAPINFO* info, UINT size) const
{
    UINT entries = m_nColors > 0 && m_nColors <= 256 ? UINT(m_nColors) : 0;
    // A 16-bit raster is 5-6-5, which a bitmap description states with masks.
    UINT masks = m_nBitCount == 16 ? 3 : 0;
    UINT need = UINT(sizeof(BITMAPINFOHEADER)) + 4 * (entries + masks);
    if (!info)
        return need;
    // Built in full here and cut on copying, so a caller with a small buffer gets the leading
    // bytes. Room for 259 entries covers 256 colours plus 3 masks.
    BYTE block[sizeof(BITMAPINFOHEADER) + 4 * 259] = {};
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    // A positive height tells the device that rows run bottom-up, which is how GetRow finds them.
    h.biWidth = m_nWidth;
    h.biHeight = m_nHeight;
    h.biPlanes = 1;
    h.biBitCount = WORD(m_nBitCount);
    h.biCompression = masks ? BI_BITFIELDS : BI_RGB;
    h.biSizeImage = m_nImageSize;
    h.biClrUsed = entries;
    std::memcpy(block, &h, sizeof h);
    BYTE* p = block + sizeof h;
    if (masks) {
        PutLE32(p, 0xF800);
        PutLE32(p + 4, 0x07E0);
        PutLE32(p + 8, 0x001F);
    } else {
        std::memcpy(p, m_Palette, 4 * entries);
    }
    UINT n = std::min(size, need);
    std::memcpy(info, block, n);
    return n;
}

DWORD CRaster::GetPixelIndex(LONG x, LONG y) const
{
    if (!m_pBits || x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight)
        return 0;
    const BYTE* row = GetRow(y);
    switch (m_nBitCount) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 8: return row[x];
    case 16: return GetLE16(row + 2 * size_t(x));
    case 24: {
        const BYTE* p = row + 3 * size_t(x);
        return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16;
    }
    default: return GetLE32(row + 4 * size_t(x)) & 0x00FFFFFF;
    }
}

void CRaster::SetPixelIndex(LONG x, LONG y, DWORD v)
{
    if (!m_pBits || x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight)
        return;
    BYTE* row = GetRow(y);
    switch (m_nBitCount) {
    case 1: {
        // Bits of the byte other than this one belong to neighbouring pixels and must survive the
        // write.
        BYTE mask = BYTE(0x80 >> (x & 7));
        row[x >> 3] = BYTE((v & 1) ? row[x >> 3] | mask : row[x >> 3] & ~mask);
        break;
    }
    case 4: {
        BYTE& b = row[x >> 1];
        b = (x & 1) ? BYTE((b & 0xF0) | (v & 0x0F)) : BYTE((b & 0x0F) | ((v & 0x0F) << 4));
        break;
    }
    case 8: row[x] = BYTE(v); break;
    case 16: PutLE16(row + 2 * size_t(x), WORD(v)); break;
    case 24: {
        BYTE* p = row + 3 * size_t(x);
        p[0] = BYTE(v);
        p[1] = BYTE(v >> 8);
        p[2] = BYTE(v >> 16);
        break;
    }
    default: PutLE32(row + 4 * size_t(x), v); break;
    }
}

int CRaster::Paint(CDC* dc, CRect dest, CRect src, DWORD rop) const
{
    if (!dc || !m_pBits || IsEmpty())
        return 0;
    // Spans the device cannot take are refused, not wrapped.
    for (int64_t span : {dest.Width(), dest.Height(), src.Width(), src.Height()})
        if (span < INT32_MIN || span > INT32_MAX)
            return 0;
    alignas(4) BYTE info[sizeof(BITMAPINFOHEADER) + 4 * 259];
    GetBitmapInfo(reinterpret_cast<BITMAPINFO*>(info), sizeof info);
    return dc->StretchDIBits(dest.left, dest.top, int(dest.Width()), int(dest.Height()), src.left, src.top,
                             int(src.Width()), int(src.Height()), m_pBits, reinterpret_cast<BITMAPINFO*>(info), rop);
}

// -------------------------------------------------------------------- ReCrop

namespace {
// Weights of each pass in fixed point: the vertical pass sums bytes into 32
// bits (255 << 16 fits), its result is kept with 8 fraction bits in 16, and
// the horizontal pass sums those (65280 << 14 fits) before rounding to bytes.
constexpr int kVerticalBits = 16;
constexpr int kMidBits = 8;
constexpr int kHorizontalBits = 14;
// Removes the fraction bits of both passes. A byte of 200 at full weight is 200 << 8 = 51200 after
// the vertical pass, 51200 << 14 = 838860800 after the horizontal one, and 200 again after
// shifting by 22.
constexpr int kOutShift = kMidBits + kHorizontalBits;

// Per output sample, the consecutive source samples it is made of (counted
// from the start of the part) and their weights: area coverage when
// shrinking, linear interpolation between the two nearest centres otherwise.
struct Taps {
    // The weights of output sample i are weight[offset[i]] up to weight[offset[i] + count[i] - 1];
    // one shared array avoids a vector per sample.
    std::vector<int> first, count, offset;
    std::vector<uint32_t> weight;
};

Taps FixedWeights(int srcLen, int dstLen, int bits)
{
    Taps t;
    t.first.resize(size_t(dstLen));
    t.count.resize(size_t(dstLen));
    t.offset.resize(size_t(dstLen));
    const double one = double(1 << bits);
    const double scale = double(srcLen) / dstLen;
    std::vector<double> w;
    for (int i = 0; i < dstLen; ++i) {
        w.clear();
        int first;
        if (srcLen > dstLen) {
            // Output i covers the source span from a to b. Going from 5 samples to 2, scale is 2.5
            // and output 0 covers 0 to 2.5: samples 0, 1 and 2 overlap it by 1, 1 and 0.5, giving
            // weights 0.4, 0.4 and 0.2.
            double a = i * scale, b = (i + 1) * scale;
            first = int(std::floor(a));
            // A sample that starts exactly at b is left out, and the limit keeps a b that rounds
            // above srcLen from reaching past the last sample.
            int last = std::min(srcLen - 1, int(std::ceil(b)) - 1);
            for (int s = first; s <= last; ++s)
                w.push_back(std::max(0.0, std::min(b, double(s + 1)) - std::max(a, double(s))) / scale);
        } else {
            // Maps the centre of output i to source centres. From 2 samples to 4, x is -0.25,
            // 0.25, 0.75 and 1.25; the first is raised to 0, the second mixes 0.75 and 0.25, and
            // the last is held at sample 1. Equal lengths give whole x and a single weight, a
            // plain copy.
            double x = (i + 0.5) * scale - 0.5;
            if (x < 0)
                x = 0;
            first = int(std::floor(x));
            if (first >= srcLen - 1) {
                first = srcLen - 1;
                w.push_back(1.0);
            } else {
                double f = x - first;
                w.push_back(1.0 - f);
                if (f > 0)
                    w.push_back(f);
            }
        }
        // Rounded weights whose sum is exactly one: the rest goes to the largest.
        t.first[size_t(i)] = first;
        t.count[size_t(i)] = int(w.size());
        t.offset[size_t(i)] = int(t.weight.size());
        const size_t base = t.weight.size();
        int64_t sum = 0;
        for (double v : w) {
            t.weight.push_back(uint32_t(std::lround(v * one)));
            sum += t.weight.back();
        }
        size_t largest = base;
        for (size_t j = base; j < t.weight.size(); ++j)
            if (t.weight[j] > t.weight[largest])
                largest = j;
        // Three samples shrunk to one at 14 bits get 5461 each, 16383 in all, and the first
        // becomes 5462. The exact sum keeps flat areas unchanged and bounds the accumulators in
        // ResampleDirect.
        t.weight[largest] = uint32_t(int64_t(t.weight[largest]) + (int64_t(1) << bits) - sum);
    }
    return t;
}

// Direct-colour resampling for one depth: per output row, the source rows it
// needs are summed into one row of accumulators, then that row is filtered
// across. Scratch is a few rows, whatever the picture's size.
template <int Bits>
void ResampleDirect(const CRaster& src, CRaster& out, const CRect& clip)
{
    constexpr int ch = Bits == 32 ? 4 : 3;
    constexpr size_t srcStep = Bits / 8;
    const int sw = clip.Width(), sh = clip.Height(), dw = out.m_nWidth, dh = out.m_nHeight;
    const Taps hx = FixedWeights(sw, dw, kHorizontalBits);
    const Taps vy = FixedWeights(sh, dh, kVerticalBits);
    const size_t n = size_t(sw) * ch;
    std::vector<uint32_t> acc(n);
    std::vector<uint16_t> mid(n);
    std::vector<BYTE> unpacked(Bits == 16 ? n : 0);

    for (int y = 0; y < dh; ++y) {
        std::fill(acc.begin(), acc.end(), 0u);
        const int count = vy.count[size_t(y)];
        const uint32_t* wy = &vy.weight[size_t(vy.offset[size_t(y)])];
        for (int k = 0; k < count; ++k) {
            const BYTE* row = src.GetRow(clip.top + vy.first[size_t(y)] + k) + srcStep * size_t(clip.left);
            if constexpr (Bits == 16) {
                BYTE* u = unpacked.data();
                for (int x = 0; x < sw; ++x, u += 3) {
                    const unsigned v = GetLE16(row + 2 * size_t(x));
                    // Unpacked in blue, green, red order like 24-bit pixels. The zero low bits are
                    // dropped again on packing, so an unfiltered 31 goes to 248 and back to 31.
                    u[0] = BYTE((v & 0x1F) << 3);
                    u[1] = BYTE(((v >> 5) & 0x3F) << 2);
                    u[2] = BYTE(((v >> 11) & 0x1F) << 3);
                }
                row = unpacked.data();
            }
            const uint32_t w = wy[k];
            uint32_t* a = acc.data();
            for (size_t i = 0; i < n; ++i)
                a[i] += uint32_t(row[i]) * w;
        }
        // Adding half of the dropped range, 128, makes the shift round to nearest; the largest
        // sum, 255 << 16, becomes 65280 and fits 16 bits.
        constexpr uint32_t half = 1u << (kVerticalBits - kMidBits - 1);
        for (size_t i = 0; i < n; ++i)
            mid[i] = uint16_t((acc[i] + half) >> (kVerticalBits - kMidBits));

        BYTE* d = out.GetRow(y);
        for (int x = 0; x < dw; ++x) {
            const int taps = hx.count[size_t(x)];
            const uint32_t* wx = &hx.weight[size_t(hx.offset[size_t(x)])];
            const uint16_t* m = &mid[size_t(hx.first[size_t(x)]) * ch];
            uint32_t c[ch] = {};
            for (int k = 0; k < taps; ++k, m += ch)
                for (int j = 0; j < ch; ++j)
                    c[j] += uint32_t(m[j]) * wx[k];
            BYTE v[ch];
            for (int j = 0; j < ch; ++j)
                v[j] = BYTE(std::min<uint32_t>(255, (c[j] + (1u << (kOutShift - 1))) >> kOutShift));
            if constexpr (Bits == 16) {
                PutLE16(d + 2 * size_t(x), WORD((v[2] >> 3) << 11 | (v[1] >> 2) << 5 | (v[0] >> 3)));
            } else {
                BYTE* p = d + srcStep * size_t(x);
                for (int j = 0; j < ch; ++j)
                    p[j] = v[j];
            }
        }
    }
}

// Indices are picked, not blended, because a number between two indices may name an unrelated
// colour.
void ResamplePalette(const CRaster& src, CRaster& out, const CRect& clip)
{
    const int sw = clip.Width(), sh = clip.Height(), dw = out.m_nWidth, dh = out.m_nHeight;
    std::vector<int> xs(size_t(dw), 0);
    // Takes the source pixel under the centre of each output pixel: from 10 columns to 4 that is
    // 1, 3, 6 and 8. As 2x + 1 stays below 2dw, the result stays inside the clip; 64 bits keep the
    // product from overflowing.
    for (int x = 0; x < dw; ++x)
        xs[size_t(x)] = clip.left + int((int64_t(x) * 2 + 1) * sw / (int64_t(dw) * 2));
    for (int y = 0; y < dh; ++y) {
        int sy = clip.top + int((int64_t(y) * 2 + 1) * sh / (int64_t(dh) * 2));
        if (src.m_nBitCount == 8) {
            const BYTE* s = src.GetRow(sy);
            BYTE* d = out.GetRow(y);
            for (int x = 0; x < dw; ++x)
                d[x] = s[xs[size_t(x)]];
        } else {
            for (int x = 0; x < dw; ++x)
                out.SetPixelIndex(x, y, src.GetPixelIndex(xs[size_t(x)], sy));
        }
    }
}
} // namespace

int ReCrop(CRaster& dst, CSize size, CRaster& src, CRect rect)
{
    CRect clip;
    if (size.cx <= 0 || size.cy <= 0 || src.IsEmpty() || !src.m_pBits ||
        !clip.IntersectRect(rect, CRect(0, 0, src.m_nWidth, src.m_nHeight)))
        return 0;
    // src is read until the swap at the end, so dst may be the same raster.
    CRaster out;
    if (!out.SetDimensions(size.cx, size.cy, src.m_nBitCount, 1))
        return 0;
    out.m_nColors = src.m_nColors;
    std::memcpy(out.m_Palette, src.m_Palette, sizeof out.m_Palette);
    switch (src.m_nBitCount) {
    case 16: ResampleDirect<16>(src, out, clip); break;
    case 24: ResampleDirect<24>(src, out, clip); break;
    case 32: ResampleDirect<32>(src, out, clip); break;
    default: ResamplePalette(src, out, clip); break;
    }
    dst.SwapBuffer(out);
    return 1;
}
