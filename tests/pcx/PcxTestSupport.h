#pragma once
// Building PCX files and rasters for the PCX tests.
#include <cstring>
#include <vector>

#include "Pixcodec.h"
#include "TestSupport.h"

namespace pcxtest {

using Bytes = std::vector<uint8_t>;

// A 128-byte header with the fields the reader looks at.
struct Header {
    int encoding = 1;
    int bits = 8;
    int planes = 1;
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int bytesPerLine = 2;
    int manufacturer = 10;
    Bytes palette = Bytes(48, 0);

    Bytes Build() const
    {
        Bytes h(128, 0);
        h[0] = uint8_t(manufacturer);
        h[1] = 5;
        h[2] = uint8_t(encoding);
        h[3] = uint8_t(bits);
        PutLE16(&h[4], WORD(xmin));
        PutLE16(&h[6], WORD(ymin));
        PutLE16(&h[8], WORD(xmax));
        PutLE16(&h[10], WORD(ymax));
        std::memcpy(&h[16], palette.data(), 48);
        h[65] = uint8_t(planes);
        PutLE16(&h[66], WORD(bytesPerLine));
        return h;
    }
};

inline Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Encode(CRaster& raster, DWORD flags, int* result = nullptr)
{
    CPcxFormat codec;
    CRasterMemFile stream;
    stream.OpenForWrite();
    int ok = codec.Write(&stream, raster, flags);
    if (result)
        *result = ok;
    const BYTE* p = stream.m_pMemFile->GetBuffer();
    return Bytes(p, p + stream.m_pMemFile->GetLength());
}

inline int Decode(const Bytes& file, CRaster& raster)
{
    CPcxFormat codec;
    return codec.Read(raster, file.data(), DWORD(file.size()));
}

// A raster of the given depth whose pixels and palette make every pixel's
// colour depend on its place, so that swapped planes or bits show.
inline CRaster Pattern(LONG w, LONG h, int depth)
{
    CRaster r;
    r.SetDimensions(w, h, depth, 1);
    const int colours = depth <= 8 ? 1 << depth : 0;
    for (int i = 0; i < colours; ++i)
        r.m_Palette[i] = RGBQUAD{BYTE(i * 37 + 5), BYTE(255 - i * 11), BYTE(i * 73 + 20), 0};
    if (depth == 1) {
        r.m_Palette[0] = RGBQUAD{0, 0, 0, 0};
        r.m_Palette[1] = RGBQUAD{255, 255, 255, 0};
    }
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            DWORD v = DWORD(x * 7 + y * 13 + (x * y) % 5);
            if (depth > 8)
                v = (DWORD(x * 41) & 0xFF) << 16 | (DWORD(y * 23 + x) & 0xFF) << 8 | (DWORD(x * y * 3) & 0xFF);
            else
                v %= DWORD(colours);
            r.SetPixelIndex(x, y, v);
        }
    return r;
}

} // namespace pcxtest
