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

// One triangle of a whole-list paint: its vertices, its rows inside the
// raster, and what the passes gather for it.
struct CTriangleRun {
    MosaicPoint v[3];
    int32_t first, last;
    bool walk;  // coordinates small enough for the edge walk
    CChannelSums sums;
    CPixelPattern colour;
};

// A triangle while the sweep is inside it: its edge walks, kept small and
// together so that the rows' triangles stay in the nearest cache.
struct CActiveRun {
    int32_t index;
    int32_t top, middle, last;  // rows of the vertices, the last clipped to the raster
    CEdgeWalk edges[3];         // long, upper, lower

    void Start(const CTriangleRun& r, int32_t i, int32_t y)
    {
        index = i;
        last = r.last;
        if (!r.walk)
            return;
        MosaicPoint s[3] = {r.v[0], r.v[1], r.v[2]};
        std::sort(s, s + 3, [](const MosaicPoint& a, const MosaicPoint& b) { return a.y < b.y; });
        top = s[0].y;
        middle = s[1].y;
        // Each edge is walked from the first row it meets at or below y.
        if (s[0].y < s[2].y)
            edges[0].Start(s[0], s[2], std::max(y, top + 1));
        if (s[0].y < s[1].y)
            edges[1].Start(s[0], s[1], std::max(y, top + 1));
        if (s[1].y < s[2].y)
            edges[2].Start(s[1], s[2], std::max(y, middle + 1));
    }

    // The covered run of row y. Rows are visited in order; the top row of a
    // triangle meets no edge.
    bool WalkRow(int32_t y, int32_t width, Span& span)
    {
        if (y <= top)
            return false;
        CEdgeWalk& shortEdge = y <= middle ? edges[1] : edges[2];
        int32_t a = edges[0].Crossing(width), b = shortEdge.Crossing(width);
        edges[0].Step();
        shortEdge.Step();
        span = Span{y, std::max(std::min(a, b), 0), std::min(std::max(a, b), width)};
        return span.x0 < span.x1;
    }
};

// Asks for the row a little ahead of the sweep: within a row the runs come in
// list order, not from left to right, which hides the stream from the
// hardware's own prefetching.
void PrefetchRow(const CRaster& r, int32_t y, bool forWrite)
{
    if (y >= r.m_nHeight)
        return;
    const BYTE* row = r.GetRow(y);
    for (size_t o = 0, n = 3 * size_t(r.m_nWidth); o < n; o += 64) {
        if (forWrite)
            __builtin_prefetch(row + o, 1);
        else
            __builtin_prefetch(row + o, 0);
    }
}

// Calls f(run, span) for every covered run of pixels of every triangle, row by
// row from the top, and within a row in list order; the rows of pixels that
// f reads or writes are fetched ahead.
template <class F>
void SweepRows(std::vector<CTriangleRun>& runs, const CRaster& pixels, bool forWrite, F&& f)
{
    const int32_t W = pixels.m_nWidth, H = pixels.m_nHeight;
    // Runs by first row; a stable counting sort keeps list order within a row.
    std::vector<int32_t> startAt(size_t(H) + 1, 0);
    for (const CTriangleRun& r : runs)
        ++startAt[size_t(r.first) + 1];
    for (int32_t y = 0; y < H; ++y)
        startAt[size_t(y) + 1] += startAt[size_t(y)];
    std::vector<int32_t> byFirst(runs.size());
    {
        std::vector<int32_t> fill(startAt.begin(), startAt.end() - 1);
        for (size_t i = 0; i < runs.size(); ++i)
            byFirst[size_t(fill[size_t(runs[i].first)]++)] = int32_t(i);
    }
    std::vector<CActiveRun> active, merged;
    std::vector<int32_t> cross;
    std::vector<Span> spans;
    for (int32_t y = 0; y < H; ++y) {
        active.erase(std::remove_if(active.begin(), active.end(), [y](const CActiveRun& a) { return a.last < y; }),
                     active.end());
        int32_t from = startAt[size_t(y)], to = startAt[size_t(y) + 1];
        if (from != to) {
            // Merge the triangles that start here, by list position.
            merged.clear();
            size_t k = 0;
            for (int32_t j = from; j < to; ++j) {
                int32_t i = byFirst[size_t(j)];
                for (; k < active.size() && active[k].index < i; ++k)
                    merged.push_back(active[k]);
                merged.emplace_back().Start(runs[size_t(i)], i, y);
            }
            merged.insert(merged.end(), active.begin() + std::ptrdiff_t(k), active.end());
            active.swap(merged);
        }
        if (!active.empty())
            PrefetchRow(pixels, y + 2, forWrite);
        for (CActiveRun& a : active) {
            CTriangleRun& r = runs[size_t(a.index)];
            if (r.walk) {
                Span s;
                if (a.WalkRow(y, W, s))
                    f(r, s);
                continue;
            }
            spans.clear();
            RowSpans(r.v, 3, y, W, cross, spans);
            for (const Span& s : spans)
                f(r, s);
        }
    }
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
    const int32_t H = S.m_nHeight;
    const int64_t n = int64_t(points.size());
    std::vector<CTriangleRun> runs;
    runs.reserve(triangles.size());
    for (const Triangle& t : triangles) {
        if (t.p1 < 0 || t.p2 < 0 || t.p3 < 0 || t.p1 >= n || t.p2 >= n || t.p3 >= n)
            continue;
        CTriangleRun r{};
        r.v[0] = points[size_t(t.p1)];
        r.v[1] = points[size_t(t.p2)];
        r.v[2] = points[size_t(t.p3)];
        int32_t ymin = H - 1, ymax = 0;
        r.walk = true;
        for (const MosaicPoint& p : r.v) {
            ymax = std::max(ymax, p.y);
            ymin = std::min(ymin, p.y);
            r.walk = r.walk && p.x >= -kWalkLimit && p.x <= kWalkLimit && p.y >= -kWalkLimit && p.y <= kWalkLimit;
        }
        r.first = std::max(ymin, 0);
        r.last = std::min(ymax, H - 1);
        if (r.first <= r.last)
            runs.push_back(r);
    }
    if (runs.empty())
        return;

    // The pictures are far larger than the caches, so the passes go down the
    // rows once for all triangles instead of once per triangle. Within a row
    // the triangles keep their list order, so a later one still paints over
    // an earlier one.
    const BYTE *lo = S.m_pBits, *hi = S.m_pBits + S.m_nImageSize;
    SweepRows(runs, S, false, [&](CTriangleRun& r, const Span& s) {
        r.sums.Add(S.GetRow(s.y) + 3 * size_t(s.x0), size_t(s.x1 - s.x0), lo, hi);
    });
    for (CTriangleRun& r : runs) {
        uint64_t count = r.sums.Count(), total[3];
        if (count <= 1)
            continue;
        r.sums.Totals(total);
        r.colour = CPixelPattern(BYTE(total[0] / count), BYTE(total[1] / count), BYTE(total[2] / count));
    }
    SweepRows(runs, D, true, [&](CTriangleRun& r, const Span& s) {
        if (r.sums.Count() > 1)
            r.colour.Fill(D.GetRow(s.y) + 3 * size_t(s.x0), size_t(s.x1 - s.x0));
    });
}
