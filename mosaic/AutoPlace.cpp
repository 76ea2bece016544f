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

// Runs body(from, to) over rows 0 .. rows on up to threads threads.
template <class Body>
void ForRows(int32_t rows, unsigned threads, const Body& body)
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

// The picture reduced by a whole factor k in both directions (block means),
// with running sums along each row. Block (i, j) stands for the pixels
// x in [ik, ik + k), y in [jk, jk + k); in the fill's terms their rows sit at
// y = jk + (k - 1) / 2 and their centres at x = ik + k / 2.
class CReduced {
public:
    CReduced(const CRaster& S, int32_t k, unsigned threads) : m_k(k)
    {
        const int32_t W = S.m_nWidth, H = S.m_nHeight;
        m_w = (W + k - 1) / k;
        m_h = (H + k - 1) / k;
        m_grey.assign(size_t(m_w) * size_t(m_h), 0);
        m_sums.assign(size_t(m_w + 1) * size_t(m_h), Entry{});
        ForRows(m_h, threads, [&](int32_t from, int32_t to) {
            std::vector<uint32_t> acc(size_t(m_w) * 3);
            for (int32_t j = from; j < to; ++j) {
                std::fill(acc.begin(), acc.end(), 0u);
                const int32_t y0 = j * k, y1 = std::min(H, y0 + k);
                for (int32_t y = y0; y < y1; ++y) {
                    const BYTE* p = S.GetRow(y);
                    for (int32_t x = 0; x < W; ++x, p += 3) {
                        uint32_t* a = &acc[size_t(x / k) * 3];
                        a[0] += p[0];
                        a[1] += p[1];
                        a[2] += p[2];
                    }
                }
                Entry* row = &m_sums[size_t(j) * size_t(m_w + 1)];
                Entry run{};
                for (int32_t i = 0; i < m_w; ++i) {
                    const int32_t x0 = i * k, x1 = std::min(W, x0 + k);
                    const double area = double(x1 - x0) * double(y1 - y0);
                    double v[3];
                    for (int c = 0; c < 3; ++c)
                        v[c] = acc[size_t(i) * 3 + size_t(c)] / area;
                    m_grey[size_t(j) * size_t(m_w) + size_t(i)] = float((v[0] + v[1] + v[2]) / 3);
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

    // The sums over the blocks whose centres a triangle covers, by the
    // fill's rule: rows below the top vertex down to the bottom one, and in
    // a row from the left crossing up to, not including, the right one.
    CStats Triangle(MosaicPoint a, MosaicPoint b, MosaicPoint c) const
    {
        if (a.y > b.y)
            std::swap(a, b);
        if (b.y > c.y)
            std::swap(b, c);
        if (a.y > b.y)
            std::swap(a, b);
        CStats s;
        const double k = m_k, rowOffset = (k - 1) * 0.5, half = k * 0.5;
        int32_t j0 = int32_t(std::floor((a.y - rowOffset) / k)) + 1;
        int32_t j1 = int32_t(std::floor((c.y - rowOffset) / k));
        j0 = std::max(j0, 0);
        j1 = std::min(j1, m_h - 1);
        const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
        const double longSlope = (cx - ax) / (cy - ay);
        const double upperSlope = by > ay ? (bx - ax) / (by - ay) : 0;
        const double lowerSlope = cy > by ? (cx - bx) / (cy - by) : 0;
        for (int32_t j = j0; j <= j1; ++j) {
            const double y = j * k + rowOffset;
            double xl = ax + (y - ay) * longSlope;
            double xr = y <= by ? ax + (y - ay) * upperSlope : bx + (y - by) * lowerSlope;
            if (xl > xr)
                std::swap(xl, xr);
            int32_t i0 = int32_t(std::ceil((xl - half) / k)), i1 = int32_t(std::ceil((xr - half) / k));
            i0 = std::max(i0, 0);
            i1 = std::min(i1, m_w);
            if (i0 >= i1)
                continue;
            const Entry* row = &m_sums[size_t(j) * size_t(m_w + 1)];
            const Entry &e0 = row[i0], &e1 = row[i1];
            s.n += i1 - i0;
            s.c0 += e1.c[0] - e0.c[0];
            s.c1 += e1.c[1] - e0.c[1];
            s.c2 += e1.c[2] - e0.c[2];
            s.q += e1.c[3] - e0.c[3];
        }
        return s;
    }

private:
    struct Entry {
        double c[4] = {0, 0, 0, 0};
    };
    int32_t m_k, m_w = 0, m_h = 0;
    std::vector<float> m_grey;
    std::vector<Entry> m_sums;
};

class CPlacer {
public:
    CPlacer(const CRaster& S, size_t count, const AutoPlaceOptions& options)
        : m_W(S.m_nWidth), m_H(S.m_nHeight), m_count(count), m_options(options), m_rng(options.seed),
          m_img(S, Factor(S, count), options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency()))
    {
    }

    bool Run(std::vector<MosaicPoint>& out);

private:
    // Enough blocks that a triangle spans a dozen rows or more, few enough
    // that the work does not grow with the picture.
    static int32_t Factor(const CRaster& S, size_t count)
    {
        const double target = std::clamp(double(count) * 600.0, 65536.0, 2.0e6);
        const double pixels = double(S.m_nWidth) * double(S.m_nHeight);
        return std::max<int32_t>(1, int32_t(std::ceil(std::sqrt(pixels / target))));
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
    bool MovePass(int32_t step);
    void Exchange(double share);

    const int32_t m_W, m_H;
    const size_t m_count;
    const AutoPlaceOptions& m_options;
    std::mt19937 m_rng;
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
    m_total = 0;
    for (size_t t = 0; t < m_tris.size(); ++t) {
        const Triangle& tr = m_tris[t];
        m_stats[t] = m_img.Triangle(m_pts[size_t(tr.p1)], m_pts[size_t(tr.p2)], m_pts[size_t(tr.p3)]);
        m_err[t] = m_stats[t].Error();
        m_total += m_err[t];
    }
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

// Tries each point at step in eight directions (along its side for points on
// the border) with the triangles around it kept, and takes the best move that
// keeps every one of them the right way round. Returns whether any moved.
bool CPlacer::MovePass(int32_t step)
{
    static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    std::vector<int32_t> order(m_pts.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), m_rng);
    std::vector<double> trial, best;
    bool moved = false;
    for (int32_t v : order) {
        const MosaicPoint p = m_pts[size_t(v)];
        const int kind = Kind(p);
        if (kind == 1)
            continue;
        const int32_t s0 = m_starStart[size_t(v)], s1 = m_starStart[size_t(v) + 1];
        if (s0 == s1)
            continue;
        double bestError = StarError(v);
        MosaicPoint bestAt = p;
        for (const auto& d : dirs) {
            int dx = d[0], dy = d[1];
            if ((kind == 2 && dx != 0) || (kind == 3 && dy != 0))
                continue;
            MosaicPoint q{p.x + dx * step, p.y + dy * step};
            if (kind == 0) {
                q.x = std::clamp(q.x, 1, m_W - 2);
                q.y = std::clamp(q.y, 1, m_H - 2);
            } else {
                q.x = std::clamp(q.x, 1, std::max(1, m_W - 2));
                q.y = std::clamp(q.y, 1, std::max(1, m_H - 2));
                if (kind == 2)
                    q.x = p.x;
                else
                    q.y = p.y;
            }
            if (q == p || Occupied(q.x, q.y))
                continue;
            trial.clear();
            double e = 0;
            bool ok = true;
            for (int32_t k = s0; k < s1 && ok; ++k) {
                const Triangle& t = m_tris[size_t(m_star[size_t(k)])];
                MosaicPoint a = m_pts[size_t(t.p1)], b = m_pts[size_t(t.p2)], c = m_pts[size_t(t.p3)];
                int64_t before = Cross(a, b, c);
                (t.p1 == v ? a : t.p2 == v ? b : c) = q;
                int64_t after = Cross(a, b, c);
                if (after == 0 || (after < 0) != (before < 0)) {
                    ok = false;
                    break;
                }
                double te = m_img.Triangle(a, b, c).Error();
                trial.push_back(te);
                e += te;
                if (e >= bestError)
                    ok = false;
            }
            if (!ok)
                continue;
            bestError = e;
            bestAt = q;
            best.swap(trial);
        }
        if (bestAt == p)
            continue;
        m_taken.erase(Key(p.x, p.y));
        m_taken.insert(Key(bestAt.x, bestAt.y));
        m_pts[size_t(v)] = bestAt;
        for (int32_t k = s0; k < s1; ++k)
            m_err[size_t(m_star[size_t(k)])] = best[size_t(k - s0)];
        moved = true;
    }
    return moved;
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
            Exchange(0.3 * double(rounds - 2 - r) / double(rounds));
            Retriangulate();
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
