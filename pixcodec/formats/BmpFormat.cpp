#include "BmpFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "GlobalMemory.h"
#include "PixelFormat.h"
#include "StreamHelpers.h"

namespace {
constexpr WORD kBitmapMagic = 0x4D42; // "BM"
constexpr DWORD kFileHeaderBytes = 14;
constexpr DWORD kInfoHeaderBytes = 40;
constexpr DWORD kCoreHeaderBytes = 12;  // OS/2 1.x: WORD sizes, 3-byte palette entries
constexpr DWORD kLongestHeader = 124;   // BITMAPV5HEADER
constexpr DWORD kOs2V2HeaderBytes = 64; // its bytes 40..63 are not masks
constexpr DWORD kAlphaBitfields = 6;    // BI_ALPHABITFIELDS: four mask words

// What the reader needs of any of the information header versions.
struct InfoHeader {
    DWORD size = 0;
    LONG width = 0;
    LONG height = 0;
    WORD bitCount = 0;
    DWORD compression = 0;
    DWORD clrUsed = 0;
    DWORD masks[3] = {0, 0, 0}; // red, green, blue
    bool hasMasks = false;
    bool core = false;
    DWORD consumed = 0; // header bytes plus mask words that follow it
};

bool IsBitfields(const InfoHeader& h)
{
    return (h.compression == BI_BITFIELDS || h.compression == kAlphaBitfields) &&
           (h.bitCount == 16 || h.bitCount == 32);
}

// Reads and drops count bytes; false when the stream ends first.
bool Skip(CRasterFileBase* f, uint64_t count)
{
    BYTE scratch[4096];
    while (count > 0) {
        DWORD n = DWORD(std::min<uint64_t>(count, sizeof scratch));
        if (!f->Read(scratch, n, nullptr))
            return false;
        count -= n;
    }
    return true;
}

// The information header sizes that bitmap writers produce: OS/2 1.x; OS/2
// 2.x, which may end after any of its fields (the Windows 40-, 52- and
// 56-byte headers are among these); versions 4 and 5.
bool IsKnownHeaderSize(DWORD size)
{
    switch (size) {
    case kCoreHeaderBytes:
    case 16:
    case 20:
    case 24:
    case 28:
    case 32:
    case 36:
    case kInfoHeaderBytes:
    case 42:
    case 44:
    case 46:
    case 48:
    case 52:
    case 56:
    case 60:
    case kOs2V2HeaderBytes:
    case 108:
    case kLongestHeader: return true;
    default: return false;
    }
}

// Any header version; false when the stream ends inside it. A size that no
// version has is not trusted: the header is read as the 40-byte one, and
// only a packed bitmap, whose pixels follow the header directly, skips the
// rest of what its size claims.
bool ReadInfoHeader(CRasterFileBase* f, InfoHeader& h, bool packed)
{
    BYTE b[kLongestHeader] = {};
    if (!f->Read(b, 4, nullptr))
        return false;
    h.size = GetLE32(b);
    uint64_t claimed = h.size;
    if (!IsKnownHeaderSize(h.size))
        h.size = kInfoHeaderBytes;
    if (h.size == kCoreHeaderBytes) {
        if (!f->Read(b + 4, 8, nullptr))
            return false;
        h.core = true;
        h.width = GetLE16(b + 4);
        h.height = GetLE16(b + 6);
        h.bitCount = GetLE16(b + 10);
        h.consumed = kCoreHeaderBytes;
        return true;
    }
    // OS/2 2.x headers may stop after any field from the bit count on; the
    // fields that are not there count as 0.
    if (!f->Read(b + 4, h.size - 4, nullptr))
        return false;
    h.consumed = h.size;
    if (packed && claimed > h.size) {
        if (!Skip(f, claimed - h.size))
            return false;
        h.consumed = DWORD(claimed);
    }
    h.width = LONG(GetLE32(b + 4));
    h.height = LONG(GetLE32(b + 8));
    h.bitCount = GetLE16(b + 14);
    h.compression = GetLE32(b + 16);
    h.clrUsed = GetLE32(b + 32);
    if (!IsBitfields(h))
        return true;
    if (h.size >= 52 && h.size != kOs2V2HeaderBytes) {
        // Version 2 headers and later carry the masks themselves.
        for (int i = 0; i < 3; ++i)
            h.masks[i] = GetLE32(b + 40 + 4 * i);
        h.hasMasks = true;
    } else if (h.size == kInfoHeaderBytes) {
        // Behind a 40-byte header the mask words come first.
        DWORD n = h.compression == kAlphaBitfields ? 16 : 12;
        BYTE m[16];
        DWORD got = 0;
        const bool whole = f->Read(m, n, &got) != 0;
        h.consumed += whole ? n : std::min(got, n);
        if (whole) {
            for (int i = 0; i < 3; ++i)
                h.masks[i] = GetLE32(m + 4 * i);
            h.hasMasks = true;
        }
    }
    return true;
}

// Sizes the raster for the header; a negative height is a top-down bitmap.
bool SizeRaster(CRaster& raster, const InfoHeader& h, bool& topDown)
{
    topDown = h.height < 0;
    if (h.height == INT32_MIN)
        return false;
    if (h.width > 0 && h.height != 0)
        pixstream::RequirePixels(h.width, topDown ? -int64_t(h.height) : h.height);
    // 2-bit pictures have no raster depth of their own; they widen to 4 bits.
    int bits = h.bitCount == 2 ? 4 : h.bitCount;
    return raster.SetDimensions(h.width, topDown ? -h.height : h.height, bits, 1) != 0;
}

// Reads uncompressed 2-bit rows into a 4-bit raster, row by row; 0 when the
// data ends early.
int Decode2Bit(CRasterFileBase* f, CRaster& raster)
{
    const size_t stride = (size_t(raster.m_nWidth) * 2 + 31) / 32 * 4;
    std::vector<BYTE> row(stride);
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        DWORD got = 0;
        if (f->Read(row.data(), DWORD(stride), &got))
            got = DWORD(stride);
        BYTE* out = raster.m_pBits + size_t(y) * size_t(raster.m_nBytesPerRow);
        for (LONG x = 0; x < raster.m_nWidth && size_t(x) / 4 < got; ++x) {
            BYTE v = (row[size_t(x) / 4] >> (6 - 2 * (x & 3))) & 3;
            out[x / 2] |= (x & 1) ? v : BYTE(v << 4);
        }
        if (got < stride) {
            pixstream::WarnCutShort("BMP", y, raster.m_nHeight);
            return 0;
        }
    }
    return 1;
}

