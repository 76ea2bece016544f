#pragma once
// The pixel work of the fill behind one small interface: summing the source
// under runs of pixels and painting runs with a colour. The portable, SSE2
// and AVX2 versions give the same bytes; one is chosen once per process (the
// widest the processor runs, or MOSAIC_FILL_KERNEL=portable|sse2|avx2), and
// tests and benchmarks may pick another.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Raster.h"

namespace mosaic {

// A covered run of pixels of one row, and the triangle (or polygon) it belongs to.
struct CRowRun {
    int32_t tri;
    int32_t x0;
    int32_t count;
};

// Row y's runs are runs[start[y]] .. runs[end[y] - 1]. A row flagged in
// overlap holds runs that overlap, in list order, and is painted in that
// order; the runs of other rows lie side by side, sorted by x.
struct CRunRows {
    const int32_t* start;
    const int32_t* end;
    const CRowRun* runs;
    const char* overlap;
};

// The edge walks of one triangle as the kernels step them down its rows.
// An edge is {q, r, dq + 1, dr} with its denominator apart: the rounded
// crossing q and the remainder r of the row the walk stands at, and what one
// row adds (see CEdgeWalk). Rows next .. last get runs; from row turn on the
// lower short edge, which then stands there, takes the short one's place.
struct alignas(16) CRowWalk {
    int32_t longEdge[4];
    int32_t shortEdge[4];
    int32_t lowerEdge[4];
    int32_t d[4];    // the long, short and lower edge's denominators; then the key
    int32_t rows[4]; // next, last, turn, and the slot that the runs name
};

// A triangle's channel sums (blue, green, red) and pixel count.
struct CTotals {
    uint64_t sum[3];
    uint64_t count;
};

struct CFillKernel {
    const char* name;
    // One triangle's running sums, as this kernel keeps them.
    size_t sumSize;
    void (*clearSums)(void* sums, size_t n);
    // Adds the pixels of S under the runs of rows from .. to - 1 to the sums
    // of their triangles.
    void (*sumRows)(const CRaster& S, int32_t from, int32_t to, const CRunRows& rows, void* sums);
    void (*totals)(const void* sums, size_t n, CTotals* out);
    // One triangle's colour as this kernel paints it, from the packed form
    // blue | green << 8 | red << 16, with bit 24 set when the triangle is painted.
    size_t colourSize;
    void (*makeColours)(const uint32_t* packed, size_t n, void* colours);
    // Paints rows from .. to - 1 of D from their runs; runs of triangles
    // without bit 24 leave their pixels alone.
    void (*paintRows)(CRaster& D, int32_t from, int32_t to, const CRunRows& rows, const void* colours,
                      const uint32_t* packed);
    // Appends the runs of rows from .. to - 1 of n walks that stand at row
    // from to the rows' lists: at[y] is where row y's next run goes, and each
    // list has room for two runs more than it gets. Leaves the walks standing
    // at row to, each key at the middle of the walk's run in row to - 1.
    void (*walkRows)(CRowWalk* const* walks, int n, int32_t from, int32_t to, int32_t W, CRowRun* runs, int32_t* at);
};

const CFillKernel& PortableFillKernel();
const CFillKernel& Sse2FillKernel();
const CFillKernel& Avx2FillKernel();

// The kernels this processor can run, narrowest first.
std::vector<const CFillKernel*> UsableFillKernels();
// The kernel the fill uses now.
const CFillKernel& CurrentFillKernel();
// Makes k the kernel of every later fill; null goes back to the default.
void SetFillKernel(const CFillKernel* k);

// Threads a fill uses: by default as many as there are cores, fewer for
// small pictures; once set, that many (at most one per row), whatever the
// size. The threads take bands of rows in turn, a few bands each.
// 0 goes back to the default.
void SetFillThreads(int threads);
int FillThreads();

} // namespace mosaic
