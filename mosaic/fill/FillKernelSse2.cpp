// The fill's pixel work with SSE2: sums of 48-byte blocks by sums of absolute
// differences, and runs painted with unaligned 16-byte stores.
#include <array>
#include <cstring>
#include <emmintrin.h>

#include "FillKernel.h"
#include "FillKernelShort.h"
#include "FillKernelWalk.h"

namespace mosaic {
namespace {

// Sixteen pixels are three vectors of a 48-byte block, and byte i of a block
// belongs to channel i % 3.
alignas(16) constexpr auto kChannelMasks = [] {
    std::array<std::array<BYTE, 48>, 3> m{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 48; ++i)
            m[size_t(c)][size_t(i)] = i % 3 == c ? 0xFF : 0;
    return m;
}();
// 48 bytes from 48 - n keep the first n bytes of a block; from 96 - n, all but the first n.
alignas(16) constexpr auto kKeep = [] {
    std::array<BYTE, 144> t{};
    for (int i = 0; i < 144; ++i)
        t[size_t(i)] = i < 48 || i >= 96 ? 0xFF : 0;
    return t;
}();

// The sums of 48-byte blocks, kept in registers while a run is added up.
class CBlockSums {
public:
    explicit CBlockSums(const __m128i* acc)
    {
        for (int c = 0; c < 3; ++c) {
            m_acc[c] = acc[c];
            for (int k = 0; k < 3; ++k)
                m_mask[c][k] = _mm_load_si128(
                    reinterpret_cast<const __m128i*>(kChannelMasks[size_t(c)].data() + 16 * k));
        }
    }
    // Masks the bytes of each channel and adds them up by the sum of
    // absolute differences against zero: two 64-bit sums per vector.
    void Add(const BYTE* p, const BYTE* keep)
    {
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < 3; ++k) {
            __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + 16 * k)));
            for (int c = 0; c < 3; ++c)
                m_acc[c] = _mm_add_epi64(m_acc[c], _mm_sad_epu8(_mm_and_si128(v, m_mask[c][k]), zero));
        }
    }
    void Store(__m128i* acc) const
    {
        for (int c = 0; c < 3; ++c)
            acc[c] = m_acc[c];
    }

private:
    __m128i m_acc[3];
    __m128i m_mask[3][3];
};

// Channel sums of one triangle.
struct CChannelSums {
    __m128i acc[3];
    uint64_t sums[3];
    uint64_t count;

    // Adds count pixels at p, which lie in the block lo .. hi. Short runs
    // read whole blocks around them, inside lo .. hi, and mask off the rest.
    void Add(const BYTE* p, size_t pixels, const BYTE* lo, const BYTE* hi)
    {
        count += pixels;
        const size_t n = 3 * pixels;
        const BYTE* end = p + n;
        if (n >= 48) {
            CBlockSums b(acc);
            for (; p + 48 <= end; p += 48)
                b.Add(p, kKeep.data());
            if (p < end)
                b.Add(end - 48, kKeep.data() + 96 - (48 - size_t(end - p)));
            b.Store(acc);
            return;
        }
        if (hi - p >= 48 || end - lo >= 48) {
            CBlockSums b(acc);
            if (hi - p >= 48)
                b.Add(p, kKeep.data() + 48 - n);
            else
                b.Add(end - 48, kKeep.data() + 96 - (48 - n));
            b.Store(acc);
            return;
        }
        for (; p < end; p += 3) {
            sums[0] += p[0];
            sums[1] += p[1];
            sums[2] += p[2];
        }
    }
};

// One colour, written over runs of pixels.
struct CPixelPattern {
    BYTE bytes[18];

    // Writes count pixels from p and nothing beyond them.
    void Fill(BYTE* p, size_t count) const
    {
        const size_t n = 3 * count;
        if (n < 32) {
            FillShortRun(p, n, bytes);
            return;
        }
        // The vector stored at byte o starts with channel o % 3; 16 = 1 (mod 3).
        __m128i v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
        size_t o = 0;
        for (; o + 48 <= n; o += 48)
            for (int k = 0; k < 3; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + o + 16 * k), v[k]);
        for (int k = 0; o + 16 <= n; o += 16, ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + o), v[k]);
        if (o < n) // n - 16 = 2 (mod 3)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), v[2]);
    }
};

void ClearSums(void* sums, size_t n) { std::memset(sums, 0, n * sizeof(CChannelSums)); }

void SumRows(const CRaster& S, int32_t from, int32_t to, const CRunRows& rows, void* sums)
{
    CChannelSums* t = static_cast<CChannelSums*>(sums);
    const BYTE *lo = S.m_pBits, *hi = S.m_pBits + S.m_nImageSize;
    for (int32_t y = from; y < to; ++y) {
        const BYTE* row = S.GetRow(y);
        for (int32_t k = rows.start[y], e = rows.end[y]; k < e; ++k) {
            const CRowRun& r = rows.runs[k];
            t[r.tri].Add(row + 3 * size_t(r.x0), size_t(r.count), lo, hi);
        }
    }
}

void Totals(const void* sums, size_t n, CTotals* out)
{
    const CChannelSums* t = static_cast<const CChannelSums*>(sums);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            alignas(16) uint64_t lanes[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), t[i].acc[c]);
            out[i].sum[c] = t[i].sums[c] + lanes[0] + lanes[1];
        }
        out[i].count = t[i].count;
    }
}

void MakeColours(const uint32_t* packed, size_t n, void* colours)
{
    CPixelPattern* out = static_cast<CPixelPattern*>(colours);
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 18; ++k)
            out[i].bytes[k] = BYTE(packed[i] >> (8 * (k % 3)));
}

void PaintRows(CRaster& D, int32_t from, int32_t to, const CRunRows& rows, const void* colours, const uint32_t* packed)
{
    const CPixelPattern* c = static_cast<const CPixelPattern*>(colours);
    for (int32_t y = from; y < to; ++y) {
        BYTE* row = D.GetRow(y);
        for (int32_t k = rows.start[y], e = rows.end[y]; k < e; ++k) {
            const CRowRun& r = rows.runs[k];
            if (packed[r.tri] >> 24)
                c[r.tri].Fill(row + 3 * size_t(r.x0), size_t(r.count));
        }
    }
}

} // namespace

const CFillKernel& Sse2FillKernel()
{
    static const CFillKernel k = {"sse2",      sizeof(CChannelSums),  ClearSums,   SumRows,
                                  Totals,      sizeof(CPixelPattern), MakeColours, PaintRows,
                                  WalkRowsFour};
    return k;
}

} // namespace mosaic
