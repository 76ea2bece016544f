// Automatic point placement. The error of a triangle is the sum of squared
// differences between its pixels and their mean, per channel; the search
// lowers the sum over all triangles. Pixel sums come from per-row running
// sums of a reduced picture, so a triangle costs one look-up per row.
#include "AutoPlace.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>
#include <unordered_set>

namespace {

bool Usable24(const CRaster& r)
{
    return r.m_pBits && r.m_nBitCount == 24 && r.m_nWidth > 0 && r.m_nHeight > 0 &&
           int64_t(r.m_nBytesPerRow) >= 3 * int64_t(r.m_nWidth) &&
           int64_t(r.m_nBytesPerRow) * r.m_nHeight <= int64_t(r.m_nImageSize);
}

int64_t Key(int32_t x, int32_t y) { return int64_t(x) << 32 | uint32_t(y); }

int64_t Cross(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c)
{
    return (int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - (int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
}

// Runs body(from, to) over parts of 0 .. rows on up to threads threads.
template <class Body>
void ForRange(int32_t rows, unsigned threads, const Body& body)
{
    unsigned n = std::max(1u, std::min<unsigned>(threads, unsigned(std::max(1, rows / 16))));
    if (n == 1) {
        body(0, rows);
        return;
    }
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; ++t) {
        int32_t from = int32_t(int64_t(rows) * t / n), to = int32_t(int64_t(rows) * (t + 1) / n);
        pool.emplace_back([&body, from, to] { body(from, to); });
    }
    for (std::thread& t : pool)
        t.join();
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
// rounded), with running sums along each row. Block (i, j) stands for the
// pixels x in [ik, ik + k), y in [jk, jk + k); in the fill's terms their rows
// sit at y = jk + (k - 1) / 2 and their middles at x = ik + k / 2. The sums
// are 32-bit and wrap: a difference along one row is exact while the row is
// under 22000 blocks wide (kMaxWidth keeps it so).
class CReduced {
public:
    static constexpr int32_t kMaxWidth = 16384;

    CReduced(const CRaster& S, int32_t k, unsigned threads) : m_k(k)
    {
        const int32_t W = S.m_nWidth, H = S.m_nHeight;
        m_w = (W + k - 1) / k;
        m_h = (H + k - 1) / k;
        m_grey.assign(size_t(m_w) * size_t(m_h), 0);
        m_sums.assign(size_t(m_w + 1) * size_t(m_h), Entry{});
        ForRange(m_h, threads, [&](int32_t from, int32_t to) {
            std::vector<uint32_t> acc(size_t(m_w) * 3);
            for (int32_t j = from; j < to; ++j) {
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
                Entry* row = &m_sums[size_t(j) * size_t(m_w + 1)];
                Entry run{};
                for (int32_t i = 0; i < m_w; ++i) {
                    const int32_t x0 = i * k, x1 = std::min(W, x0 + k);
                    const uint32_t area = uint32_t(x1 - x0) * uint32_t(y1 - y0);
                    uint32_t v[3];
                    for (int c = 0; c < 3; ++c)
                        v[c] = (acc[size_t(i) * 3 + size_t(c)] + area / 2) / area;
                    m_grey[size_t(j) * size_t(m_w) + size_t(i)] = float(v[0] + v[1] + v[2]) / 3;
                    row[i] = run;
                    run.c[0] += v[0];
                    run.c[1] += v[1];
                    run.c[2] += v[2];
                    run.c[3] += v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                }
                row[m_w] = run;
            }
        });
    }

    int32_t Width() const { return m_w; }
    int32_t Height() const { return m_h; }
    int32_t Factor() const { return m_k; }
    float Grey(int32_t i, int32_t j) const { return m_grey[size_t(j) * size_t(m_w) + size_t(i)]; }

    // The sums over the blocks whose middles a triangle covers, by the
    // fill's rule: rows below the top vertex down to the bottom one, and in
    // a row from the left crossing up to, not including, the right one.
    // Worked out in block units: u = (x - k / 2) / k, v = (y - (k - 1) / 2) / k.
    CStats Triangle(MosaicPoint a, MosaicPoint b, MosaicPoint c) const
    {
        if (a.y > b.y)
            std::swap(a, b);
        if (b.y > c.y)
            std::swap(b, c);
        if (a.y > b.y)
            std::swap(a, b);
        CStats s;
        const double inv = 1.0 / m_k, du = m_k * 0.5, dv = (m_k - 1) * 0.5;
        const double au = (a.x - du) * inv, av = (a.y - dv) * inv, bu = (b.x - du) * inv, bv = (b.y - dv) * inv;
        const double cu = (c.x - du) * inv, cv = (c.y - dv) * inv;
        const int32_t j0 = std::max(int32_t(std::floor(av)) + 1, 0);
        const int32_t j1 = std::min(int32_t(std::floor(cv)), m_h - 1);
        if (j0 > j1)
            return s;
        const double longSlope = (cu - au) / (cv - av);
        const double upperSlope = bv > av ? (bu - au) / (bv - av) : 0;
        const double lowerSlope = cv > bv ? (cu - bu) / (cv - bv) : 0;
        uint32_t n = 0, c0 = 0, c1 = 0, c2 = 0;
        uint64_t q = 0;
        for (int32_t j = j0; j <= j1; ++j) {
            double xl = au + (j - av) * longSlope;
            double xr = j <= bv ? au + (j - av) * upperSlope : bu + (j - bv) * lowerSlope;
            if (xl > xr)
                std::swap(xl, xr);
            const int32_t i0 = std::max(int32_t(std::ceil(xl)), 0), i1 = std::min(int32_t(std::ceil(xr)), m_w);
            if (i0 >= i1)
                continue;
            const Entry* row = &m_sums[size_t(j) * size_t(m_w + 1)];
            const Entry &e0 = row[i0], &e1 = row[i1];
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

private:
    struct Entry {
        uint32_t c[4] = {0, 0, 0, 0};
    };
    int32_t m_k, m_w = 0, m_h = 0;
    std::vector<float> m_grey;
    std::vector<Entry> m_sums;
};

class CPlacer {
public:
    CPlacer(const CRaster& S, size_t count, const AutoPlaceOptions& options)
        : m_W(S.m_nWidth), m_H(S.m_nHeight), m_count(count), m_options(options), m_rng(options.seed),
          m_threads(options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency())),
          m_img(S, Factor(S, count), m_threads)
    {
    }

    bool Run(std::vector<MosaicPoint>& out);

private:
    // Enough blocks that a triangle spans a dozen rows or more, few enough
    // that the work does not grow with the picture.
    static int32_t Factor(const CRaster& S, size_t count)
    {
        const double target = std::clamp(double(count) * 150.0, 524288.0, 2.0e6);
        const double pixels = double(S.m_nWidth) * double(S.m_nHeight);
        int32_t k = std::max<int32_t>(1, int32_t(std::ceil(std::sqrt(pixels / target))));
        return std::max({k, (S.m_nWidth + CReduced::kMaxWidth - 1) / CReduced::kMaxWidth});
    }

    bool Occupied(int32_t x, int32_t y) const { return m_taken.count(Key(x, y)) != 0; }
    bool Take(int32_t x, int32_t y)
    {
        if (!m_taken.insert(Key(x, y)).second)
            return false;
        m_pts.push_back(MosaicPoint{x, y});
        return true;
    }
    bool Inside(int32_t x, int32_t y) const { return x > 0 && y > 0 && x < m_W - 1 && y < m_H - 1; }
    // 0 inside, 1 a corner, 2 on a left or right side (moves along y), 3 on
    // the top or bottom (moves along x).
    int Kind(const MosaicPoint& p) const
    {
        bool v = p.x == 0 || p.x == m_W - 1, h = p.y == 0 || p.y == m_H - 1;
        return v && h ? 1 : v ? 2 : h ? 3 : 0;
    }

    void Seed(size_t first);
    void FillUp();
    double BestSplit(int32_t t, MosaicPoint& at) const;
    void Rounds(double spacing, int32_t finest, std::vector<MosaicPoint>& best, double& bestTotal);
    void Retriangulate();
    double StarError(int32_t v) const;
    void TryMove(int32_t v, int32_t step, std::vector<double>& trial, std::vector<double>& best);
    void MovePass(int32_t step);
    void Exchange(double share);

    const int32_t m_W, m_H;
    const size_t m_count;
    const AutoPlaceOptions& m_options;
    std::mt19937 m_rng;
    const unsigned m_threads;
    CReduced m_img;

    std::vector<MosaicPoint> m_pts;
    std::unordered_set<int64_t> m_taken;
    std::vector<Triangle> m_tris;
    std::vector<double> m_err;              // per triangle
    std::vector<CStats> m_stats;            // per triangle, as last triangulated
    std::vector<int32_t> m_starStart, m_star;  // triangles around each point
    double m_total = 0;
};

// Corners, evenly spaced points along the sides, and the rest drawn in
// proportion to the gradient magnitude of the reduced picture, with a floor
// so that flat parts are not left empty.
void CPlacer::Seed(size_t first)
{
    for (MosaicPoint c : {MosaicPoint{0, 0}, MosaicPoint{m_W - 1, 0}, MosaicPoint{0, m_H - 1},
                          MosaicPoint{m_W - 1, m_H - 1}})
        Take(c.x, c.y);
    const double spacing = std::sqrt(double(m_W) * double(m_H) / double(m_count));
    size_t side = size_t(std::lround(0.5 * 2.0 * (double(m_W) + double(m_H)) / spacing));
    side = std::min(side, (m_count - std::min(m_count, m_pts.size())) / 4);
    const double perimeter = 2.0 * (double(m_W) + double(m_H));
    for (int s = 0; s < 4; ++s) {
        const bool horizontal = s < 2;
        const int32_t length = horizontal ? m_W : m_H;
        const size_t n = size_t(std::lround(double(side) * double(length) / perimeter));
        for (size_t i = 1; i <= n; ++i) {
            int32_t t = int32_t(std::lround(double(length - 1) * double(i) / double(n + 1)));
            if (t <= 0 || t >= length - 1)
                continue;
            if (horizontal)
                Take(t, s == 0 ? 0 : m_H - 1);
            else
                Take(s == 2 ? 0 : m_W - 1, t);
        }
    }

    const int32_t w = m_img.Width(), h = m_img.Height(), k = m_img.Factor();
    std::vector<double> cdf(size_t(w) * size_t(h));
    double total = 0;
    auto grey = [&](int32_t i, int32_t j) {
        return m_img.Grey(std::clamp(i, 0, w - 1), std::clamp(j, 0, h - 1));
    };
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            double gx = grey(i + 1, j - 1) + 2 * grey(i + 1, j) + grey(i + 1, j + 1) - grey(i - 1, j - 1) -
                        2 * grey(i - 1, j) - grey(i - 1, j + 1);
            double gy = grey(i - 1, j + 1) + 2 * grey(i, j + 1) + grey(i + 1, j + 1) - grey(i - 1, j - 1) -
                        2 * grey(i, j - 1) - grey(i + 1, j - 1);
            total += std::sqrt(gx * gx + gy * gy);
            cdf[size_t(j) * size_t(w) + size_t(i)] = total;
        }
    const double floor = 0.05 * total / double(cdf.size()) + 1e-9;
    for (size_t i = 0; i < cdf.size(); ++i)
        cdf[i] += floor * double(i + 1);
    total = cdf.back();
    std::uniform_real_distribution<double> pick(0, total);
    std::uniform_int_distribution<int32_t> jitter(0, k - 1);
    for (size_t tries = 0; m_pts.size() < first && tries < 20 * m_count; ++tries) {
        size_t at = size_t(std::upper_bound(cdf.begin(), cdf.end(), pick(m_rng)) - cdf.begin());
        at = std::min(at, cdf.size() - 1);
        int32_t x = int32_t(at % size_t(w)) * k + jitter(m_rng), y = int32_t(at / size_t(w)) * k + jitter(m_rng);
        if (Inside(x, y))
            Take(x, y);
    }
}

// Whatever sampling left open (tiny or thin pictures) goes to free pixels.
void CPlacer::FillUp()
{
    std::uniform_int_distribution<int32_t> px(0, m_W - 1), py(0, m_H - 1);
    for (size_t tries = 0; m_pts.size() < m_count && tries < 4 * m_count; ++tries)
        Take(px(m_rng), py(m_rng));
    for (int32_t y = 0; y < m_H && m_pts.size() < m_count; ++y)
        for (int32_t x = 0; x < m_W && m_pts.size() < m_count; ++x)
            Take(x, y);
}

// The Delaunay triangulation of the points, the error of each triangle and
// the triangles around each point.
void CPlacer::Retriangulate()
{
    m_tris.clear();
    BuildTriangulation(m_pts, m_tris);
    m_err.resize(m_tris.size());
    m_stats.resize(m_tris.size());
    ForRange(int32_t(m_tris.size()), m_tris.size() >= 32768 ? m_threads : 1, [&](int32_t from, int32_t to) {
        for (int32_t t = from; t < to; ++t) {
            const Triangle& tr = m_tris[size_t(t)];
            m_stats[size_t(t)] = m_img.Triangle(m_pts[size_t(tr.p1)], m_pts[size_t(tr.p2)], m_pts[size_t(tr.p3)]);
            m_err[size_t(t)] = m_stats[size_t(t)].Error();
        }
    });
    m_total = std::accumulate(m_err.begin(), m_err.end(), 0.0);
    m_starStart.assign(m_pts.size() + 1, 0);
    for (const Triangle& t : m_tris)
        for (int32_t v : {t.p1, t.p2, t.p3})
            ++m_starStart[size_t(v) + 1];
    for (size_t v = 0; v < m_pts.size(); ++v)
        m_starStart[v + 1] += m_starStart[v];
    m_star.resize(size_t(m_starStart.back()));
    std::vector<int32_t> at(m_starStart.begin(), m_starStart.end() - 1);
    for (size_t t = 0; t < m_tris.size(); ++t)
        for (int32_t v : {m_tris[t].p1, m_tris[t].p2, m_tris[t].p3})
            m_star[size_t(at[size_t(v)]++)] = int32_t(t);
}

double CPlacer::StarError(int32_t v) const
{
    double e = 0;
    for (int32_t k = m_starStart[size_t(v)]; k < m_starStart[size_t(v) + 1]; ++k)
        e += m_err[size_t(m_star[size_t(k)])];
    return e;
}

// Tries point v a step either way along x and along y (along its side only
// for points on the border), then the diagonal between the better of each,
// with the triangles around v kept; takes the best of these moves that keeps
// every one of them the right way round. Reads only v's triangles and writes
// only v and their errors.
void CPlacer::TryMove(int32_t v, int32_t step, std::vector<double>& trial, std::vector<double>& best)
{
    const MosaicPoint p = m_pts[size_t(v)];
    const int kind = Kind(p);
    const int32_t s0 = m_starStart[size_t(v)], s1 = m_starStart[size_t(v) + 1];
    if (kind == 1 || s0 == s1)
        return;
    const double current = StarError(v);
    double bestError = current;
    MosaicPoint bestAt = p;
    // The error of v's triangles with v at q, or infinity when one turns over
    // or the sum passes bound.
    auto evaluate = [&](MosaicPoint q, double bound) {
        trial.clear();
        double e = 0;
        for (int32_t k = s0; k < s1; ++k) {
            const Triangle& t = m_tris[size_t(m_star[size_t(k)])];
            MosaicPoint a = m_pts[size_t(t.p1)], b = m_pts[size_t(t.p2)], c = m_pts[size_t(t.p3)];
            const int64_t before = Cross(a, b, c);
            (t.p1 == v ? a : t.p2 == v ? b : c) = q;
            const int64_t after = Cross(a, b, c);
            if (after == 0 || (after < 0) != (before < 0))
                return double(INFINITY);
            const double te = m_img.Triangle(a, b, c).Error();
            trial.push_back(te);
            e += te;
            if (e >= bound)
                return double(INFINITY);
        }
        return e;
    };
    // Inner points stay inside, side points on their side. Keeping all
    // triangles around v the right way round keeps v off every other point.
    auto place = [&](int dx, int dy) {
        return MosaicPoint{std::clamp(p.x + dx * step, 1, std::max(1, m_W - 2)),
                           std::clamp(p.y + dy * step, 1, std::max(1, m_H - 2))};
    };
    auto consider = [&](MosaicPoint q) {
        if (q == p)
            return double(INFINITY);
        double e = evaluate(q, bestError);
        if (e < bestError) {
            bestError = e;
            bestAt = q;
            best.swap(trial);
        }
        return e;
    };
    int sx = 0, sy = 0;
    if (kind != 2) {
        double right = consider(place(1, 0)), left = consider(place(-1, 0));
        sx = std::min(right, left) < current ? (right < left ? 1 : -1) : 0;
    }
    if (kind != 3) {
        double down = consider(place(0, 1)), up = consider(place(0, -1));
        sy = std::min(down, up) < current ? (down < up ? 1 : -1) : 0;
    }
    if (sx != 0 && sy != 0)
        consider(place(sx, sy));
    if (bestAt == p)
        return;
    m_pts[size_t(v)] = bestAt;
    for (int32_t k = s0; k < s1; ++k)
        m_err[size_t(m_star[size_t(k)])] = best[size_t(k - s0)];
}

// One move for every point. Points of one colour of a greedy colouring share
// no triangle, so each colour's points move at once, on several threads,
// with the same result as one after the other.
void CPlacer::MovePass(int32_t step)
{
    const size_t n = m_pts.size();
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), m_rng);
    std::vector<int32_t> colour(n, -1);
    std::vector<std::vector<int32_t>> classes;
    std::vector<char> used;
    for (int32_t v : order) {
        used.assign(classes.size() + 1, 0);
        for (int32_t k = m_starStart[size_t(v)]; k < m_starStart[size_t(v) + 1]; ++k) {
            const Triangle& t = m_tris[size_t(m_star[size_t(k)])];
            for (int32_t u : {t.p1, t.p2, t.p3})
                if (colour[size_t(u)] >= 0)
                    used[size_t(colour[size_t(u)])] = 1;
        }
        int32_t c = 0;
        while (used[size_t(c)])
            ++c;
        colour[size_t(v)] = c;
        if (size_t(c) == classes.size())
            classes.emplace_back();
        classes[size_t(c)].push_back(v);
    }
    for (const std::vector<int32_t>& members : classes) {
        const int32_t count = int32_t(members.size());
        const unsigned threads = count >= 4096 ? m_threads : 1;
        ForRange(count, threads, [&](int32_t from, int32_t to) {
            std::vector<double> trial, best;
            for (int32_t i = from; i < to; ++i)
                TryMove(members[size_t(i)], step, trial, best);
        });
    }
    m_taken.clear();
    for (const MosaicPoint& p : m_pts)
        m_taken.insert(Key(p.x, p.y));
}

// Moves up to share of the inner points from where they matter least (the
// error of their triangles taken as one flat region grows least) into the
// triangles of largest error, while that looks like a gain.
void CPlacer::Exchange(double share)
{
    const size_t n = m_pts.size();
    std::vector<std::pair<double, int32_t>> cost;
    for (size_t v = 0; v < n; ++v) {
        if (Kind(m_pts[v]) != 0)
            continue;
        CStats merged;
        for (int32_t k = m_starStart[v]; k < m_starStart[v + 1]; ++k)
            merged += m_stats[size_t(m_star[size_t(k)])];
        cost.emplace_back(merged.Error() - StarError(int32_t(v)), int32_t(v));
    }
    std::vector<std::pair<double, int32_t>> worst;
    for (size_t t = 0; t < m_tris.size(); ++t)
        worst.emplace_back(m_err[t], int32_t(t));
    const size_t limit = std::min({size_t(std::ceil(share * double(cost.size()))), cost.size(), worst.size()});
    if (limit == 0)
        return;
    std::sort(worst.begin(), worst.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::sort(cost.begin(), cost.end());

    // A point leaves only for a split that gains more than its leaving costs;
    // the triangles involved are not touched again in this round.
    std::vector<char> blocked(n, 0);
    std::vector<int32_t> removed;
    std::vector<MosaicPoint> added;
    size_t c = 0;
    for (size_t w = 0; w < worst.size() && removed.size() < limit; ++w) {
        const int32_t t = worst[w].second;
        const Triangle& tr = m_tris[size_t(t)];
        if (blocked[size_t(tr.p1)] || blocked[size_t(tr.p2)] || blocked[size_t(tr.p3)])
            continue;
        while (c < cost.size() && blocked[size_t(cost[c].second)])
            ++c;
        if (c == cost.size() || cost[c].first >= worst[w].first)
            break;
        MosaicPoint at{};
        if (BestSplit(t, at) <= cost[c].first)
            continue;
        const int32_t v = cost[c++].second;
        removed.push_back(v);
        added.push_back(at);
        m_taken.insert(Key(at.x, at.y));
        for (int32_t k = m_starStart[size_t(v)]; k < m_starStart[size_t(v) + 1]; ++k) {
            const Triangle& s = m_tris[size_t(m_star[size_t(k)])];
            for (int32_t u : {s.p1, s.p2, s.p3})
                blocked[size_t(u)] = 1;
        }
        for (int32_t u : {tr.p1, tr.p2, tr.p3})
            blocked[size_t(u)] = 1;
    }
    if (removed.empty())
        return;
    std::sort(removed.begin(), removed.end());
    for (size_t i = removed.size(); i-- > 0;) {
        const MosaicPoint p = m_pts[size_t(removed[i])];
        m_taken.erase(Key(p.x, p.y));
        m_pts.erase(m_pts.begin() + removed[i]);
    }
    m_pts.insert(m_pts.end(), added.begin(), added.end());
}

// The gain of a new point inside triangle t, the best of a few places tried,
// with the triangle split in three around it; at gets the place.
double CPlacer::BestSplit(int32_t t, MosaicPoint& at) const
{
    static const double weights[][3] = {{1 / 3.0, 1 / 3.0, 1 / 3.0}, {0.6, 0.2, 0.2}, {0.2, 0.6, 0.2},
                                        {0.2, 0.2, 0.6}, {0.45, 0.45, 0.1}, {0.1, 0.45, 0.45},
                                        {0.45, 0.1, 0.45}};
    const Triangle& tr = m_tris[size_t(t)];
    const MosaicPoint &a = m_pts[size_t(tr.p1)], &b = m_pts[size_t(tr.p2)], &c = m_pts[size_t(tr.p3)];
    double best = 0;
    for (const auto& w : weights) {
        MosaicPoint q{int32_t(std::lround(w[0] * a.x + w[1] * b.x + w[2] * c.x)),
                      int32_t(std::lround(w[0] * a.y + w[1] * b.y + w[2] * c.y))};
        if (!Inside(q.x, q.y) || Occupied(q.x, q.y) || Cross(a, b, q) == 0 || Cross(b, c, q) == 0 ||
            Cross(c, a, q) == 0)
            continue;
        double gain = m_err[size_t(t)] - m_img.Triangle(a, b, q).Error() - m_img.Triangle(b, c, q).Error() -
                      m_img.Triangle(c, a, q).Error();
        if (gain > best) {
            best = gain;
            at = q;
        }
    }
    return best;
}

// Move rounds with steps from a third of the spacing down to finest, the
// last few at finest; while the steps are long, points also go where they
// gain most. Keeps the best point set seen.
void CPlacer::Rounds(double spacing, int32_t finest, std::vector<MosaicPoint>& best, double& bestTotal)
{
    std::vector<int32_t> steps;
    for (double s = spacing / 3; s > finest; s *= 0.85)
        steps.push_back(int32_t(std::lround(s)));
    for (int i = 0; i < 4; ++i)
        steps.push_back(finest);
    const size_t rounds = steps.size();
    for (size_t r = 0; r < rounds; ++r) {
        if (m_options.progress && !m_options.progress(double(r) / double(rounds)))
            return;
        MovePass(steps[r]);
        Retriangulate();
        if (m_total < bestTotal) {
            bestTotal = m_total;
            best = m_pts;
        }
        if (r + 2 < rounds) {
            // An exchange that does not pay is taken back.
            const std::vector<MosaicPoint> before = m_pts;
            const double beforeTotal = m_total;
            Exchange(0.3 * double(rounds - 2 - r) / double(rounds));
            Retriangulate();
            if (m_total > beforeTotal) {
                m_pts = before;
                m_taken.clear();
                for (const MosaicPoint& p : m_pts)
                    m_taken.insert(Key(p.x, p.y));
                Retriangulate();
            }
            if (m_total < bestTotal) {
                bestTotal = m_total;
                best = m_pts;
            }
        }
    }
}

bool CPlacer::Run(std::vector<MosaicPoint>& out)
{
    Seed(m_count);
    FillUp();
    Retriangulate();
    std::vector<MosaicPoint> best = m_pts;
    double bestTotal = m_total;
    const int32_t finest = std::max<int32_t>(1, m_img.Factor() / 2);
    Rounds(std::sqrt(double(m_W) * double(m_H) / double(m_count)), finest, best, bestTotal);
    if (m_options.progress)
        m_options.progress(1.0);
    out = best;
    return true;
}

} // namespace

bool AutoPlacePoints(const CRaster& picture, size_t count, std::vector<MosaicPoint>& points,
                     const AutoPlaceOptions& options)
{
    points.clear();
    if (!Usable24(picture) || count < 4)
        return false;
    const int64_t pixels = int64_t(picture.m_nWidth) * picture.m_nHeight;
    if (int64_t(count) >= pixels) {
        for (int32_t y = 0; y < picture.m_nHeight; ++y)
            for (int32_t x = 0; x < picture.m_nWidth; ++x)
                points.push_back(MosaicPoint{x, y});
        return true;
    }
    CPlacer placer(picture, count, options);
    return placer.Run(points);
}
