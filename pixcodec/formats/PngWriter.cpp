#include "PngWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

#include "RasterLimits.h"
#include "RasterPixels.h"
#include "ThreadPool.h"

namespace {
// Filtered bytes per band: enough that the fresh window each band starts
// with costs next to nothing (about 0.02% beside one stream), few enough that
// a photograph gives every core several bands.
constexpr size_t kBandBytes = size_t(1) << 19;
constexpr size_t kWindow = size_t(1) << 15; // deflate's
// Below PNG's 2^31 - 1 per chunk, and what zlib takes in one step.
constexpr size_t kPiece = size_t(1) << 30;

enum : BYTE { kGrey = 0, kTruecolour = 2, kIndexed = 3 };
enum : BYTE { kNone, kSub, kUp, kAverage, kPaeth };

// True when palette entry i is the grey i for every colour the raster has.
bool IsGreyRamp(const CRaster& raster)
{
    const int n = std::min(raster.m_nColors, 256);
    for (int i = 0; i < n; ++i) {
        const RGBQUAD& e = raster.m_Palette[i];
        if (e.rgbRed != i || e.rgbGreen != i || e.rgbBlue != i)
            return false;
    }
    return n > 0;
}

int HighestIndex(const CRaster& raster)
{
    int highest = 0;
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        const BYTE* row = raster.GetRow(y);
        if (raster.m_nBitCount == 8) {
            highest = std::max<int>(highest, *std::max_element(row, row + raster.m_nWidth));
            continue;
        }
        for (LONG x = 0; x < raster.m_nWidth; ++x)
            highest = std::max(highest, int(raster.GetPixelIndex(x, y)));
    }
    return highest;
}

void PutBe32(BYTE* p, uint32_t v)
{
    p[0] = BYTE(v >> 24);
    p[1] = BYTE(v >> 16);
    p[2] = BYTE(v >> 8);
    p[3] = BYTE(v);
}

// How raster rows become file rows.
struct Layout {
    BYTE colorType = kTruecolour;
    BYTE depth = 8;
    size_t rowBytes = 0; // without the filter byte
    int pixelBytes = 3;  // the distance filters look back
    bool filtered = true;
};

Layout PickLayout(const CRaster& raster, bool grey)
{
    Layout l;
    const int bits = raster.m_nBitCount;
    const size_t width = size_t(raster.m_nWidth);
    if (bits <= 8 && !grey) {
        // Prediction does not pay for indices.
        l.colorType = kIndexed;
        l.depth = BYTE(bits);
        l.rowBytes = (width * size_t(bits) + 7) / 8;
        l.pixelBytes = 1;
        l.filtered = false;
    } else if (grey) {
        l.colorType = kGrey;
        l.rowBytes = width;
        l.pixelBytes = 1;
    } else {
        l.rowBytes = width * 3;
    }
    return l;
}

// The absolute value of a filtered byte read as signed: libpng's measure of
// how well a filter predicted (the smaller of v and -v, 128 for 128).
inline BYTE Cost(BYTE v) { return std::min(v, BYTE(-v)); }

// What a literal costs beside its size in the measure below.
constexpr unsigned kLiteralCost = 3;

// A filtered row's measure of what deflate makes of it: a byte that repeats
// the one a pixel before goes on a match and costs next to nothing; any other
// is a literal, dearer the further it lies from zero. Beside libpng's sum of
// absolute differences this keeps the runs of flat or evenly shaded areas,
// which a filter that predicts from the left breaks into small literals.
template <int Step>
uint64_t RowCost(const BYTE* f, size_t n)
{
    uint64_t cost = 0;
    const size_t head = std::min(n, size_t(Step));
    for (size_t x = 0; x < head; ++x)
        cost += Cost(f[x]) + kLiteralCost;
    // In runs short enough that the 32-bit sum cannot overflow.
    for (size_t start = head; start < n; start += size_t(1) << 20) {
        const size_t end = std::min(n, start + (size_t(1) << 20));
        uint32_t c = 0;
        for (size_t x = start; x < end; ++x)
            c += f[x] == f[x - Step] ? BYTE(0) : BYTE(Cost(f[x]) + kLiteralCost);
        cost += c;
    }
    return cost;
}

