// The fixed-point resampler against the floating-point one it replaced,
// kept here as the reference: every channel within 1 of it, over random
// pictures, parts and sizes, shrinking and enlarging on either axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Raster.h"

namespace {

// ---- the earlier floating-point resampler, unchanged in its arithmetic

struct Tap {
    // An absolute source coordinate with srcStart already added, so ReferenceReCrop subtracts
    // clip.left or clip.top before it indexes its own buffers.
    int index;
    // The weights of one output pixel add up to 1, apart from float rounding, so a flat area keeps
    // its value.
    float weight;
};

// Works out, for one axis, which source pixels feed each output pixel. Shrinking averages by
// covered length; otherwise two neighbours are blended linearly. Equal lengths take the second way
// with x equal to i, which gives one tap of weight 1, a plain copy.
std::vector<std::vector<Tap>> Weights(int srcStart, int srcLen, int dstLen)
{
    auto taps = std::vector<std::vector<Tap>>(size_t(dstLen));
    double scale = double(srcLen) / dstLen;
    for (int i = 0; i < dstLen; ++i) {
        auto& t = taps[size_t(i)];
        if (srcLen > dstLen) {
            // The output pixel covers the source span from a to b. For 5 pixels to 2 the scale is
            // 2.5, and output 0 covers pixels 0, 1 and half of 2, so the weights are 0.4, 0.4 and
            // 0.2.
            double a = i * scale, b = (i + 1) * scale;
            // The min keeps the last pixel inside the part if rounding pushes b slightly past
            // srcLen.
            int first = int(std::floor(a)), last = std::min(srcLen - 1, int(std::ceil(b)) - 1);
            for (int s = first; s <= last; ++s) {
                double cover = std::min(b, double(s + 1)) - std::max(a, double(s));
                if (cover > 0)
                    t.push_back({srcStart + s, float(cover / scale)});
            }
        } else {
            // Pixel centres are lined up, not edges. For 2 pixels to 4, x is -0.25, 0.25, 0.75 and
            // 1.25: the first is raised to 0, the second blends 0.75 with 0.25, and the last takes
            // the final pixel alone.
            double x = (i + 0.5) * scale - 0.5;
            if (x < 0)
                x = 0;
            int s0 = int(std::floor(x));
            if (s0 >= srcLen - 1) {
                t.push_back({srcStart + srcLen - 1, 1.0f});
            } else {
                float f = float(x - s0);
                t.push_back({srcStart + s0, 1.0f - f});
                if (f > 0)
                    t.push_back({srcStart + s0 + 1, f});
            }
        }
    }
    return taps;
}

// Reads one pixel into floats on a 0 to 255 scale, lowest field first. The 5-6-5 fields are
// shifted up with zero low bits, so a full 5-bit field of 31 becomes 248. Only the default case
// writes c[3].
void Load(const CRaster& r, const BYTE* row, int x, float* c)
{
    switch (r.m_nBitCount) {
    case 16: {
        WORD v = GetLE16(row + 2 * size_t(x));
        c[0] = float((v & 0x1F) << 3);
        c[1] = float(((v >> 5) & 0x3F) << 2);
        c[2] = float(((v >> 11) & 0x1F) << 3);
        break;
    }
    case 24: {
        const BYTE* p = row + 3 * size_t(x);
        c[0] = p[0];
        c[1] = p[1];
        c[2] = p[2];
        break;
    }
    default: {
        const BYTE* p = row + 4 * size_t(x);
        for (int k = 0; k < 4; ++k)
            c[k] = p[k];
        break;
    }
    }
}

// Rounds to nearest by adding a half and cutting off, then limits the result, so float drift such
// as 255.2 stays 255.
BYTE Clamp8(float v)
{
    int i = int(v + 0.5f);
    return BYTE(i < 0 ? 0 : i > 255 ? 255 : i);
}

void Store(CRaster& r, BYTE* row, int x, const float* c)
{
    switch (r.m_nBitCount) {
    case 16: {
        // The value is rounded to 8 bits first and then cut to its field: 247.6 becomes 248 and
        // field 31, while 247.4 becomes 247 and field 30. A tiny difference in the sum can
        // therefore move a field by one step.
        WORD v = WORD((Clamp8(c[2]) >> 3) << 11 | (Clamp8(c[1]) >> 2) << 5 | (Clamp8(c[0]) >> 3));
        PutLE16(row + 2 * size_t(x), v);
        break;
    }
    case 24: {
        BYTE* p = row + 3 * size_t(x);
        for (int k = 0; k < 3; ++k)
            p[k] = Clamp8(c[k]);
        break;
    }
    default: {
        BYTE* p = row + 4 * size_t(x);
        for (int k = 0; k < 4; ++k)
            p[k] = Clamp8(c[k]);
        break;
    }
    }
}

// Direct-colour rasters only; clip already inside src.
void ReferenceReCrop(CRaster& out, CSize size, const CRaster& src, CRect clip)
{
    // ASSERT macros return from the enclosing function without a value, so this function must be
    // void and hand its picture back through out.
    ASSERT_TRUE(out.SetDimensions(size.cx, size.cy, src.m_nBitCount, 1));
    const int sw = clip.Width(), sh = clip.Height(), dw = size.cx, dh = size.cy;
    const int ch = src.m_nBitCount == 32 ? 4 : 3;
    auto hx = Weights(clip.left, sw, dw);
    auto vy = Weights(clip.top, sh, dh);
    // The horizontal pass fills this with sh rows of dw pixels, unrounded; the vertical pass then
    // reads it. Rounding happens once, in Store.
    std::vector<float> tmp(size_t(sh) * size_t(dw) * size_t(ch));
    std::vector<float> line(size_t(sw) * size_t(ch));
    for (int y = 0; y < sh; ++y) {
        const BYTE* row = src.GetRow(clip.top + y);
        for (int x = 0; x < sw; ++x)
            Load(src, row, clip.left + x, &line[size_t(x) * size_t(ch)]);
        float* t = &tmp[size_t(y) * size_t(dw) * size_t(ch)];
        for (int x = 0; x < dw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& tap : hx[size_t(x)]) {
                const float* c = &line[size_t(tap.index - clip.left) * size_t(ch)];
                for (int k = 0; k < ch; ++k)
                    acc[k] += c[k] * tap.weight;
            }
            for (int k = 0; k < ch; ++k)
                t[size_t(x) * size_t(ch) + size_t(k)] = acc[k];
        }
    }
    std::vector<float> acc(size_t(dw) * size_t(ch));
    for (int y = 0; y < dh; ++y) {
        // The same row of sums serves every output row, so it has to be cleared before the taps
        // are added.
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (const Tap& tap : vy[size_t(y)]) {
            const float* t = &tmp[size_t(tap.index - clip.top) * size_t(dw) * size_t(ch)];
            for (size_t i = 0; i < acc.size(); ++i)
                acc[i] += t[i] * tap.weight;
        }
        BYTE* row = out.GetRow(y);
        for (int x = 0; x < dw; ++x)
            Store(out, row, x, &acc[size_t(x) * size_t(ch)]);
    }
}

