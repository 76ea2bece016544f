// The mosaic fill: each polygon of D gets the average colour of the pixels of S
// under it. Pixels are found row by row from the polygon's edge crossings, as
// runs of covered pixels; one pass sums S over the runs, a second paints them.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Mosaic.h"

int CompareInt(const int32_t& a, const int32_t& b)
{
    int64_t d = int64_t(a) - b;
    if (d > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (d < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(d);
}

namespace {

struct Span {
    int32_t y;
    int32_t x0;  // first covered pixel
    int32_t x1;  // one past the last
};

// A 24-bit raster whose block really holds its rows.
bool Usable24(const CRaster& r)
{
    return r.m_pBits && r.m_nBitCount == 24 && r.m_nWidth > 0 && r.m_nHeight > 0 &&
           int64_t(r.m_nBytesPerRow) >= 3 * int64_t(r.m_nWidth) &&
           int64_t(r.m_nBytesPerRow) * r.m_nHeight <= int64_t(r.m_nImageSize);
}

bool Compatible(const CRaster& S, const CRaster& D)
{
    return Usable24(S) && Usable24(D) && S.m_nWidth == D.m_nWidth && S.m_nHeight == D.m_nHeight;
}

// The covered runs of row y: crossings of the edges that meet the row, rounded,
// sorted, taken in pairs and clipped to 0 .. width.
void RowSpans(const MosaicPoint* poly, int n, int32_t y, int32_t width, std::vector<int32_t>& cross,
              std::vector<Span>& spans)
{
    cross.clear();
    for (int i = 0; i < n; ++i) {
        const MosaicPoint& a = poly[i];
        const MosaicPoint& b = poly[i == 0 ? n - 1 : i - 1];
        if ((a.y < y && y <= b.y) || (b.y < y && y <= a.y)) {
            double x = double(int64_t(y) - a.y) * double(int64_t(b.x) - a.x) / double(int64_t(b.y) - a.y) +
                       a.x + 0.5;
            // Clamping to -1 .. width changes no decision below and keeps the
            // conversion defined for far-away vertices.
            x = std::clamp(x, -1.0, double(width));
            cross.push_back(int32_t(x));
        }
    }
    if (cross.size() == 2) {
        if (cross[0] > cross[1])
            std::swap(cross[0], cross[1]);
    } else {
        std::sort(cross.begin(), cross.end(), [](int32_t a, int32_t b) { return CompareInt(a, b) < 0; });
    }
    for (size_t k = 0; k + 1 < cross.size(); k += 2) {
        int32_t x0 = cross[k], x1 = cross[k + 1];
        if (x0 >= width)
            break;
        if (x1 <= 0)
            continue;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width);
        if (x0 < x1)
            spans.push_back(Span{y, x0, x1});
    }
}

#ifdef __SSE2__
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
#endif

// Channel sums of the pixels under one polygon.
class CChannelSums {
public:
    // Adds count pixels at p, which lie in the block lo .. hi. Short runs
    // read whole blocks around them, inside lo .. hi, and mask off the rest.
    void Add(const BYTE* p, size_t count, const BYTE* lo, const BYTE* hi)
    {
        m_count += count;
#ifdef __SSE2__
        const size_t n = 3 * count;
        const BYTE* end = p + n;
        if (n >= 48) {
            CBlockSums b(m_acc);
            for (; p + 48 <= end; p += 48)
                b.Add(p, kKeep.data());
            if (p < end)
                b.Add(end - 48, kKeep.data() + 96 - (48 - size_t(end - p)));
            b.Store(m_acc);
            return;
        }
        if (hi - p >= 48 || end - lo >= 48) {
            CBlockSums b(m_acc);
            if (hi - p >= 48)
                b.Add(p, kKeep.data() + 48 - n);
            else
                b.Add(end - 48, kKeep.data() + 96 - (48 - n));
            b.Store(m_acc);
            return;
        }
#endif
        for (const BYTE* e = p + 3 * count; p < e; p += 3) {
            m_sums[0] += p[0];
            m_sums[1] += p[1];
            m_sums[2] += p[2];
        }
    }

    uint64_t Count() const { return m_count; }

    // The three sums.
    void Totals(uint64_t out[3]) const
    {
        for (int c = 0; c < 3; ++c)
            out[c] = m_sums[c];
#ifdef __SSE2__
        for (int c = 0; c < 3; ++c) {
            alignas(16) uint64_t lanes[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m_acc[c]);
            out[c] += lanes[0] + lanes[1];
        }
#endif
    }

private:
#ifdef __SSE2__
    // The sums of 48-byte blocks, kept in registers while a run is added up.
    class CBlockSums {
    public:
        explicit CBlockSums(const __m128i* acc)
        {
            for (int c = 0; c < 3; ++c) {
                m_acc[c] = acc[c];
                for (int k = 0; k < 3; ++k)
                    m_mask[c][k] =
                        _mm_load_si128(reinterpret_cast<const __m128i*>(kChannelMasks[size_t(c)].data() + 16 * k));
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

    __m128i m_acc[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
#endif
    uint64_t m_sums[3] = {0, 0, 0};
    uint64_t m_count = 0;
};

// One colour, written over runs of pixels.
class CPixelPattern {
public:
    CPixelPattern() = default;
    CPixelPattern(BYTE c0, BYTE c1, BYTE c2)
    {
        for (int i = 0; i < 18; ++i)
            m_bytes[i] = i % 3 == 0 ? c0 : i % 3 == 1 ? c1 : c2;
    }

    // Writes count pixels from p and nothing beyond them.
    void Fill(BYTE* p, size_t count) const
    {
        const size_t n = 3 * count;
#ifdef __SSE2__
        // The vector stored at byte o starts with channel o % 3; 16 = 1 (mod 3).
        __m128i v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_bytes + k));
        if (n >= 16) {
            size_t o = 0;
            for (; o + 48 <= n; o += 48)
                for (int k = 0; k < 3; ++k)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + o + 16 * k), v[k]);
            for (int k = 0; o + 16 <= n; o += 16, ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + o), v[k]);
            if (o < n)  // n - 16 = 2 (mod 3)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), v[2]);
            return;
        }
        if (n >= 8) {  // n - 8 = 1 (mod 3)
            std::memcpy(p, m_bytes, 8);
            std::memcpy(p + n - 8, m_bytes + 1, 8);
            return;
        }
#endif
        for (size_t i = 0; i < n; i += 3)
            std::memcpy(p + i, m_bytes, 3);
    }

private:
    BYTE m_bytes[18] = {};
};

void FillPolygon(const MosaicPoint* poly, int n, const CRaster& S, CRaster& D, std::vector<int32_t>& cross,
                 std::vector<Span>& spans)
{
    if (!poly || n < 3 || !Compatible(S, D))
        return;
    const int32_t W = S.m_nWidth, H = S.m_nHeight;
    int32_t ymin = H - 1, ymax = 0;
    for (int i = 0; i < n; ++i) {
        ymax = std::max(ymax, poly[i].y);
        ymin = std::min(ymin, poly[i].y);
    }
    if (ymin > ymax)
        return;
    spans.clear();
    for (int32_t y = std::max(ymin, 0), last = std::min(ymax, H - 1); y <= last; ++y)
        RowSpans(poly, n, y, W, cross, spans);

    CChannelSums sums;
    for (const Span& s : spans)
        sums.Add(S.GetRow(s.y) + 3 * size_t(s.x0), size_t(s.x1 - s.x0), S.m_pBits, S.m_pBits + S.m_nImageSize);
    if (sums.Count() <= 1)
        return;
    uint64_t total[3];
    sums.Totals(total);
    CPixelPattern colour(BYTE(total[0] / sums.Count()), BYTE(total[1] / sums.Count()),
                         BYTE(total[2] / sums.Count()));
    for (const Span& s : spans)
        colour.Fill(D.GetRow(s.y) + 3 * size_t(s.x0), size_t(s.x1 - s.x0));
}

// The crossings of one edge, row after row, in exact integers. The rounded
// crossing of row y is ((y - y0) * (x1 - x0)) / (y1 - y0) + x0 + 0.5, that is
// the fraction (2 (y - y0) (x1 - x0) + (2 x0 + 1) (y1 - y0)) / (2 (y1 - y0)),
// walked as quotient and remainder. Its floor can differ from the truncation
// only below 0, where both mean "left of the raster". While every coordinate
// is within kWalkLimit, the double formula's rounding error stays below
// 1 / (2 (y1 - y0)), the smallest distance of a non-integral crossing from an
// integer, so both give the same pixel.
constexpr int32_t kWalkLimit = 1 << 24;

struct CEdgeWalk {
    // Within kWalkLimit the quotient stays below 2^26 and the denominator
    // below 2^27, so 32 bits hold the walk.
    int32_t q, r, dq, dr, d;

    // The edge from top to bottom (top.y < bottom.y), at row y.
    void Start(const MosaicPoint& top, const MosaicPoint& bottom, int32_t y)
    {
        int64_t b = int64_t(bottom.x) - top.x, c = int64_t(bottom.y) - top.y;
        int64_t n = 2 * (int64_t(y) - top.y) * b + (2 * int64_t(top.x) + 1) * c;
        int64_t q0 = FloorDiv(n, 2 * c), dq0 = FloorDiv(2 * b, 2 * c);
        d = int32_t(2 * c);
        q = int32_t(q0);
        r = int32_t(n - q0 * d);
        dq = int32_t(dq0);
        dr = int32_t(2 * b - dq0 * d);
    }
    int32_t Crossing(int32_t width) const { return std::clamp(q, -1, width); }
    void Step()
    {
        r += dr;
        int32_t carry = r >= d;
        q += dq + carry;
        r -= d & -carry;
    }
    static int64_t FloorDiv(int64_t n, int64_t d)
    {
        int64_t q = n / d;
        return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
    }
};

// One covered run of pixels of a row, and the triangle it belongs to.
struct CRowRun {
    int32_t tri;
    int32_t x0;
    int32_t count;
    CRowRun() {}  // written before it is read
};

// A triangle of a whole-list paint: its vertices from the top down, the rows
// of the raster where it may cover pixels, and where its walk stands.
struct CTriangleWalk {
    MosaicPoint s[3];
    int32_t first, last;
    int32_t next;  // the next row to emit
    int32_t key;   // where it lies across its rows, for the order of the lists
    bool walk;     // coordinates small enough for the edge walk
    CEdgeWalk longEdge, shortEdge;

    // Appends the runs of rows next .. min(last, end) to the rows' lists;
    // at[y] is where row y's next run goes. Each row gets one run at most.
    void Emit(int32_t index, int32_t end, int32_t W, CRowRun* runs, int32_t* at, std::vector<int32_t>& cross,
              std::vector<Span>& spans)
    {
        int32_t y = next;
        end = std::min(end, last);
        if (y > end)
            return;
        next = end + 1;
        if (!walk) {
            for (; y <= end; ++y) {
                spans.clear();
                RowSpans(s, 3, y, W, cross, spans);
                for (const Span& sp : spans)
                    Put(runs, at, y, index, sp.x0, sp.x1);
            }
            return;
        }
        // Each row below the top meets the long edge and one of the short ones.
        const MosaicPoint &top = s[0], &middle = s[1], &bottom = s[2];
        if (y == first) {
            longEdge.Start(top, bottom, y);
            if (y <= middle.y)
                shortEdge.Start(top, middle, y);
            else
                shortEdge.Start(middle, bottom, y);
        } else if (y == middle.y + 1) {
            shortEdge.Start(middle, bottom, y);
        }
        // The walks in locals: the stores into the lists could alias them.
        CEdgeWalk l = longEdge, r = shortEdge;
        for (;;) {
            for (int32_t stop = y <= middle.y ? std::min(middle.y, end) : end; y <= stop; ++y) {
                int32_t a = l.q, b = r.q;
                key = int32_t((int64_t(a) + b) / 2);
                l.Step();
                r.Step();
                Put(runs, at, y, index, std::clamp(std::min(a, b), 0, W), std::clamp(std::max(a, b), 0, W));
            }
            if (y > end)
                break;
            r.Start(middle, bottom, y);  // y is the row below the middle vertex
        }
        longEdge = l;
        shortEdge = r;
    }

    static void Put(CRowRun* runs, int32_t* at, int32_t y, int32_t index, int32_t x0, int32_t x1)
    {
        CRowRun& r = runs[at[y]];
        r.tri = index;
        r.x0 = x0;
        r.count = x1 - x0;
        at[y] += x0 < x1;
    }
};

#if defined(__GNUC__) && defined(__x86_64__)
#define FILL_AVX2 __attribute__((target("avx2")))

// Wide versions of the sums and the paint, for processors that have them: 96
// bytes, 32 pixels, are three vectors, and byte i of such a block belongs to
// channel i % 3. A shuffle gathers, in each 16-byte lane, the bytes of
// channel 0 into its low 8 bytes and those of channel 1 into its high 8 (a
// lane holds at most 6 of each), so one sum of absolute differences adds up
// both channels; channel 2 is what they leave of the sum of all bytes.
alignas(32) constexpr auto kWideSplit = [] {
    std::array<BYTE, 96> m{};
    for (int lane = 0; lane < 6; ++lane) {
        int fill[2] = {0, 8};
        for (int i = 0; i < 16; ++i)
            m[size_t(16 * lane + i)] = 0x80;
        for (int i = 0; i < 16; ++i) {
            int c = (16 * lane + i) % 3;
            if (c < 2)
                m[size_t(16 * lane + fill[c]++)] = BYTE(i);
        }
    }
    return m;
}();
// 96 bytes from 96 - n keep the first n bytes of a block (n at most 96).
alignas(32) constexpr auto kWideKeep = [] {
    std::array<BYTE, 192> t{};
    for (int i = 0; i < 96; ++i)
        t[size_t(i)] = 0xFF;
    return t;
}();

// Sums of bytes as the two vectors described above: the sums of all bytes,
// and channels 0 and 1 in alternate 64-bit lanes.
struct alignas(32) CWidePrefix {
    __m256i all, split;
};

// Channel sums of one triangle.
struct alignas(32) CWideSums {
    CWidePrefix sum;
    uint64_t count;

    FILL_AVX2 void Clear()
    {
        sum.all = sum.split = _mm256_setzero_si256();
        count = 0;
    }

    FILL_AVX2 void Add(const CWidePrefix& from, const CWidePrefix& to, uint64_t pixels)
    {
        sum.all = _mm256_add_epi64(sum.all, _mm256_sub_epi64(to.all, from.all));
        sum.split = _mm256_add_epi64(sum.split, _mm256_sub_epi64(to.split, from.split));
        count += pixels;
    }

    FILL_AVX2 void Totals(uint64_t out[3]) const
    {
        alignas(32) uint64_t all[4], split[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(all), sum.all);
        _mm256_store_si256(reinterpret_cast<__m256i*>(split), sum.split);
        out[0] = split[0] + split[2];
        out[1] = split[1] + split[3];
        out[2] = all[0] + all[1] + all[2] + all[3] - out[0] - out[1];
    }
};

// Sums one row of S from its start to every run boundary: the row's 32-pixel
// blocks are added up once, in order, and a boundary inside a block adds the
// block's first pixels, masked, to the sums of the blocks before it. A run is
// then the difference of the sums at its two ends, so runs cost the same
// whatever their length, and a boundary that two runs share is found once.
class CWideRowSums {
public:
    void Reserve(int32_t width) { m_blocks.resize(size_t(width / 32) + 1); }

    // ahead is where the row after this one lies, to fetch it early; 0 for none.
    FILL_AVX2 void Start(const BYTE* row, int32_t width, ptrdiff_t ahead)
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i split[3] = {Split(0), Split(1), Split(2)};
        m_full = width / 32;
        m_row = row;
        __m256i a = zero, c = zero;
        CWidePrefix* bp = m_blocks.data();
        const BYTE* p = row;
        for (int32_t j = 0; j < m_full; ++j, p += 96) {
            _mm_prefetch(reinterpret_cast<const char*>(p + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(p + ahead + 64), _MM_HINT_T0);
            bp[j] = CWidePrefix{a, c};
            for (int k = 0; k < 3; ++k) {
                __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
                a = _mm256_add_epi64(a, _mm256_sad_epu8(v, zero));
                c = _mm256_add_epi64(c, _mm256_sad_epu8(_mm256_shuffle_epi8(v, split[k]), zero));
            }
        }
        bp[m_full] = CWidePrefix{a, c};
        // The last, partial block is read from a copy: the row may end the
        // raster's block.
        std::memset(m_tail, 0, sizeof m_tail);
        std::memcpy(m_tail, p, 3 * size_t(width % 32));
    }

    // The sums of pixels 0 .. x - 1 of the row, 0 <= x <= width.
    FILL_AVX2 CWidePrefix At(int32_t x) const
    {
        const __m256i zero = _mm256_setzero_si256();
        const int32_t j = x >> 5;
        const BYTE* p = j < m_full ? m_row + 96 * size_t(j) : m_tail;
        const BYTE* keep = kWideKeep.data() + 96 - 3 * (x & 31);
        CWidePrefix r = m_blocks[size_t(j)];
        for (int k = 0; k < 3; ++k) {
            __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + 32 * k)));
            r.all = _mm256_add_epi64(r.all, _mm256_sad_epu8(v, zero));
            r.split = _mm256_add_epi64(r.split, _mm256_sad_epu8(_mm256_shuffle_epi8(v, Split(k)), zero));
        }
        return r;
    }

