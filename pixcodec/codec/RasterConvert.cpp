/*
 * Converts pictures to a palette of at most 256 colours, to grey, to black and white or to 24
 * bits, and picks the conversion a file extension calls for. Quantising first tries the exact
 * colours; failing that, a histogram yields a palette, Refine fits it closer to the picture, and
 * each pixel gets its nearest entry, with or without error diffusion. Results are built in a local
 * raster and swapped into the destination last, so a refused conversion leaves the destination as
 * it was, and source and destination may be the same object.
 */
#include "RasterConvert.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "AsciiCase.h"
#include "RasterCodecs.h"
#include "RasterPixels.h"

namespace {

struct Colour {
    int r, g, b;
};

// Diffused errors can push a channel outside 0 to 255, and the value is later used as a table
// index.
inline BYTE Clamp255(int v) { return BYTE(v < 0 ? 0 : v > 255 ? 255 : v); }

// The weights add up to 65536, so white stays 255 and greys keep their value; 0x8000 rounds to
// nearest. Pure red gives (255 * 19595 + 32768) >> 16 = 76.
inline BYTE Luma(int r, int g, int b) { return BYTE((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16); }

// The picture as top-down RGB triples.
std::vector<BYTE> Triples(const CRaster& src)
{
    const size_t w = size_t(src.m_nWidth);
    std::vector<BYTE> rgb(w * size_t(src.m_nHeight) * 3);
    for (LONG y = 0; y < src.m_nHeight; ++y)
        pixrows::RowToTriples(src, y, rgb.data() + size_t(y) * w * 3, false);
    return rgb;
}

// The conversions test this before sizing buffers, since the dimensions are cast to size_t and a
// negative one would become huge.
bool Usable(const CRaster& src) { return src.m_pBits && src.m_nWidth > 0 && src.m_nHeight > 0; }

// ---- Wu's quantizer over a 32-level-per-channel histogram with cumulative
// moments (Graphics Gems II, "Efficient statistical computations for optimal
// colour quantization").
constexpr int kSide = 33;
// Levels take indices 1 to 32 on each axis. Index 0 stays empty, so a box whose lower bound is 0
// subtracts zeros and needs no special case.
constexpr int kCells = kSide * kSide * kSide;
inline int Cell(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

// A cell with red index r lies in the box when r0 < r <= r1, and likewise for green and blue.
// Neighbouring boxes share a bound without sharing a cell.
struct Box {
    int r0, r1, g0, g1, b0, b1; // exclusive lower, inclusive upper bounds
    int64_t volume;
};

// Holds pixel counts, channel sums and sums of squares per cell. The constructor fills them as a
// plain histogram and then makes them cumulative in place; the other methods work only on the
// cumulative form, so no pixel can be added afterwards.
class CWu {
public:
    explicit CWu(const std::vector<BYTE>& rgb) : m_wt(kCells), m_mr(kCells), m_mg(kCells), m_mb(kCells), m_m2(kCells)
    {
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
            const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
            // The top five bits choose the level: 0 to 7 give index 1, 248 to 255 give index 32.
            const int c = Cell((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
            ++m_wt[c];
            m_mr[c] += r;
            m_mg[c] += g;
            m_mb[c] += b;
            m_m2[c] += double(r * r + g * g + b * b);
        }
        Accumulate();
    }

    // Starts with one box around the whole colour cube and keeps splitting the box with the
    // largest variance. The result can be shorter than wanted when no box is worth splitting.
    // wanted must be at least 1, as the first box is written unconditionally.
    std::vector<Colour> Palette(int wanted)
    {
        const size_t slots = size_t(wanted);
        std::vector<Box> boxes(slots);
        std::vector<double> variance(slots, 0.0);
        boxes[0] = Box{0, 32, 0, 32, 0, 32, 0};
        int count = 1;
        int next = 0;
        while (count < wanted) {
            // On success the box at next shrinks to one half and the unused slot at count receives
            // the other, so both variances are computed afresh.
            if (Cut(boxes[size_t(next)], boxes[size_t(count)])) {
                // A box of a single cell cannot be cut, so it gets variance 0 and is not chosen
                // again.
                variance[size_t(next)] = Volume(boxes[size_t(next)]) > 1 ? Variance(boxes[size_t(next)]) : 0.0;
                variance[size_t(count)] = Volume(boxes[size_t(count)]) > 1 ? Variance(boxes[size_t(count)]) : 0.0;
                ++count;
            } else {
                // Without this a box that refuses to be cut would stay the largest and be picked
                // for ever.
                variance[size_t(next)] = 0.0;
            }
            next = int(std::max_element(variance.begin(), variance.begin() + count) - variance.begin());
            if (variance[size_t(next)] <= 0.0)
                break;
        }
        std::vector<Colour> palette;
        for (int i = 0; i < count; ++i) {
            const Box& b = boxes[size_t(i)];
            const int64_t w = Vol(b, m_wt);
            // Guards the divisions below against a box without pixels.
            if (w <= 0)
                continue;
            // Adding half the weight rounds the mean to nearest: a sum of 7 over 2 pixels gives (7
            // + 1) / 2 = 4.
            palette.push_back(Colour{int((Vol(b, m_mr) + w / 2) / w), int((Vol(b, m_mg) + w / 2) / w),
                                     int((Vol(b, m_mb) + w / 2) / w)});
        }
        return palette;
    }

private:
    // Afterwards each cell holds the total of the cells whose three indices are no larger than its
    // own, itself included. That lets Vol sum any box from eight lookups.
    void Accumulate()
    {
        for (int r = 1; r < kSide; ++r) {
            std::array<int64_t, kSide> aw{}, ar{}, ag{}, ab{};
            std::array<double, kSide> a2{};
            for (int g = 1; g < kSide; ++g) {
                int64_t lw = 0, lr = 0, lg = 0, lb = 0;
                double l2 = 0;
                for (int b = 1; b < kSide; ++b) {
                    const int c = Cell(r, g, b), up = Cell(r - 1, g, b);
                    // The running sums read the cell before it is overwritten below. l* totals the
                    // current line along b, a*[b] adds the lines of lower g in this plane, and the
                    // cell at up is already cumulative because r ascends.
                    lw += m_wt[c];
                    lr += m_mr[c];
                    lg += m_mg[c];
                    lb += m_mb[c];
                    l2 += m_m2[c];
                    aw[b] += lw;
                    ar[b] += lr;
                    ag[b] += lg;
                    ab[b] += lb;
                    a2[b] += l2;
                    m_wt[c] = m_wt[up] + aw[b];
                    m_mr[c] = m_mr[up] + ar[b];
                    m_mg[c] = m_mg[up] + ag[b];
                    m_mb[c] = m_mb[up] + ab[b];
                    m_m2[c] = m_m2[up] + a2[b];
                }
            }
        }
    }

    template <class T>
    static T Vol(const Box& b, const std::vector<T>& m)
    {
        // Inclusion and exclusion over the eight corners: the lower slabs are subtracted, what was
        // subtracted twice is added back, and the corner common to them is subtracted last.
        return m[Cell(b.r1, b.g1, b.b1)] - m[Cell(b.r1, b.g1, b.b0)] - m[Cell(b.r1, b.g0, b.b1)] +
               m[Cell(b.r1, b.g0, b.b0)] - m[Cell(b.r0, b.g1, b.b1)] + m[Cell(b.r0, b.g1, b.b0)] +
               m[Cell(b.r0, b.g0, b.b1)] - m[Cell(b.r0, b.g0, b.b0)];
    }

    // The number of histogram cells in the box, not the number of pixels.
    static int64_t Volume(const Box& b) { return int64_t(b.r1 - b.r0) * (b.g1 - b.g0) * (b.b1 - b.b0); }

    // The part of Vol that does not depend on the cut position along dir.
    template <class T>
    static T Bottom(const Box& b, int dir, const std::vector<T>& m)
    {
        // The terms of Vol at the lower bound along dir. Bottom plus Top at the box's own upper
        // bound equals Vol, and Top at a smaller pos gives the part of the box up to pos.
        switch (dir) {
        case 0:
            return -m[Cell(b.r0, b.g1, b.b1)] + m[Cell(b.r0, b.g1, b.b0)] + m[Cell(b.r0, b.g0, b.b1)] -
                   m[Cell(b.r0, b.g0, b.b0)];
        case 1:
            return -m[Cell(b.r1, b.g0, b.b1)] + m[Cell(b.r1, b.g0, b.b0)] + m[Cell(b.r0, b.g0, b.b1)] -
                   m[Cell(b.r0, b.g0, b.b0)];
        default:
            return -m[Cell(b.r1, b.g1, b.b0)] + m[Cell(b.r1, b.g0, b.b0)] + m[Cell(b.r0, b.g1, b.b0)] -
                   m[Cell(b.r0, b.g0, b.b0)];
        }
    }

    // The rest of Vol with the box's upper bound along dir moved to pos.
    template <class T>
    static T Top(const Box& b, int dir, int pos, const std::vector<T>& m)
    {
        switch (dir) {
        case 0:
            return m[Cell(pos, b.g1, b.b1)] - m[Cell(pos, b.g1, b.b0)] - m[Cell(pos, b.g0, b.b1)] +
                   m[Cell(pos, b.g0, b.b0)];
        case 1:
            return m[Cell(b.r1, pos, b.b1)] - m[Cell(b.r1, pos, b.b0)] - m[Cell(b.r0, pos, b.b1)] +
                   m[Cell(b.r0, pos, b.b0)];
        default:
            return m[Cell(b.r1, b.g1, pos)] - m[Cell(b.r1, b.g0, pos)] - m[Cell(b.r0, b.g1, pos)] +
                   m[Cell(b.r0, b.g0, pos)];
        }
    }

    double Variance(const Box& b) const
    {
        const double dr = double(Vol(b, m_mr)), dg = double(Vol(b, m_mg)), db = double(Vol(b, m_mb));
        // The sum of squared distances to the box's mean, not divided by the count, so populous
        // boxes weigh more. Two pixels with red 0 and 8 give 64 - 8 * 8 / 2 = 32. The box must
        // contain a pixel.
        return Vol(b, m_m2) - (dr * dr + dg * dg + db * db) / double(Vol(b, m_wt));
    }

    // The cut along dir that leaves the two halves' squared sums largest,
    // i.e. their variance smallest; -1 in cut when none leaves both nonempty.
    double Maximize(const Box& b, int dir, int first, int last, int& cut, int64_t wr, int64_t wg, int64_t wb,
                    int64_t ww) const
    {
        const int64_t br = Bottom(b, dir, m_mr), bg = Bottom(b, dir, m_mg), bb = Bottom(b, dir, m_mb),
                      bw = Bottom(b, dir, m_wt);
        double best = 0.0;
        cut = -1;
        // last is excluded: a cut at the upper bound would leave the second half without cells.
        for (int i = first; i < last; ++i) {
            int64_t hr = br + Top(b, dir, i, m_mr), hg = bg + Top(b, dir, i, m_mg), hb = bb + Top(b, dir, i, m_mb),
                    hw = bw + Top(b, dir, i, m_wt);
            if (hw == 0)
                continue;
            double score = (double(hr) * double(hr) + double(hg) * double(hg) + double(hb) * double(hb)) / double(hw);
            // The second half is the whole box minus the first, which saves another round of
            // lookups.
            hr = wr - hr;
            hg = wg - hg;
            hb = wb - hb;
            hw = ww - hw;
            if (hw == 0)
                continue;
            score += (double(hr) * double(hr) + double(hg) * double(hg) + double(hb) * double(hb)) / double(hw);
            if (score > best) {
                best = score;
                cut = i;
            }
        }
        return best;
    }

    bool Cut(Box& a, Box& b) const
    {
        const int64_t wr = Vol(a, m_mr), wg = Vol(a, m_mg), wb = Vol(a, m_mb), ww = Vol(a, m_wt);
        int cr, cg, cb;
        const double mr = Maximize(a, 0, a.r0 + 1, a.r1, cr, wr, wg, wb, ww);
        const double mg = Maximize(a, 1, a.g0 + 1, a.g1, cg, wr, wg, wb, ww);
        const double mb = Maximize(a, 2, a.b0 + 1, a.b1, cb, wr, wg, wb, ww);
        int dir;
        // When no axis offers a cut the three scores are 0 and the tie falls to red, so testing cr
        // is enough. Green or blue is reached only with a score above red's, hence above 0, and
        // such a score comes with a valid cut.
        if (mr >= mg && mr >= mb) {
            dir = 0;
            if (cr < 0)
                return false;
        } else {
            dir = mg >= mb ? 1 : 2;
        }
        // The copy gives b the bounds on the two axes that are not cut. Along dir, a then keeps
        // the cells up to and including the cut and b takes those above it.
        b = a;
        if (dir == 0) {
            b.r0 = a.r1 = cr;
        } else if (dir == 1) {
            b.g0 = a.g1 = cg;
        } else {
            b.b0 = a.b1 = cb;
        }
        a.volume = Volume(a);
        b.volume = Volume(b);
        return true;
    }

    std::vector<int64_t> m_wt, m_mr, m_mg, m_mb;
    std::vector<double> m_m2;
};

// Nearest palette colour by squared distance: entries sorted by green, the
// search walks out from the pixel's green and stops where green alone is
// farther than the best found.
class CNearest {
public:
    explicit CNearest(const std::vector<Colour>& palette)
    {
        // Sorting moves the entries, so each carries its position in the caller's palette, which
        // is what Find returns.
        for (size_t i = 0; i < palette.size(); ++i)
            m_sorted.push_back(Entry{palette[i].r, palette[i].g, palette[i].b, int(i)});
        std::sort(m_sorted.begin(), m_sorted.end(), [](const Entry& a, const Entry& b) { return a.g < b.g; });
        size_t k = 0;
        // m_start[g] is the first entry whose green is at least g, or the entry count when there
        // is none. With greens 10 and 200, values 0 to 10 start at 0, 11 to 200 at 1 and 201 to
        // 255 at 2. As k only moves forward, one pass fills the table.
        for (int g = 0; g < 256; ++g) {
            while (k < m_sorted.size() && m_sorted[k].g < g)
                ++k;
            m_start[size_t(g)] = int(k);
        }
    }

    // The green passed in must lie in 0 to 255, as it indexes m_start. An empty palette gives
    // index 0.
    int Find(int r, int g, int b) const
    {
        const int n = int(m_sorted.size());
        const int from = m_start[size_t(g)];
        int best = INT_MAX, index = 0;
        // Outwards from the first entry of green g, each way until green alone is too far.
        auto scan = [&](int i, int step) {
            for (; i >= 0 && i < n; i += step) {
                const Entry& e = m_sorted[size_t(i)];
                const int dg = e.g - g;
                // Green only gets farther in this direction, so no later entry can beat the best.
                // The bound carries over to the second scan, which often ends sooner for it.
                if (dg * dg >= best)
                    break;
                const int d = dg * dg + (e.r - r) * (e.r - r) + (e.b - b) * (e.b - b);
                if (d < best) {
                    best = d;
                    index = e.index;
                }
            }
        };
        scan(from, 1);
        scan(from - 1, -1);
        return index;
    }

private:
    struct Entry {
        int r, g, b, index;
    };
    std::vector<Entry> m_sorted;
    std::array<int, 256> m_start{};
};

// Nearest-colour answers kept per 24-bit colour, in blocks made on first use.
class CNearestCache {
public:
    // Keeps a reference, so the CNearest must outlive the cache. The 4096 block pointers start
    // null; memory is spent only on colour ranges the picture uses.
    explicit CNearestCache(const CNearest& nearest) : m_nearest(nearest), m_blocks(1 << 12) {}
    int Find(int r, int g, int b)
    {
        const uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        // The upper 12 bits of the colour pick the block and the lower 12 the slot: (0x12, 0x34,
        // 0x56) goes to block 0x123, slot 0x456.
        auto& block = m_blocks[key >> 12];
        if (!block) {
            block = std::make_unique<int16_t[]>(1 << 12);
            // -1 marks a colour not yet looked up. Palette indices reach 255, so a byte would have
            // no value left for the mark.
            std::fill(block.get(), block.get() + (1 << 12), int16_t(-1));
        }
        int16_t& slot = block[key & 0xFFF];
        if (slot < 0)
            slot = int16_t(m_nearest.Find(r, g, b));
        return slot;
    }

private:
    const CNearest& m_nearest;
    std::vector<std::unique_ptr<int16_t[]>> m_blocks;
};

// Moves each palette colour to the mean of the picture colours nearest to
// it, over a 64-level-per-channel histogram.
void Refine(const std::vector<BYTE>& rgb, std::vector<Colour>& palette, int rounds)
{
    // Serves twice: as a histogram cell, and in each round as the total of the points that fell to
    // one palette colour.
    struct Bin {
        uint32_t n = 0;
        uint64_t r = 0, g = 0, b = 0;
    };
    std::vector<Bin> bins(size_t(1) << 18);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // Six bits a channel make an 18-bit index: (255, 0, 4) goes to 63 << 12 | 0 << 6 | 1 =
        // 258049.
        Bin& bin = bins[size_t(rgb[i] >> 2) << 12 | size_t(rgb[i + 1] >> 2) << 6 | size_t(rgb[i + 2] >> 2)];
        ++bin.n;
        bin.r += rgb[i];
        bin.g += rgb[i + 1];
        bin.b += rgb[i + 2];
    }
    struct Point {
        int r, g, b;
        uint32_t n;
    };
    std::vector<Point> points;
    // Each used cell becomes one point at its mean colour, weighted by its pixels. The rounds then
    // go over at most 262144 points, however large the picture.
    for (const Bin& bin : bins) {
        if (bin.n)
            points.push_back(Point{int((bin.r + bin.n / 2) / bin.n), int((bin.g + bin.n / 2) / bin.n),
                                   int((bin.b + bin.n / 2) / bin.n), bin.n});
    }
    for (int round = 0; round < rounds; ++round) {
        // Built anew each round, because CNearest copies the colours and the previous round
        // changed them.
        CNearest nearest(palette);
        std::vector<Bin> sums(palette.size());
        for (const Point& p : points) {
            Bin& s = sums[size_t(nearest.Find(p.r, p.g, p.b))];
            s.n += p.n;
            s.r += uint64_t(p.r) * p.n;
            s.g += uint64_t(p.g) * p.n;
            s.b += uint64_t(p.b) * p.n;
        }
        bool moved = false;
        for (size_t i = 0; i < palette.size(); ++i) {
            const Bin& s = sums[i];
            // A colour that no point is nearest to keeps its place; it has no mean to move to.
            if (!s.n)
                continue;
            const Colour c{int((s.r + s.n / 2) / s.n), int((s.g + s.n / 2) / s.n), int((s.b + s.n / 2) / s.n)};
            moved = moved || c.r != palette[i].r || c.g != palette[i].g || c.b != palette[i].b;
            palette[i] = c;
        }
        // With an unchanged palette the next round would assign the points the same way again.
        if (!moved)
            break;
    }
}

// The picture's colours when there are no more than limit of them.
bool ExactColours(const std::vector<BYTE>& rgb, size_t limit, std::vector<Colour>& palette)
{
    std::unordered_map<uint32_t, int> seen;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const uint32_t key = uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
        // emplace reports true only for a new colour, so the palette lists colours in order of
        // first appearance. On a false return it still holds those gathered so far, and the caller
        // has to clear it.
        if (seen.emplace(key, 0).second) {
            if (seen.size() > limit)
                return false;
            palette.push_back(Colour{rgb[i], rgb[i + 1], rgb[i + 2]});
        }
    }
    return true;
}

// Error diffusion over one channel set: rows top-down, alternate rows right
// to left so the error does not drift one way. pick maps the wanted value to
// the index written and reports the colour that index stands for.
template <int Channels, class Pick>
void Diffuse(const BYTE* in, LONG width, LONG height, Pick pick, BYTE* indices)
{
    const size_t w = size_t(width);
    // Errors in sixteenths, one spare entry at each end of a row.
    std::vector<int> cur((w + 2) * Channels), next((w + 2) * Channels);
    for (LONG y = 0; y < height; ++y) {
        // After the swap next still holds the errors of a row already written, so it is emptied
        // first.
        std::fill(next.begin(), next.end(), 0);
        const bool back = (y & 1) != 0;
        for (size_t i = 0; i < w; ++i) {
            const size_t x = back ? w - 1 - i : i;
            const BYTE* p = in + (size_t(y) * w + x) * Channels;
            int want[Channels], got[Channels];
            for (int c = 0; c < Channels; ++c) {
                // Pixel x keeps its error at entry x + 1. The spare end entries take what spills
                // past the edges, so the additions below need no bounds test.
                const int e16 = cur[(x + 1) * Channels + size_t(c)];
                // Converts sixteenths to whole steps, rounding halves away from zero: 24 gives 2
                // and -24 gives -2.
                want[c] = Clamp255(p[c] + (e16 >= 0 ? e16 + 8 : e16 - 8) / 16);
            }
            indices[size_t(y) * w + x] = BYTE(pick(want, got));
            // ahead is the entry of the pixel visited next in this row and behind that of the one
            // just done, so the weights mirror with the direction.
            const size_t ahead = back ? x : x + 2, behind = back ? x + 2 : x;
            for (int c = 0; c < Channels; ++c) {
                // The shares 7, 3, 5 and 1 make 16 and the entries count sixteenths, so nothing is
                // lost in the split: an error of 10 adds 70, 30, 50 and 10, together 160.
                const int e = want[c] - got[c];
                cur[ahead * Channels + size_t(c)] += e * 7;
                next[behind * Channels + size_t(c)] += e * 3;
                next[(x + 1) * Channels + size_t(c)] += e * 5;
                next[ahead * Channels + size_t(c)] += e;
            }
        }
        std::swap(cur, next);
    }
}

} // namespace

int QuantizeRaster(const CRaster& src, CRaster& dst, int maxColors, bool dither)
{
    if (!Usable(src))
        return 0;
    // Also keeps the indices within a byte and the palette within the 256 entries written below.
    maxColors = std::clamp(maxColors, 2, 256);
    const std::vector<BYTE> rgb = Triples(src);
    std::vector<Colour> palette;
    const bool exact = ExactColours(rgb, size_t(maxColors), palette);
    if (!exact) {
        // Drops the colours that ExactColours collected before it passed the limit.
        palette.clear();
        palette = CWu(rgb).Palette(maxColors);
        Refine(rgb, palette, 4);
    }
    CRaster out;
    if (!out.SetDimensions(src.m_nWidth, src.m_nHeight, 8, 1))
        return 0;
    std::memset(out.m_Palette, 0, sizeof out.m_Palette);
    for (size_t i = 0; i < palette.size(); ++i)
        out.m_Palette[i] = RGBQUAD{BYTE(palette[i].b), BYTE(palette[i].g), BYTE(palette[i].r), 0};
    out.m_nColors = int(palette.size());

    const size_t w = size_t(src.m_nWidth), h = size_t(src.m_nHeight);
    std::vector<BYTE> indices(w * h);
    CNearest nearest(palette);
    CNearestCache cache(nearest);
    // With an exact palette each pixel finds its own colour at distance 0, so there is no error to
    // spread.
    if (dither && !exact) {
        Diffuse<3>(
            rgb.data(), src.m_nWidth, src.m_nHeight,
            [&](const int* want, int* got) {
                const int i = cache.Find(want[0], want[1], want[2]);
                got[0] = palette[size_t(i)].r;
                got[1] = palette[size_t(i)].g;
                got[2] = palette[size_t(i)].b;
                return i;
            },
            indices.data());
    } else {
        for (size_t i = 0; i < w * h; ++i)
            indices[i] = BYTE(cache.Find(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
    }
    for (size_t y = 0; y < h; ++y)
        std::memcpy(out.GetRow(LONG(y)), indices.data() + y * w, w);
    // From here on src may have changed, if it is the same object as dst, so nothing reads it
    // after the swap.
    dst.SwapBuffer(out);
    return 1;
}

int GreyRaster(const CRaster& src, CRaster& dst)
{
    if (!Usable(src))
        return 0;
    CRaster out;
    if (!out.SetDimensions(src.m_nWidth, src.m_nHeight, 8, 1))
        return 0;
    std::vector<BYTE> line(size_t(src.m_nWidth) * 3);
    for (LONG y = 0; y < src.m_nHeight; ++y) {
        pixrows::RowToTriples(src, y, line.data(), false);
        BYTE* row = out.GetRow(y);
        for (LONG x = 0; x < src.m_nWidth; ++x)
            row[x] = Luma(line[3 * size_t(x)], line[3 * size_t(x) + 1], line[3 * size_t(x) + 2]);
    }
    dst.SwapBuffer(out);
    return 1;
}

int BilevelRaster(const CRaster& src, CRaster& dst, bool dither)
{
    CRaster grey;
    // GreyRaster also refuses an unusable source, so there is no separate test here.
    if (!GreyRaster(src, grey))
        return 0;
    CRaster out;
    if (!out.SetDimensions(src.m_nWidth, src.m_nHeight, 1, 1))
        return 0;
    const size_t w = size_t(src.m_nWidth), h = size_t(src.m_nHeight);
    std::vector<BYTE> luma(w * h), bits(w * h);
    for (size_t y = 0; y < h; ++y)
        std::memcpy(luma.data() + y * w, grey.GetRow(LONG(y)), w);
    if (dither) {
        Diffuse<1>(
            luma.data(), src.m_nWidth, src.m_nHeight,
            [](const int* want, int* got) {
                // The value reported back is the colour shown, 0 or 255, so a want of 100 turns
                // black and passes on an error of 100.
                const int white = want[0] >= 128;
                got[0] = white ? 255 : 0;
                return white;
            },
            bits.data());
    } else {
        for (size_t i = 0; i < w * h; ++i)
            bits[i] = luma[i] >= 128;
    }
    for (size_t y = 0; y < h; ++y) {
        BYTE* row = out.GetRow(LONG(y));
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1. Only ones
        // are written, so the row has to start out zero.
        for (size_t x = 0; x < w; ++x)
            if (bits[y * w + x])
                row[x >> 3] |= BYTE(0x80 >> (x & 7));
    }
    dst.SwapBuffer(out);
    return 1;
}

int ColourRaster(const CRaster& src, CRaster& dst)
{
    if (!Usable(src))
        return 0;
    CRaster out;
    if (!out.SetDimensions(src.m_nWidth, src.m_nHeight, 24, 1))
        return 0;
    // The rows are converted straight into the new raster's storage, with the last argument true
    // where the callers that want RGB triples pass false.
    for (LONG y = 0; y < src.m_nHeight; ++y)
        pixrows::RowToTriples(src, y, out.GetRow(y), true);
    dst.SwapBuffer(out);
    return 1;
}

bool HasGreyPalette(const CRaster& raster)
{
    // Only the colours in use are compared; with none the answer is true.
    const int n = std::min(raster.m_nColors, 256);
    for (int i = 0; i < n; ++i) {
        const RGBQUAD& e = raster.m_Palette[i];
        if (e.rgbRed != e.rgbGreen || e.rgbGreen != e.rgbBlue)
            return false;
    }
    return true;
}

namespace {

bool IsBlackAndWhite(const CRaster& raster)
{
    auto is = [](const RGBQUAD& e, BYTE v) { return e.rgbRed == v && e.rgbGreen == v && e.rgbBlue == v; };
    const RGBQUAD* p = raster.m_Palette;
    // Either order counts, so a picture whose index 0 is white needs no conversion.
    return (is(p[0], 0) && is(p[1], 255)) || (is(p[0], 255) && is(p[1], 0));
}

// A 1-bit raster as 8 bits over the same two colours.
int EightBitRaster(const CRaster& src, CRaster& dst)
{
    CRaster out;
    if (!out.SetDimensions(src.m_nWidth, src.m_nHeight, 8, 1))
        return 0;
    std::memset(out.m_Palette, 0, sizeof out.m_Palette);
    out.m_Palette[0] = src.m_Palette[0];
    out.m_Palette[1] = src.m_Palette[1];
    out.m_nColors = 2;
    for (LONG y = 0; y < src.m_nHeight; ++y) {
        const BYTE* in = src.GetRow(y);
        BYTE* row = out.GetRow(y);
        // Bit x of the row becomes a whole byte: x = 10 reads byte 1 shifted right by 5. The index
        // stays the same, so the two copied palette entries still fit.
        for (LONG x = 0; x < src.m_nWidth; ++x)
            row[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
    }
    dst.SwapBuffer(out);
    return 1;
}

} // namespace

// Returns src when it can be written as it is, scratch when a converted copy was made there, and
// null when the conversion failed. The caller must keep the raster behind the result alive while
// using it.
CRaster* RasterForName(CRaster& src, const char* extension, CRaster& scratch, bool dither)
{
    // The lookup below would accept a whole file name and match the text after its last dot, so
    // anything with a dot is turned away here.
    if (!extension || !Usable(src) || std::strchr(extension, '.'))
        return &src;
    const RasterCodecExtension* named = FindRasterExtension(extension);
    if (!named)
        return &src;
    const int bits = src.m_nBitCount;
    // -1 means that no conversion was needed; otherwise it holds the converter's 0 or 1.
    int converted = -1;
    const bool keepsColours = named->kind == ERasterNamedKind::any || named->kind == ERasterNamedKind::colour;
    // FindRasterCodec cannot return null here, as the same text has just matched an extension.
    // Kinds that force their own depth or palette are left to the switch.
    if (keepsColours && bits == 1 && FindRasterCodec(extension)->bitmapsInBlackAndWhite && !IsBlackAndWhite(src))
        return EightBitRaster(src, scratch) ? &scratch : nullptr;
    switch (named->kind) {
    case ERasterNamedKind::grey:
        if (bits != 8 || !HasGreyPalette(src))
            converted = GreyRaster(src, scratch);
        break;
    case ERasterNamedKind::bilevel:
        if (bits != 1)
            converted = BilevelRaster(src, scratch, dither);
        break;
    case ERasterNamedKind::palette:
        if (bits > 8)
            converted = QuantizeRaster(src, scratch, 256, dither);
        break;
    case ERasterNamedKind::colour:
        // Depths 4, 16 and 32 become 24 bits; the other three stay as they are.
        if (bits != 1 && bits != 8 && bits != 24)
            converted = ColourRaster(src, scratch);
        break;
    case ERasterNamedKind::any: break;
    }
    if (converted < 0)
        return &src;
    return converted ? &scratch : nullptr;
}
