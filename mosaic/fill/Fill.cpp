// The mosaic fill: each triangle of D gets the average colour of the pixels
// of S under it. The triangles' covered runs are gathered row by row, summed
// and painted by the kernel in FillKernel.h. Large fills split the rows into
// bands, one per thread; a triangle that spans bands is summed in parts and
// the parts added up before any row is painted, so the bytes are those of a
// single thread.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "FillGeometry.h"
#include "FillKernel.h"
#include "Mosaic.h"
#include "ThreadPool.h"

namespace mosaic {

int CompareInt(const int32_t& a, const int32_t& b)
{
    int64_t d = int64_t(a) - b;
    if (d > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (d < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(d);
}

std::vector<const CFillKernel*> UsableFillKernels()
{
    std::vector<const CFillKernel*> k = {&PortableFillKernel()};
#if defined(MOSAIC_X86_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        k.push_back(&Sse2FillKernel());
    if (__builtin_cpu_supports("avx2"))
        k.push_back(&Avx2FillKernel());
#endif
    return k;
}

namespace {

const CFillKernel* DefaultKernel()
{
    static const CFillKernel* const chosen = [] {
        std::vector<const CFillKernel*> usable = UsableFillKernels();
        if (const char* name = std::getenv("MOSAIC_FILL_KERNEL"))
            for (const CFillKernel* k : usable)
                if (std::strcmp(k->name, name) == 0)
                    return k;
        return usable.back();
    }();
    return chosen;
}

std::atomic<const CFillKernel*> g_kernel{nullptr};
constexpr int kBandsPerThread = 4;
std::atomic<int> g_threads{0};

// Memory for a kernel's per-triangle records, aligned for its widest loads.
class CAlignedBlock {
public:
    void* Get(size_t bytes)
    {
        if (bytes > m_size) {
            std::free(m_data);
            m_data = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
            m_size = m_data ? bytes : 0;
            if (!m_data)
                throw std::bad_alloc();
        }
        return m_data;
    }
    CAlignedBlock() = default;
    CAlignedBlock(CAlignedBlock&& o) noexcept : m_data(o.m_data), m_size(o.m_size)
    {
        o.m_data = nullptr;
        o.m_size = 0;
    }
    CAlignedBlock& operator=(CAlignedBlock&&) = delete;
    ~CAlignedBlock() { std::free(m_data); }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

// Sorts a row's runs by their first pixel, cheaply when they nearly are, and
// says whether any two of them overlap. Each pair is looked at when it comes
// side by side: two runs that overlap and later get a run between them both
// overlap that one too, so the pairs side by side at the end are all seen.
bool SortByX(CRowRun* begin, CRowRun* end)
{
    auto over = [](const CRowRun& a, const CRowRun& b) { return a.x0 + a.count > b.x0; };
    bool overlap = false;
    for (CRowRun* k = begin + (begin != end); k < end; ++k) {
        // Mostly they are in order already.
        if (k[-1].x0 <= k->x0) {
            overlap |= over(k[-1], *k);
            continue;
        }
        CRowRun r = *k;
        CRowRun* j = k;
        for (; j > begin && j[-1].x0 > r.x0; --j)
            *j = j[-1];
        *j = r;
        overlap |= (j > begin && over(j[-1], r)) || over(r, j[1]);
    }
    return overlap;
}

// A stable sort for lists that are nearly in order: insertion while it stays
// cheap, a merge sort once it would not.
template <class Less>
void NearlySortedSort(std::vector<int32_t>& v, const Less& less)
{
    size_t moves = 0;
    const size_t budget = 8 * v.size() + 64;
    for (size_t k = 1; k < v.size(); ++k) {
        int32_t x = v[k];
        size_t j = k;
        for (; j > 0 && less(x, v[j - 1]); --j)
            v[j] = v[j - 1];
        v[j] = x;
        moves += k - j;
        if (moves > budget) {
            std::stable_sort(v.begin(), v.end(), less);
            return;
        }
    }
}

// Puts a row whose runs overlap back into list order, so that a later
// triangle paints over an earlier one.
void SortByTriangle(CRowRun* begin, CRowRun* end, const int32_t* place)
{
    std::sort(begin, end, [place](const CRowRun& a, const CRowRun& b) { return place[a.tri] < place[b.tri]; });
}

// One band of rows of a paint: the triangles that meet it, by their place in
// the list, and what its sums leave for the paint. Runs name a triangle by
// its slot, the order in which the band's groups of rows first meet it and,
// within a group, from left to right, so that the records a row reads lie
// together.
struct CBand {
    int32_t from = 0, to = 0;
    std::vector<int32_t> tris;     // the paint's triangles, ascending
    std::vector<int32_t> slotJ;    // by slot: the triangle, as tris
    std::vector<char> shared;      // by slot: other bands hold parts of the triangle
    std::vector<int32_t> spanning; // those slots
    std::vector<CTotals> totals;
    std::vector<uint32_t> packed;
    CAlignedBlock colours;
};

// What a band's sums work with, kept by the thread that runs them: a band
// goes to whichever thread is free, and records that stay with a thread are
// not fetched from another core's cache on the next paint.
struct CBandWork {
    std::vector<CTriangleWalk> setup; // the band's walks, as its tris
    // The walks by slot: the walks of a group lie close together.
    std::vector<CTriangleWalk> walks;
    std::vector<CRowWalk> hot; // by slot: where the edge walks stand
    std::vector<int32_t> active, merged, fresh, bandStart, byBand, keys;
    std::vector<int32_t> slotKey, slotLast; // where a slot's walk stands
    std::vector<int32_t> cross;
    std::vector<Span> spans;
    CAlignedBlock sums;
};

// What one paint keeps between its steps. The editor paints on every click,
// so the buffers stay with the thread and only grow.
struct CPaintScratch {
    // The triangles that reach the raster: where in the list, and their
    // rows. The walks are set up by the bands, each on its own thread: the
    // caller writes as little as it can that other threads then read.
    struct CItem {
        int32_t tri, first, last;
    };
    std::vector<CItem> tris;
    const MosaicPoint* points = nullptr;
    const Triangle* triangles = nullptr;
    int32_t height = 0;
    std::vector<int32_t> rowStart, rowEnd, rowBand;
    std::vector<CRowRun> runs;
    std::vector<char> overlap;
    std::vector<CTotals> totals;
    std::vector<uint32_t> packed;
    std::vector<CBand> bands;
};

uint32_t Packed(const CTotals& t)
{
    if (t.count <= 1)
        return 0;
    return 1u << 24 | uint32_t(t.sum[2] / t.count) << 16 | uint32_t(t.sum[1] / t.count) << 8 |
           uint32_t(t.sum[0] / t.count);
}

// Gathers and sums the runs of one band. The rows go by in groups of 16:
// every triangle that meets a group adds its runs there, and each row's list
// is sorted by x, so that the kernels go through the row from left to right.
// Runs that lie side by side can be painted in any order; a row where some
// overlap goes back to list order.
// A band's rows are walked in groups of this many.
constexpr int32_t kGroup = 16;

// Sets up the band's walks and buckets them by the group of rows each starts
// in. The number of groups.
int32_t BucketWalks(CBand& band, CBandWork& k, const CPaintScratch& w)
{
    const int32_t count = int32_t(band.tris.size());
    k.walks.resize(size_t(count));
    k.hot.resize(size_t(count));
    k.setup.resize(size_t(count));
    k.keys.resize(size_t(count));
    for (int32_t j = 0; j < count; ++j) {
        const Triangle& t = w.triangles[w.tris[size_t(band.tris[size_t(j)])].tri];
        CTriangleWalk& walk = k.setup[size_t(j)];
        walk.Set(w.points[t.p1], w.points[t.p2], w.points[t.p3], w.height);
        k.keys[size_t(j)] = walk.key;
    }
    k.slotKey.resize(size_t(count));
    k.slotLast.resize(size_t(count));
    band.shared.resize(size_t(count));
    band.slotJ.resize(size_t(count));
    const int32_t groups = (band.to - band.from + kGroup - 1) / kGroup;
    k.bandStart.assign(size_t(groups) + 1, 0);
    auto groupOf = [&](int32_t j) { return (std::max(k.setup[size_t(j)].first, band.from) - band.from) / kGroup; };
    for (int32_t j = 0; j < count; ++j)
        ++k.bandStart[size_t(groupOf(j)) + 1];
    for (int32_t g = 0; g < groups; ++g)
        k.bandStart[size_t(g) + 1] += k.bandStart[size_t(g)];
    k.byBand.resize(size_t(count));
    k.merged.assign(k.bandStart.begin(), k.bandStart.end() - 1);
    for (int32_t j = 0; j < count; ++j)
        k.byBand[size_t(k.merged[size_t(groupOf(j))]++)] = j;
    k.active.clear();
    return groups;
}

// The walks that group g of rows from y0 works on, in order: those still
// open and those that start in it, each new one given the next slot. The
// first new slot.
int32_t MergeGroup(CBand& band, CBandWork& k, int32_t g, int32_t groups, int32_t y0, int32_t& slots)
{
    // Triangles that do not overlap keep their left-to-right order over
    // all the rows they share, so ordering the list by where each one
    // stood in the last group leaves the rows' runs nearly sorted by x.
    // The ones still open are nearly in order already; the new ones are
    // sorted apart and merged in.
    // The lists hold slots, given out in the order of the groups and
    // then of the keys, so that they walk through the slots' records
    // nearly in order. The keys and last rows sit in lists of their own:
    // the walks are large, the lists are read for every triangle of every group.
    auto byKey = [&](int32_t a, int32_t b) { return k.slotKey[size_t(a)] < k.slotKey[size_t(b)]; };
    k.merged.clear();
    for (int32_t slot : k.active)
        if (k.slotLast[size_t(slot)] >= y0)
            k.merged.push_back(slot);
    NearlySortedSort(k.merged, byKey);
    k.fresh.assign(k.byBand.begin() + k.bandStart[size_t(g)], k.byBand.begin() + k.bandStart[size_t(g) + 1]);
    const int32_t freshFrom = slots; // the slots given out from here on are new in this group
    // The next group's new walks lie anywhere in setup: they are asked
    // for now, to be there when that group copies them.
    if (g + 1 < groups)
        for (int32_t n = k.bandStart[size_t(g) + 1], e = std::min(n + 128, k.bandStart[size_t(g) + 2]); n < e; ++n) {
            const char* p = reinterpret_cast<const char*>(&k.setup[size_t(k.byBand[size_t(n)])]);
            __builtin_prefetch(p);
            __builtin_prefetch(p + sizeof(CTriangleWalk) - 1);
        }
    std::stable_sort(k.fresh.begin(), k.fresh.end(),
                     [&](int32_t a, int32_t b) { return k.keys[size_t(a)] < k.keys[size_t(b)]; });
    for (int32_t& j : k.fresh) {
        CTriangleWalk& t = k.walks[size_t(slots)];
        t = k.setup[size_t(j)];
        band.shared[size_t(slots)] = t.first < band.from || t.last >= band.to;
        if (band.shared[size_t(slots)])
            band.spanning.push_back(slots);
        if (t.first < band.from)
            t.ResumeAt(band.from);
        k.slotKey[size_t(slots)] = t.key;
        k.slotLast[size_t(slots)] = t.last;
        band.slotJ[size_t(slots)] = j;
        j = slots++;
    }
    k.active.resize(k.merged.size() + k.fresh.size());
    std::merge(k.merged.begin(), k.merged.end(), k.fresh.begin(), k.fresh.end(), k.active.begin(), byKey);
    return freshFrom;
}

// Finds the runs of the rows y0 .. y1 - 1 of the active walks, and sums the
// rows sumAt .. sumEnd - 1 of the group before meanwhile; sorts the new
// rows' runs by x.
void WalkAndSum(const CFillKernel& kernel, const CRaster& S, CPaintScratch& w, CBandWork& k, const CRunRows& rows,
                void* sums, int32_t y0, int32_t y1, int32_t bandTo, int32_t freshFrom, int32_t sumAt, int32_t sumEnd)
{
    const int32_t W = S.m_nWidth;
    // The last group's rows are summed while this group's runs are
    // found, a row after every few triangles, so that the reads of the
    // one go on during the work of the other. The next group's run
    // lists are asked for meanwhile, a share after each triangle, to be
    // written without waiting for their lines.
    const char* ahead = reinterpret_cast<const char*>(w.runs.data() + w.rowStart[size_t(y1)]);
    const char* aheadEnd = reinterpret_cast<const char*>(w.runs.data() +
                                                         w.rowStart[size_t(std::min(y1 + kGroup, bandTo))]);
    const size_t aheadShare = (size_t(aheadEnd - ahead) / (k.active.size() + 1) + 63) & ~size_t(63);
    const size_t every = std::max<size_t>(1, k.active.size() / size_t(sumEnd - sumAt + 1));
    size_t emitted = 0;
    // The walks of a group are read once in it: the source rows summed
    // meanwhile push them out of the cache, so they are fetched ahead.
    // The kernel walks them four at a time, row after row, from the
    // group's first row; a walk with only a few rows in the group goes
    // on its own, from the first of them. A new walk is set to stand
    // where it starts.
    constexpr size_t kAhead = 6;
    constexpr int32_t kFewRows = 4;
    CRowWalk* four[4];
    int pending = 0;
    auto walkFour = [&] {
        kernel.walkRows(four, pending, y0, y1, W, w.runs.data(), w.rowEnd.data());
        for (int m = 0; m < pending; ++m)
            k.slotKey[size_t(four[m]->rows[3])] = four[m]->d[3];
        pending = 0;
    };
    for (size_t i = 0; i < k.active.size(); ++i) {
        if (i + kAhead < k.active.size()) {
            const char* next = reinterpret_cast<const char*>(&k.walks[size_t(k.active[i + kAhead])]);
            __builtin_prefetch(next);
            __builtin_prefetch(next + sizeof(CTriangleWalk) - 1);
            const char* hot = reinterpret_cast<const char*>(&k.hot[size_t(k.active[i + kAhead])]);
            __builtin_prefetch(hot);
            __builtin_prefetch(hot + sizeof(CRowWalk) - 1);
        }
        const int32_t slot = k.active[i];
        CTriangleWalk& t = k.walks[size_t(slot)];
        if (t.walk) {
            CRowWalk& h = k.hot[size_t(slot)];
            const int32_t from = std::max(t.next, y0);
            if (std::min(t.last, y1 - 1) - from < kFewRows) {
                if (slot >= freshFrom)
                    t.Prepare(from, slot, h);
                CRowWalk* one = &h;
                kernel.walkRows(&one, 1, from, y1, W, w.runs.data(), w.rowEnd.data());
                k.slotKey[size_t(slot)] = h.d[3];
            } else {
                if (slot >= freshFrom)
                    t.Prepare(y0, slot, h);
                four[pending++] = &h;
                if (pending == 4)
                    walkFour();
            }
        } else {
            t.Emit(slot, y1 - 1, W, w.runs.data(), w.rowEnd.data(), k.cross, k.spans);
            k.slotKey[size_t(slot)] = t.key;
        }
        for (const char* stop = ahead + aheadShare; ahead < stop && ahead < aheadEnd; ahead += 64)
            __builtin_prefetch(ahead, 1);
        if (++emitted >= every && sumAt < sumEnd) {
            emitted = 0;
            kernel.sumRows(S, sumAt, sumAt + 1, rows, sums);
            ++sumAt;
        }
    }
    if (pending > 0)
        walkFour();
    kernel.sumRows(S, sumAt, sumEnd, rows, sums);
    for (int32_t y = y0; y < y1; ++y)
        w.overlap[size_t(y)] = SortByX(w.runs.data() + w.rowStart[size_t(y)], w.runs.data() + w.rowEnd[size_t(y)]);
}

// Rows whose runs overlap go back to the triangles' list order, which
// decides what the later triangle covers.
void SortBack(const CBand& band, CPaintScratch& w)
{
    for (int32_t y = band.from; y < band.to; ++y)
        if (w.overlap[size_t(y)])
            SortByTriangle(w.runs.data() + w.rowStart[size_t(y)], w.runs.data() + w.rowEnd[size_t(y)],
                           band.slotJ.data());
}

void GatherBand(CBand& band, const CFillKernel& kernel, const CRaster& S, CPaintScratch& w)
{
    thread_local CBandWork work;
    CBandWork& k = work;
    const int32_t count = int32_t(band.tris.size());
    band.totals.clear();
    band.spanning.clear();
    if (count == 0) // a band that no triangle meets has nothing to sum
        return;
    const int32_t groups = BucketWalks(band, k, w);
    void* sums = k.sums.Get(size_t(count) * kernel.sumSize);
    kernel.clearSums(sums, size_t(count));
    const CRunRows rows{w.rowStart.data(), w.rowEnd.data(), w.runs.data(), w.overlap.data()};
    int32_t slots = 0;
    int32_t sumAt = band.from, sumEnd = band.from; // rows whose runs are all there, not yet summed
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t y0 = band.from + g * kGroup, y1 = std::min(y0 + kGroup, band.to);
        const int32_t freshFrom = MergeGroup(band, k, g, groups, y0, slots);
        WalkAndSum(kernel, S, w, k, rows, sums, y0, y1, band.to, freshFrom, sumAt, sumEnd);
        sumAt = y0;
        sumEnd = y1;
    }
    kernel.sumRows(S, sumAt, sumEnd, rows, sums);
    SortBack(band, w);
    band.totals.resize(size_t(count));
    kernel.totals(sums, size_t(count), band.totals.data());
}

void PaintBand(CBand& band, const CFillKernel& kernel, CRaster& D, CPaintScratch& w)
{
    const size_t count = band.tris.size();
    if (count == 0)
        return;
    // A triangle that no other band meets gets its colour here.
    band.packed.resize(count);
    for (size_t k = 0; k < count; ++k)
        band.packed[k] = band.shared[k] ? w.packed[size_t(band.tris[size_t(band.slotJ[k])])] : Packed(band.totals[k]);
    void* colours = band.colours.Get(count * kernel.colourSize);
    kernel.makeColours(band.packed.data(), count, colours);
    const CRunRows rows{w.rowStart.data(), w.rowEnd.data(), w.runs.data(), w.overlap.data()};
    kernel.paintRows(D, band.from, band.to, rows, colours, band.packed.data());
}

} // namespace

const CFillKernel& CurrentFillKernel()
{
    const CFillKernel* k = g_kernel.load();
    return k ? *k : *DefaultKernel();
}

void SetFillKernel(const CFillKernel* k) { g_kernel.store(k); }

void SetFillThreads(int threads) { g_threads.store(std::max(threads, 0)); }

int FillThreads()
{
    int n = g_threads.load();
    if (n > 0)
        return n;
    // The processors this process may run on, as the pool counts them, so
    // that taskset and cpusets narrow the fill as they narrow the writers.
    static const int cores = CThreadPool::Processors();
    return cores;
}

void FillPolygonAverage(const MosaicPoint* poly, int n, const CRaster& S, CRaster& D)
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
    const int32_t y0 = std::max(ymin, 0), y1 = std::min(ymax, H - 1) + 1;
    if (y0 >= y1)
        return;
    std::vector<int32_t> cross, start(size_t(H), 0), end(size_t(H), 0);
    std::vector<Span> spans;
    std::vector<CRowRun> runs;
    for (int32_t y = y0; y < y1; ++y) {
        spans.clear();
        RowSpans(poly, n, y, W, cross, spans);
        start[size_t(y)] = int32_t(runs.size());
        for (const Span& s : spans)
            runs.push_back(CRowRun{0, s.x0, s.x1 - s.x0});
        end[size_t(y)] = int32_t(runs.size());
    }
    // The spans of one polygon never overlap; painting them in place is enough.
    std::vector<char> inPlace(size_t(H), 1);
    const CFillKernel& kernel = CurrentFillKernel();
    CAlignedBlock sums, colours;
    kernel.clearSums(sums.Get(kernel.sumSize), 1);
    const CRunRows rows{start.data(), end.data(), runs.data(), inPlace.data()};
    kernel.sumRows(S, y0, y1, rows, sums.Get(kernel.sumSize));
    CTotals total;
    kernel.totals(sums.Get(kernel.sumSize), 1, &total);
    uint32_t packed = Packed(total);
    if (!packed)
        return;
    kernel.makeColours(&packed, 1, colours.Get(kernel.colourSize));
    kernel.paintRows(D, y0, y1, rows, colours.Get(kernel.colourSize), &packed);
}

namespace {

// The triangles of the list that reach the raster, and how many runs each
// row may get (as differences in rowStart). About the work of their pixels
// and rows.
int64_t CollectTriangles(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles,
                         const CRaster& S, CPaintScratch& w)
{
    const int32_t H = S.m_nHeight;
    const int64_t n = int64_t(points.size());
    w.tris.clear();
    w.points = points.data();
    w.triangles = triangles.data();
    w.height = H;
    w.rowStart.assign(size_t(H) + 1, 0);
    int64_t work = 0;
    for (size_t k = 0; k < triangles.size(); ++k) {
        const Triangle& t = triangles[k];
        if (t.p1 < 0 || t.p2 < 0 || t.p3 < 0 || t.p1 >= n || t.p2 >= n || t.p3 >= n)
            continue;
        CTriangleWalk r;
        if (!r.Set(points[size_t(t.p1)], points[size_t(t.p2)], points[size_t(t.p3)], H))
            continue;
        int64_t x0 = std::min({r.s[0].x, r.s[1].x, r.s[2].x}), x1 = std::max({r.s[0].x, r.s[1].x, r.s[2].x});
        x0 = std::max<int64_t>(x0, 0);
        x1 = std::min<int64_t>(x1, S.m_nWidth);
        work += (int64_t(r.last) - r.first + 1) * (16 + std::max<int64_t>(x1 - x0, 0) / 2);
        w.tris.push_back({int32_t(k), r.first, r.last});
        ++w.rowStart[size_t(r.first)];
        --w.rowStart[size_t(r.last) + 1];
    }
    return work;
}

// Row y's runs start at rowStart[y]; rowEnd[y] ends up one past its last.
// Each list has room for two runs more, which the kernels' walks may write
// over. The number of runs the lists have room for.
int64_t PlaceRows(CPaintScratch& w, int32_t H)
{
    int64_t open = 0, total = 0;
    for (int32_t y = 0; y <= H; ++y) {
        int64_t starts = w.rowStart[size_t(y)];
        w.rowStart[size_t(y)] = int32_t(total);
        open += starts;
        total += open + 2;
        if (total > std::numeric_limits<int32_t>::max())
            throw std::bad_alloc();
    }
    w.rowEnd.assign(w.rowStart.begin(), w.rowStart.end() - 1);
    if (w.runs.size() < size_t(total))
        w.runs.resize(size_t(total));
    w.overlap.assign(size_t(H), 0);
    return total;
}

// Bands of about equal numbers of runs, a few for each thread so that the
// threads can even out, and work enough to be worth taking; each gets the
// triangles that meet its rows. The number of bands; threads gets how many
// threads they run on.
int SplitBands(CPaintScratch& w, int32_t H, int64_t work, int64_t total, int& threads)
{
    const int32_t count = int32_t(w.tris.size());
    const int asked = g_threads.load();
    threads = asked > 0 ? std::min(asked, int(H))
                        : int(std::min<int64_t>({int64_t(FillThreads()), work / (1 << 18) + 1, int64_t(H) / 16 + 1}));
    const int64_t most = asked > 0 ? int64_t(H) : std::max<int64_t>(work / (1 << 17), threads);
    int bands = threads <= 1 ? 1 : int(std::min<int64_t>({int64_t(threads) * kBandsPerThread, most, int64_t(H)}));
    bands = std::max(bands, 1);
    if (int(w.bands.size()) < bands)
        w.bands.resize(size_t(bands));
    w.rowBand.resize(size_t(H));
    for (int b = 0, y = 0; b < bands; ++b) {
        CBand& band = w.bands[size_t(b)];
        band.from = y;
        const int64_t goal = total * (b + 1) / bands;
        while (y < H && (b == bands - 1 || w.rowStart[size_t(y)] < goal))
            w.rowBand[size_t(y++)] = b;
        band.to = y;
        band.tris.clear();
    }
    for (int32_t i = 0; i < count; ++i) {
        const CPaintScratch::CItem& t = w.tris[size_t(i)];
        // Bands left without rows (more bands than rows of runs) get none.
        for (int b = w.rowBand[size_t(t.first)], e = w.rowBand[size_t(t.last)]; b <= e; ++b)
            if (w.bands[size_t(b)].from < w.bands[size_t(b)].to)
                w.bands[size_t(b)].tris.push_back(i);
    }
    return bands;
}

// A triangle that spans bands: its parts from every band it meets, then its
// colour.
void JoinSpanning(CPaintScratch& w, int bands)
{
    w.totals.resize(w.tris.size());
    w.packed.resize(w.tris.size());
    for (int b = 0; b < bands; ++b) {
        const CBand& band = w.bands[size_t(b)];
        for (int32_t slot : band.spanning)
            w.totals[size_t(band.tris[size_t(band.slotJ[size_t(slot)])])] = CTotals{{0, 0, 0}, 0};
    }
    for (int b = 0; b < bands; ++b) {
        const CBand& band = w.bands[size_t(b)];
        for (int32_t slot : band.spanning) {
            CTotals& t = w.totals[size_t(band.tris[size_t(band.slotJ[size_t(slot)])])];
            for (int c = 0; c < 3; ++c)
                t.sum[c] += band.totals[size_t(slot)].sum[c];
            t.count += band.totals[size_t(slot)].count;
        }
    }
    for (int b = 0; b < bands; ++b) {
        const CBand& band = w.bands[size_t(b)];
        for (int32_t slot : band.spanning) {
            const int32_t i = band.tris[size_t(band.slotJ[size_t(slot)])];
            w.packed[size_t(i)] = Packed(w.totals[size_t(i)]);
        }
    }
}

} // namespace

void PaintTriangles(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles, const CRaster& S,
                    CRaster& D)
{
    if (!Compatible(S, D))
        return;
    const int32_t H = S.m_nHeight;
    thread_local CPaintScratch scratch;
    CPaintScratch& w = scratch;
    const CFillKernel& kernel = CurrentFillKernel();
    const int64_t work = CollectTriangles(points, triangles, S, w);
    if (w.tris.empty())
        return;
    const int64_t runs = PlaceRows(w, H);
    int threads = 1;
    const int bands = SplitBands(w, H, work, runs, threads);
    auto gather = [&](int b) { GatherBand(w.bands[size_t(b)], kernel, S, w); };
    auto paint = [&](int b) { PaintBand(w.bands[size_t(b)], kernel, D, w); };
    if (bands == 1)
        gather(0);
    else
        CThreadPool::Shared().Run(threads, bands, gather);
    JoinSpanning(w, bands);
    if (bands == 1)
        paint(0);
    else
        CThreadPool::Shared().Run(threads, bands, paint);
}

} // namespace mosaic