private:
    FILL_AVX2 static __m256i Split(int k)
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideSplit.data() + 32 * k));
    }

    std::vector<CWidePrefix> m_blocks;  // sums of the blocks before block j
    const BYTE* m_row = nullptr;
    int32_t m_full = 0;  // whole blocks in the row
    alignas(32) BYTE m_tail[96] = {};
};

// One colour as a repeating pattern: 96 bytes and two more, so that a vector
// or word can start at any channel.
struct alignas(32) CWidePattern {
    BYTE bytes[104];
    bool paint;

    void Set(bool on, BYTE c0, BYTE c1, BYTE c2)
    {
        paint = on;
        for (int i = 0; i < 104; ++i)
            bytes[i] = i % 3 == 0 ? c0 : i % 3 == 1 ? c1 : c2;
    }

    // Writes count pixels from p and nothing beyond them. A store at byte o
    // of the run takes the pattern from o % 3; 32 = 2 and 64 = 1 (mod 3).
    FILL_AVX2 void Fill(BYTE* p, size_t pixels) const
    {
        const size_t n = 3 * pixels;
        if (n >= 32) {
            __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
            __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 32));
            __m256i v2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 64));
            if (n >= 96) {
                for (size_t o = 0; o + 96 <= n; o += 96) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o), v0);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o + 32), v1);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o + 64), v2);
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 96), v0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 64), v1);
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v0);
                if (n > 64)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), v1);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 32), v2);
            return;
        }
        if (n >= 16) {  // n - 16 = 2 (mod 3)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2)));
            return;
        }
        if (n >= 8) {  // n - 8 = 1 (mod 3)
            std::memcpy(p, bytes, 8);
            std::memcpy(p + n - 8, bytes + 1, 8);
            return;
        }
        for (size_t i = 0; i < n; i += 3)
            std::memcpy(p + i, bytes, 3);
    }
};

