// Automatic point placement. The error of a triangle is the sum of squared
// differences between its pixels and their mean, per channel; the search
// lowers the sum over all triangles of the Delaunay triangulation, kept in
// the engine's half-edge mesh, which flips edges as points move, so that
// every move is judged on the triangles it really gives. Pixel sums come from running sums of a
// reduced picture, so a triangle costs a look-up or two per row or column.
#include "AutoPlace.h"

#include "ExactPredicates.h"
#include "HalfEdgeMesh.h"
#include "ProfileSplit.h"
#include "ReducedPicture.h"
#include "ThreadPool.h"
#include "Watch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>

namespace mosaic {
namespace {

// Draws from the generator that every standard library makes alike (the
// library's distributions and shuffle differ from one to another, and the
// same seed must give the same points in every build).
int32_t DrawBelow(std::mt19937& rng, int32_t n) { return int32_t((uint64_t(rng()) * uint64_t(n)) >> 32); }
double DrawUnit(std::mt19937& rng) { return double(rng()) * 0x1p-32; }
template <class T>
void Shuffle(std::vector<T>& v, std::mt19937& rng)
{
    for (size_t i = v.size(); i > 1; --i)
        std::swap(v[i - 1], v[size_t(DrawBelow(rng, int32_t(i)))]);
}

// The pixels that points take, a bit each: quick to ask, to fill and to let
// go of, where a picture holds millions of points.
class CTaken {
public:
    CTaken(int32_t w, int32_t h) : m_w(w), m_words((size_t(w) * size_t(h) + 63) / 64) {}

    bool Has(int32_t x, int32_t y) const
    {
        const size_t at = At(x, y);
        return !m_bits.empty() && (m_bits[at / 64] >> (at % 64) & 1) != 0;
    }
    // False when it was taken already.
    bool Insert(int32_t x, int32_t y)
    {
        if (m_bits.empty())
            m_bits.assign(m_words, 0);
        const size_t at = At(x, y);
        const uint64_t bit = uint64_t(1) << (at % 64);
        if (m_bits[at / 64] & bit)
            return false;
        m_bits[at / 64] |= bit;
        return true;
    }
    void Erase(int32_t x, int32_t y)
    {
        const size_t at = At(x, y);
        if (!m_bits.empty())
            m_bits[at / 64] &= ~(uint64_t(1) << (at % 64));
    }
    void Clear() { std::fill(m_bits.begin(), m_bits.end(), 0); }

private:
    size_t At(int32_t x, int32_t y) const { return size_t(y) * size_t(m_w) + size_t(x); }

    int32_t m_w;
    size_t m_words;
    std::vector<uint64_t> m_bits; // empty until a pixel is taken
};

// The Sobel response of the reduced picture's grey, per block.
struct CGradient {
    std::vector<float> gx, gy, magnitude;

    CGradient(const CReduced& img, unsigned threads, CWatch& watch)
    {
        const int32_t w = img.Width(), h = img.Height();
        gx.resize(size_t(w) * size_t(h));
        gy.resize(gx.size());
        magnitude.resize(gx.size());
        auto grey = [&](int32_t i, int32_t j) { return img.Grey(std::clamp(i, 0, w - 1), std::clamp(j, 0, h - 1)); };
        ForRange(
            h, threads,
            [&](int32_t from, int32_t to) {
                for (int32_t j = from; j < to; ++j) {
                    watch.Poll();
                    for (int32_t i = 0; i < w; ++i) {
                        const float x = grey(i + 1, j - 1) + 2 * grey(i + 1, j) + grey(i + 1, j + 1) -
                                        grey(i - 1, j - 1) - 2 * grey(i - 1, j) - grey(i - 1, j + 1);
                        const float y = grey(i - 1, j + 1) + 2 * grey(i, j + 1) + grey(i + 1, j + 1) -
                                        grey(i - 1, j - 1) - 2 * grey(i, j - 1) - grey(i + 1, j - 1);
                        const size_t at = size_t(j) * size_t(w) + size_t(i);
                        gx[at] = x;
                        gy[at] = y;
                        magnitude[at] = std::sqrt(x * x + y * y);
                    }
                }
            },
            watch.Poller());
    }
};

// Whether d lies inside the circle through a, b and c. Four points on one
// circle are decided as the triangulation decides them: moves are judged on
// the triangles that the mosaic of the points will have, and the search
// cannot gain by a diagonal that the mosaic would not take.
bool InCircle(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, const MosaicPoint& d)
{
    const int s = mosaic::InCirclePerturbed<mosaic::Exact128>(a, b, c, d);
    return Cross(a, b, c) < 0 ? s < 0 : s > 0;
}

class CPlacer {
public:
    // Where the points start: drawn in proportion to the gradient; mostly in
    // rows across strong edges; or on a grid of lines between the picture's
    // columns and rows of even colour.
    enum class Start { Gradient, Ridges, Grid };

    CPlacer(const CRaster& S, const CReduced& img, const CGradient& grad, size_t count, uint32_t seed, Start start,
            unsigned threads, CWatch& watch)
        : m_picture(S), m_W(S.m_nWidth), m_H(S.m_nHeight), m_count(count), m_rng(seed), m_threads(threads), m_img(img),
          m_grad(grad), m_start(start), m_watch(watch)
    {}

    // Enough blocks that a triangle spans a dozen rows or more, few enough
    // that the work does not grow with the picture: the factor nearest to
    // the target, so that pictures of up to 900000 pixels keep every pixel.
    static int32_t Factor(const CRaster& S, size_t count)
    {
        const double pixels = double(S.m_nWidth) * double(S.m_nHeight);
        const double target = std::clamp(double(count) * 150.0, 400000.0, 2.0e6);
        int32_t k = std::max<int32_t>(1, int32_t(std::lround(std::sqrt(pixels / target))));
        return std::max({k, (S.m_nWidth + CReduced::kMaxWidth - 1) / CReduced::kMaxWidth,
                         (S.m_nHeight + CReduced::kMaxWidth - 1) / CReduced::kMaxWidth});
    }

    void Begin();
    // False when progress asked to stop.
    bool Search(const std::function<bool(double)>& progress);
    // Round r of the search; throws CHalted when progress asked to stop.
    void Round(size_t r);
    // The best points so far and their total error.
    const std::vector<MosaicPoint>& Best() const { return m_best; }

