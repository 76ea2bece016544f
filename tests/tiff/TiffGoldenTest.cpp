// The writer's bytes are fixed: the files written from generated pictures,
// at every depth and compression, to disk and into a memory stream
// that already holds data, match the files the writer has always produced
// (named by length and a 64-bit FNV-1a hash taken before its output was
// gathered into large writes), and leave such a stream where it did.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TiffTestSupport.h"

using namespace testsupport;
using namespace tifftest;

namespace {

std::string Hash(const uint8_t* p, size_t n)
{
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Smooth areas, edges and a little grain, so every compression finds runs
// and repetition, and the last bits of each row are used.
CRaster Picture(int bits, LONG w, LONG h)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(w, h, bits, 1));
    if (bits <= 8) {
        r.m_nColors = bits == 8 ? 200 : 1 << bits;
        for (int i = 0; i < 256; ++i)
            r.m_Palette[i] = RGBQUAD{BYTE(i * 13 + 5), BYTE(255 - i * 3), BYTE(i * 7), 0};
    }
    uint32_t s = uint32_t(bits * 7919 + w);
    for (LONG y = 0; y < h; ++y) {
        BYTE* row = r.GetRow(y);
        for (LONG i = 0; i < r.m_nBytesPerRow; ++i) {
            s = s * 1664525u + 1013904223u;
            const bool edge = (i / 40 + y / 30) % 3 == 0;
            row[i] = BYTE((edge ? i * 3 + y : 0x55) + ((s >> 30) & 1));
        }
    }
    return r;
}

struct Golden {
    int bits;
    LONG w, h;
    DWORD flags;
    size_t size;
    const char* hash;
    // The same file written after six bytes into an open memory stream: the
    // whole stream's length and hash, and where the stream stood afterwards.
    size_t streamSize;
    const char* streamHash;
    LONG streamPos;
};

const Golden kGolden[] = {
    {1, 1, 1, 1, 179, "fa53ca86aeffbd56", 179, "fa53ca86aeffbd56", 160},
    {1, 1203, 907, 1, 137237, "be16f05c49922e28", 137237, "be16f05c49922e28", 137116},
    {1, 1203, 907, 4, 179963, "ac357b563f5e2167", 179963, "ac357b563f5e2167", 179808},
    {1, 640, 480, 3, 120621, "d6accfc51f33ee88", 120621, "d6accfc51f33ee88", 120562},
    {1, 333, 211, 32773, 8473, "cf9d15eaae7c35b2", 8473, "cf9d15eaae7c35b2", 8438},
    {4, 801, 377, 1, 151577, "bcdb04e09f418c09", 151577, "bcdb04e09f418c09", 151348},
    {4, 801, 377, 5, 61677, "9d0fc29516227f81", 61677, "9d0fc29516227f81", 61410},
    {8, 1000, 700, 1, 702253, "4b93265ea779e7ba", 702253, "4b93265ea779e7ba", 700170},
    {8, 1000, 700, 5, 285097, "87ff62674599cbc0", 285097, "87ff62674599cbc0", 282838},
    {8, 257, 3, 32773, 2437, "c6bb016f0d4a44fd", 2437, "c6bb016f0d4a44fd", 882},
    {16, 611, 409, 1, 750499, "7bc759ffe2fb7cea", 750499, "7bc759ffe2fb7cea", 749856},
    {24, 1500, 1000, 1, 4506183, "e627682e225cedcb", 4506183, "e627682e225cedcb", 4500158},
    {24, 1500, 1000, 5, 2225043, "185ac160c991607b", 2225043, "185ac160c991607b", 2219018},
    {24, 3001, 7, 5, 29201, "665b6a9974a36889", 29201, "665b6a9974a36889", 29120},
    {24, 5, 3, 32773, 231, "1576a03eba5c429d", 231, "1576a03eba5c429d", 206},
    {32, 999, 555, 1, 1665187, "e68affcd7a201092", 1665187, "e68affcd7a201092", 1663494},
    {32, 999, 555, 5, 741997, "302decc380c225db", 741997, "302decc380c225db", 740304},
};

TEST(TiffWrite, BytesAsAlwaysWritten)
{
    TempDir dir;
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(testing::Message() << g.bits << " bits " << g.w << "x" << g.h << " flags " << g.flags);
        CRaster r = Picture(g.bits, g.w, g.h);
        CTifFormat codec;

        const std::string path = dir.File("golden.tif");
        {
            CRasterFile file(path);
            ASSERT_EQ(codec.Write(&file, r, g.flags), 1);
        }
        const std::vector<uint8_t> onDisk = ReadFileBytes(path);
        EXPECT_EQ(onDisk.size(), g.size);
        EXPECT_EQ(Hash(onDisk.data(), onDisk.size()), g.hash);

        CRasterMemFile stream;
        ASSERT_TRUE(stream.OpenForWrite());
        ASSERT_TRUE(stream.Write("prefix", 6));
        ASSERT_EQ(codec.Write(&stream, r, g.flags), 1);
        EXPECT_EQ(stream.m_pMemFile->GetLength(), g.streamSize);
        EXPECT_EQ(Hash(stream.m_pMemFile->GetBuffer(), stream.m_pMemFile->GetLength()), g.streamHash);
        EXPECT_EQ(stream.Seek(0, 1), g.streamPos);
    }
}

} // namespace