// Reads the colour table into the raster's palette, at most as many entries
// as the raster has colours; limit caps the entries the file may hold.
// Returns the bytes taken from the stream.
DWORD ReadPalette(CRasterFileBase* f, CRaster& raster, const InfoHeader& h, uint64_t limit)
{
    uint64_t entries = h.core || h.clrUsed == 0 ? uint64_t(1) << h.bitCount : h.clrUsed;
    entries = std::min({entries, limit, uint64_t(raster.m_nColors), uint64_t(256)});
    const DWORD entryBytes = h.core ? 3 : 4;
    BYTE table[256 * 4];
    // A table that ends early gives the entries that arrived.
    const DWORD want = DWORD(entries) * entryBytes;
    DWORD got = 0;
    got = f->Read(table, want, &got) ? want : std::min(got, want);
    for (DWORD i = 0; i < got / entryBytes; ++i) {
        const BYTE* e = table + i * entryBytes;
        raster.m_Palette[i] = RGBQUAD{e[0], e[1], e[2], 0};
        if (!h.core)
            raster.m_Palette[i].rgbReserved = e[3];
    }
    return got;
}

void FlipRows(CRaster& raster)
{
    const size_t stride = size_t(raster.m_nBytesPerRow);
    std::vector<BYTE> tmp(stride);
    for (LONG top = 0, bottom = raster.m_nHeight - 1; top < bottom; ++top, --bottom) {
        BYTE* a = raster.m_pBits + size_t(top) * stride;
        BYTE* b = raster.m_pBits + size_t(bottom) * stride;
        std::memcpy(tmp.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, tmp.data(), stride);
    }
}

// The masks that a 16- or 32-bit file's pixels are read with, or false when
// its compression leaves the pixels as they are.
bool PixelMasks(const InfoHeader& h, DWORD masks[3])
{
    static constexpr DWORD k555[3] = {0x7C00, 0x03E0, 0x001F};
    static constexpr DWORD k888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    const DWORD* m;
    if (h.compression == BI_RGB)
        m = h.bitCount == 16 ? k555 : k888;
    else if (IsBitfields(h))
        m = h.hasMasks ? h.masks : h.bitCount == 16 ? k555 : k888;
    else
        return false;
    std::copy(m, m + 3, masks);
    return true;
}