FILL_AVX2 void SumRowsWide(const CRaster& S, int32_t from, int32_t to, const int32_t* start, const int32_t* end,
                           const CRowRun* runs, CWideSums* sums, CWideRowSums& row)
{
    for (int32_t y = from; y < to; ++y) {
        if (start[y] == end[y])
            continue;
        row.Start(S.GetRow(y), S.m_nWidth, y + 1 < S.m_nHeight ? -ptrdiff_t(S.m_nBytesPerRow) : 0);
        int32_t x = -1;
        CWidePrefix at{};
        for (int32_t k = start[y], e = end[y]; k < e; ++k) {
            const CRowRun& r = runs[k];
            CWidePrefix a = r.x0 == x ? at : row.At(r.x0);
            x = r.x0 + r.count;
            at = row.At(x);
            sums[r.tri].Add(a, at, uint64_t(r.count));
        }
    }
}

// Byte i of the shuffles picks channel (32 k + i) % 3 of a colour held in
// the low four bytes of each lane.
alignas(32) constexpr auto kWideSpread = [] {
    std::array<BYTE, 96> m{};
    for (int i = 0; i < 96; ++i)
        m[size_t(i)] = BYTE(i % 3);
    return m;
}();

// One colour (channels in bytes 0 to 2, byte 3 set when it is painted) over
// n bytes of pixels from p, in whole 96-byte blocks, at least two: up to
// kFillOver bytes past them.
constexpr size_t kFillOver = 192;
FILL_AVX2 void FillOver(BYTE* p, size_t n, uint32_t colour)
{
    const __m256i c = _mm256_set1_epi32(int32_t(colour));
    const __m256i v0 = _mm256_shuffle_epi8(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideSpread.data())));
    const __m256i v1 =
        _mm256_shuffle_epi8(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideSpread.data() + 32)));
    const __m256i v2 =
        _mm256_shuffle_epi8(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideSpread.data() + 64)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), v2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 96), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 128), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 160), v2);
    for (size_t o = 192; o < n; o += 96) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o + 32), v1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o + 64), v2);
    }
}

