// The fill's pixel work with AVX2, built with its own flags and run only
// where the processor has it. Rows are summed from per-row running sums read
// off at run boundaries, and rows that the runs tile are put together in a
// line buffer and written out with full-line streaming stores. The file uses
// no shared inline template of the standard library, whose copies compiled
// here could be picked for code that runs anywhere.
#include <array>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <vector>

#include "FillKernel.h"
#include "FillKernelShort.h"
#include "FillKernelWalk.h"

namespace mosaic {
namespace {

// Wide versions of the sums and the paint, for processors that have them: 96
// bytes, 32 pixels, are three vectors, and byte i of such a block belongs to
// channel i % 3. A shuffle gathers, in each 16-byte lane, the bytes of
// channel 0 into its low 8 bytes and those of channel 1 into its high 8 (a
// lane holds at most 6 of each), so one sum of absolute differences adds up
// both channels; channel 2 is what they leave of the sum of all bytes.
alignas(32) constexpr auto kWideSplit = [] {
    std::array<BYTE, 96> m{};
    for (int lane = 0; lane < 6; ++lane) {
        int fill[2] = {0, 8};
        for (int i = 0; i < 16; ++i)
            m[size_t(16 * lane + i)] = 0x80;
        for (int i = 0; i < 16; ++i) {
            int c = (16 * lane + i) % 3;
            if (c < 2)
                m[size_t(16 * lane + fill[c]++)] = BYTE(i);
        }
    }
    return m;
}();
// 96 bytes from 96 - n keep the first n bytes of a block (n at most 96).
alignas(32) constexpr auto kWideKeep = [] {
    std::array<BYTE, 192> t{};
    for (int i = 0; i < 96; ++i)
        t[size_t(i)] = 0xFF;
    return t;
}();

// Sums of bytes as the two vectors described above: the sums of all bytes,
// and channels 0 and 1 in alternate 64-bit lanes.
struct alignas(32) CWidePrefix {
    __m256i all, split;
};

// Channel sums of one triangle.
struct alignas(32) CWideSums {
    CWidePrefix sum;
    uint64_t count;

    void Clear()
    {
        sum.all = sum.split = _mm256_setzero_si256();
        count = 0;
    }

    void Add(const CWidePrefix& from, const CWidePrefix& to, uint64_t pixels)
    {
        sum.all = _mm256_add_epi64(sum.all, _mm256_sub_epi64(to.all, from.all));
        sum.split = _mm256_add_epi64(sum.split, _mm256_sub_epi64(to.split, from.split));
        count += pixels;
    }

    void Totals(uint64_t out[3]) const
    {
        alignas(32) uint64_t all[4], split[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(all), sum.all);
        _mm256_store_si256(reinterpret_cast<__m256i*>(split), sum.split);
        out[0] = split[0] + split[2];
        out[1] = split[1] + split[3];
        out[2] = all[0] + all[1] + all[2] + all[3] - out[0] - out[1];
    }
};

// Sums one row of S from its start to every run boundary: the row's blocks
// of 16 pixels (48 bytes, a vector and a half, whose channels start with
// channel 0) are added up once, in order, and a boundary inside a block adds
// the block's first pixels, masked, to the sums of the blocks before it. A
// run is then the difference of the sums at its two ends, so runs cost the
// same whatever their length, and a boundary that two runs share is found
// once. Blocks of 16 pixels rather than 32 halve the masked work at each
// boundary for a little more at each block.
class CWideRowSums {
public:
    void Reserve(int32_t width) { m_blocks.resize(size_t(width / 16) + 1); }