// Converts a 16- or 32-bit raster to 24 bits through the masks.
bool ConvertTo24(CRaster& raster, const DWORD masks[3])
{
    CRaster out;
    if (!out.SetDimensions(raster.m_nWidth, raster.m_nHeight, 24, 1))
        return false;
    const pixfmt::BitfieldChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    const bool wide = raster.m_nBitCount == 32;
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        const BYTE* s = raster.m_pBits + size_t(y) * size_t(raster.m_nBytesPerRow);
        BYTE* d = out.m_pBits + size_t(y) * size_t(out.m_nBytesPerRow);
        for (LONG x = 0; x < raster.m_nWidth; ++x, d += 3) {
            DWORD v = wide ? GetLE32(s + 4 * size_t(x)) : GetLE16(s + 2 * size_t(x));
            d[0] = blue.Shifted(v);
            d[1] = green.Shifted(v);
            d[2] = red.Shifted(v);
        }
    }
    raster.SwapBuffer(out);
    return true;
}

// Counts equal neighbours from the right: L[i] becomes the length of the run
// starting at i (at most cap), 0 inside a run.
template <class T>
void MarkRuns(const T* p, LONG n, int16_t* L, int cap)
{
    L[n - 1] = 1;
    for (LONG i = n - 2; i >= 0; --i) {
        if (p[i] == p[i + 1] && L[i + 1] < cap) {
            L[i] = int16_t(L[i + 1] + 1);
            L[i + 1] = 0;
        } else {
            L[i] = 1;
        }
    }
}

// Builds one RLE8 row into out. L holds a count per pixel: a run length at
// the start of an encoded run, minus the length at the start of an absolute
// segment, 0 inside either.
void EncodeRowRLE8(const BYTE* p, LONG w, int16_t* L, std::vector<BYTE>& out)
{
    if (w <= 0)
        return;
    MarkRuns(p, w, L, 254);
    // Runs shorter than 5 are cheaper inside an absolute segment.
    LONG start = 0;
    int pending = 0;
    auto close = [&](LONG end) {
        if (pending == 1) {
            L[end - 1] = 1;
        } else if (pending == 2) {
            // An absolute segment needs 3 pixels at least.
            L[end - 2] = 1;
            L[end - 1] = 1;
        } else if (pending >= 3) {
            L[start] = int16_t(-pending);
        }
        pending = 0;
    };
    for (LONG i = 0; i < w;) {
        int v = L[i];
        if (v < 5) {
            if (pending + v > 255)
                close(i);
            if (pending == 0)
                start = i;
            pending += v;
            L[i] = 0;
        } else {
            close(i);
        }
        i += v;
    }
    close(w);
    for (LONG i = 0; i < w;) {
        int v = L[i];
        if (v > 0) {
            out.push_back(BYTE(v));
            out.push_back(p[i]);
            i += v;
        } else {
            int n = -v;
            out.push_back(0);
            out.push_back(BYTE(n));
            out.insert(out.end(), p + i, p + i + n);
            if (n & 1)
                out.push_back(0);
            i += n;
        }
    }
}

// Builds one RLE4 row into out from the row's (w + 1) / 2 bytes; L holds a
// count per byte as in the RLE8 row, in bytes.
void EncodeRowRLE4(const BYTE* b, LONG w, int16_t* L, std::vector<BYTE>& out)
{
    const LONG bytes = (w + 1) / 2;
    if (bytes <= 0)
        return;
    MarkRuns(b, bytes, L, 127);
    // Single bytes pool into absolute segments of up to 127 bytes.
    LONG start = 0;
    int pending = 0;
    auto close = [&]() {
        if (pending == 1)
            L[start] = 1; // a run of 2 pixels repeats both nibbles
        else if (pending >= 2)
            L[start] = int16_t(-pending);
        pending = 0;
    };
    for (LONG i = 0; i < bytes;) {
        int v = L[i];
        if (v == 1) {
            if (pending == 127)
                close();
            if (pending == 0)
                start = i;
            ++pending;
            L[i] = 0;
        } else {
            close();
        }
        i += v;
    }
    close();
    for (LONG i = 0; i < bytes;) {
        int v = L[i];
        int n = v > 0 ? v : -v;
        int pixels = 2 * n;
        // The pad nibble of an odd row is not encoded.
        if (i + n == bytes && (w & 1))
            --pixels;
        if (v > 0) {
            out.push_back(BYTE(pixels));
            out.push_back(b[i]);
        } else {
            out.push_back(0);
            out.push_back(BYTE(pixels));
            out.insert(out.end(), b + i, b + i + n);
            if (n & 1)
                out.push_back(0);
        }
        i += n;
    }
}
} // namespace