// ---- comparison

// Channels of a pixel as the raster stores them (5-6-5 fields for 16 bits).
void Channels(const CRaster& r, LONG x, LONG y, int* c)
{
    // The raw 16-bit value is split into its fields here, so a difference of 1 means one field
    // step and not one step of 255.
    const DWORD v = r.GetPixelIndex(x, y);
    if (r.m_nBitCount == 16) {
        c[0] = int(v & 0x1F);
        c[1] = int((v >> 5) & 0x3F);
        c[2] = int((v >> 11) & 0x1F);
        c[3] = 0;
        return;
    }
    const BYTE* p = r.GetRow(y) + size_t(x) * size_t(r.m_nBitCount / 8);
    // Channels that the format lacks are set to 0, so callers can compare four for any depth.
    for (int k = 0; k < 4; ++k)
        c[k] = k < r.m_nBitCount / 8 ? p[k] : 0;
}

// Noise, smooth ramps with hard edges, or flat areas of a few values: noise
// finds arithmetic faults, ramps and flats find rounding drift.
void Fill(CRaster& r, int kind, std::mt19937& rng)
{
    const int bpp = r.m_nBitCount / 8;
    // Drawn for each kind although only the ramps use it, so the generator advances equally for
    // the ramps and the flats.
    const int phase = int(rng() % 97);
    for (LONG y = 0; y < r.m_nHeight; ++y) {
        BYTE* row = r.GetRow(y);
        // Runs over bytes, not pixels, and stops at the last pixel's final byte. At 16 bits the
        // two bytes together form the packed fields.
        for (LONG x = 0; x < r.m_nWidth * bpp; ++x) {
            const LONG px = x / bpp;
            switch (kind) {
            case 0: row[x] = BYTE(rng()); break;
            case 1:
                // Each byte of a pixel is offset by 50, and cells 5 wide and 4 high alternate by
                // 90 to make the hard edges. The mask wraps values past 255, which adds more
                // jumps.
                row[x] = BYTE((px * 7 + y * 3 + phase + (x % bpp) * 50 + ((px / 5 + y / 4) % 2) * 90) & 0xFF);
                break;
            default: row[x] = BYTE(((px / 3 + y / 2) % 3) * 127); break;
            }
        }
    }
}