// Copies n bytes to dst with stores that bypass the cache, a whole cache line
// at a time, so that dst's old lines are never read in; the lines at the
// ragged ends, which hold bytes of their neighbours, get ordinary stores.
FILL_AVX2 void StreamBytes(BYTE* dst, const BYTE* src, size_t n)
{
    size_t head = std::min(n, size_t(-reinterpret_cast<uintptr_t>(dst) & 63));
    std::memcpy(dst, src, head);
    size_t o = head;
    for (; o + 64 <= n; o += 64) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + o),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + o)));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + o + 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + o + 32)));
    }
    std::memcpy(dst + o, src + o, n - o);
}

// Paints the rows of D from their runs. A row whose runs lie side by side is
// put together in line from left to right and, when its painted runs cover
// most of it, completed with D's pixels in the gaps and written out whole;
// otherwise only its painted runs are copied over. Rows whose runs overlap
// are painted in place, in list order.
FILL_AVX2 void PaintRowsWide(CRaster& D, const int32_t* start, const int32_t* end, const CRowRun* runs,
                             const CWidePattern* colours, const uint32_t* packed, const char* overlap,
                             std::vector<BYTE>& line)
{
    const int32_t W = D.m_nWidth;
    const size_t rowBytes = 3 * size_t(W);
    if (line.size() < rowBytes + kFillOver)
        line.resize(rowBytes + kFillOver);
    BYTE* buf = line.data();
    for (int32_t y = 0; y < D.m_nHeight; ++y) {
        BYTE* row = D.GetRow(y);
        const int32_t k0 = start[y], k1 = end[y];
        if (k0 == k1)
            continue;
        if (overlap[y]) {
            for (int32_t k = k0; k < k1; ++k) {
                const CWidePattern& c = colours[runs[k].tri];
                if (c.paint)
                    c.Fill(row + 3 * size_t(runs[k].x0), size_t(runs[k].count));
            }
            continue;
        }
        // A run's overshoot lands where a later run or a gap goes. Usually
        // the painted runs follow each other from the row's start, and only
        // the row's end, if anything, keeps D's pixels.
        int32_t painted = 0, to = 0, breaks = 0;
        for (int32_t k = k0; k < k1; ++k) {
            const uint32_t c = packed[runs[k].tri];
            const int32_t x0 = runs[k].x0, count = runs[k].count, on = -int32_t(c >> 24);
            FillOver(buf + 3 * size_t(x0), 3 * size_t(count), c);
            painted += count & on;
            breaks += (x0 != to) & on;
            to = on ? x0 + count : to;
        }
        if (breaks == 0 && 4 * int64_t(painted) >= 3 * int64_t(W)) {
            std::memcpy(buf + 3 * size_t(to), row + 3 * size_t(to), rowBytes - 3 * size_t(to));
            StreamBytes(row, buf, rowBytes);
            continue;
        }
        const bool whole = 4 * int64_t(painted) >= 3 * int64_t(W);
        size_t at = 0;
        for (int32_t k = k0; k < k1; ++k) {
            if (!colours[runs[k].tri].paint)
                continue;
            size_t from = 3 * size_t(runs[k].x0), n = 3 * size_t(runs[k].count);
            if (whole)
                std::memcpy(buf + at, row + at, from - at);
            else
                std::memcpy(row + from, buf + from, n);
            at = from + n;
        }
        if (whole) {
            std::memcpy(buf + at, row + at, rowBytes - at);
            StreamBytes(row, buf, rowBytes);
        }
    }
    _mm_sfence();
}
#endif