    // ahead is where a later row lies, to fetch it early; 0 for none.
    void Start(const BYTE* row, int32_t width, ptrdiff_t ahead)
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i splitA = Split(0);
        const __m128i splitB = _mm256_castsi256_si128(Split(1)), zero128 = _mm_setzero_si128();
        m_full = width / 16;
        m_row = row;
        __m256i a = zero, c = zero;
        CWidePrefix* bp = m_blocks.data();
        const BYTE* p = row;
        for (int32_t j = 0; j < m_full; ++j, p += 48) {
            _mm_prefetch(reinterpret_cast<const char*>(p + ahead), _MM_HINT_T0);
            bp[j] = CWidePrefix{a, c};
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
            a = _mm256_add_epi64(a, _mm256_sad_epu8(va, zero));
            c = _mm256_add_epi64(c, _mm256_sad_epu8(_mm256_shuffle_epi8(va, splitA), zero));
            a = _mm256_add_epi64(a, _mm256_zextsi128_si256(_mm_sad_epu8(vb, zero128)));
            c = _mm256_add_epi64(c, _mm256_zextsi128_si256(_mm_sad_epu8(_mm_shuffle_epi8(vb, splitB), zero128)));
        }
        bp[m_full] = CWidePrefix{a, c};
        // The last, partial block is read from a copy: the row may end the
        // raster's block.
        std::memset(m_tail, 0, sizeof m_tail);
        std::memcpy(m_tail, p, 3 * size_t(width % 16));
    }

    // The sums of pixels 0 .. x - 1 of the row, 0 <= x <= width.
    CWidePrefix At(int32_t x) const
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m128i zero128 = _mm_setzero_si128();
        const int32_t j = x >> 4;
        const BYTE* p = j < m_full ? m_row + 48 * size_t(j) : m_tail;
        const BYTE* keep = kWideKeep.data() + 96 - 3 * (x & 15);
        const __m256i va = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep)));
        const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + 32)));
        CWidePrefix r = m_blocks[size_t(j)];
        r.all = _mm256_add_epi64(r.all, _mm256_sad_epu8(va, zero));
        r.split = _mm256_add_epi64(r.split, _mm256_sad_epu8(_mm256_shuffle_epi8(va, Split(0)), zero));
        r.all = _mm256_add_epi64(r.all, _mm256_zextsi128_si256(_mm_sad_epu8(vb, zero128)));
        r.split = _mm256_add_epi64(r.split, _mm256_zextsi128_si256(_mm_sad_epu8(
                                                _mm_shuffle_epi8(vb, _mm256_castsi256_si128(Split(1))), zero128)));
        return r;
    }

private:
    static __m256i Split(int k)
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideSplit.data() + 32 * k));
    }

    std::vector<CWidePrefix> m_blocks; // sums of the blocks before block j
    const BYTE* m_row = nullptr;
    int32_t m_full = 0; // whole blocks in the row
    alignas(32) BYTE m_tail[64] = {};
};

// Byte i of the shuffles picks channel (32 k + i) % 3 of a colour held in
// the low four bytes of each lane.
alignas(32) constexpr auto kWideSpread = [] {
    std::array<BYTE, 96> m{};
    for (int i = 0; i < 96; ++i)
        m[size_t(i)] = BYTE(i % 3);
    return m;
}();

// One colour (channels in bytes 0 to 2) as the three vectors of a 96-byte block.
void Spread(uint32_t colour, __m256i v[3])
{
    const __m256i c = _mm256_set1_epi32(int32_t(colour));
    for (int k = 0; k < 3; ++k)
        v[k] = _mm256_shuffle_epi8(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideSpread.data() + 32 * k)));
}

// One colour as a repeating pattern: 96 bytes and two more, so that a vector
// or word can start at any channel.
struct alignas(32) CWidePattern {
    BYTE bytes[104];
    bool paint;

    // From the packed form; bytes 96 on repeat the first ones.
    void Set(uint32_t packed)
    {
        paint = packed >> 24;
        __m256i v[3];
        Spread(packed, v);
        for (int k = 0; k < 3; ++k)
            _mm256_store_si256(reinterpret_cast<__m256i*>(bytes + 32 * k), v[k]);
        std::memcpy(bytes + 96, bytes, 8);
    }

    // Writes count pixels from p and nothing beyond them. A store at byte o
    // of the run takes the pattern from o % 3; 32 = 2 and 64 = 1 (mod 3).
    void Fill(BYTE* p, size_t pixels) const
    {
        const size_t n = 3 * pixels;
        if (n >= 32) {
            __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
            __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 32));
            __m256i v2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 64));
            if (n >= 96) {
                for (size_t o = 0; o + 96 <= n; o += 96) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o), v0);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o + 32), v1);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o + 64), v2);
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 96), v0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 64), v1);
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v0);
                if (n > 64)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), v1);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 32), v2);
            return;
        }
        FillShortRun(p, n, bytes);
    }
};