// Row raw filtered by each filter but None into out[0..3] (Sub, Up, Average,
// Paeth); prior is the row above (zeros above the first). A loop a filter, so
// that each one vectorises.
template <int Step>
void FilterAll(const BYTE* __restrict raw, const BYTE* __restrict prior, size_t n, BYTE* const out[4])
{
    BYTE* __restrict sub = out[0];
    BYTE* __restrict up = out[1];
    BYTE* __restrict avg = out[2];
    BYTE* __restrict paeth = out[3];
    const size_t head = std::min(n, size_t(Step));
    for (size_t x = 0; x < head; ++x) {
        sub[x] = raw[x];
        avg[x] = BYTE(raw[x] - (prior[x] >> 1));
        paeth[x] = BYTE(raw[x] - prior[x]);
    }
    for (size_t x = head; x < n; ++x)
        sub[x] = BYTE(raw[x] - raw[x - Step]);
    for (size_t x = 0; x < n; ++x)
        up[x] = BYTE(raw[x] - prior[x]);
    for (size_t x = head; x < n; ++x)
        avg[x] = BYTE(raw[x] - ((raw[x - Step] + prior[x]) >> 1));
    for (size_t x = head; x < n; ++x) {
        const int16_t a = raw[x - Step], b = prior[x], c = prior[x - Step];
        const int16_t pa = int16_t(std::abs(b - c)), pb = int16_t(std::abs(a - c)),
                      pc = int16_t(std::abs(a + b - 2 * c));
        const int16_t p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        paeth[x] = BYTE(raw[x] - p);
    }
}

// One file row with its filter byte into out (rowBytes + 1 bytes), by the
// filter of least RowCost; scratch holds 4 rows. The choice depends on the
// row and the one above alone, so a band that filters the rows before it
// again for zlib's dictionary gets the bytes the band before wrote.
template <int Step>
void FilterRow(const BYTE* raw, const BYTE* prior, size_t n, BYTE* scratch, BYTE* out)
{
    BYTE* const filtered[4] = {scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
    FilterAll<Step>(raw, prior, n, filtered);
    BYTE best = kNone;
    uint64_t least = RowCost<Step>(raw, n);
    for (BYTE type = kSub; type <= kPaeth; ++type) {
        const uint64_t cost = RowCost<Step>(filtered[type - 1], n);
        if (cost < least)
            least = cost, best = type;
    }
    out[0] = best;
    std::memcpy(out + 1, best == kNone ? raw : filtered[best - 1], n);
}

// The rows of the file as they are before filtering.
class CRowSource {
public:
    CRowSource(const CRaster& raster, const Layout& layout)
        : m_raster(raster), m_zeros(layout.rowBytes), m_rows(layout.colorType == kTruecolour ? 2 : 0)
    {
        for (std::vector<BYTE>& r : m_rows)
            r.resize(layout.rowBytes);
    }

    // Row y; -1 gives the zeros above the first. Stays valid until the row
    // after next is asked for.
    const BYTE* Row(LONG y)
    {
        if (y < 0)
            return m_zeros.data();
        if (m_rows.empty())
            return m_raster.GetRow(y);
        BYTE* out = m_rows[size_t(y) & 1].data();
        pixrows::RowToTriples(m_raster, y, out, false);
        return out;
    }

private:
    const CRaster& m_raster;
    std::vector<BYTE> m_zeros;
    std::vector<std::vector<BYTE>> m_rows;
};

// Filtered rows [first, end) into out; scratch grows to what FilterRow needs.
void FilterRows(const CRaster& raster, const Layout& l, LONG first, LONG end, BYTE* out, std::vector<BYTE>& scratch)
{
    CRowSource source(raster, l);
    if (l.filtered && scratch.size() < 4 * l.rowBytes)
        scratch.resize(4 * l.rowBytes);
    const BYTE* prior = source.Row(first - 1);
    for (LONG y = first; y < end; ++y, out += l.rowBytes + 1) {
        const BYTE* raw = source.Row(y);
        if (!l.filtered) {
            out[0] = kNone;
            std::memcpy(out + 1, raw, l.rowBytes);
        } else if (l.pixelBytes == 3) {
            FilterRow<3>(raw, prior, l.rowBytes, scratch.data(), out);
        } else {
            FilterRow<1>(raw, prior, l.rowBytes, scratch.data(), out);
        }
        prior = raw;
    }
}

struct Compressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// What a thread needs for a band, kept from one band to the next: fresh
// memory costs a page fault a page, and a compressor its setting up.
struct Workspace {
    std::vector<BYTE> rows, scratch, packed;
    std::unique_ptr<libdeflate_compressor, Compressor> deflater;
};

struct Band {
    std::vector<BYTE> data; // deflated, with the zlib header on the first
    uint32_t adler = 1;     // of the filtered bytes
    size_t length = 0;      // filtered bytes
    bool done = false;
};

// zlib's two header bytes, with the level of the flags word as deflate
// would mark it.
void ZlibHeader(int level, BYTE out[2])
{
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flags << 6);
    header += 31 - header % 31;
    out[0] = BYTE(header >> 8);
    out[1] = BYTE(header);
}

