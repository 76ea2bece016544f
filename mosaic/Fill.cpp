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

// A triangle of a whole-list paint: its vertices from the top down and the
// rows of the raster where it may cover pixels.
struct CTrianglePrep {
    MosaicPoint s[3];
    int32_t first, last;
    bool walk;  // coordinates small enough for the edge walk
};

// What one paint keeps between its passes. The editor paints on every click,
// so the buffers stay with the thread and are only grown.
struct CPaintScratch {
    std::vector<CTrianglePrep> tris;
    std::vector<int32_t> rowStart, rowEnd;
    std::vector<CRowRun> runs;
    std::vector<CChannelSums> sums;
    std::vector<CPixelPattern> colours;
    std::vector<int32_t> cross;
    std::vector<Span> spans;
};

// Appends the runs of triangle t to the rows' lists; next[y] is where row y's
// next run goes. Only rows first .. last are visited, one run at most each.
void EmitRuns(const CTrianglePrep& t, int32_t index, int32_t W, CRowRun* runs, int32_t* next,
              std::vector<int32_t>& cross, std::vector<Span>& spans)
{
    auto put = [&](int32_t y, int32_t x0, int32_t x1) {
        CRowRun& r = runs[next[y]];
        r.tri = index;
        r.x0 = x0;
        r.count = x1 - x0;
        next[y] += x0 < x1;
    };
    if (!t.walk) {
        for (int32_t y = t.first; y <= t.last; ++y) {
            spans.clear();
            RowSpans(t.s, 3, y, W, cross, spans);
            for (const Span& s : spans)
                put(y, s.x0, s.x1);
        }
        return;
    }
    // Each row below the top meets the long edge and one of the two short ones.
    const MosaicPoint &top = t.s[0], &middle = t.s[1], &bottom = t.s[2];
    CEdgeWalk longEdge, shortEdge;
    longEdge.Start(top, bottom, t.first);
    int32_t y = t.first;
    auto half = [&](int32_t last) {
        for (; y <= last; ++y) {
            int32_t a = longEdge.q, b = shortEdge.q;
            longEdge.Step();
            shortEdge.Step();
            put(y, std::clamp(std::min(a, b), 0, W), std::clamp(std::max(a, b), 0, W));
        }
    };
    if (y <= middle.y) {
        shortEdge.Start(top, middle, y);
        half(std::min(middle.y, t.last));
    }
    if (y <= t.last) {
        shortEdge.Start(middle, bottom, y);
        half(t.last);
    }
}

// Asks for a row a little ahead of a pass: within a row the runs come in list
// order, not from left to right, which hides the stream from the hardware's
// own prefetching.
template <bool kForWrite>
void PrefetchRow(const CRaster& r, int32_t y)
{
    if (y >= r.m_nHeight)
        return;
    const BYTE* row = r.GetRow(y);
    for (size_t o = 0, n = 3 * size_t(r.m_nWidth); o < n; o += 64)
        __builtin_prefetch(row + o, kForWrite);
}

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

    // The triangles that reach the raster, and how many runs each row may get.
    w.tris.clear();
    w.rowStart.assign(size_t(H) + 1, 0);
    for (const Triangle& t : triangles) {
        if (t.p1 < 0 || t.p2 < 0 || t.p3 < 0 || t.p1 >= n || t.p2 >= n || t.p3 >= n)
            continue;
        CTrianglePrep r;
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
        if (r.first > r.last)
            continue;
        w.tris.push_back(r);
        ++w.rowStart[size_t(r.first)];
        --w.rowStart[size_t(r.last) + 1];
    }
    if (w.tris.empty())
        return;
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
    // In list order, so that each row's runs keep it: a later triangle paints
    // over an earlier one.
    for (size_t i = 0; i < w.tris.size(); ++i)
        EmitRuns(w.tris[i], int32_t(i), W, w.runs.data(), w.rowEnd.data(), w.cross, w.spans);

    constexpr int32_t kAhead = 2;
    // Sums down the rows, which is how the picture lies in memory.
    w.sums.assign(w.tris.size(), CChannelSums());
    const BYTE *lo = S.m_pBits, *hi = S.m_pBits + S.m_nImageSize;
    for (int32_t y = 0; y < H; ++y) {
        const BYTE* row = S.GetRow(y);
        PrefetchRow<false>(S, y + kAhead);
        for (int32_t k = w.rowStart[size_t(y)], e = w.rowEnd[size_t(y)]; k < e; ++k) {
            const CRowRun& r = w.runs[size_t(k)];
            w.sums[size_t(r.tri)].Add(row + 3 * size_t(r.x0), size_t(r.count), lo, hi);
        }
    }
    w.colours.resize(w.tris.size());
    for (size_t i = 0; i < w.tris.size(); ++i) {
        uint64_t count = w.sums[i].Count(), sum[3];
        if (count <= 1)
            continue;
        w.sums[i].Totals(sum);
        w.colours[i] = CPixelPattern(BYTE(sum[0] / count), BYTE(sum[1] / count), BYTE(sum[2] / count));
    }
    for (int32_t y = 0; y < H; ++y) {
        BYTE* row = D.GetRow(y);
        PrefetchRow<true>(D, y + kAhead);
        for (int32_t k = w.rowStart[size_t(y)], e = w.rowEnd[size_t(y)]; k < e; ++k) {
            const CRowRun& r = w.runs[size_t(k)];
            if (w.sums[size_t(r.tri)].Count() > 1)
                w.colours[size_t(r.tri)].Fill(row + 3 * size_t(r.x0), size_t(r.count));
        }
    }
}