// Sorts a row's runs by their first pixel, cheaply when they nearly are, and
// says whether any two of them overlap.
bool SortByX(CRowRun* begin, CRowRun* end)
{
    for (CRowRun* k = begin + (begin != end); k < end; ++k) {
        if (k[-1].x0 <= k->x0)
            continue;
        CRowRun r = *k;
        CRowRun* j = k;
        for (; j > begin && j[-1].x0 > r.x0; --j)
            *j = j[-1];
        *j = r;
    }
    for (CRowRun* k = begin + (begin != end); k < end; ++k)
        if (k[-1].x0 + k[-1].count > k->x0)
            return true;
    return false;
}

// Puts a row whose runs overlap back into list order, so that a later
// triangle paints over an earlier one.
void SortByTriangle(CRowRun* begin, CRowRun* end)
{
    std::sort(begin, end, [](const CRowRun& a, const CRowRun& b) { return a.tri < b.tri; });
}

// What one paint keeps between its steps. The editor paints on every click,
// so the buffers stay with the thread and only grow.
struct CPaintScratch {
    std::vector<CTriangleWalk> tris;
    std::vector<int32_t> rowStart, rowEnd, bandStart, byBand, active, merged;
    std::vector<CRowRun> runs;
    std::vector<int32_t> cross;
    std::vector<Span> spans;
    std::vector<CChannelSums> sums;
    std::vector<CPixelPattern> colours;
    std::vector<char> overlap;  // rows whose runs overlap
#ifdef FILL_AVX2
    std::vector<CWideSums> wideSums;
    std::vector<CWidePattern> wideColours;
    std::vector<uint32_t> packed;
    std::vector<BYTE> line;
    CWideRowSums wideRow;
#endif
};

} // namespace