struct Deflater {
    z_stream z{};
    bool open = false;
    ~Deflater()
    {
        if (open)
            deflateEnd(&z);
    }
};

// zlib's raw deflate of the n bytes after window (the bytes before them, as
// its dictionary) after out's first bytes, with its filtered strategy (as
// Pillow and libspng write PNG), ending with a sync flush or, for the last
// band, the end of the stream.
void ZlibDeflate(int level, const BYTE* window, size_t windowBytes, size_t n, bool last, std::vector<BYTE>& out)
{
    Deflater d;
    if (deflateInit2(&d.z, level, Z_DEFLATED, -15, 9, Z_FILTERED) != Z_OK)
        throw std::bad_alloc();
    d.open = true;
    if (windowBytes && deflateSetDictionary(&d.z, window, uInt(windowBytes)) != Z_OK)
        throw std::bad_alloc();
    const BYTE* in = window + windowBytes;
    size_t used = out.size();
    out.resize(used + deflateBound(&d.z, uLong(std::min(n, kPiece))) * (n / kPiece + 1) + 16);
    d.z.next_in = const_cast<BYTE*>(in);
    for (size_t left = n;;) {
        const size_t take = std::min(left, kPiece);
        d.z.avail_in = uInt(take);
        left -= take;
        const int flush = left ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        int e;
        do {
            if (used == out.size())
                out.resize(out.size() + (out.size() >> 1) + 64);
            const size_t room = std::min(out.size() - used, kPiece);
            d.z.next_out = out.data() + used;
            d.z.avail_out = uInt(room);
            e = deflate(&d.z, flush);
            used += room - d.z.avail_out;
        } while (e == Z_OK && (d.z.avail_out == 0 || (flush == Z_FINISH)));
        if (!left)
            break;
    }
    out.resize(used);
}

struct Inflater {
    z_stream z{};
    bool open = false;
    ~Inflater()
    {
        if (open)
            inflateEnd(&z);
    }
};