void SumRowsWide(const CRaster& S, int32_t from, int32_t to, const int32_t* start, const int32_t* end,
                 const CRowRun* runs, CWideSums* sums, CWideRowSums& row)
{
    for (int32_t y = from; y < to; ++y) {
        if (start[y] == end[y])
            continue;
        // Two rows ahead: on several threads the memory is slower to answer
        // than one row's sums take.
        row.Start(S.GetRow(y), S.m_nWidth, y + 2 < S.m_nHeight ? -2 * ptrdiff_t(S.m_nBytesPerRow) : 0);
        int32_t x = -1;
        CWidePrefix at{};
        for (int32_t k = start[y], e = end[y]; k < e; ++k) {
            const CRowRun& r = runs[k];
            CWidePrefix a = r.x0 == x ? at : row.At(r.x0);
            x = r.x0 + r.count;
            at = row.At(x);
            sums[r.tri].Add(a, at, uint64_t(r.count));
        }
    }
}

// One colour (channels in bytes 0 to 2, byte 3 set when it is painted) over
// n bytes of pixels from p, in whole 96-byte blocks, at least two: up to
// kFillOver bytes past them.
constexpr size_t kFillOver = 192;
void FillOver(BYTE* p, size_t n, uint32_t colour)
{
    __m256i v[3];
    Spread(colour, v);
    const __m256i v0 = v[0], v1 = v[1], v2 = v[2];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), v2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 96), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 128), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 160), v2);
    for (size_t o = 192; o < n; o += 96) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o + 32), v1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o + 64), v2);
    }
}

// Copies a line to dst with stores that bypass the cache, a whole cache line
// at a time, so that dst's old lines are never read in; the lines at the
// ragged ends, which hold bytes of their neighbours, get ordinary stores. It
// goes out a few lines at a time, between the stores that put the next line
// together, so that the memory takes the one while the core does the other.
class CLineStream {
public:
    void Start(BYTE* dst, const BYTE* src, size_t n)
    {
        Finish();
        size_t head = size_t(-reinterpret_cast<uintptr_t>(dst) & 63);
        head = head < n ? head : n;
        std::memcpy(dst, src, head);
        m_dst = dst;
        m_src = src;
        m_n = n;
        m_o = head;
    }
    void Step(size_t lines)
    {
        for (; lines > 0 && m_o + 64 <= m_n; --lines, m_o += 64) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(m_dst + m_o),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m_src + m_o)));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(m_dst + m_o + 32),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m_src + m_o + 32)));
        }
    }
    void Finish()
    {
        if (!m_dst)
            return;
        Step(m_n);
        std::memcpy(m_dst + m_o, m_src + m_o, m_n - m_o);
        m_dst = nullptr;
    }

private:
    BYTE* m_dst = nullptr;
    const BYTE* m_src = nullptr;
    size_t m_n = 0, m_o = 0;
};