CBmpFormat::CBmpFormat() = default;
CBmpFormat::CBmpFormat(const CBmpFormat& other) = default;
CBmpFormat& CBmpFormat::operator=(const CBmpFormat& other) = default;
CBmpFormat::~CBmpFormat() = default;

int CBmpFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    m_pFile = file;
    if (!file)
        return 0;
    return StreamCall(file, true, [&] {
        try {
            return ReadFile(raster);
        } catch (const CRasterError& error) {
            // Every failure, of the stream too, ends here: this codec answers 0.
            return pixstream::Failure(error, file);
        }
    });
}

int CBmpFormat::ReadFile(CRaster& raster)
{
    BYTE fh[kFileHeaderBytes];
    if (!m_pFile->Read(fh, sizeof fh, nullptr))
        throw CRasterError("Can not read header info");
    if (GetLE16(fh) != kBitmapMagic)
        throw CRasterError("Bad Format");
    return ReadBitmap(raster, false, GetLE32(fh + 10));
}

int CBmpFormat::ReadBitmap(CRaster& raster, bool packed, DWORD offBits)
{
    InfoHeader h;
    bool topDown = false;
    if (!ReadInfoHeader(m_pFile, h, packed))
        throw CRasterError("Can not read header info");
    // 1-, 2- and 24-bit pixels come compressed only as Huffman, RLE24, JPEG
    // or PNG, none of which is decoded here.
    if ((h.bitCount == 1 || h.bitCount == 2 || h.bitCount == 24) && h.compression != BI_RGB)
        throw CRasterError("Unsupported format for BMP");
    if (!SizeRaster(raster, h, topDown))
        throw CRasterError("Bad Format");
    uint64_t pos = kFileHeaderBytes + uint64_t(h.consumed);
    if (h.bitCount <= 8) {
        // An OS/2 table has no count; the pixel offset tells how long it is.
        uint64_t limit = !packed && h.core && offBits > pos ? (offBits - pos) / 3 : UINT64_MAX;
        pos += ReadPalette(m_pFile, raster, h, limit);
    }
    // Whatever lies between the table and the pixel offset is skipped; an
    // offset inside the table means the pixels follow it.
    if (!packed && offBits > pos)
        Skip(m_pFile, offBits - pos);

    if (h.bitCount == 2) {
        Decode2Bit(m_pFile, raster);
    } else if (h.compression != BI_RGB && h.bitCount == 4) {
        DecodeRLE4(raster);
    } else if (h.compression != BI_RGB && h.bitCount == 8) {
        DecodeRLE8(raster);
    } else {
        // Data that ends early leaves the rest of the picture blank.
        DecodeRGB(raster);
        DWORD masks[3];
        if ((h.bitCount == 16 || h.bitCount == 32) && PixelMasks(h, masks)) {
            // A packed bitmap keeps its depth where the raster stores pixels
            // the same way (5-6-5 words, or blue, green, red, unused bytes);
            // everything else becomes 24 bits so the colours stay right.
            static constexpr DWORD k565[3] = {0xF800, 0x07E0, 0x001F};
            static constexpr DWORD k888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
            const DWORD* own = h.bitCount == 16 ? k565 : k888;
            bool keep = packed && std::equal(masks, masks + 3, own);
            if (!keep && !ConvertTo24(raster, masks))
                throw CRasterError("Out of memory");
        }
    }
    if (topDown)
        FlipRows(raster);
    return 1;
}

