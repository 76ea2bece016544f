// The fill's pixel work in plain C++: the reference the vector kernels match.
#include <cstring>

#include "FillKernel.h"

namespace mosaic {
namespace {

// Turns triangles into horizontal pixel runs, sums the source's colours under those runs and
// paints runs in one colour per triangle. WalkRows writes the runs, in the form that SumRows and
// PaintRows read through row start and end indices; a run's tri selects its entry in the sums and
// in the packed colours. SumRows adds to what the sums hold, so ClearSums has to come first and
// Totals last. PortableFillKernel hands the functions out as one table, with the entry sizes of
// the two buffers that callers see as void pointers.
void ClearSums(void* sums, size_t n) { std::memset(sums, 0, n * sizeof(CTotals)); }

void SumRows(const CRaster& S, int32_t from, int32_t to, const CRunRows& rows, void* sums)
{
    CTotals* t = static_cast<CTotals*>(sums);
    for (int32_t y = from; y < to; ++y) {
        const BYTE* row = S.GetRow(y);
        for (int32_t k = rows.start[y], e = rows.end[y]; k < e; ++k) {
            const CRowRun& r = rows.runs[k];
            CTotals& s = t[r.tri];
            uint64_t b = 0, g = 0, c = 0;
            for (const BYTE *p = row + 3 * size_t(r.x0), *end = p + 3 * size_t(r.count); p < end; p += 3) {
                b += p[0];
                g += p[1];
                c += p[2];
            }
            s.sum[0] += b;
            s.sum[1] += g;
            s.sum[2] += c;
            s.count += uint64_t(r.count);
        }
    }
}

void Totals(const void* sums, size_t n, CTotals* out) { std::memcpy(out, sums, n * sizeof(CTotals)); }

void MakeColours(const uint32_t* packed, size_t n, void* colours) { std::memcpy(colours, packed, n * 4); }

void PaintRows(CRaster& D, int32_t from, int32_t to, const CRunRows& rows, const void*, const uint32_t* packed)
{
    for (int32_t y = from; y < to; ++y) {
        BYTE* row = D.GetRow(y);
        for (int32_t k = rows.start[y], e = rows.end[y]; k < e; ++k) {
            const CRowRun& r = rows.runs[k];
            const uint32_t c = packed[r.tri];
            // A zero top byte marks a triangle without a colour, whose pixels stay as they are.
            // 0xFF102030 paints the bytes 0x30, 0x20, 0x10.
            if (!(c >> 24))
                continue;
            const BYTE b = BYTE(c), g = BYTE(c >> 8), red = BYTE(c >> 16);
            for (BYTE *p = row + 3 * size_t(r.x0), *end = p + 3 * size_t(r.count); p < end; p += 3) {
                p[0] = b;
                p[1] = g;
                p[2] = red;
            }
        }
    }
}

// One edge down one row.
void Step(int32_t& q, int32_t& r, int32_t dq1, int32_t dr, int32_t d)
{
    // q and r are the quotient and remainder of the crossing over d, and dq1 is the whole step
    // plus one. With d 3, dq1 2 and dr 1, q 5 and r 2 become r 3, so q 7 and r 0: 5 2/3 plus 1
    // 1/3.
    r += dr;
    const int32_t below = r < d;
    q += dq1 - below;
    r -= d & (below - 1);
}

int32_t Clamp(int32_t x, int32_t W) { return x < 0 ? 0 : x > W ? W : x; }

void WalkRows(CRowWalk* const* walks, int n, int32_t from, int32_t to, int32_t W, CRowRun* runs, int32_t* at)
{
    for (int i = 0; i < n; ++i) {
        CRowWalk& w = *walks[i];
        int32_t lq = w.longEdge[0], lr = w.longEdge[1], sq = w.shortEdge[0], sr = w.shortEdge[1];
        int32_t sdq1 = w.shortEdge[2], sdr = w.shortEdge[3], sd = w.d[1];
        const int32_t ldq1 = w.longEdge[2], ldr = w.longEdge[3], ld = w.d[0];
        const int32_t next = w.rows[0], end = w.rows[1] < to - 1 ? w.rows[1] : to - 1, turn = w.rows[2],
                      slot = w.rows[3];
        int32_t a = 0, b = 0;
        for (int32_t y = from; y <= end; ++y) {
            // From this row on the lower edge replaces the short one. The write-back below keeps
            // the swap for the next band.
            if (y == turn) {
                sq = w.lowerEdge[0];
                sr = w.lowerEdge[1];
                sdq1 = w.lowerEdge[2];
                sdr = w.lowerEdge[3];
                sd = w.d[2];
            }
            a = Clamp(lq < sq ? lq : sq, W);
            b = Clamp(lq < sq ? sq : lq, W);
            if (y >= next) {
                // The run is written even when empty, and at[y] moves on only if a < b, so the
                // next run overwrites an empty one. The array needs room for that extra write.
                CRowRun& run = runs[at[y]];
                run.tri = slot;
                run.x0 = a;
                run.count = b - a;
                at[y] += a < b;
            }
            Step(lq, lr, ldq1, ldr, ld);
            Step(sq, sr, sdq1, sdr, sd);
        }
        // The edge state goes back so that a later call starting at this call's to carries on
        // without recomputing.
        w.longEdge[0] = lq;
        w.longEdge[1] = lr;
        w.shortEdge[0] = sq;
        w.shortEdge[1] = sr;
        w.shortEdge[2] = sdq1;
        w.shortEdge[3] = sdr;
        w.d[1] = sd;
        w.d[3] = int32_t((uint32_t(a) + uint32_t(b)) >> 1);
    }
}

} // namespace

const CFillKernel& PortableFillKernel()
{
    static const CFillKernel k = {"portable",       sizeof(CTotals), ClearSums, SumRows, Totals,
                                  sizeof(uint32_t), MakeColours,     PaintRows, WalkRows};
    return k;
}

} // namespace mosaic
