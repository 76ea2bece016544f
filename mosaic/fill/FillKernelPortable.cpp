// The fill's pixel work in plain C++: the reference the vector kernels match.
#include <cstring>

#include "FillKernel.h"
#include "FillKernelWalk.h"

namespace mosaic {
namespace {

// This kernel's running sums are plain CTotals, so zero bytes are a cleared state and Totals can
// copy them out unchanged.
void ClearSums(void* sums, size_t n) { std::memset(sums, 0, n * sizeof(CTotals)); }

void SumRows(const CRaster& S, int32_t from, int32_t to, const CRunRows& rows, void* sums)
{
    CTotals* t = static_cast<CTotals*>(sums);
    for (int32_t y = from; y < to; ++y) {
        const BYTE* row = S.GetRow(y);
        for (int32_t k = rows.start[y], e = rows.end[y]; k < e; ++k) {
            const CRowRun& r = rows.runs[k];
            CTotals& s = t[r.tri];
            // The run is added up in locals and reaches its triangle's sums once, after the last
            // pixel; an empty run adds nothing.
            uint64_t b = 0, g = 0, c = 0;
            // Pixels are three bytes wide: x0 = 5 and count = 2 read bytes 15 to 20 of the row.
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

// The colours stay in packed form, four bytes each; PaintRows reads packed itself and ignores this
// copy.
void MakeColours(const uint32_t* packed, size_t n, void* colours) { std::memcpy(colours, packed, n * 4); }

// Runs are painted strictly in list order, so where they overlap the later one wins and
// rows.overlap need not be consulted.
void PaintRows(CRaster& D, int32_t from, int32_t to, const CRunRows& rows, const void*, const uint32_t* packed)
{
    for (int32_t y = from; y < to; ++y) {
        BYTE* row = D.GetRow(y);
        for (int32_t k = rows.start[y], e = rows.end[y]; k < e; ++k) {
            const CRowRun& r = rows.runs[k];
            const uint32_t c = packed[r.tri];
            if (!(c >> 24))
                continue;
            // For example, 0x01203040 is painted, with blue 0x40, green 0x30 and red 0x20.
            const BYTE b = BYTE(c), g = BYTE(c >> 8), red = BYTE(c >> 16);
            for (BYTE *p = row + 3 * size_t(r.x0), *end = p + 3 * size_t(r.count); p < end; p += 3) {
                p[0] = b;
                p[1] = g;
                p[2] = red;
            }
        }
    }
}

// Each walk goes through all the rows before the next one starts, with at shared between them.
void WalkRows(CRowWalk* const* walks, int n, int32_t from, int32_t to, int32_t W, CRowRun* runs, int32_t* at)
{
    for (int i = 0; i < n; ++i)
        WalkOne(*walks[i], from, to, W, runs, at);
}

} // namespace

const CFillKernel& PortableFillKernel()
{
    // The initialisers are positional and must follow the field order of CFillKernel.
    static const CFillKernel k = {"portable",       sizeof(CTotals), ClearSums, SumRows, Totals,
                                  sizeof(uint32_t), MakeColours,     PaintRows, WalkRows};
    return k;
}

} // namespace mosaic