// Paints the rows of D from their runs. A row whose runs lie side by side is
// put together in line from left to right and, when its painted runs cover
// most of it, completed with D's pixels in the gaps and written out whole;
// otherwise only its painted runs are copied over. Rows whose runs overlap
// are painted in place, in list order.
void PaintRowsWide(CRaster& D, int32_t from, int32_t to, const int32_t* start, const int32_t* end, const CRowRun* runs,
                   const CWidePattern* colours, const uint32_t* packed, const char* overlap, BYTE* lines)
{
    const int32_t W = D.m_nWidth;
    const size_t rowBytes = 3 * size_t(W);
    // Two line buffers: one is put together while the other goes out.
    BYTE* const bufs[2] = {lines, lines + rowBytes + kFillOver};
    CLineStream out;
    int which = 0;
    for (int32_t y = from; y < to; ++y) {
        BYTE* row = D.GetRow(y);
        const int32_t k0 = start[y], k1 = end[y];
        if (k0 == k1)
            continue;
        if (overlap[y]) {
            for (int32_t k = k0; k < k1; ++k) {
                const CWidePattern& c = colours[runs[k].tri];
                if (c.paint)
                    c.Fill(row + 3 * size_t(runs[k].x0), size_t(runs[k].count));
            }
            continue;
        }
        // The line at each ragged end of the row takes ordinary stores, which
        // wait for the line to be read in, and hold up the streaming stores
        // behind them: it is asked for while the row is put together.
        __builtin_prefetch(row, 1);
        __builtin_prefetch(row + rowBytes - 1, 1);
        // A run's overshoot lands where a later run or a gap goes. Usually
        // the painted runs follow each other from the row's start, and only
        // the row's end, if anything, keeps D's pixels.
        BYTE* const buf = bufs[which];
        const size_t step = (rowBytes / 64 + size_t(k1 - k0)) / size_t(k1 - k0);
        int32_t painted = 0, to = 0, breaks = 0;
        for (int32_t k = k0; k < k1; ++k) {
            const uint32_t c = packed[runs[k].tri];
            const int32_t x0 = runs[k].x0, count = runs[k].count, on = -int32_t(c >> 24);
            FillOver(buf + 3 * size_t(x0), 3 * size_t(count), c);
            out.Step(step);
            painted += count & on;
            breaks += (x0 != to) & on;
            to = on ? x0 + count : to;
        }
        if (breaks == 0 && 4 * int64_t(painted) >= 3 * int64_t(W)) {
            std::memcpy(buf + 3 * size_t(to), row + 3 * size_t(to), rowBytes - 3 * size_t(to));
            out.Start(row, buf, rowBytes);
            which ^= 1;
            continue;
        }
        // Mostly painted: D's pixels fill the gaps and the line is written
        // whole; otherwise only the painted runs go over.
        const bool whole = 4 * int64_t(painted) >= 3 * int64_t(W);
        size_t at = 0;
        for (int32_t k = k0; k < k1; ++k) {
            if (!(packed[runs[k].tri] >> 24))
                continue;
            const size_t from = 3 * size_t(runs[k].x0), n = 3 * size_t(runs[k].count);
            if (!whole)
                std::memcpy(row + from, buf + from, n);
            else if (from > at)
                std::memcpy(buf + at, row + at, from - at);
            at = from + n;
        }
        if (whole) {
            std::memcpy(buf + at, row + at, rowBytes - at);
            out.Start(row, buf, rowBytes);
            which ^= 1;
        }
    }
    out.Finish();
    _mm_sfence();
}

// The line buffer of this thread's paint, as long as the widest row yet.
struct CLineBuffer {
    BYTE* data = nullptr;
    size_t size = 0;
    ~CLineBuffer() { std::free(data); }
    BYTE* Get(size_t n)
    {
        if (n > size) {
            void* p = std::realloc(data, n);
            if (!p)
                throw std::bad_alloc();
            data = static_cast<BYTE*>(p);
            size = n;
        }
        return data;
    }
};

void ClearSums(void* sums, size_t n)
{
    CWideSums* t = static_cast<CWideSums*>(sums);
    for (size_t i = 0; i < n; ++i)
        t[i].Clear();
}

void SumRows(const CRaster& S, int32_t from, int32_t to, const CRunRows& rows, void* sums)
{
    thread_local CWideRowSums row;
    row.Reserve(S.m_nWidth);
    SumRowsWide(S, from, to, rows.start, rows.end, rows.runs, static_cast<CWideSums*>(sums), row);
}

void Totals(const void* sums, size_t n, CTotals* out)
{
    const CWideSums* t = static_cast<const CWideSums*>(sums);
    for (size_t i = 0; i < n; ++i) {
        t[i].Totals(out[i].sum);
        out[i].count = t[i].count;
    }
}

void MakeColours(const uint32_t* packed, size_t n, void* colours)
{
    CWidePattern* out = static_cast<CWidePattern*>(colours);
    for (size_t i = 0; i < n; ++i)
        out[i].Set(packed[i]);
}

void PaintRows(CRaster& D, int32_t from, int32_t to, const CRunRows& rows, const void* colours, const uint32_t* packed)
{
    thread_local CLineBuffer line;
    BYTE* buf = line.Get(2 * (3 * size_t(D.m_nWidth) + kFillOver));
    PaintRowsWide(D, from, to, rows.start, rows.end, rows.runs, static_cast<const CWidePattern*>(colours), packed,
                  rows.overlap, buf);
}

} // namespace

const CFillKernel& Avx2FillKernel()
{
    static const CFillKernel k = {"avx2",      sizeof(CWideSums), ClearSums,   SumRows, Totals, sizeof(CWidePattern),
                                  MakeColours, PaintRows,         WalkRowsFour};
    return k;
}

} // namespace mosaic
