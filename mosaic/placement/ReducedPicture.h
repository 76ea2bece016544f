#pragma once
// The picture reduced to blocks, with running sums, for automatic placement:
// the pixel sums of any triangle at a look-up or two per row or column.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Mosaic.h"
#include "ThreadPool.h"

namespace mosaic {

// std::ceil for values well inside the int32_t range, without a library call
// where the processor has no rounding instruction.
inline int32_t Ceil(double v)
{
    const int32_t i = int32_t(v);
    return i + (double(i) < v);
}

inline int64_t Cross(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c)
{
    return (int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - (int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
}

// Runs body(from, to) over parts of 0 .. rows on up to threads threads of the
// shared pool, the caller's among them; what a part throws reaches the
// caller once all parts have ended. waiting is as for CThreadPool::Run.
template <class Body>
void ForRange(int32_t rows, unsigned threads, const Body& body, const std::function<void()>& waiting = nullptr)
{
    const int n = int(std::max(1u, std::min<unsigned>(threads, unsigned(std::max(1, rows / 16)))));
    if (n == 1) {
        body(0, rows);
        return;
    }
    CThreadPool::Shared().Run(
        n, n, [&](int t) { body(int32_t(int64_t(rows) * t / n), int32_t(int64_t(rows) * (t + 1) / n)); }, waiting);
}

// Pixel sums of a region: count, the three channels, the sum of squares.
struct CStats {
    double n = 0, c0 = 0, c1 = 0, c2 = 0, q = 0;
    void operator+=(const CStats& o)
    {
        n += o.n;
        c0 += o.c0;
        c1 += o.c1;
        c2 += o.c2;
        q += o.q;
    }
    double Error() const { return n > 0 ? std::max(0.0, q - (c0 * c0 + c1 * c1 + c2 * c2) / n) : 0; }
};

// The picture reduced by a whole factor k in both directions (block means,
// rounded), with running sums along each row and along each column. Block
// (i, j) stands for the pixels x in [ik, ik + k), y in [jk, jk + k); in the
// fill's terms their rows sit at y = jk + (k - 1) / 2 and their middles at
// x = ik + k / 2. The sums are 32-bit and wrap: a difference along one row or
// column is exact while it is under 22000 blocks long (kMaxWidth keeps it
// so).
class CReduced {
public:
    static constexpr int32_t kMaxWidth = 16384;

    // poll, when given, is called now and then while the sums are made; it
    // may throw to stop the work.
    CReduced(const CRaster& S, int32_t k, unsigned threads, const std::function<void()>& poll = nullptr) : m_k(k)
    {
        const int32_t W = S.m_nWidth, H = S.m_nHeight;
        m_w = (W + k - 1) / k;
        m_h = (H + k - 1) / k;
        m_grey.assign(size_t(m_w) * size_t(m_h), 0);
        m_sums.assign(size_t(m_w + 1) * size_t(m_h), Entry{});
        m_down.assign(size_t(m_w) * size_t(m_h + 1), Entry{});
        ForRange(
            m_h, threads,
            [&](int32_t from, int32_t to) {
                std::vector<uint32_t> acc(size_t(m_w) * 3);
                for (int32_t j = from; j < to; ++j) {
                    if (poll)
                        poll();
                    std::fill(acc.begin(), acc.end(), 0u);
                    const int32_t y0 = j * k, y1 = std::min(H, y0 + k);
                    for (int32_t y = y0; y < y1; ++y) {
                        const BYTE* p = S.GetRow(y);
                        uint32_t* a = acc.data();
                        for (int32_t x0 = 0; x0 < W; x0 += k, a += 3) {
                            uint32_t s0 = 0, s1 = 0, s2 = 0;
                            for (const BYTE* e = p + 3 * size_t(std::min(k, W - x0)); p < e; p += 3) {
                                s0 += p[0];
                                s1 += p[1];
                                s2 += p[2];
                            }
                            a[0] += s0;
                            a[1] += s1;
                            a[2] += s2;
                        }
                    }
                    auto row = [&](int32_t i) -> Entry& { return m_sums[At(i, j)]; };
                    Entry run{};
                    for (int32_t i = 0; i < m_w; ++i) {
                        const int32_t x0 = i * k, x1 = std::min(W, x0 + k);
                        const uint32_t area = uint32_t(x1 - x0) * uint32_t(y1 - y0);
                        uint32_t v[3];
                        for (int c = 0; c < 3; ++c)
                            v[c] = (acc[size_t(i) * 3 + size_t(c)] + area / 2) / area;
                        m_grey[size_t(j) * size_t(m_w) + size_t(i)] = float(v[0] + v[1] + v[2]) / 3;
                        row(i) = run;
                        run.c[0] += v[0];
                        run.c[1] += v[1];
                        run.c[2] += v[2];
                        run.c[3] += v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                    }
                    row(m_w) = run;
                }
            },
            poll);
        // The running sums down each column, from the block values that the
        // row sums hold as differences.
        ForRange(
            m_w, threads,
            [&](int32_t from, int32_t to) {
                for (int32_t i = from; i < to; ++i) {
                    if (poll && i % 64 == 0)
                        poll();
                    Entry run{};
                    for (int32_t j = 0; j < m_h; ++j) {
                        m_down[Down(i, j)] = run;
                        const Entry &e0 = m_sums[At(i, j)], &e1 = m_sums[At(i + 1, j)];
                        for (int c = 0; c < 4; ++c)
                            run.c[c] += e1.c[c] - e0.c[c];
                    }
                    m_down[Down(i, m_h)] = run;
                }
            },
            poll);
    }

    int32_t Width() const { return m_w; }
    int32_t Height() const { return m_h; }
    int32_t Factor() const { return m_k; }
    float Grey(int32_t i, int32_t j) const { return m_grey[size_t(j) * size_t(m_w) + size_t(i)]; }

    // The sums over the blocks whose middles a triangle covers, by the
    // fill's rule: rows below the top vertex down to the bottom one, and in
    // a row the middles past the left crossing up to the right one.
    // Worked out in block units: u = (x - k / 2) / k, v = (y - (k - 1) / 2) / k.
    // A triangle much taller than it is wide is summed by columns instead,
    // which costs a look-up per column; the middles that lie on an edge are then
    // settled by the same rule, exactly, so that neighbours that are summed
    // different ways still share out every block once.
    CStats Triangle(MosaicPoint a, MosaicPoint b, MosaicPoint c) const
    {
        const int32_t wide = std::max({a.x, b.x, c.x}) - std::min({a.x, b.x, c.x});
        const int32_t tall = std::max({a.y, b.y, c.y}) - std::min({a.y, b.y, c.y});
        // Made only when a middle may lie on an edge.
        std::optional<CRule> made;
        auto rule = [&]() -> const CRule& {
            if (!made)
                made.emplace(a, b, c, m_k);
            return *made;
        };
        // By columns only when that saves a good deal: the column sums are a
        // second table to keep in the cache.
        if (tall <= 2 * wide)
            return Sweep(a, b, c, m_k * 0.5, (m_k - 1) * 0.5, m_w, m_h, false, rule,
                         [this](int32_t along, int32_t line) -> const Entry& { return m_sums[At(along, line)]; });
        auto turn = [](MosaicPoint p) { return MosaicPoint{p.y, p.x}; };
        return Sweep(turn(a), turn(b), turn(c), (m_k - 1) * 0.5, m_k * 0.5, m_h, m_w, true, rule,
                     [this](int32_t along, int32_t line) -> const Entry& { return m_down[Down(line, along)]; });
    }

private:
    struct Entry {
        uint32_t c[4] = {0, 0, 0, 0};
    };

    // The fill's rule, exactly, for one triangle: block (i, j) is in when its
    // middle is inside, or on an edge that has the triangle to its left, or
    // on a level edge that has the triangle above it. In twice the pixel
    // coordinates, so that the middles are whole.
    struct CRule {
        int64_t px[3], py[3], dx[3], dy[3], k;
        bool closed[3];

        CRule(MosaicPoint a, MosaicPoint b, MosaicPoint c, int32_t factor) : k(factor)
        {
            const MosaicPoint p[3] = {a, b, c};
            const int64_t turn = Cross(a, b, c) > 0 ? 1 : -1;
            for (int e = 0; e < 3; ++e) {
                const MosaicPoint &from = p[e], &to = p[(e + 1) % 3];
                px[e] = 2 * int64_t(from.x);
                py[e] = 2 * int64_t(from.y);
                // Scaled so that the inside is where the cross product is positive.
                dx[e] = turn * 2 * (int64_t(to.x) - from.x);
                dy[e] = turn * 2 * (int64_t(to.y) - from.y);
                // The inside lies towards smaller x where -dy < 0, towards
                // smaller y where dx < 0.
                closed[e] = dy[e] != 0 ? dy[e] > 0 : dx[e] < 0;
            }
        }
        bool In(int64_t i, int64_t j) const
        {
            const int64_t X = 2 * k * i + k, Y = 2 * k * j + k - 1;
            for (int e = 0; e < 3; ++e) {
                const int64_t s = dx[e] * (Y - py[e]) - dy[e] * (X - px[e]);
                if (s < 0 || (s == 0 && !closed[e]))
                    return false;
            }
            return true;
        }
    };

    // The triangle's sums along lines of blocks: lines at v = 0 .. lines - 1,
    // each with running sums at u = 0 .. length given by sum(u, v); du and dv
    // place the blocks' middles. turned: the lines are columns, u runs down
    // them.
    template <class Rule, class Sum>
    CStats Sweep(MosaicPoint a, MosaicPoint b, MosaicPoint c, double du, double dv, int32_t length, int32_t lines,
                 bool turned, const Rule& rule, const Sum& sum) const
    {
        if (a.y > b.y)
            std::swap(a, b);
        if (b.y > c.y)
            std::swap(b, c);
        if (a.y > b.y)
            std::swap(a, b);
        CStats s;
        const double inv = 1.0 / m_k;
        const double au = (a.x - du) * inv, av = (a.y - dv) * inv, bu = (b.x - du) * inv, bv = (b.y - dv) * inv;
        const double cu = (c.x - du) * inv, cv = (c.y - dv) * inv;
        // The line through the top vertex never counts, by rows or by
        // columns: what lies on it lies on an edge with the triangle to its
        // right or below it.
        const int32_t j0 = std::max(int32_t(std::floor(av)) + 1, 0);
        const int32_t j1 = std::min(int32_t(std::floor(cv)), lines - 1);
        if (j0 > j1)
            return s;
        const double longSlope = (cu - au) / (cv - av);
        const double upperSlope = bv > av ? (bu - au) / (bv - av) : 0;
        const double lowerSlope = cv > bv ? (cu - bu) / (cv - bv) : 0;
        // A crossing this close to a middle may be one, and the rule decides.
        auto near = [](double x, int32_t up) { return std::fabs(up - x - 0.5) > 0.5 - 1e-7; };
        auto in = [&](int32_t i, int32_t j) { return turned ? rule().In(j, i) : rule().In(i, j); };
        auto settle = [&](int32_t j, double xl, double xr, int32_t& i0, int32_t& i1) {
            if (near(xl, i0)) {
                const int32_t m = i0 - (i0 - xl > 0.5);
                i0 = in(m, j) ? m : m + 1;
            }
            if (near(xr, i1)) {
                const int32_t m = i1 - (i1 - xr > 0.5);
                i1 = in(m, j) ? m + 1 : m;
            }
        };
        uint32_t n = 0, c0 = 0, c1 = 0, c2 = 0;
        uint64_t q = 0;
        for (int32_t j = j0; j <= j1; ++j) {
            double xl = au + (j - av) * longSlope;
            double xr = j <= bv ? au + (j - av) * upperSlope : bu + (j - bv) * lowerSlope;
            if (xl > xr)
                std::swap(xl, xr);
            int32_t i0 = Ceil(xl), i1 = Ceil(xr);
            if (near(xl, i0) || near(xr, i1)) [[unlikely]]
                settle(j, xl, xr, i0, i1);
            i0 = std::max(i0, 0);
            i1 = std::min(i1, length);
            if (i0 >= i1)
                continue;
            const Entry &e0 = sum(i0, j), &e1 = sum(i1, j);
            n += uint32_t(i1 - i0);
            c0 += e1.c[0] - e0.c[0];
            c1 += e1.c[1] - e0.c[1];
            c2 += e1.c[2] - e0.c[2];
            q += uint32_t(e1.c[3] - e0.c[3]);
        }
        s.n = n;
        s.c0 = c0;
        s.c1 = c1;
        s.c2 = c2;
        s.q = double(q);
        return s;
    }

    int32_t m_k, m_w = 0, m_h = 0;
    std::vector<float> m_grey;
    // Stored by columns: a triangle's edges meet the same column in
    // successive rows, which then share cache lines.
    std::vector<Entry> m_sums;
    size_t At(int32_t i, int32_t j) const { return size_t(i) * size_t(m_h) + size_t(j); }
    // Down each column, stored by rows for the same reason.
    std::vector<Entry> m_down;
    size_t Down(int32_t i, int32_t j) const { return size_t(j) * size_t(m_w) + size_t(i); }
};

} // namespace mosaic
