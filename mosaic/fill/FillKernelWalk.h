#pragma once
// The kernels' edge walks: one triangle down its rows, and for the vector
// kernels four side by side, one per lane, that go down the rows together so
// that each row gets their four runs in one go. Each kernel has a copy of its
// own (internal linkage), built with its own flags, so that no copy built for
// one processor can be picked for another's code.
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "FillKernel.h"

namespace mosaic {

// One edge down one row.
static inline void WalkStepOne(int32_t& q, int32_t& r, int32_t dq1, int32_t dr, int32_t d)
{
    r += dr;
    const int32_t below = r < d;
    q += dq1 - below;
    r -= d & (below - 1);
}

static inline int32_t WalkClamp(int32_t x, int32_t W) { return x < 0 ? 0 : x > W ? W : x; }

// One walk, as the interface says. Each row's run lies between the two
// walks' crossings, clamped to the raster. The long edge and a short one meet
// at a corner, so the exact crossings keep one side of each other over all
// the rows they share, and the walks, which round them the same monotone way,
// and the clamp keep that order too: the lesser crossing is the left end,
// whichever side the middle corner is on.
static inline void WalkOne(CRowWalk& w, int32_t from, int32_t to, int32_t W, CRowRun* runs, int32_t* at)
{
    int32_t lq = w.longEdge[0], lr = w.longEdge[1], sq = w.shortEdge[0], sr = w.shortEdge[1];
    int32_t sdq1 = w.shortEdge[2], sdr = w.shortEdge[3], sd = w.d[1];
    const int32_t ldq1 = w.longEdge[2], ldr = w.longEdge[3], ld = w.d[0];
    const int32_t next = w.rows[0], end = w.rows[1] < to - 1 ? w.rows[1] : to - 1, turn = w.rows[2], slot = w.rows[3];
    int32_t a = 0, b = 0;
    for (int32_t y = from; y <= end; ++y) {
        if (y == turn) {
            sq = w.lowerEdge[0];
            sr = w.lowerEdge[1];
            sdq1 = w.lowerEdge[2];
            sdr = w.lowerEdge[3];
            sd = w.d[2];
        }
        a = WalkClamp(lq < sq ? lq : sq, W);
        b = WalkClamp(lq < sq ? sq : lq, W);
        if (y >= next) {
            CRowRun& run = runs[at[y]];
            run.tri = slot;
            run.x0 = a;
            run.count = b - a;
            at[y] += a < b;
        }
        WalkStepOne(lq, lr, ldq1, ldr, ld);
        WalkStepOne(sq, sr, sdq1, sdr, sd);
    }
    w.longEdge[0] = lq;
    w.longEdge[1] = lr;
    w.shortEdge[0] = sq;
    w.shortEdge[1] = sr;
    w.shortEdge[2] = sdq1;
    w.shortEdge[3] = sdr;
    w.d[1] = sd;
    w.d[3] = int32_t((uint32_t(a) + uint32_t(b)) >> 1);
}

#if defined(__SSE2__)

// The lesser and the greater of each lane's pair.
static inline void WalkOrder(__m128i a, __m128i b, __m128i& lo, __m128i& hi)
{
#if defined(__SSE4_1__)
    lo = _mm_min_epi32(a, b);
    hi = _mm_max_epi32(a, b);
#else
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    lo = _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
    hi = _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
#endif
}

// Each lane clamped to 0 .. W.
static inline __m128i WalkClampLanes(__m128i x, __m128i W)
{
    __m128i lo, hi;
    WalkOrder(x, _mm_setzero_si128(), lo, hi);
    WalkOrder(hi, W, lo, hi);
    return lo;
}

// Rows to columns: four records of four fields become four fields of four lanes, and back.
static inline void WalkTranspose(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// Four edges down one row: the remainder passes the denominator or not.
static inline void WalkStep(__m128i& q, __m128i& r, __m128i dq1, __m128i dr, __m128i d)
{
    r = _mm_add_epi32(r, dr);
    const __m128i below = _mm_cmpgt_epi32(d, r); // -1 without a carry
    q = _mm_add_epi32(q, _mm_add_epi32(dq1, below));
    r = _mm_sub_epi32(r, _mm_andnot_si128(below, d));
}

// One block of four fields of four walks, as four vectors of lanes, and back.
using WalkField = int32_t (CRowWalk::*)[4];

static inline void WalkLoad(const CRowWalk* const p[4], WalkField f, __m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    a = _mm_load_si128(reinterpret_cast<const __m128i*>(p[0]->*f));
    b = _mm_load_si128(reinterpret_cast<const __m128i*>(p[1]->*f));
    c = _mm_load_si128(reinterpret_cast<const __m128i*>(p[2]->*f));
    d = _mm_load_si128(reinterpret_cast<const __m128i*>(p[3]->*f));
    WalkTranspose(a, b, c, d);
}

static inline void WalkStore(CRowWalk* const p[4], int n, WalkField f, __m128i a, __m128i b, __m128i c, __m128i d)
{
    WalkTranspose(a, b, c, d);
    const __m128i v[4] = {a, b, c, d};
    for (int k = 0; k < n; ++k)
        _mm_store_si128(reinterpret_cast<__m128i*>(p[k]->*f), v[k]);
}

// Up to four walks: lanes without a walk get one with no rows.
static inline void WalkFour(CRowWalk* const* walks, int n, int32_t from, int32_t to, int32_t W, CRowRun* runs,
                            int32_t* at)
{
    CRowWalk none = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {INT_MAX, INT_MIN, INT_MAX, 0}};
    CRowWalk* p[4];
    int32_t end = from - 1;
    for (int k = 0; k < 4; ++k) {
        p[k] = k < n ? walks[k] : &none;
        const int32_t last = p[k]->rows[1] < to - 1 ? p[k]->rows[1] : to - 1;
        end = last > end ? last : end;
    }
    __m128i lq, lr, ldq1, ldr, sq, sr, sdq1, sdr, uq, ur, udq1, udr, ld, sd, ud, key, next, last, turn, slot;
    WalkLoad(p, &CRowWalk::longEdge, lq, lr, ldq1, ldr);
    WalkLoad(p, &CRowWalk::shortEdge, sq, sr, sdq1, sdr);
    WalkLoad(p, &CRowWalk::lowerEdge, uq, ur, udq1, udr);
    WalkLoad(p, &CRowWalk::d, ld, sd, ud, key);
    WalkLoad(p, &CRowWalk::rows, next, last, turn, slot);
    const __m128i zero = _mm_setzero_si128(), wide = _mm_set1_epi32(W);
    __m128i a = zero, b = zero;
    for (int32_t y = from; y <= end; ++y) {
        const __m128i row = _mm_set1_epi32(y);
        const __m128i turns = _mm_cmpeq_epi32(row, turn);
        if (_mm_movemask_epi8(turns)) {
            auto pick = [&](__m128i lower, __m128i now) {
                return _mm_or_si128(_mm_and_si128(turns, lower), _mm_andnot_si128(turns, now));
            };
            sq = pick(uq, sq);
            sr = pick(ur, sr);
            sdq1 = pick(udq1, sdq1);
            sdr = pick(udr, sdr);
            sd = pick(ud, sd);
        }
        WalkOrder(lq, sq, a, b);
        a = WalkClampLanes(a, wide);
        b = WalkClampLanes(b, wide);
        // A lane's run goes in when the row is one of its rows and the run is
        // not empty. All four are stored, each where the next one kept goes:
        // the list has room for what a store writes past its end.
        const __m128i off = _mm_or_si128(_mm_cmpgt_epi32(next, row), _mm_cmpgt_epi32(row, last));
        const int keep = _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(off, _mm_cmpgt_epi32(b, a))));
        __m128i r0 = slot, r1 = a, r2 = _mm_sub_epi32(b, a), r3 = zero;
        WalkTranspose(r0, r1, r2, r3);
        CRowRun* out = runs + at[y];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r0);
        out += keep & 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r1);
        out += (keep >> 1) & 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r2);
        out += (keep >> 2) & 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r3);
        out += (keep >> 3) & 1;
        at[y] = int32_t(out - runs);
        WalkStep(lq, lr, ldq1, ldr, ld);
        WalkStep(sq, sr, sdq1, sdr, sd);
    }
    key = _mm_srli_epi32(_mm_add_epi32(a, b), 1);
    WalkStore(p, n, &CRowWalk::longEdge, lq, lr, ldq1, ldr);
    WalkStore(p, n, &CRowWalk::shortEdge, sq, sr, sdq1, sdr);
    WalkStore(p, n, &CRowWalk::d, ld, sd, ud, key);
}

// A walk alone goes faster on its own.
static inline void WalkRowsFour(CRowWalk* const* walks, int n, int32_t from, int32_t to, int32_t W, CRowRun* runs,
                                int32_t* at)
{
    if (n == 1)
        WalkOne(*walks[0], from, to, W, runs, at);
    else
        for (int i = 0; i < n; i += 4)
            WalkFour(walks + i, n - i < 4 ? n - i : 4, from, to, W, runs, at);
}
#endif

} // namespace mosaic