TEST(ReCrop, WithinOneOfTheFloatingPointResampler)
{
    // The fixed seed makes a failing round come up again on the next run of the same build.
    std::mt19937 rng(20261222);
    int worst = 0;
    for (int round = 0; round < 240; ++round) {
        const int bits = (int[]){16, 24, 32}[round % 3];
        // Depth changes every round and kind every three, so nine rounds go through all pairs of
        // the two.
        const int kind = (round / 3) % 3;
        const LONG w = LONG(1 + rng() % 90), h = LONG(1 + rng() % 90);
        CRaster src;
        ASSERT_TRUE(src.SetDimensions(w, h, bits, 1));
        Fill(src, kind, rng);
        // A part of the source (sometimes all of it, sometimes a single pixel).
        CRect part(0, 0, w, h);
        if (round % 4 != 0) {
            const LONG l = LONG(rng() % w), t = LONG(rng() % h);
            // Right and bottom are at least one past left and top and at most w and h. With w = 10
            // and l = 9 the remainder is 0, so right is 10 and the part is one pixel wide.
            part = CRect(l, t, l + 1 + LONG(rng() % (w - l)), t + 1 + LONG(rng() % (h - t)));
        }
        // Targets from a 40th of the part to 5 times it, each axis on its own.
        auto pick = [&](LONG len) {
            // In turn: shrink or keep, enlarge up to five times, keep the length, or take 1 to 200
            // whatever the length is. A length of 90 can thus grow to 450.
            switch (rng() % 4) {
            case 0: return LONG(1 + rng() % std::max<LONG>(1, len));
            case 1: return LONG(len + rng() % (4 * len + 1));
            case 2: return len;
            default: return LONG(1 + rng() % 200);
            }
        };
        const CSize size(pick(part.Width()), pick(part.Height()));
        SCOPED_TRACE(testing::Message() << bits << " bits, " << w << "x" << h << " part (" << part.left << ","
                                        << part.top << ")-(" << part.right << "," << part.bottom << ") to " << size.cx
                                        << "x" << size.cy << ", kind " << kind);
        CRaster ours, reference;
        ASSERT_EQ(ReCrop(ours, size, src, part), 1);
        ReferenceReCrop(reference, size, src, part);
        ASSERT_EQ(ours.m_nWidth, size.cx);
        ASSERT_EQ(ours.m_nHeight, size.cy);
        ASSERT_EQ(ours.m_nBitCount, bits);
        for (LONG y = 0; y < size.cy; ++y)
            for (LONG x = 0; x < size.cx; ++x) {
                int a[4], b[4];
                Channels(ours, x, y, a);
                Channels(reference, x, y, b);
                for (int k = 0; k < 4; ++k) {
                    const int d = std::abs(a[k] - b[k]);
                    // Updated before the assertion, but recorded only when all rounds pass, as a
                    // failed ASSERT leaves the test.
                    worst = std::max(worst, d);
                    ASSERT_LE(d, 1) << "pixel " << x << "," << y << " channel " << k;
                }
            }
    }
    RecordProperty("largest_difference", worst);
}

// A picture much taller than the result, as a thumbnail of a scan makes it:
// the vertical sums run over many rows at once.
TEST(ReCrop, WithinOneOnLargeReductions)
{
    std::mt19937 rng(7);
    // The 600x4000 case averages 40 by 40 source pixels into each result pixel, and 255x255 to 1x1
    // gathers 65025 pixels into one. The 999x701 case has ratios that are not whole, so border
    // pixels are split between neighbours.
    struct {
        LONG w, h, dw, dh;
        int bits;
    } cases[] = {
        {1200, 800, 150, 100, 24}, {600, 4000, 15, 100, 24}, {3000, 90, 100, 3, 32},
        {999, 701, 7, 5, 16},      {640, 480, 133, 100, 32}, {255, 255, 1, 1, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.dw << "x" << c.dh << " at " << c.bits);
        CRaster src;
        ASSERT_TRUE(src.SetDimensions(c.w, c.h, c.bits, 1));
        Fill(src, 0, rng);
        CRaster ours, reference;
        ASSERT_EQ(ReCrop(ours, CSize(c.dw, c.dh), src, CRect(0, 0, c.w, c.h)), 1);
        ReferenceReCrop(reference, CSize(c.dw, c.dh), src, CRect(0, 0, c.w, c.h));
        for (LONG y = 0; y < c.dh; ++y)
            for (LONG x = 0; x < c.dw; ++x) {
                int a[4], b[4];
                Channels(ours, x, y, a);
                Channels(reference, x, y, b);
                for (int k = 0; k < 4; ++k)
                    ASSERT_LE(std::abs(a[k] - b[k]), 1) << "pixel " << x << "," << y << " channel " << k;
            }
    }
}

} // namespace
