#pragma once
// Builds small bitmap files and packed bitmaps field by field, so a test can
// state exactly the header it means.
#include <cstdint>
#include <vector>

#include "BmpFormat.h"
#include "WinTypes.h"

#include <gtest/gtest.h>

struct BmpLayout {
    DWORD headerSize = 40; // 12 writes the OS/2 core header
    LONG width = 1;
    LONG height = 1;
    WORD bitCount = 24;
    DWORD compression = BI_RGB;
    DWORD clrUsed = 0;
    std::vector<DWORD> masks;  // inside headers of 52 bytes and more, else after the header
    std::vector<BYTE> palette; // raw table bytes
    std::vector<BYTE> pixels;  // raw pixel bytes
    int64_t offBits = -1;      // -1: right after the table
};

// The information header, masks, table and pixels.
inline std::vector<BYTE> MakePackedBmp(const BmpLayout& s)
{
    std::vector<BYTE> b(s.headerSize, 0);
    auto put32 = [&](size_t at, DWORD v) {
        if (at + 4 <= b.size())
            PutLE32(&b[at], v);
    };
    auto put16 = [&](size_t at, WORD v) {
        if (at + 2 <= b.size())
            PutLE16(&b[at], v);
    };
    put32(0, s.headerSize);
    if (s.headerSize == 12) {
        put16(4, WORD(s.width));
        put16(6, WORD(s.height));
        put16(8, 1);
        put16(10, s.bitCount);
    } else {
        put32(4, DWORD(s.width));
        put32(8, DWORD(s.height));
        put16(12, 1);
        put16(14, s.bitCount);
        put32(16, s.compression);
        put32(20, DWORD(s.pixels.size()));
        put32(32, s.clrUsed);
        for (size_t i = 0; i < s.masks.size() && s.headerSize >= 52; ++i)
            put32(40 + 4 * i, s.masks[i]);
    }
    if (s.headerSize < 52)
        for (DWORD m : s.masks) {
            BYTE w[4];
            PutLE32(w, m);
            b.insert(b.end(), w, w + 4);
        }
    b.insert(b.end(), s.palette.begin(), s.palette.end());
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

// A whole file: the 14-byte file header in front of the packed bitmap.
inline std::vector<BYTE> MakeBmp(const BmpLayout& s)
{
    std::vector<BYTE> packed = MakePackedBmp(s);
    const size_t tableEnd = packed.size() - s.pixels.size();
    std::vector<BYTE> f;
    f.reserve(14 + packed.size());
    f.resize(14, 0);
    f[0] = 'B';
    f[1] = 'M';
    PutLE32(&f[2], DWORD(14 + packed.size()));
    PutLE32(&f[10], DWORD(s.offBits >= 0 ? s.offBits : int64_t(14 + tableEnd)));
    f.insert(f.end(), packed.begin(), packed.end());
    return f;
}

// Reaches the private coders of the codec.
struct BmpCoderAccess {
    using Coder = int (CBmpFormat::*)(CRaster&);
    static std::vector<BYTE> Encode(Coder coder, CRaster& raster)
    {
        CBmpFormat codec;
        CRasterMemFile stream;
        stream.OpenForWrite();
        codec.m_pFile = &stream;
        EXPECT_EQ(1, (codec.*coder)(raster));
        const BYTE* p = stream.m_pMemFile->GetBuffer();
        return std::vector<BYTE>(p, p + stream.m_pMemFile->GetLength());
    }
    static std::vector<BYTE> EncodeRLE8(CRaster& r) { return Encode(&CBmpFormat::EncodeRLE8, r); }
    static std::vector<BYTE> EncodeRLE4(CRaster& r) { return Encode(&CBmpFormat::EncodeRLE4, r); }
    static int DecodeRLE(int bits, CRaster& r, std::vector<BYTE> data)
    {
        return Decode(bits == 8 ? &CBmpFormat::DecodeRLE8 : &CBmpFormat::DecodeRLE4, r, std::move(data));
    }
    static int Decode(Coder coder, CRaster& raster, std::vector<BYTE> data)
    {
        CBmpFormat codec;
        CRasterMemFile stream(data.data(), DWORD(data.size()));
        codec.m_pFile = &stream;
        int result = (codec.*coder)(raster);
        stream.m_pMemFile->Detach();
        return result;
    }
};
