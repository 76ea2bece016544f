#pragma once
// Pixel layouts that more than one codec converts between: 5-6-5 words,
// bit-field channels, grey weights and palette indices. Everything works on
// one pixel or one row and is inline, so the codecs' loops stay tight, but
// for the rows with processor-specific versions (PixelFormat.cpp).
#include <cstddef>
#include <cstdint>

#include "RasterExport.h"
#include "core/WinTypes.h"

namespace pixfmt {

// ---- 5-6-5 words (red in the top bits), as 16-bit rasters hold them

struct Rgb {
    BYTE red, green, blue;
};

// Channels widened by shifting: the low bits are zero (0xFFFF gives 248, 252, 248).
inline Rgb Shift565(WORD v) { return {BYTE((v >> 11) << 3), BYTE(((v >> 5) & 0x3F) << 2), BYTE((v & 0x1F) << 3)}; }

// Channels widened by repeating their top bits, so full scale stays full (0xFFFF gives white).
inline Rgb Expand565(WORD v)
{
    const unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return {BYTE(r << 3 | r >> 2), BYTE(g << 2 | g >> 4), BYTE(b << 3 | b >> 2)};
}

inline WORD Pack565(BYTE red, BYTE green, BYTE blue)
{
    return WORD((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
}

// ---- bit-field channels

// One channel of a pixel word described by a mask: its shift is the mask's
// trailing zero bits, its width the run of ones from there.
struct BitfieldChannel {
    DWORD mask = 0;
    int shift = 0;
    int width = 0;

    BitfieldChannel() = default;
    explicit BitfieldChannel(DWORD m) : mask(m)
    {
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        while (shift + width < 32 && ((m >> (shift + width)) & 1))
            ++width;
    }
    DWORD Raw(DWORD v) const { return (v & mask) >> shift; }
    // To 8 bits by shifting: narrow channels move up (low bits zero), wide
    // ones keep their top 8 bits. A zero mask gives 0.
    BYTE Shifted(DWORD v) const
    {
        const DWORD c = Raw(v);
        return BYTE(width <= 8 ? c << (8 - width) : c >> (width - 8));
    }
    // To 8 bits by scaling full range to full range (a 5-bit 31 gives 255).
    BYTE Scaled(DWORD v) const
    {
        if (width == 0)
            return 0;
        if (width >= 8)
            return BYTE(Raw(v) >> (width - 8));
        const DWORD max = (DWORD(1) << width) - 1;
        return BYTE((Raw(v) * 255 + max / 2) / max);
    }
};

// ---- grey

// Grey level of a colour with the television weights, in single precision
// and truncated toward zero (pure red gives 76).
inline BYTE Grey(unsigned red, unsigned green, unsigned blue)
{
    return BYTE(0.299f * float(red) + 0.587f * float(green) + 0.114f * float(blue));
}

// Weighted brightness in integers, for telling the darker of two colours apart.
inline int Luminance(const RGBQUAD& q) { return 299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue; }

inline bool IsGrey(const RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; }

// ---- palette indices (1-, 4- and 8-bit rows, first pixel in the top bits)

inline BYTE IndexAt(const BYTE* row, int bitCount, size_t x)
{
    switch (bitCount) {
    case 1: return BYTE((row[x >> 3] >> (7 - (x & 7))) & 1);
    case 4: return BYTE((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
    default: return row[x];
    }
}

// Widens a row of palette indices to one byte per pixel.
inline void IndexRow(const BYTE* row, int bitCount, size_t width, BYTE* out)
{
    if (bitCount == 8) {
        for (size_t x = 0; x < width; ++x)
            out[x] = row[x];
        return;
    }
    for (size_t x = 0; x < width; ++x)
        out[x] = IndexAt(row, bitCount, x);
}

// A row of palette indices as colour bytes, three per pixel: red, green,
// blue when rgb is set, else blue, green, red (the raster's own order).
inline void PaletteRow(const BYTE* row, int bitCount, size_t width, const RGBQUAD* palette, BYTE* out, bool rgb)
{
    for (size_t x = 0; x < width; ++x, out += 3) {
        const RGBQUAD& q = palette[IndexAt(row, bitCount, x)];
        out[0] = rgb ? q.rgbRed : q.rgbBlue;
        out[1] = q.rgbGreen;
        out[2] = rgb ? q.rgbBlue : q.rgbRed;
    }
}

// Blue, green, red pixels of step bytes (3, or 4 with the fourth dropped)
// as red, green, blue bytes.
inline void BgrToRgbRow(const BYTE* row, size_t step, size_t width, BYTE* out)
{
    for (size_t x = 0; x < width; ++x, row += step, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
    }
}

// The row conversions that have processor-specific versions. The kernel in
// use is the widest the processor runs, or the one PIXCODEC_PIXEL_KERNEL
// names (portable, ssse3) when the processor runs it; the variable is read
// once, at first use.
struct CPixelKernel {
    const char* name;
    // BgrToRgbRow's work.
    void (*bgrToRgb)(const BYTE* row, size_t step, size_t width, BYTE* out);
};

// The kernels this processor runs, the portable one first and the widest last.
RASTER_API const CPixelKernel* const* UsablePixelKernels(size_t& count);
// The usable kernel called name; null when there is none.
RASTER_API const CPixelKernel* FindPixelKernel(const char* name);
// For tests: the kernel of the whole process (null: the default again).
RASTER_API void SetPixelKernel(const CPixelKernel* kernel);
RASTER_API const CPixelKernel& CurrentPixelKernel();

// A 16-, 24- or 32-bit raster row as red, green, blue bytes; 5-6-5 words are
// expanded to full scale.
RASTER_API void DirectRowToRgb(const BYTE* row, int bitCount, size_t width, BYTE* out);

} // namespace pixfmt
