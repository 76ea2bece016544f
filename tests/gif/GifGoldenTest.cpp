// The encoder's bytes are fixed: files written from generated pictures must
// match, byte for byte, the files the encoder has always written for them.
// Each expected file is named by its length and a 64-bit FNV-1a hash, taken
// from the encoder before its dictionary and bit writer were rebuilt.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "GifTestHelpers.h"

namespace {

uint64_t Fnv1a(const Bytes& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

enum class Kind {
    Noise,   // every string short, the dictionary fills and restarts often
    Photo,   // smooth ramps with a little grain, like a photograph's index plane
    Flat,    // one colour: ever longer strings, the code size grows to 12 bits
    Stripes, // short repeating rows
    Pairs,   // no pair of neighbours twice: one code per pixel
};

// Deterministic pictures of any depth; indices stay below 2^bits.
CRaster Picture(LONG w, LONG h, int bits, Kind kind, uint32_t seed)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(w, h, bits, 1));
    const DWORD top = (DWORD(1) << bits) - 1;
    const std::vector<BYTE> pairs = DistinctPairs();
    uint32_t s = seed;
    size_t at = 0;
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            DWORD v = 0;
            switch (kind) {
            case Kind::Noise: v = s >> 24; break;
            case Kind::Photo: v = DWORD((x * 200 / w + y * 55 / h) + (s >> 30)); break;
            case Kind::Flat: v = seed & 0xFF; break;
            case Kind::Stripes: v = DWORD((x / 3 + y) % 7 * 37); break;
            case Kind::Pairs: v = pairs[at++ % pairs.size()]; break;
            }
            r.SetPixelIndex(x, y, v & top);
        }
    for (int i = 0; i < 256; ++i)
        r.m_Palette[i] = RGBQUAD{BYTE(i * 3), BYTE(255 - i), BYTE(i ^ 0x5A), 0};
    return r;
}

TEST(GifEncoder, BytesAsAlwaysWritten)
{
    struct {
        LONG w, h;
        int bits;
        Kind kind;
        uint32_t seed;
        size_t size;
        uint64_t hash;
    } cases[] = {
        {1, 1, 8, Kind::Flat, 5, 799, 0xdfac918c537e77b8ull},
        {3, 2, 8, Kind::Noise, 1, 804, 0x7423f75be94df577ull},
        {255, 1, 8, Kind::Pairs, 2, 1086, 0xe03ed5d981cb420aull},
        {317, 211, 8, Kind::Noise, 3, 92674, 0x8f6d3d0024881fe8ull},
        {640, 480, 8, Kind::Photo, 4, 244793, 0x64d67ae6ba816613ull},
        {1000, 700, 8, Kind::Flat, 200, 2302, 0xefe22464068eaf30ull},
        {257, 256, 8, Kind::Pairs, 6, 93733, 0x0f396a881f029aeeull},
        {123, 77, 8, Kind::Stripes, 7, 1588, 0x770577af6d6d0dcdull},
        {1501, 999, 8, Kind::Noise, 8, 2061799, 0x39592958f1f15fb1ull},
        {33, 9, 4, Kind::Noise, 9, 1052, 0x10063503b3172d80ull},
        {400, 301, 4, Kind::Photo, 10, 55576, 0xca1467a3b9b09ba5ull},
        {97, 61, 4, Kind::Stripes, 11, 1413, 0xf53702a795bdef15ull},
        {17, 5, 1, Kind::Noise, 12, 834, 0x8fb87b562eae0bd7ull},
        {800, 600, 1, Kind::Noise, 13, 74684, 0x388276c10fe2ef7cull},
        {640, 1, 1, Kind::Flat, 1, 838, 0xcc87f71374026e6bull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.bits << " bits, kind " << int(c.kind)
                                        << ", seed " << c.seed);
        CRaster r = Picture(c.w, c.h, c.bits, c.kind, c.seed);
        const Bytes file = WriteGif(r);
        char hash[32];
        std::snprintf(hash, sizeof hash, "0x%016llxull", static_cast<unsigned long long>(Fnv1a(file)));
        EXPECT_EQ(file.size(), c.size);
        char want[32];
        std::snprintf(want, sizeof want, "0x%016llxull", static_cast<unsigned long long>(c.hash));
        EXPECT_EQ(std::string(hash), std::string(want));
        // The bytes must also decode back to the picture's indices.
        CRaster back;
        ASSERT_EQ(ReadGif(file, back), 1);
        ASSERT_EQ(Indices(back), Indices(r));
    }
}

} // namespace