    double Total() const { return m_bestTotal; }

private:
    bool Occupied(int32_t x, int32_t y) const { return m_taken.Has(x, y); }
    bool Take(int32_t x, int32_t y)
    {
        if (!m_taken.Insert(x, y))
            return false;
        m_pts.push_back(MosaicPoint{x, y});
        return true;
    }
    // The taken pixels anew from the points.
    void Retake()
    {
        m_taken.Clear();
        for (const MosaicPoint& p : m_pts)
            m_taken.Insert(p.x, p.y);
    }
    bool Inside(int32_t x, int32_t y) const { return x > 0 && y > 0 && x < m_W - 1 && y < m_H - 1; }
    // Whether a, b and q all lie on one side of the picture.
    bool OnOneSide(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& q) const
    {
        auto column = [&](int32_t x) { return a.x == x && b.x == x && q.x == x; };
        auto row = [&](int32_t y) { return a.y == y && b.y == y && q.y == y; };
        return column(0) || row(0) || column(m_W - 1) || row(m_H - 1);
    }
    // 0 inside, 1 a corner, 2 on a left or right side (moves along y), 3 on
    // the top or bottom (moves along x).
    int Kind(const MosaicPoint& p) const
    {
        bool v = p.x == 0 || p.x == m_W - 1, h = p.y == 0 || p.y == m_H - 1;
        return v && h ? 1 : v ? 2 : h ? 3 : 0;
    }

    void SeedSides();
    void SeedOnRidges(size_t want);
    void SeedByGradient(size_t upTo);
    void StartOnGrid();
    void FillUp();
    double RemovalChange(int32_t v, std::vector<int32_t>& region) const;
    double InsertionChange(int32_t t, MosaicPoint q, std::vector<int32_t>& region) const;
    double BestInsertion(int32_t t, MosaicPoint& at, std::vector<int32_t>& region) const;
    void Retriangulate();
    // The error of the triangle in slot t.
    double Error(int32_t t) const
    {
        const int32_t e = 3 * t;
        return m_img.Triangle(m_mesh.P(m_mesh.Tri(e)), m_mesh.P(m_mesh.Tri(e + 1)), m_mesh.P(m_mesh.Tri(e + 2)))
            .Error();
    }
    double Move(int32_t v, MosaicPoint q, const std::vector<int32_t>& star, double bound = double(INFINITY));
    void TakeBack();
#ifndef NDEBUG
    // Empty when the mesh's links and Delaunay edges hold in these slots
    // (every one when slots is null), each triangle's error is its own, and
    // its corners are where the points are (every point in a triangle);
    // otherwise what is wrong. A debug build checks after every move.
    std::string CheckMesh(const std::vector<int32_t>* slots) const;
    void Check(const char* after, const std::vector<int32_t>* slots) const;
#endif
    bool Propose(int32_t v, int32_t step, MosaicPoint& to);
    void CopyMesh(const CPlacer& from);
    void CopyChanges(const CPlacer& from, const std::vector<int32_t>& tris, const std::vector<int32_t>& points);
    void MovePass(int32_t step);
    void Exchange(double share);
    void Shed(size_t k);
    void LeaveCosts(std::vector<int32_t>& leavers, std::vector<std::pair<double, int32_t>>& cost,
                    std::vector<std::vector<int32_t>>& region) const;
    void Remove(std::vector<int32_t> removed);

    const CRaster& m_picture;
    const int32_t m_W, m_H;
    size_t m_count; // points asked for
    std::mt19937 m_rng;
    const unsigned m_threads;
    const CReduced& m_img;
    const CGradient& m_grad;
    const Start m_start;
    CWatch& m_watch;
    std::vector<MosaicPoint> m_best;
    double m_bestTotal = double(INFINITY);
    std::vector<int32_t> m_steps;
    double m_gridSpacing = 0;
    // How much a move may raise the error and still be made.
    double m_threshold = 0;

    // The points (point v is the mesh's vertex v while a triangulation
    // lasts), their Delaunay triangulation and the error of each of its
    // slots.
    std::vector<MosaicPoint> m_pts;
    CTaken m_taken{m_W, m_H};
    CHalfEdgeMesh m_mesh;
    std::vector<double> m_err;
    double m_total = 0;