void FillPolygonAverage(const MosaicPoint* poly, int n, const CRaster& S, CRaster& D)
{
    std::vector<int32_t> cross;
    std::vector<Span> spans;
    FillPolygon(poly, n, S, D, cross, spans);
}

void PaintTriangles(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles,
                    const CRaster& S, CRaster& D)
{
    if (!Compatible(S, D))
        return;
    const int32_t W = S.m_nWidth, H = S.m_nHeight;
    const int64_t n = int64_t(points.size());
    thread_local CPaintScratch scratch;
    CPaintScratch& w = scratch;
#ifdef FILL_AVX2
    static const bool wide = __builtin_cpu_supports("avx2");
#endif

    // The triangles that reach the raster, and how many runs each row may get.
    w.tris.clear();
    w.rowStart.assign(size_t(H) + 1, 0);
    for (const Triangle& t : triangles) {
        if (t.p1 < 0 || t.p2 < 0 || t.p3 < 0 || t.p1 >= n || t.p2 >= n || t.p3 >= n)
            continue;
        CTriangleWalk r;
        r.s[0] = points[size_t(t.p1)];
        r.s[1] = points[size_t(t.p2)];
        r.s[2] = points[size_t(t.p3)];
        if (r.s[0].y > r.s[1].y)
            std::swap(r.s[0], r.s[1]);
        if (r.s[1].y > r.s[2].y)
            std::swap(r.s[1], r.s[2]);
        if (r.s[0].y > r.s[1].y)
            std::swap(r.s[0], r.s[1]);
        r.walk = true;
        for (const MosaicPoint& p : r.s)
            r.walk = r.walk && p.x >= -kWalkLimit && p.x <= kWalkLimit && p.y >= -kWalkLimit && p.y <= kWalkLimit;
        // The top row meets no edge.
        r.first = int32_t(std::max<int64_t>(int64_t(r.s[0].y) + 1, 0));
        r.last = std::min(r.s[2].y, H - 1);
        r.next = r.first;
        r.key = r.s[0].x;
        if (r.first > r.last)
            continue;
        w.tris.push_back(r);
        ++w.rowStart[size_t(r.first)];
        --w.rowStart[size_t(r.last) + 1];
    }
    if (w.tris.empty())
        return;
    const int32_t count = int32_t(w.tris.size());
    // Row y's runs start at rowStart[y]; rowEnd[y] ends up one past its last.
    int32_t open = 0, total = 0;
    for (int32_t y = 0; y <= H; ++y) {
        int32_t starts = w.rowStart[size_t(y)];
        w.rowStart[size_t(y)] = total;
        open += starts;
        total += open;
    }
    w.rowEnd.assign(w.rowStart.begin(), w.rowStart.end() - 1);
    if (w.runs.size() < size_t(total))
        w.runs.resize(size_t(total));

    // The rows go by in bands: every triangle that meets a band adds its
    // runs there, and each row's list is sorted by x, so that the passes go
    // through the row from left to right. Runs that lie side by side can be
    // painted in any order; a row where some overlap goes back to list order
    // before the paint, so that a later triangle paints over an earlier one.
    // Without the wide sums the band is summed while its lists are still in
    // the cache.
    constexpr int32_t kBand = 16;
    const int32_t bands = (H + kBand - 1) / kBand;
    w.bandStart.assign(size_t(bands) + 1, 0);
    for (const CTriangleWalk& t : w.tris)
        ++w.bandStart[size_t(t.first / kBand) + 1];
    for (int32_t b = 0; b < bands; ++b)
        w.bandStart[size_t(b) + 1] += w.bandStart[size_t(b)];
    w.byBand.resize(size_t(count));
    w.merged.assign(w.bandStart.begin(), w.bandStart.end() - 1);
    for (int32_t i = 0; i < count; ++i)
        w.byBand[size_t(w.merged[size_t(w.tris[size_t(i)].first / kBand)]++)] = i;

#ifdef FILL_AVX2
    if (wide) {
        w.wideSums.resize(size_t(count));
        for (CWideSums& s : w.wideSums)
            s.Clear();
        w.wideRow.Reserve(W);
    } else
#endif
        w.sums.assign(size_t(count), CChannelSums());
    const BYTE *lo = S.m_pBits, *hi = S.m_pBits + S.m_nImageSize;
    w.active.clear();
    w.overlap.assign(size_t(H), 0);
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t y0 = b * kBand, y1 = std::min(y0 + kBand, H);
        w.merged.clear();
        auto from = w.byBand.begin() + w.bandStart[size_t(b)], to = w.byBand.begin() + w.bandStart[size_t(b) + 1];
        for (int32_t i : w.active)
            if (w.tris[size_t(i)].last >= y0)
                w.merged.push_back(i);
        w.merged.insert(w.merged.end(), from, to);
        w.active.swap(w.merged);
        // Triangles that do not overlap keep their left-to-right order over
        // all the rows they share, so ordering the list by where each one
        // stood in the last band leaves the rows' runs nearly sorted by x.
        for (size_t k = 1; k < w.active.size(); ++k) {
            int32_t i = w.active[k], key = w.tris[size_t(i)].key;
            size_t j = k;
            for (; j > 0 && w.tris[size_t(w.active[j - 1])].key > key; --j)
                w.active[j] = w.active[j - 1];
            w.active[j] = i;
        }
        for (int32_t i : w.active)
            w.tris[size_t(i)].Emit(i, y1 - 1, W, w.runs.data(), w.rowEnd.data(), w.cross, w.spans);
        for (int32_t y = y0; y < y1; ++y)
            w.overlap[size_t(y)] = SortByX(w.runs.data() + w.rowStart[size_t(y)], w.runs.data() + w.rowEnd[size_t(y)]);
#ifdef FILL_AVX2
        if (wide)
            continue;  // summed below
#endif
        for (int32_t y = y0; y < y1; ++y) {
            const BYTE* row = S.GetRow(y);
            for (int32_t k = w.rowStart[size_t(y)], e = w.rowEnd[size_t(y)]; k < e; ++k) {
                const CRowRun& r = w.runs[size_t(k)];
                w.sums[size_t(r.tri)].Add(row + 3 * size_t(r.x0), size_t(r.count), lo, hi);
            }
        }
    }