int CBmpFormat::GetRaster(void* dib, CRaster& raster)
{
    // A read entry point of its own: it opens no stream through a guard.
    CRasterReadScope scope;
    m_pFile = nullptr;
    size_t size = GlobalSize(dib);
    BYTE* bits = static_cast<BYTE*>(GlobalLock(dib));
    if (!bits)
        return 0;
    // The stream only looks at the block: it is detached before the stream
    // goes, and the block is unlocked on every way out.
    struct Lease {
        Lease(HGLOBAL block, BYTE* bytes, size_t n) : h(block), stream(bytes, DWORD(std::min<size_t>(n, UINT32_MAX))) {}
        ~Lease()
        {
            if (stream.m_pMemFile)
                stream.m_pMemFile->Detach();
            GlobalUnlock(h);
        }
        HGLOBAL h;
        CRasterMemFile stream;
    } lease(dib, bits, size);
    m_pFile = &lease.stream;
    int result;
    try {
        result = ReadBitmap(raster, true, 0);
    } catch (const CRasterError& error) {
        result = pixstream::Failure(error, nullptr);
    }
    m_pFile = nullptr;
    return result;
}

int CBmpFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD)
{
    m_pFile = file;
    // An empty raster has no bitmap file: its header could not be read back.
    if (!file || !raster.m_pBits || raster.IsEmpty())
        return 0;
    const DWORD entries = raster.m_nColors > 0 && raster.m_nColors <= 256 ? DWORD(raster.m_nColors) : 0;
    // 16-bit rasters hold 5-6-5 words, which only bit-field masks describe.
    const DWORD maskBytes = raster.m_nBitCount == 16 ? 12 : 0;
    const DWORD infoBytes = kInfoHeaderBytes + 4 * entries + maskBytes;
    const DWORD offBits = kFileHeaderBytes + infoBytes;

    UINT need = raster.GetBitmapInfo(nullptr, 0);
    std::vector<BYTE> info(std::max<size_t>(need, infoBytes), 0);
    raster.GetBitmapInfo(reinterpret_cast<BITMAPINFO*>(info.data()), need);
    PutLE32(info.data() + 16, maskBytes ? BI_BITFIELDS : BI_RGB);
    if (maskBytes) {
        PutLE32(info.data() + 40, 0xF800);
        PutLE32(info.data() + 44, 0x07E0);
        PutLE32(info.data() + 48, 0x001F);
    }
    if (entries)
        std::memcpy(info.data() + kInfoHeaderBytes + maskBytes, raster.m_Palette, 4 * entries);

    BYTE fh[kFileHeaderBytes];
    PutLE16(fh, kBitmapMagic);
    PutLE32(fh + 2, offBits + raster.m_nImageSize);
    PutLE16(fh + 6, 0);
    PutLE16(fh + 8, 0);
    PutLE32(fh + 10, offBits);
    return StreamCall(file, false, [&] {
        try {
            // A stream that refused bytes holds no complete file.
            pixstream::WriteAll(m_pFile, fh, sizeof fh);
            pixstream::WriteAll(m_pFile, info.data(), infoBytes);
            if (!EncodeRGB(raster))
                throw CRasterError("Write failure");
            return 1;
        } catch (const CRasterError& error) {
            return pixstream::Failure(error, file);
        }
    });
}

namespace {
// Run-length data that ends before its last row keeps the rows it reached.
int CutShort(const CRaster& raster, int64_t row)
{
    pixstream::WarnCutShort("BMP", std::min<int64_t>(row, raster.m_nHeight), raster.m_nHeight);
    return 0;
}
} // namespace

int CBmpFormat::DecodeRGB(CRaster& raster)
{
    DWORD got = 0;
    if (m_pFile->Read(raster.m_pBits, raster.m_nImageSize, &got))
        return 1;
    pixstream::WarnCutShort("BMP", std::min<DWORD>(got, raster.m_nImageSize) / DWORD(raster.m_nBytesPerRow),
                            raster.m_nHeight);
    return 0;
}