    // What the move under way changed beside the mesh, which logs its own
    // part: the errors it rewrote, as they were, and the point it moved.
    std::vector<std::pair<int32_t, double>> m_savedErr;
    std::vector<std::pair<double, int32_t>> m_order;
    int32_t m_moved = -1;
    MosaicPoint m_from{};
    std::vector<int32_t> m_starBuf;
    // Copies of the triangulation that judge moves on other threads.
    std::vector<std::unique_ptr<CPlacer>> m_workers;
};

// Corners and evenly spaced points along the sides.
void CPlacer::SeedSides()
{
    for (MosaicPoint c :
         {MosaicPoint{0, 0}, MosaicPoint{m_W - 1, 0}, MosaicPoint{0, m_H - 1}, MosaicPoint{m_W - 1, m_H - 1}})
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
}

// Points drawn in proportion to the gradient magnitude of the reduced
// picture, with a floor so that flat parts are not left empty, until there
// are upTo.
void CPlacer::SeedByGradient(size_t upTo)
{
    const int32_t w = m_img.Width(), k = m_img.Factor();
    m_watch.Poll();
    std::vector<double> cdf(m_grad.magnitude.size());
    double total = 0;
    for (size_t i = 0; i < cdf.size(); ++i)
        cdf[i] = total += m_grad.magnitude[i];
    const double floor = 0.05 * total / double(cdf.size()) + 1e-9;
    for (size_t i = 0; i < cdf.size(); ++i)
        cdf[i] += floor * double(i + 1);
    m_watch.Poll();
    total = cdf.back();
    for (size_t tries = 0; m_pts.size() < upTo && tries < 20 * m_count; ++tries) {
        if (tries % 4096 == 0)
            m_watch.Poll();
        size_t at = size_t(std::upper_bound(cdf.begin(), cdf.end(), DrawUnit(m_rng) * total) - cdf.begin());
        at = std::min(at, cdf.size() - 1);
        int32_t x = int32_t(at % size_t(w)) * k + DrawBelow(m_rng, k);
        int32_t y = int32_t(at / size_t(w)) * k + DrawBelow(m_rng, k);
        if (Inside(x, y))
            Take(x, y);
    }
}

// Up to want points on the ridges of strong gradient (blocks above the mean
// magnitude that are the largest across their edge), strongest first, but
// only where a ridge crosses one of a set of evenly spaced lines across it:
// rows for steep edges, columns for flat ones. Neighbouring edges then get
// points in line with each other, and the triangles between them run along
// the edges instead of across them.
void CPlacer::SeedOnRidges(size_t want)
{
    const int32_t w = m_img.Width(), h = m_img.Height(), k = m_img.Factor();
    const std::vector<float>& g = m_grad.magnitude;
    double mean = 0;
    for (float v : g)
        mean += v;
    mean /= double(g.size());
    std::vector<std::pair<float, int64_t>> steep, flat;
    for (int32_t j = 1; j + 1 < h; ++j) {
        m_watch.Poll();
        for (int32_t i = 1; i + 1 < w; ++i) {
            const size_t at = size_t(j) * size_t(w) + size_t(i);
            if (g[at] < mean || g[at] == 0)
                continue;
            if (std::fabs(m_grad.gx[at]) >= std::fabs(m_grad.gy[at])) {
                if (g[at] >= g[at - 1] && g[at] > g[at + 1])
                    steep.emplace_back(g[at], int64_t(at));
            } else if (g[at] >= g[at - size_t(w)] && g[at] > g[at + size_t(w)]) {
                flat.emplace_back(g[at], int64_t(at));
            }
        }
    }
    // Lines far enough apart that about want ridge blocks lie on them.
    const int32_t apart = int32_t(std::max<size_t>(1, (steep.size() + flat.size()) / (want + 1)));
    std::vector<std::pair<float, int64_t>> on;
    for (const auto& r : steep)
        if ((r.second / w) % apart == apart / 2)
            on.push_back(r);
    for (const auto& r : flat)
        if ((r.second % w) % apart == apart / 2)
            on.push_back(r);
    std::sort(on.begin(), on.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    const size_t stop = m_pts.size() + want;
    for (size_t c = 0; c < on.size() && m_pts.size() < stop; ++c) {
        const int32_t x = int32_t(on[c].second % w) * k + k / 2, y = int32_t(on[c].second / w) * k + (k - 1) / 2;
        if (Inside(x, y))
            Take(x, y);
    }
}

// Lines of points at the cuts between the picture's columns of even colour
// and between its rows of even colour, which suits grain, stripes and
// panels: the mosaic's long thin triangles then lie between the cuts. Tries
// a range of shares of lines between the two directions, and keeps the grid
// whose mosaic is closest to the picture, its leftover points drawn by
// gradient.
void CPlacer::StartOnGrid()
{
    // The profiles come from the picture itself: the cuts between grain
    // lines want the precision of a pixel, which the reduced picture lacks.
    const CRaster& S = m_picture;
    std::vector<std::array<double, 3>> columns(static_cast<size_t>(m_W)), rows(static_cast<size_t>(m_H));
    ForRange(
        m_W, m_threads,
        [&](int32_t from, int32_t to) {
            std::vector<uint64_t> acc(3 * size_t(to - from), 0);
            for (int32_t y = 0; y < m_H; ++y) {
                m_watch.Poll();
                const BYTE* p = S.GetRow(y) + 3 * size_t(from);
                for (size_t i = 0; i < acc.size(); ++i)
                    acc[i] += p[i];
            }
            for (int32_t x = from; x < to; ++x)
                for (size_t c = 0; c < 3; ++c)
                    columns[size_t(x)][c] = double(acc[3 * size_t(x - from) + c]) / m_H;
        },
        m_watch.Poller());
    ForRange(
        m_H, m_threads,
        [&](int32_t from, int32_t to) {
            for (int32_t y = from; y < to; ++y) {
                m_watch.Poll();
                const BYTE* p = S.GetRow(y);
                uint64_t c0 = 0, c1 = 0, c2 = 0;
                for (int32_t x = 0; x < m_W; ++x, p += 3) {
                    c0 += p[0];
                    c1 += p[1];
                    c2 += p[2];
                }
                rows[size_t(y)] = {double(c0) / m_W, double(c1) / m_W, double(c2) / m_W};
            }
        },
        m_watch.Poller());
    // The grid's lines across x and across y for e in -8 .. 8: about the
    // square root of count times the picture's aspect, times 2^(e / 4),
    // across x, and as many lines across y as that leaves room for; then,
    // since points left over would break the grid's thin triangles, as many
    // lines across x as the rows leave room for.
    const double even = std::sqrt(double(m_count) * double(m_W) / double(m_H));
    auto shape = [&](int e) {
        const int64_t across = std::clamp<int64_t>(std::lround(even * std::exp2(e / 4.0)), 2,
                                                   std::max<int64_t>(2, std::min<int64_t>(m_W, int64_t(m_count) / 2)));
        const int32_t ny = int32_t(std::clamp<int64_t>(int64_t(m_count) / across, 2, std::max(2, m_H)));
        const int32_t nx = int32_t(std::clamp<int64_t>(int64_t(m_count) / ny, 2, std::max(2, m_W)));
        return std::pair{nx, ny};
    };
    std::unique_ptr<CProfileSplit> byColumn, byRow;
    Beside(m_watch, m_threads,
           {[&] { byColumn = std::make_unique<CProfileSplit>(columns, size_t(shape(8).first) - 1, m_watch.Poller()); },
            [&] { byRow = std::make_unique<CProfileSplit>(rows, size_t(shape(-8).second) - 1, m_watch.Poller()); }});
    auto lines = [](const std::vector<int32_t>& cuts, int32_t length) {
        std::vector<int32_t> at{0};
        for (int32_t c : cuts)
            at.push_back(std::clamp(c, 1, std::max(1, length - 2)));
        at.push_back(length - 1);
        return at;
    };
    std::vector<MosaicPoint> best;
    double bestTotal = double(INFINITY);
    int bestE = 0;
    auto tryGrid = [&](int e) {
        const auto [nx, ny] = shape(e);
        m_pts.clear();
        m_taken.Clear();
        const std::vector<int32_t> xs = lines(byColumn->Cuts(size_t(nx) - 1), m_W);
        const std::vector<int32_t> ys = lines(byRow->Cuts(size_t(ny) - 1), m_H);
        for (int32_t y : ys) {
            m_watch.Poll();
            for (int32_t x : xs)
                if (m_pts.size() < m_count)
                    Take(x, y);
        }
        SeedByGradient(m_count);
        FillUp();
        Retriangulate();
        if (m_total < bestTotal) {
            bestTotal = m_total;
            best = m_pts;
            bestE = e;
            m_gridSpacing = std::min(double(m_W) / std::max(1, nx - 1), double(m_H) / std::max(1, ny - 1));
        }
    };
    for (int e = -8; e <= 8; e += 4)
        tryGrid(e);
    for (int d : {2, 1}) {
        const int at = bestE;
        if (at - d >= -8)
            tryGrid(at - d);
        if (at + d <= 8)
            tryGrid(at + d);
    }
    m_pts = best;
    Retake();
    Retriangulate();
}

// Whatever sampling left open (tiny or thin pictures) goes to free pixels.
void CPlacer::FillUp()
{
    for (size_t tries = 0; m_pts.size() < m_count && tries < 4 * m_count; ++tries) {
        if (tries % 4096 == 0)
            m_watch.Poll();
        const int32_t x = DrawBelow(m_rng, m_W);
        Take(x, DrawBelow(m_rng, m_H));
    }
    for (int32_t y = 0; y < m_H && m_pts.size() < m_count; ++y) {
        m_watch.Poll();
        for (int32_t x = 0; x < m_W && m_pts.size() < m_count; ++x)
            Take(x, y);
    }
}

// The Delaunay triangulation of the points in a fresh mesh, slot t the
// sweep's triangle t, and each triangle's error.
void CPlacer::Retriangulate()
{
    m_watch.Poll();
    mosaic::SortPoints(m_pts);
    m_watch.Poll();
    m_mesh = CHalfEdgeMesh();
    std::vector<int32_t> ids(m_pts.size());
    for (size_t v = 0; v < m_pts.size(); ++v)
        ids[v] = m_mesh.AddVertex(m_pts[v]);
    m_mesh.Build(ids, m_watch.Poller());
    m_watch.Poll();
    const size_t n = m_mesh.SlotCount();
    m_err.resize(n);
    ForRange(
        int32_t(n), n >= 2048 ? m_threads : 1,
        [&](int32_t from, int32_t to) {
            for (int32_t t = from; t < to; ++t) {
                if (t % 1024 == 0)
                    m_watch.Poll();
                m_err[size_t(t)] = Error(t);
            }
        },
        m_watch.Poller());
    m_total = std::accumulate(m_err.begin(), m_err.end(), 0.0);
    m_watch.Step();
#ifndef NDEBUG
    Check("a triangulation", nullptr);
#endif
}

// Moves point v to q, the mesh flipping edges until it is Delaunay again;
// returns the change of the total error, or infinity, changing nothing, when
// a triangle around v would turn over. A change at or above bound may be
// given as any value at or above it, with some errors left unknown. TakeBack
// undoes the move.
double CPlacer::Move(int32_t v, MosaicPoint q, const std::vector<int32_t>& star, double bound)
{
    m_mesh.BeginEdit(true, true, SIZE_MAX, false);
    const bool moved = m_mesh.RelocateVertex(v, q, star);
    m_mesh.EndEdit();
    m_savedErr.clear();
    if (!moved)
        return double(INFINITY);
    m_moved = v;
    m_from = m_pts[size_t(v)];
    m_pts[size_t(v)] = q;
    // The new errors, until they pass what the old ones and bound allow;
    // the triangles that were worst first, as they tend to stay so.
    double before = 0, after = 0;
    m_order.clear();
    for (const auto& slot : m_mesh.TouchedSlots().before) {
        before += m_err[size_t(slot.first)];
        m_order.emplace_back(m_err[size_t(slot.first)], slot.first);
    }
    std::sort(m_order.begin(), m_order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& [err, t] : m_order) {
        m_savedErr.emplace_back(t, err);
        m_err[size_t(t)] = Error(t);
        after += m_err[size_t(t)];
        if (after - before >= bound)
            return after - before;
    }
    return after - before;
}

void CPlacer::TakeBack()
{
    m_mesh.TakeBack();
    for (const auto& [t, err] : m_savedErr)
        m_err[size_t(t)] = err;
    m_savedErr.clear();
    m_pts[size_t(m_moved)] = m_from;
}

// Tries point v a step either way along x and along y (along its side only
// for points on the border), each judged on the triangulation it really
// gives. An inner point then tries the four diagonals, the eight knight's
// moves of half a step and the eight moves of two steps: edges at other
// angles than the axes are found that way, and a point can jump past a
// small rise of the error. A point of a grid start tries only the diagonal
// between the better of each, which keeps it near its lines. Leaves
// everything as it was; true, with to set, when the best changes the error
// by less than the threshold (below 0 while it is 0).
bool CPlacer::Propose(int32_t v, int32_t step, MosaicPoint& to)
{
    const MosaicPoint p = m_pts[size_t(v)];
    const int kind = Kind(p);
    if (kind == 1 || !m_mesh.InTriangle(v))
        return false;
    // Every move tried is taken back, so v's star holds for all of them.
    std::vector<int32_t>& star = m_starBuf;
    m_mesh.Star(v, star);
    double bestDelta = m_threshold;
    MosaicPoint bestAt = p;
    // Inner points stay inside, side points on their side.
    auto place = [&](int dx, int dy) {
        return MosaicPoint{kind == 2 ? p.x : std::clamp(p.x + dx * step, 1, std::max(1, m_W - 2)),
                           kind == 3 ? p.y : std::clamp(p.y + dy * step, 1, std::max(1, m_H - 2))};
    };
    auto consider = [&](MosaicPoint q) {
        if (q == p)
            return double(INFINITY);
        const double d = Move(v, q, star, bestDelta);
        if (d == double(INFINITY))
            return d;
        TakeBack();
        if (d < bestDelta) {
            bestDelta = d;
            bestAt = q;
        }
        return d;
    };
    int sx = 0, sy = 0;
    if (kind != 2) {
        double right = consider(place(1, 0)), left = consider(place(-1, 0));
        sx = std::min(right, left) < 0 ? (right < left ? 1 : -1) : 0;
    }
    if (kind != 3) {
        double down = consider(place(0, 1)), up = consider(place(0, -1));
        sy = std::min(down, up) < 0 ? (down < up ? 1 : -1) : 0;
    }
    if (kind != 0 || m_start == Start::Grid) {
        if (sx != 0 && sy != 0)
            consider(place(sx, sy));
    } else {
        auto by = [&](int32_t dx, int32_t dy) {
            consider(MosaicPoint{std::clamp(p.x + dx, 1, std::max(1, m_W - 2)),
                                 std::clamp(p.y + dy, 1, std::max(1, m_H - 2))});
        };
        static const int kEight[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
        static const int kKnight[8][2] = {{2, 1}, {1, 2}, {-1, 2}, {-2, 1}, {-2, -1}, {-1, -2}, {1, -2}, {2, -1}};
        for (int d = 4; d < 8; ++d)
            by(kEight[d][0] * step, kEight[d][1] * step);
        const int32_t half = std::max(1, step / 2);
        for (const auto& d : kKnight)
            by(d[0] * half, d[1] * half);
        for (const auto& d : kEight)
            by(d[0] * 2 * step, d[1] * 2 * step);
    }
    to = bestAt;
    return bestAt != p;
}

void CPlacer::CopyMesh(const CPlacer& from)
{
    m_pts = from.m_pts;
    m_mesh = from.m_mesh;
    m_err = from.m_err;
}

void CPlacer::CopyChanges(const CPlacer& from, const std::vector<int32_t>& tris, const std::vector<int32_t>& points)
{
    m_mesh.CopyChanges(from.m_mesh, tris, points);
    for (int32_t t : tris)
        m_err[size_t(t)] = from.m_err[size_t(t)];
    for (int32_t v : points)
        m_pts[size_t(v)] = from.m_pts[size_t(v)];
}

// One move for every point. The points go in a random order, in batches of
// points none of which is a neighbour of another: the best move of each point
// of a batch is found on the points as the batch found them, on threads, each
// on its own copy of the triangulation, and then made, one after the other,
// where it still pays (lowers the error, or raises it by less than the
// threshold). Points apart from each other hardly change each other's moves,
// so this comes close to moving them one at a time, and the points do not
// depend on the threads.
void CPlacer::MovePass(int32_t step)
{
    const size_t n = m_pts.size();
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    Shuffle(order, m_rng);
    m_watch.Poll();
    std::vector<int32_t> batchOf(n, -1);
    std::vector<std::vector<int32_t>> batches;
    std::vector<char> near;
    for (int32_t v : order) {
        if (v % 1024 == 0)
            m_watch.Poll();
        near.assign(batches.size() + 1, 0);
        if (m_mesh.InTriangle(v))
            m_mesh.ForEachNeighbour(v, [&](int32_t u) {
                if (batchOf[size_t(u)] >= 0)
                    near[size_t(batchOf[size_t(u)])] = 1;
            });
        const size_t b = size_t(std::find(near.begin(), near.end(), 0) - near.begin());
        if (b == batches.size())
            batches.emplace_back();
        batches[b].push_back(v);
        batchOf[size_t(v)] = int32_t(b);
    }
    // Threads only where a batch gives each of them a good share; while
    // they judge moves, the triangulation here is only read.
    // Each copy takes about 100 bytes a point; they stay under 128 MB in all.
    const size_t most = std::min<size_t>(n / 64, (size_t(128) << 20) / (100 * std::max<size_t>(n, 1)));
    const unsigned parts = unsigned(std::max<size_t>(1, std::min<size_t>(m_threads, most)));
    if (parts > 1) {
        while (m_workers.size() < parts)
            m_workers.push_back(std::make_unique<CPlacer>(m_picture, m_img, m_grad, m_count, 0, m_start, 1, m_watch));
        for (unsigned w = 0; w < parts; ++w) {
            m_workers[w]->CopyMesh(*this);
            m_workers[w]->m_threshold = m_threshold;
        }
    }
    std::vector<char> moves(n, 0);
    std::vector<MosaicPoint> to(n);
    std::vector<int32_t> changedTris, changedPoints;
    for (const std::vector<int32_t>& batch : batches) {
        const size_t count = batch.size();
        if (parts == 1) {
            for (int32_t v : batch) {
                m_watch.Poll();
                moves[size_t(v)] = Propose(v, step, to[size_t(v)]);
            }
        } else {
            auto propose = [&](unsigned part) {
                CPlacer& w = *m_workers[part];
                w.CopyChanges(*this, changedTris, changedPoints);
                for (size_t i = count * part / parts, e = count * (part + 1) / parts; i < e; ++i) {
                    m_watch.Poll();
                    moves[size_t(batch[i])] = w.Propose(batch[i], step, to[size_t(batch[i])]);
                }
            };
            CThreadPool::Shared().Run(int(parts), int(parts), [&](int part) { propose(unsigned(part)); });
        }
        changedTris.clear();
        changedPoints.clear();
        for (int32_t v : batch) {
            if (!moves[size_t(v)])
                continue;
            m_watch.Poll();
            // Moves made before may have turned the move into one that
            // no longer pays, or that would turn a triangle over.
            m_mesh.Star(v, m_starBuf);
            const double d = Move(v, to[size_t(v)], m_starBuf);
            if (d == double(INFINITY))
                continue;
            if (!(d < m_threshold)) {
                TakeBack();
                continue;
            }
#ifndef NDEBUG
            std::vector<int32_t> moved;
            for (const auto& slot : m_mesh.TouchedSlots().before)
                moved.push_back(slot.first);
            Check("a move", &moved);
#endif
            // The copies catch up with the moves made here before they
            // judge the next batch: what the mesh wrote, and the errors of
            // the triangles that changed shape, flipped or not.
            if (parts > 1) {
                m_mesh.Written(changedTris, changedPoints);
                for (const auto& slot : m_mesh.TouchedSlots().before)
                    changedTris.push_back(slot.first);
            }
        }
    }
    m_total = std::accumulate(m_err.begin(), m_err.end(), 0.0);
    Retake();
#ifndef NDEBUG
    Check("a pass of moves", nullptr);
#endif
}

#ifndef NDEBUG
std::string CPlacer::CheckMesh(const std::vector<int32_t>* slots) const
{
    std::string fault = slots ? m_mesh.CheckLinks(*slots) : m_mesh.CheckLinks();
    if (fault.empty())
        fault = slots ? m_mesh.CheckDelaunay(*slots) : m_mesh.CheckDelaunay();
    if (!fault.empty())
        return fault;
    std::vector<int32_t> all;
    if (!slots) {
        if (m_err.size() != m_mesh.SlotCount())
            return "the errors do not match the slots";
        for (int32_t v = 0; v < int32_t(m_pts.size()); ++v)
            if (m_mesh.TriangleCount() != 0 && !m_mesh.InTriangle(v))
                return "point " + std::to_string(v) + " is in no triangle";
        all.resize(m_mesh.SlotCount());
        std::iota(all.begin(), all.end(), 0);
        slots = &all;
    }
    for (int32_t t : *slots) {
        if (!m_mesh.Alive(t))
            continue;
        const std::string at = "triangle " + std::to_string(t) + ": ";
        if (m_err[size_t(t)] != Error(t))
            return at + "its error is stale";
        for (int k = 0; k < 3; ++k) {
            const int32_t v = m_mesh.Tri(3 * t + k);
            if (size_t(v) >= m_pts.size() || !(m_mesh.P(v) == m_pts[size_t(v)]))
                return at + "corner " + std::to_string(k) + " is not where its point is";
        }
    }
    return "";
}

void CPlacer::Check(const char* after, const std::vector<int32_t>* slots) const
{
    const std::string fault = CheckMesh(slots);
    if (!fault.empty()) {
        std::fprintf(stderr, "placement mesh after %s: %s\n", after, fault.c_str());
        std::abort();
    }
}
#endif

// The change of the total error when point v goes: its triangles give way to
// the Delaunay triangles of the points around it that lie where they were.
// region gets v and the points around it.
double CPlacer::RemovalChange(int32_t v, std::vector<int32_t>& region) const
{
    region.assign(1, v);
    if (!m_mesh.InTriangle(v))
        return 0;
    std::vector<int32_t> star, fill;
    m_mesh.Star(v, star);
    double before = 0;
    for (int32_t g : star)
        before += m_err[size_t(g / 3)];
    m_mesh.ForEachNeighbour(v, [&](int32_t u) { region.push_back(u); });
    m_mesh.FillAfterRemoval(v, fill);
    double after = 0;
    for (size_t e = 0; e < fill.size(); e += 3)
        after += m_img.Triangle(m_mesh.P(fill[e]), m_mesh.P(fill[e + 1]), m_mesh.P(fill[e + 2])).Error();
    return after - before;
}

// The change of the total error when q, in triangle t or on one of its
// edges, comes in: the triangles whose circles hold it give way to triangles
// from q to their outline, but for the sides of the picture that q lies on.
// Infinity when q would make a flat one. region gets the corners of the
// triangles that go.
double CPlacer::InsertionChange(int32_t t, MosaicPoint q, std::vector<int32_t>& region) const
{
    std::vector<int32_t> cavity{t};
    std::vector<std::pair<int32_t, int32_t>> outline;
    auto pt = [&](int32_t v) -> const MosaicPoint& { return m_mesh.P(v); };
    auto corner = [&](int32_t s, int k) -> const MosaicPoint& { return pt(m_mesh.Tri(3 * s + k)); };
    for (size_t i = 0; i < cavity.size(); ++i) {
        const int32_t c = cavity[i];
        for (int k = 0; k < 3; ++k) {
            const int32_t o = m_mesh.Neighbour(c, k);
            if (o >= 0 && std::find(cavity.begin(), cavity.end(), o) != cavity.end())
                continue;
            if (o >= 0 && InCircle(corner(o, 0), corner(o, 1), corner(o, 2), q))
                cavity.push_back(o);
            else // the edge as the screen's counter-clockwise outline runs
                outline.emplace_back(m_mesh.Tri(NextEdge(3 * c + k)), m_mesh.Tri(3 * c + k));
        }
    }
    double change = 0;
    region.clear();
    for (int32_t c : cavity) {
        change -= m_err[size_t(c)];
        for (int k = 0; k < 3; ++k) {
            const int32_t u = m_mesh.Tri(3 * c + k);
            if (std::find(region.begin(), region.end(), u) == region.end())
                region.push_back(u);
        }
    }
    for (auto [a, b] : outline) {
        const int64_t turn = Cross(pt(a), pt(b), q);
        if (turn == 0 && OnOneSide(pt(a), pt(b), q))
            continue;
        if (turn >= 0)
            return double(INFINITY);
        change += m_img.Triangle(pt(a), pt(b), q).Error();
    }
    return change;
}

// The best of a few places in triangle t for a new point, inside it or on an
// edge of it that lies on a side of the picture: the change of the total
// error it brings, at gets the place and region what it touches.
double CPlacer::BestInsertion(int32_t t, MosaicPoint& at, std::vector<int32_t>& region) const
{
    static const double weights[][3] = {
        {1 / 3.0, 1 / 3.0, 1 / 3.0}, {0.6, 0.2, 0.2},   {0.2, 0.6, 0.2}, {0.2, 0.2, 0.6}, {0.45, 0.45, 0.1},
        {0.1, 0.45, 0.45},           {0.45, 0.1, 0.45}, {0.5, 0.5, 0},   {0, 0.5, 0.5},   {0.5, 0, 0.5}};
    const MosaicTriangle corners = m_mesh.Corners(t);
    const MosaicPoint &a = corners.p[0], &b = corners.p[1], &c = corners.p[2];
    double best = double(INFINITY);
    std::vector<int32_t> touched;
    auto consider = [&](MosaicPoint q) {
        const double change = InsertionChange(t, q, touched);
        if (change < best) {
            best = change;
            at = q;
            region.swap(touched);
        }
    };
    for (const auto& w : weights) {
        MosaicPoint q{int32_t(std::lround(w[0] * a.x + w[1] * b.x + w[2] * c.x)),
                      int32_t(std::lround(w[0] * a.y + w[1] * b.y + w[2] * c.y))};
        // Inside t or on its edges, not on a corner.
        if (!Inside(q.x, q.y) || Occupied(q.x, q.y) || Cross(a, b, q) > 0 || Cross(b, c, q) > 0 || Cross(c, a, q) > 0)
            continue;
        consider(q);
    }
    // Points on the sides matter where the picture has detail at its edges.
    const MosaicPoint* corner[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        const MosaicPoint &u = *corner[k], &v = *corner[(k + 1) % 3];
        if (!OnOneSide(u, v, u))
            continue;
        for (double f : {0.5, 1 / 3.0, 2 / 3.0}) {
            const MosaicPoint q{int32_t(std::lround(u.x + f * (v.x - u.x))),
                                int32_t(std::lround(u.y + f * (v.y - u.y)))};
            if (!(q == u) && !(q == v) && !Occupied(q.x, q.y))
                consider(q);
        }
    }
    return best;
}

// Moves up to share of the points but the corners from where they cost
// least to where a new point gains most, each exchange judged on the
// triangles it really changes, with the changes apart so that they add up.
void CPlacer::Exchange(double share)
{
    const size_t n = m_pts.size();
    // What each point's leaving costs, and each worst triangle's best
    // new point: all read-only, on threads.
    std::vector<int32_t> leavers;
    std::vector<std::pair<double, int32_t>> cost;
    std::vector<std::vector<int32_t>> leaveRegion;
    LeaveCosts(leavers, cost, leaveRegion);
    const size_t limit = std::min(size_t(std::ceil(share * double(leavers.size()))), leavers.size());
    if (limit == 0)
        return;
    m_watch.Poll();
    std::vector<std::pair<double, int32_t>> worst;
    for (int32_t t = 0; t < int32_t(m_mesh.SlotCount()); ++t)
        if (m_mesh.Alive(t))
            worst.emplace_back(m_err[size_t(t)], t);
    m_watch.Poll();
    // Few exchanges pay in a round, and those mostly in the worst
    // triangles: no need to look much further.
    const size_t tried = std::min({worst.size(), limit + limit / 2, 100 + n / 16});
    std::partial_sort(
        worst.begin(), worst.begin() + std::ptrdiff_t(tried), worst.end(),
        [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    struct Gain {
        double change;
        int32_t t;
        MosaicPoint at;
        std::vector<int32_t> region;
    };
    std::vector<Gain> gains(tried);
    ForRange(
        int32_t(tried), m_threads,
        [&](int32_t from, int32_t to) {
            for (int32_t w = from; w < to; ++w) {
                m_watch.Poll();
                Gain& g = gains[size_t(w)];
                g.t = worst[size_t(w)].second;
                g.change = BestInsertion(g.t, g.at, g.region);
            }
        },
        m_watch.Poller());
    gains.erase(std::remove_if(gains.begin(), gains.end(), [](const Gain& g) { return !(g.change < 0); }), gains.end());
    std::stable_sort(gains.begin(), gains.end(), [](const Gain& a, const Gain& b) { return a.change < b.change; });

    std::vector<char> blocked(n, 0);
    auto free = [&](const std::vector<int32_t>& r) {
        return std::none_of(r.begin(), r.end(), [&](int32_t u) { return blocked[size_t(u)] != 0; });
    };
    std::vector<int32_t> removed;
    std::vector<MosaicPoint> added;
    size_t c = 0;
    for (const Gain& g : gains) {
        if (removed.size() >= limit)
            break;
        m_watch.Poll();
        if (!free(g.region) || Occupied(g.at.x, g.at.y))
            continue;
        auto leaver = [&](size_t k) { return leavers[size_t(cost[k].second)]; };
        while (c < cost.size() && blocked[size_t(leaver(c))])
            ++c;
        // The cheapest point to leave whose triangles are apart from g's.
        size_t pick = cost.size();
        for (size_t k = c; k < cost.size() && k < c + 16; ++k) {
            const std::vector<int32_t>& leaving = leaveRegion[size_t(cost[k].second)];
            if (free(leaving) && std::none_of(leaving.begin(), leaving.end(), [&](int32_t u) {
                    return std::find(g.region.begin(), g.region.end(), u) != g.region.end();
                })) {
                pick = k;
                break;
            }
        }
        if (pick == cost.size() || cost[pick].first + g.change >= 0)
            continue;
        for (int32_t u : leaveRegion[size_t(cost[pick].second)])
            blocked[size_t(u)] = 1;
        for (int32_t u : g.region)
            blocked[size_t(u)] = 1;
        removed.push_back(leaver(pick));
        added.push_back(g.at);
        m_taken.Insert(g.at.x, g.at.y);
    }
    if (removed.empty())
        return;
    Remove(removed);
    m_pts.insert(m_pts.end(), added.begin(), added.end());
}

// The points that may go (all but the corners; those on the sides too), by
// how much the error grows when each goes, least first: pairs of that change
// and the point's place in leavers. region[i] gets leavers[i] and the points
// around it.
void CPlacer::LeaveCosts(std::vector<int32_t>& leavers, std::vector<std::pair<double, int32_t>>& cost,
                         std::vector<std::vector<int32_t>>& region) const
{
    leavers.clear();
    for (size_t v = 0; v < m_pts.size(); ++v)
        if (Kind(m_pts[v]) != 1)
            leavers.push_back(int32_t(v));
    std::vector<double> change(leavers.size());
    region.assign(leavers.size(), {});
    ForRange(
        int32_t(leavers.size()), m_threads,
        [&](int32_t from, int32_t to) {
            for (int32_t i = from; i < to; ++i) {
                if (i % 256 == 0)
                    m_watch.Poll();
                change[size_t(i)] = RemovalChange(leavers[size_t(i)], region[size_t(i)]);
            }
        },
        m_watch.Poller());
    cost.clear();
    for (size_t i = 0; i < leavers.size(); ++i)
        cost.emplace_back(change[i], int32_t(i));
    m_watch.Poll();
    std::sort(cost.begin(), cost.end());
    m_watch.Poll();
}

// Takes these points away (indices into the points, each once).
void CPlacer::Remove(std::vector<int32_t> removed)
{
    // In one pass: the others keep their order.
    std::vector<char> gone(m_pts.size(), 0);
    for (int32_t v : removed) {
        gone[size_t(v)] = 1;
        m_taken.Erase(m_pts[size_t(v)].x, m_pts[size_t(v)].y);
    }
    size_t kept = 0;
    for (size_t v = 0; v < m_pts.size(); ++v)
        if (!gone[v])
            m_pts[kept++] = m_pts[v];
    m_pts.resize(kept);
}

// Takes away up to k points, those whose leaving costs least first,
// each with its neighbours apart from the others', so that the costs add up.
void CPlacer::Shed(size_t k)
{
    std::vector<int32_t> leavers;
    std::vector<std::pair<double, int32_t>> cost;
    std::vector<std::vector<int32_t>> region;
    LeaveCosts(leavers, cost, region);
    std::vector<char> blocked(m_pts.size(), 0);
    std::vector<int32_t> removed;
    for (const auto& c : cost) {
        if (removed.size() >= k)
            break;
        m_watch.Poll();
        const std::vector<int32_t>& r = region[size_t(c.second)];
        if (std::any_of(r.begin(), r.end(), [&](int32_t u) { return blocked[size_t(u)] != 0; }))
            continue;
        for (int32_t u : r)
            blocked[size_t(u)] = 1;
        removed.push_back(leavers[size_t(c.second)]);
    }
    Remove(removed);
}

// The start, and the steps of the move rounds: from a third of the spacing
// down to finest, the last several at finest.
void CPlacer::Begin()
{
    if (m_start == Start::Grid) {
        StartOnGrid();
    } else {
        SeedSides();
        if (m_start == Start::Ridges)
            SeedOnRidges(size_t(0.8 * double(m_count - std::min(m_count, m_pts.size()))));
        SeedByGradient(m_count);
        FillUp();
        Retriangulate();
    }
    m_best = m_pts;
    m_bestTotal = m_total;
    // The search starts with half as many points again, drawn the same
    // way, and sheds them over its first rounds where they are worth least:
    // the spare points find where detail is before the count is down to
    // what was asked. A grid start gains nothing by it.
    if (m_start != Start::Grid) {
        const size_t asked = m_count;
        m_count = std::max(asked, std::min(asked + asked / 2, size_t(m_W) * size_t(m_H) / 2));
        SeedByGradient(m_count);
        FillUp();
        m_count = asked;
        Retriangulate();
    }
    // A grid's points are as far apart as its closer lines: long steps
    // would only cross them.
    const double even = std::sqrt(double(m_W) * double(m_H) / double(m_count));
    const double spacing = m_start == Start::Grid ? std::min(even, m_gridSpacing) : even;
    // Many rounds of small steps, many of them at the finest: the moves
    // that may raise the error turn rounds into gains everywhere. A search
    // on every pixel (pictures of up to about 900000 pixels) is cheap beside
    // the picture's loading and takes the most; on a reduced picture a
    // shorter schedule keeps large pictures quick.
    const bool everyPixel = m_img.Factor() == 1;
    const double shrink = everyPixel ? 0.95 : 0.93;
    const int32_t finest = std::max<int32_t>(1, m_img.Factor() / 2);
    m_steps.clear();
    for (double s = spacing / 3; s > finest; s *= shrink)
        m_steps.push_back(int32_t(std::lround(s)));
    for (int i = 0; i < (everyPixel ? 16 : 12); ++i)
        m_steps.push_back(finest);
}

// Every round; while the steps are long, points also go where they gain
// most. Keeps the best set of as many points as asked. False when progress
// asked to stop.
bool CPlacer::Search(const std::function<bool(double)>& progress)
{
    const size_t rounds = m_steps.size();
    for (size_t r = 0; r < rounds; ++r) {
        if (progress && !progress(double(r) / double(rounds)))
            return false;
        try {
            Round(r);
        } catch (const CHalted&) {
            return false;
        }
    }
    return true;
}

void CPlacer::Round(size_t r)
{
    const size_t rounds = m_steps.size();
    // Over the first 70% of the rounds a move may also raise the error, by
    // up to the mean error of a triangle at first and then by less and less:
    // points get out of places where no single step gains, and the search
    // goes on to arrangements that moves that must each gain never reach.
    // The rounds after it only lower the error, and the best points of any
    // round are kept.
    const double uphill = 1 - double(r) / (0.7 * double(rounds));
    m_threshold = uphill > 0 ? uphill * m_total / double(std::max<size_t>(1, m_mesh.TriangleCount())) : 0;
    MovePass(m_steps[r]);
    if (m_pts.size() > m_count) {
        // The spare points go in even shares until 70% of the rounds.
        const size_t last = size_t(0.7 * double(rounds)), left = last > r + 1 ? last - r - 1 : 0;
        const size_t spare = m_pts.size() - m_count;
        Shed(left == 0 ? spare : (spare + left) / (left + 1));
        Retriangulate();
    }
    if (m_pts.size() == m_count && m_total < m_bestTotal) {
        m_bestTotal = m_total;
        m_best = m_pts;
    }
    if (r + 2 < rounds) {
        // An exchange that does not pay is taken back.
        const std::vector<MosaicPoint> before = m_pts;
        const double beforeTotal = m_total;
        Exchange(0.3 * double(rounds - 2 - r) / double(rounds));
        Retriangulate();
        if (m_total > beforeTotal) {
            m_pts = before;
            Retake();
            Retriangulate();
        }
        if (m_pts.size() == m_count && m_total < m_bestTotal) {
            m_bestTotal = m_total;
            m_best = m_pts;
        }
    }
}

// The placement, or CCancelled thrown once the caller's flag is set.
std::vector<MosaicPoint> Place(const CRaster& picture, size_t count, const AutoPlaceOptions& options, CWatch& watch)
{
    watch.Poll();
    const unsigned threads = options.threads ? options.threads : unsigned(CThreadPool::Processors());
    const CReduced img(picture, CPlacer::Factor(picture, count), threads, watch.Poller());
    const CGradient grad(img, threads, watch);
    // Three starts, made side by side: by gradient; with many points in rows
    // across strong edges (which suits stripes and grain); on a grid between
    // columns and rows of even colour.
    CPlacer first(picture, img, grad, count, options.seed, CPlacer::Start::Gradient, threads, watch);
    CPlacer second(picture, img, grad, count, options.seed ^ 0x9e3779b9u, CPlacer::Start::Ridges, threads, watch);
    CPlacer grid(picture, img, grad, count, options.seed ^ 0x7f4a7c15u, CPlacer::Start::Grid, threads, watch);
    Beside(watch, threads, {[&] { first.Begin(); }, [&] { second.Begin(); }, [&] { grid.Begin(); }});
    // The grid is searched when it starts at least a fifth closer to the
    // picture than the closer of the first two: on photographs it starts
    // about as close and always ends further away. Below half their distance
    // it is searched alone; in between both are searched, side by side, and
    // the closer result wins. A stop asked for during the starts leaves the
    // starts as they are.
    CPlacer& edges = second.Total() < first.Total() ? second : first;
    const double lead = grid.Total() / edges.Total();
    watch.SearchBegins();
    if (watch.Halted()) {
    } else if (!(lead < 0.8)) {
        edges.Search([&](double done) { return watch.ReportSearch(done); });
    } else if (lead < 0.5) {
        grid.Search([&](double done) { return watch.ReportSearch(done); });
    } else if (threads > 1) {
        // The progress shown is that of the search further behind.
        std::atomic<int> gridDone{0};
        Beside(watch, threads,
               {[&] { edges.Search([&](double done) { return watch.ReportSearch(std::min(done, gridDone / 1e6)); }); },
                [&] {
                    grid.Search([&](double done) {
                        gridDone = int(done * 1e6);
                        return !watch.Halted();
                    });
                }});
    } else if (edges.Search([&](double done) { return watch.ReportSearch(done / 2); })) {
        grid.Search([&](double done) { return watch.ReportSearch(0.5 + done / 2); });
    }
    return (grid.Total() < edges.Total() ? grid : edges).Best();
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
        if (options.cancel && options.cancel->load())
            return false;
        for (int32_t y = 0; y < picture.m_nHeight; ++y)
            for (int32_t x = 0; x < picture.m_nWidth; ++x)
                points.push_back(MosaicPoint{x, y});
        return true;
    }
    CWatch watch(options);
    try {
        points = Place(picture, count, options, watch);
    } catch (const CCancelled&) {
        points.clear();
        return false;
    }
    if (options.progress)
        options.progress(1.0);
    return true;
}

} // namespace mosaic