#ifdef FILL_AVX2
    // The whole picture is summed in one pass, row after row, after the walk.
    if (wide)
        SumRowsWide(S, 0, H, w.rowStart.data(), w.rowEnd.data(), w.runs.data(), w.wideSums.data(), w.wideRow);
#endif
    for (int32_t y = 0; y < H; ++y)
        if (w.overlap[size_t(y)])
            SortByTriangle(w.runs.data() + w.rowStart[size_t(y)], w.runs.data() + w.rowEnd[size_t(y)]);
#ifdef FILL_AVX2
    if (wide) {
        w.wideColours.resize(size_t(count));
        w.packed.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            uint64_t pixels = w.wideSums[size_t(i)].count, sum[3] = {0, 0, 0};
            if (pixels > 1)
                w.wideSums[size_t(i)].Totals(sum);
            else
                pixels = 1;
            w.wideColours[size_t(i)].Set(w.wideSums[size_t(i)].count > 1, BYTE(sum[0] / pixels),
                                         BYTE(sum[1] / pixels), BYTE(sum[2] / pixels));
            w.packed[size_t(i)] = uint32_t(w.wideSums[size_t(i)].count > 1) << 24 | uint32_t(sum[2] / pixels) << 16 |
                                  uint32_t(sum[1] / pixels) << 8 | uint32_t(sum[0] / pixels);
        }
        PaintRowsWide(D, w.rowStart.data(), w.rowEnd.data(), w.runs.data(), w.wideColours.data(), w.packed.data(),
                      w.overlap.data(), w.line);
        return;
    }
#endif
    w.colours.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        uint64_t pixels = w.sums[size_t(i)].Count(), sum[3];
        if (pixels <= 1)
            continue;
        w.sums[size_t(i)].Totals(sum);
        w.colours[size_t(i)] = CPixelPattern(BYTE(sum[0] / pixels), BYTE(sum[1] / pixels), BYTE(sum[2] / pixels));
    }
    for (int32_t y = 0; y < H; ++y) {
        BYTE* row = D.GetRow(y);
        for (int32_t k = w.rowStart[size_t(y)], e = w.rowEnd[size_t(y)]; k < e; ++k) {
            const CRowRun& r = w.runs[size_t(k)];
            if (w.sums[size_t(r.tri)].Count() > 1)
                w.colours[size_t(r.tri)].Fill(row + 3 * size_t(r.x0), size_t(r.count));
        }
    }
}