int CBmpFormat::DecodeRLE8(CRaster& raster)
{
    const int64_t width = raster.m_nWidth;
    const size_t stride = size_t(raster.m_nBytesPerRow);
    int64_t row = 0, col = 0;
    BYTE data[256];
    while (row < raster.m_nHeight) {
        BYTE count, value;
        if (!m_pFile->Read(count) || !m_pFile->Read(value))
            return CutShort(raster, row);
        BYTE* line = raster.m_pBits + size_t(row) * stride;
        if (count > 0) {
            if (col < width)
                std::memset(line + col, value, size_t(std::min<int64_t>(count, width - col)));
            col += count;
        } else if (value == 0) {
            col = 0;
            ++row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            BYTE dx, dy;
            if (!m_pFile->Read(dx) || !m_pFile->Read(dy))
                return CutShort(raster, row);
            col += dx;
            row += dy;
        } else {
            // Absolute run, padded to a whole word.
            DWORD n = value + (value & 1);
            if (!m_pFile->Read(data, n, nullptr))
                return CutShort(raster, row);
            if (col < width)
                std::memcpy(line + col, data, size_t(std::min<int64_t>(value, width - col)));
            col += value;
        }
    }
    return 1;
}

int CBmpFormat::DecodeRLE4(CRaster& raster)
{
    const int64_t width = raster.m_nWidth;
    const size_t stride = size_t(raster.m_nBytesPerRow);
    int64_t row = 0, col = 0;
    BYTE data[128];
    auto put = [&](BYTE* line, BYTE pixel) {
        if (col < width) {
            BYTE& b = line[col >> 1];
            b = (col & 1) ? BYTE((b & 0xF0) | pixel) : BYTE((b & 0x0F) | (pixel << 4));
        }
        ++col;
    };
    while (row < raster.m_nHeight) {
        BYTE count, value;
        if (!m_pFile->Read(count) || !m_pFile->Read(value))
            return CutShort(raster, row);
        BYTE* line = raster.m_pBits + size_t(row) * stride;
        if (count > 0) {
            const BYTE nibbles[2] = {BYTE(value >> 4), BYTE(value & 0x0F)};
            if (col >= width) {
                col += count;
                continue;
            }
            for (int i = 0; i < count; ++i)
                put(line, nibbles[i & 1]);
        } else if (value == 0) {
            col = 0;
            ++row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            // dx in the low byte, dy in the high byte of one word.
            WORD delta;
            if (!m_pFile->Read(delta))
                return CutShort(raster, row);
            col += delta & 0xFF;
            row += delta >> 8;
        } else {
            DWORD bytes = (value + 1u) / 2;
            if (!m_pFile->Read(data, bytes + (bytes & 1), nullptr))
                return CutShort(raster, row);
            for (int i = 0; i < value; ++i)
                put(line, (i & 1) ? BYTE(data[i / 2] & 0x0F) : BYTE(data[i / 2] >> 4));
        }
    }
    return 1;
}

int CBmpFormat::EncodeRGB(CRaster& raster) { return m_pFile->Write(raster.m_pBits, raster.m_nImageSize) ? 1 : 0; }

int CBmpFormat::EncodeRLE8(CRaster& raster)
{
    if (raster.m_nBitCount != 8 || !raster.m_pBits)
        return 0;
    const size_t stride = size_t(raster.m_nBytesPerRow);
    std::vector<BYTE> out;
    out.reserve(stride + 256);
    std::vector<int16_t> counts(size_t(raster.m_nWidth));
    int ok = 1;
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        out.clear();
        EncodeRowRLE8(raster.m_pBits + size_t(y) * stride, raster.m_nWidth, counts.data(), out);
        ok &= m_pFile->Write(out.data(), DWORD(out.size()));
        ok &= m_pFile->Write(WORD(0)); // end of line
    }
    ok &= m_pFile->Write(WORD(0x0100)); // end of bitmap
    return ok ? 1 : 0;
}

int CBmpFormat::EncodeRLE4(CRaster& raster)
{
    if (raster.m_nBitCount != 4 || !raster.m_pBits)
        return 0;
    const size_t stride = size_t(raster.m_nBytesPerRow);
    std::vector<BYTE> out;
    out.reserve(size_t(raster.m_nWidth) + 256);
    std::vector<int16_t> counts(size_t(raster.m_nWidth + 1) / 2);
    int ok = 1;
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        out.clear();
        EncodeRowRLE4(raster.m_pBits + size_t(y) * stride, raster.m_nWidth, counts.data(), out);
        ok &= m_pFile->Write(out.data(), DWORD(out.size()));
        ok &= m_pFile->Write(BYTE(0));
        ok &= m_pFile->Write(BYTE(0));
    }
    ok &= m_pFile->Write(BYTE(0));
    ok &= m_pFile->Write(BYTE(1));
    return ok ? 1 : 0;
}
