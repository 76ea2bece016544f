#pragma once
// Pictures and small helpers that the GIF test programs share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "GifFormat.h"
#include "TestSupport.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

inline int ReadGif(const Bytes& file, CRaster& raster)
{
    CGifFormat codec;
    return codec.Read(raster, file.data(), DWORD(file.size()));
}

inline Bytes WriteGif(CRaster& raster)
{
    CGifFormat codec;
    BYTE* data = nullptr;
    DWORD size = 0;
    EXPECT_EQ(1, codec.Write(raster, data, size));
    Bytes out(data, data + size);
    std::free(data);
    return out;
}

// Rows of palette indices, top row first.
inline std::vector<std::vector<int>> Indices(const CRaster& r)
{
    std::vector<std::vector<int>> rows(size_t(r.m_nHeight));
    for (LONG y = 0; y < r.m_nHeight; ++y)
        for (LONG x = 0; x < r.m_nWidth; ++x)
            rows[size_t(y)].push_back(int(r.GetPixelIndex(x, y)));
    return rows;
}

inline CRaster Random8(LONG w, LONG h, int colours, unsigned seed)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(w, h, 8, 1));
    std::mt19937 rng(seed);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x)
            r.SetPixelIndex(x, y, rng() % unsigned(colours));
    for (int i = 0; i < 256; ++i)
        r.m_Palette[i] = RGBQUAD{BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
    return r;
}

// A de Bruijn sequence of order 2 over the byte values: no pair of
// neighbours comes twice, so an encoder never finds a string longer than one
// pixel and emits one code per pixel.
inline std::vector<BYTE> DistinctPairs()
{
    std::vector<BYTE> seq;
    int a[3] = {0, 0, 0};
    auto step = [&](auto&& self, int t, int p) -> void {
        if (t > 2) {
            if (2 % p == 0)
                for (int j = 1; j <= p; ++j)
                    seq.push_back(BYTE(a[j]));
            return;
        }
        a[t] = a[t - p];
        self(self, t + 1, p);
        for (int j = a[t - p] + 1; j < 256; ++j) {
            a[t] = j;
            self(self, t + 1, t);
        }
    };
    step(step, 1, 1);
    return seq;
}

// A one-row 8-bit raster of the first w bytes of pixels, grey palette.
inline CRaster Row8(const std::vector<BYTE>& pixels, LONG w)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(w, 1, 8, 1));
    std::memcpy(r.GetRow(0), pixels.data(), size_t(w));
    return r;
}

// The first width of a noise row whose codes end exactly on a sub-block
// boundary, from 4000 on (before the first clear code the widths cannot).
inline LONG WidthEndingOnABlock(const std::vector<BYTE>& noise)
{
    for (LONG w = 4000; w < LONG(noise.size()); ++w) {
        CRaster r = Row8(noise, w);
        CGifFormat codec;
        BYTE* d;
        DWORD n;
        EXPECT_EQ(1, codec.Write(r, d, n));
        const Bytes f(d, d + n);
        std::free(d);
        // Sub-blocks from after the code size byte to the first empty one.
        size_t at = 13 + 768 + 10 + 1, last = 0;
        while (at < f.size() && f[at] != 0) {
            last = f[at];
            at += 1 + f[at];
        }
        if (last == 255 && (at == f.size() - 2 || at == f.size() - 3))
            return w;
    }
    return 0;
}

inline std::vector<BYTE> Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<BYTE> v(n);
    for (BYTE& b : v)
        b = BYTE(rng());
    return v;
}