// A whole deflate stream that libdeflate made becomes one that goes on: its
// last block loses the final mark, and an empty stored block (the sync flush
// mark) ends it on a byte boundary. The last block is found as zlib's gzjoin
// finds it, by inflating with a stop at every block boundary; false when the
// stream does not inflate to length bytes.
bool MakeContinuable(std::vector<BYTE>& data, size_t start, size_t length)
{
    Inflater in;
    if (inflateInit2(&in.z, -15) != Z_OK)
        throw std::bad_alloc();
    in.open = true;
    BYTE* const first = data.data() + start;
    const size_t size = data.size() - start;
    bool last = first[0] & 1; // the first block's final mark
    if (last)
        first[0] &= 0xFE;
    std::vector<BYTE> sink(size_t(1) << 16);
    size_t inflated = 0, given = 0;
    int unused = 0;
    in.z.next_in = first;
    for (;;) {
        if (in.z.avail_in == 0 && given < size) {
            const size_t take = std::min(size - given, kPiece);
            in.z.avail_in = uInt(take);
            given += take;
        }
        in.z.next_out = sink.data();
        in.z.avail_out = uInt(sink.size());
        const int e = inflate(&in.z, Z_BLOCK);
        inflated += sink.size() - in.z.avail_out;
        if (e == Z_STREAM_END) {
            // Only the block marked last ends the stream for zlib.
            if (!last)
                return false;
            unused = in.z.data_type & 7;
            break;
        }
        if (e == Z_BUF_ERROR && in.z.avail_in == 0 && given < size)
            continue;
        if (e != Z_OK)
            return false;
        if (!(in.z.data_type & 128))
            continue;
        unused = in.z.data_type & 7;
        if (last)
            break;
        // The next block's final mark is the first bit not yet used.
        BYTE* next = unused ? in.z.next_in - 1 : in.z.next_in;
        if (next >= first + size)
            return false;
        const BYTE mask = BYTE(unused ? 0x100 >> unused : 1);
        last = (*next & mask) != 0;
        if (last)
            *next = BYTE(*next & ~mask);
    }
    if (inflated != length || size_t(in.z.next_in - first) != size)
        return false;
    // The unused bits of the last byte are zero, so a stored block's three
    // header bits fit there when at least three are free.
    data.back() = BYTE(data.back() & (0xFFu >> unused));
    if (unused < 3)
        data.push_back(0);
    data.insert(data.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
}

class CBandWriter {
public:
    CBandWriter(const CRaster& raster, const Layout& layout, int level, CRasterFileBase* file)
        : m_raster(raster), m_layout(layout), m_nLevel(level), m_pFile(file)
    {
        const size_t fileRow = layout.rowBytes + 1;
        m_nBandRows = LONG(std::clamp<size_t>(kBandBytes / fileRow, 1, size_t(raster.m_nHeight)));
        m_bands.resize(size_t((raster.m_nHeight + m_nBandRows - 1) / m_nBandRows));
        // So that giving a workspace back never allocates.
        m_idle.reserve(m_bands.size());
    }

    int Bands() const { return int(m_bands.size()); }

    // Builds band b, then writes every band that is next in line.
    void Run(int b)
    {
        if (m_bFailed.load())
            return;
        if (!Build(b)) {
            Fail("PNG write: out of memory");
            return;
        }
        std::unique_lock<std::mutex> hold(m_lock);
        m_bands[size_t(b)].done = true;
        if (m_bWriting)
            return;
        m_bWriting = true;
        while (m_nNext < m_bands.size() && m_bands[m_nNext].done && !m_bFailed.load()) {
            Band& band = m_bands[m_nNext];
            hold.unlock();
            const bool written = Emit(band, m_nNext + 1 == m_bands.size());
            hold.lock();
            std::vector<BYTE>().swap(band.data);
            if (!written)
                break;
            ++m_nNext;
        }
        m_bWriting = false;
    }

    // The reason of a failure, or nullptr; rethrows what the stream threw.
    const char* Finish()
    {
        if (m_pending)
            std::rethrow_exception(m_pending);
        if (m_bFailed.load())
            return m_strError.c_str();
        return nullptr;
    }

private:
    void Fail(const char* why)
    {
        std::lock_guard<std::mutex> hold(m_errorLock);
        if (!m_bFailed.exchange(true))
            m_strError = why;
    }

    bool Build(int b)
    {
        try {
            return Compress(b);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    bool Compress(int b)
    {
        const LONG first = LONG(b) * m_nBandRows, end = std::min(m_raster.m_nHeight, first + m_nBandRows);
        const size_t fileRow = m_layout.rowBytes + 1;
        const size_t length = size_t(end - first) * fileRow;
        // zlib, when it is tried, starts from the previous band's last rows.
        const LONG back = LONG(std::min<size_t>((kWindow + fileRow - 1) / fileRow, size_t(first)));
        Lent w(*this);
        if (!w.space->deflater)
            return false;
        std::vector<BYTE>& rows = w.space->rows;
        if (rows.size() < size_t(back) * fileRow + length)
            rows.resize(size_t(back) * fileRow + length);
        FilterRows(m_raster, m_layout, first - back, end, rows.data(), w.space->scratch);
        const BYTE* mine = rows.data() + size_t(back) * fileRow;
        const size_t dictionary = std::min(kWindow, size_t(back) * fileRow);

        Band& band = m_bands[size_t(b)];
        band.length = length;
        band.adler = libdeflate_adler32(1, mine, length);
        const size_t start = b == 0 ? 2 : 0;
        std::vector<BYTE>& packed = w.space->packed;
        if (packed.size() < start + libdeflate_deflate_compress_bound(nullptr, length))
            packed.resize(start + libdeflate_deflate_compress_bound(nullptr, length));
        if (b == 0)
            ZlibHeader(m_nLevel, packed.data());
        const size_t made = libdeflate_deflate_compress(w.space->deflater.get(), mine, length, packed.data() + start,
                                                        packed.size() - start);
        if (made == 0)
            return false;
        // Room for the end MakeContinuable adds and the stream's Adler-32.
        band.data.reserve(start + made + 10);
        band.data.assign(packed.begin(), packed.begin() + long(start + made));
        const bool last = size_t(b) + 1 == m_bands.size();
        // libdeflate takes short matches that zlib's filtered strategy leaves
        // as literals, which costs on noisy photographs: where a band keeps
        // more than a quarter of its bytes, zlib's is tried too and the smaller
        // kept.
        if (made * 4 > length) {
            std::vector<BYTE> other(band.data.begin(), band.data.begin() + long(start));
            ZlibDeflate(m_nLevel, mine - dictionary, dictionary, length, last, other);
            if (other.size() < band.data.size() + (last ? 0 : 5)) {
                band.data.swap(other);
                return true;
            }
        }
        if (!last && !MakeContinuable(band.data, start, length))
            Fail("PNG write: the compressed data does not check");
        return true;
    }

    // A workspace of the idle ones, or a new one, for one band.
    struct Lent {
        explicit Lent(CBandWriter& w) : writer(w)
        {
            {
                std::lock_guard<std::mutex> hold(w.m_lock);
                if (!w.m_idle.empty()) {
                    space = std::move(w.m_idle.back());
                    w.m_idle.pop_back();
                    return;
                }
            }
            space = std::make_unique<Workspace>();
            // 9, the most the flags ask for, gets libdeflate's near-optimal parse.
            space->deflater.reset(libdeflate_alloc_compressor(w.m_nLevel == 9 ? 10 : w.m_nLevel));
        }
        ~Lent()
        {
            std::lock_guard<std::mutex> hold(writer.m_lock);
            if (space->deflater)
                writer.m_idle.push_back(std::move(space));
        }
        CBandWriter& writer;
        std::unique_ptr<Workspace> space;
    };

    // Writes a band as IDAT chunks, the last with the stream's Adler-32.
    bool Emit(Band& band, bool last)
    {
        m_adler = m_nNext == 0 ? band.adler : adler32_combine(m_adler, band.adler, z_off_t(band.length));
        try {
            if (last) {
                BYTE sum[4];
                PutBe32(sum, uint32_t(m_adler));
                band.data.insert(band.data.end(), sum, sum + 4);
            }
        } catch (const std::bad_alloc&) {
            Fail("PNG write: out of memory");
            return false;
        }
        try {
            for (size_t at = 0; at < band.data.size(); at += kPiece) {
                const size_t n = std::min(kPiece, band.data.size() - at);
                if (!WriteChunk(m_pFile, "IDAT", band.data.data() + at, n)) {
                    Fail("PNG write: i/o error");
                    return false;
                }
            }
        } catch (...) {
            m_pending = std::current_exception();
            Fail("PNG write: i/o error");
            return false;
        }
        return true;
    }

public:
    static bool WriteChunk(CRasterFileBase* file, const char type[4], const BYTE* data, size_t n)
    {
        BYTE head[8];
        PutBe32(head, uint32_t(n));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        if (n)
            crc = libdeflate_crc32(crc, data, n);
        BYTE tail[4];
        PutBe32(tail, uint32_t(crc));
        return file->Write(head, 8) && (n == 0 || file->Write(data, DWORD(n))) && file->Write(tail, 4);
    }

private:
    const CRaster& m_raster;
    const Layout& m_layout;
    int m_nLevel;
    CRasterFileBase* m_pFile;
    LONG m_nBandRows = 1;
    std::vector<Band> m_bands;
    std::vector<std::unique_ptr<Workspace>> m_idle;
    std::mutex m_lock, m_errorLock;
    size_t m_nNext = 0;
    bool m_bWriting = false;
    uLong m_adler = 1;
    std::atomic<bool> m_bFailed{false};
    std::string m_strError;
    std::exception_ptr m_pending;
};
} // namespace

CPngWriter::CPngWriter(const CRaster& raster, int level) : m_raster(raster), m_nLevel(std::clamp(level, 1, 9)) {}

void CPngWriter::AddChunk(const char type[4], std::vector<BYTE> data)
{
    Chunk c;
    std::memcpy(c.type, type, 4);
    c.data = std::move(data);
    m_chunks.push_back(std::move(c));
}

bool CPngWriter::WritesGrey() const { return m_raster.m_nBitCount == 8 && IsGreyRamp(m_raster); }

int CPngWriter::Write(CRasterFileBase* file, int threads)
{
    const CRaster& raster = m_raster;
    const int bits = raster.m_nBitCount;
    const bool grey = WritesGrey();
    const Layout layout = PickLayout(raster, grey);

    static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    BYTE ihdr[13] = {};
    PutBe32(ihdr, uint32_t(raster.m_nWidth));
    PutBe32(ihdr + 4, uint32_t(raster.m_nHeight));
    ihdr[8] = layout.depth;
    ihdr[9] = layout.colorType;
    if (!file->Write(kSignature, 8) || !CBandWriter::WriteChunk(file, "IHDR", ihdr, sizeof ihdr)) {
        SetRasterLastError("PNG write: i/o error");
        return 0;
    }
    for (const Chunk& c : m_chunks) {
        if (!CBandWriter::WriteChunk(file, c.type, c.data.data(), c.data.size())) {
            SetRasterLastError("PNG write: i/o error");
            return 0;
        }
    }
    if (layout.colorType == kIndexed) {
        // Every index in the picture needs an entry.
        const int entries = std::clamp(std::max(raster.m_nColors, HighestIndex(raster) + 1), 1, 1 << bits);
        BYTE plte[3 * 256];
        for (int i = 0; i < entries; ++i) {
            const RGBQUAD& q = raster.m_Palette[i];
            plte[3 * i] = q.rgbRed;
            plte[3 * i + 1] = q.rgbGreen;
            plte[3 * i + 2] = q.rgbBlue;
        }
        if (!CBandWriter::WriteChunk(file, "PLTE", plte, size_t(3 * entries))) {
            SetRasterLastError("PNG write: i/o error");
            return 0;
        }
    }

    CBandWriter bands(raster, layout, m_nLevel, file);
    const std::function<void(int)> job = [&bands](int b) { bands.Run(b); };
    if (threads > 1 && bands.Bands() > 1)
        CThreadPool::Shared().Run(threads, bands.Bands(), job);
    else
        for (int b = 0; b < bands.Bands(); ++b)
            job(b);
    if (const char* why = bands.Finish()) {
        SetRasterLastError(why);
        return 0;
    }
    if (!CBandWriter::WriteChunk(file, "IEND", nullptr, 0)) {
        SetRasterLastError("PNG write: i/o error");
        return 0;
    }
    return 1;
}
