#include "PbmFormat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PixelFormat.h"
#include "StreamHelpers.h"

using pixstream::CByteSource;
using pixfmt::Luminance;

namespace {

// A zero byte counts as white space too, so padding with zeros between tokens is skipped.
bool IsSpace(BYTE c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 0; }
bool IsDigit(BYTE c) { return c >= '0' && c <= '9'; }

// Running out of data is an error here; Number calls Next itself after a digit, where the end of
// the data is acceptable.
BYTE NextByte(CByteSource& src)
{
    BYTE b;
    if (!src.Next(b))
        throw CRasterError(CRasterError::ReadFailure);
    return b;
}

// A comment runs from '#' to the end of its line; returns the byte that ends it.
BYTE SkipComment(CByteSource& src)
{
    BYTE c;
    do
        c = NextByte(src);
    while (c != '\n' && c != '\r');
    return c;
}

// A decimal number after any white space (and, in the header, comments). The
// byte after the digits ends it and is consumed; it comes back in term (-1 when
// the data ends right after the digits, as a plain file's last sample may).
// No digits at all read as 0. Values saturate rather than wrap.
DWORD Number(CByteSource& src, int& term, bool header)
{
    BYTE c = NextByte(src);
    for (;;) {
        if (header && c == '#')
            SkipComment(src);
        else if (!IsSpace(c))
            break;
        c = NextByte(src);
    }
    // 64 bits hold the largest capped value times ten plus nine, so the cap is applied before
    // anything can wrap.
    uint64_t value = 0;
    while (IsDigit(c)) {
        value = std::min<uint64_t>(value * 10 + (c - '0'), 0xFFFFFFFFu);
        if (!src.Next(c)) {
            term = -1;
            return DWORD(value);
        }
    }
    // A comment may touch the number: after "15#note" and a newline, term is the newline, and raw
    // data starts behind the comment.
    if (header && c == '#')
        c = SkipComment(src);
    term = c;
    return DWORD(value);
}

// Samples above maxval count as maxval; maxval 0 leaves values as they are.
BYTE Scale(DWORD v, DWORD maxval)
{
    if (maxval == 0)
        return BYTE(std::min<DWORD>(v, 255));
    v = std::min(v, maxval);
    // The division rounds down: 7 of 15 gives 119. The product needs 64 bits because both values
    // can reach 0xFFFFFFFF.
    return BYTE(uint64_t(v) * 255 / maxval);
}

void WriteText(CRasterFileBase* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteText(CRasterFileBase* file, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, so the count is capped at what
    // the buffer holds; an error gives a negative count and nothing is written.
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        pixstream::WriteAll(file, text, DWORD(std::min<int>(n, int(sizeof text) - 1)));
}

// True when every palette entry that the pixels of an 8-bit raster use is grey.
bool UsesGreyOnly(const CRaster& raster)
{
    // Marking the indices in use first keeps a coloured but unused palette entry from ruling out a
    // greymap.
    bool used[256] = {};
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        const BYTE* row = raster.GetRow(y);
        for (LONG x = 0; x < raster.m_nWidth; ++x)
            used[row[x]] = true;
    }
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = raster.m_Palette[i];
        if (used[i] && !pixfmt::IsGrey(q))
            return false;
    }
    return true;
}

// What the magic number P1 to P6 says of a file: samples as decimal text or
// raw bytes, the raster's depth (1: a bitmap with no maxval, 8: a greymap,
// 24: a pixmap of three samples a pixel), and whether a raw file that ends
// early keeps what arrived.
struct PnmKind {
    const char* name;
    bool plain;
    int depth;
    bool keepsCutShort;

    bool HasMaxval() const { return depth != 1; }
    int Channels() const { return depth == 24 ? 3 : 1; }
};

constexpr PnmKind kPnmKinds[] = {
    {"PBM", true, 1, false},  {"PGM", true, 8, false}, {"PPM", true, 24, false},
    {"PBM", false, 1, false}, {"PGM", false, 8, true}, {"PPM", false, 24, false},
};

struct PnmHeader {
    LONG width, height;
    DWORD maxval; // 0 for bitmaps
};

const PnmKind& ReadMagic(CByteSource& src)
{
    if (NextByte(src) != 'P')
        throw CRasterError("Unknown Magic");
    const BYTE digit = NextByte(src);
    if (digit < '1' || digit > '6')
        throw CRasterError("Unknown Magic");
    return kPnmKinds[digit - '1'];
}

PnmHeader ReadHeader(CByteSource& src, const PnmKind& kind)
{
    int term;
    const DWORD width = Number(src, term, true);
    const DWORD height = Number(src, term, true);
    const DWORD maxval = kind.HasMaxval() ? Number(src, term, true) : 0;
    // Raw data starts right after the one white-space byte that ended the
    // last number (a carriage return and line feed count as one); plain data
    // is read as tokens, so it may follow on the same line.
    if (!kind.plain && term < 0)
        throw CRasterError("Can not read header info");
    if (!kind.plain && term == '\r') {
        BYTE next;
        if (src.Next(next) && next != '\n')
            src.Unget();
    }
    const LONG w = LONG(std::min<DWORD>(width, 0x7FFFFFFF));
    const LONG h = LONG(std::min<DWORD>(height, 0x7FFFFFFF));
    if (w <= 0 || h <= 0)
        throw CRasterError("Bad Format");
    return {w, h, maxval};
}

void PreparePicture(CRaster& raster, const PnmHeader& header, const PnmKind& kind)
{
    pixstream::RequirePixels(header.width, header.height);
    if (!raster.SetDimensions(header.width, header.height, kind.depth, 1))
        throw CRasterError("Out of memory");
    if (kind.depth == 1) {
        raster.m_Palette[0] = RGBQUAD{255, 255, 255, 0};
        raster.m_Palette[1] = RGBQUAD{0, 0, 0, 0};
    } else if (kind.depth == 8) {
        for (int i = 0; i < 256; ++i)
            raster.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
}

void ReadPlainRows(CByteSource& src, CRaster& raster, const PnmHeader& header, const PnmKind& kind)
{
    int term;
    for (LONG r = 0; r < header.height; ++r) {
        BYTE* row = raster.GetRow(r);
        if (kind.depth == 1) {
            for (LONG x = 0; x < header.width; ++x) {
                BYTE c;
                do
                    c = NextByte(src);
                while (IsSpace(c));
                if (c != '0' && c != '1')
                    throw CRasterError("Bad Format");
                if (c == '1')
                    row[x / 8] |= BYTE(0x80 >> (x % 8));
            }
        } else if (kind.depth == 8) {
            for (LONG x = 0; x < header.width; ++x)
                row[x] = Scale(Number(src, term, false), header.maxval);
        } else {
            for (LONG x = 0; x < header.width; ++x) {
                BYTE rgb[3];
                for (BYTE& s : rgb)
                    s = Scale(Number(src, term, false), header.maxval);
                row[3 * x] = rgb[2];
                row[3 * x + 1] = rgb[1];
                row[3 * x + 2] = rgb[0];
            }
        }
    }
}

// The samples of one raw line into the raster's row (blue first for pixmaps).
void RawSamplesToRow(const BYTE* in, BYTE* row, size_t samples, int channels, DWORD maxval, const BYTE* table)
{
    const bool wide = maxval > 255;
    if (channels == 1) {
        for (size_t i = 0; i < samples; ++i)
            row[i] = wide ? Scale(DWORD(in[2 * i] << 8 | in[2 * i + 1]), maxval) : table[in[i]];
    } else if (wide) {
        for (size_t i = 0; i < samples; i += 3)
            for (int c = 0; c < 3; ++c)
                row[i + 2 - c] = Scale(DWORD(in[2 * (i + c)] << 8 | in[2 * (i + c) + 1]), maxval);
    } else {
        for (size_t i = 0; i < samples; i += 3) {
            row[i] = table[in[i + 2]];
            row[i + 1] = table[in[i + 1]];
            row[i + 2] = table[in[i]];
        }
    }
}

// Raw rows go straight from the stream.
void ReadRawRows(CRasterFileBase* file, CRaster& raster, const PnmHeader& header, const PnmKind& kind)
{
    const bool wide = header.maxval > 255;
    BYTE table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = Scale(DWORD(v), header.maxval);
    const uint64_t samples = uint64_t(header.width) * kind.Channels();
    const uint64_t lineBytes = kind.depth == 1 ? (uint64_t(header.width) + 7) / 8 : samples * (wide ? 2 : 1);
    // One stream read per row takes a double word.
    if (lineBytes > 0xFFFFFFFFu)
        throw CRasterError("Bad Format");
    // Bitmaps and narrow greymaps are read into the row itself.
    const bool intoRow = kind.depth == 1 || (kind.depth == 8 && !wide);
    std::vector<BYTE> line(intoRow ? 0 : size_t(lineBytes));
    bool cut = false;
    for (LONG r = 0; r < header.height; ++r) {
        BYTE* row = raster.GetRow(r);
        if (kind.depth == 1) {
            if (!file->Read(row, DWORD(lineBytes)))
                throw CRasterError(CRasterError::ReadFailure);
            continue;
        }
        BYTE* in = intoRow ? row : line.data();
        const DWORD want = DWORD(lineBytes);
        DWORD got = 0;
        const bool complete = file->Read(in, want, &got);
        if (!complete) {
            if (!kind.keepsCutShort)
                throw CRasterError(CRasterError::ReadFailure);
            // What arrived stays; the rest is black.
            std::memset(in + std::min(got, want), 0, want - std::min(got, want));
            if (!cut) {
                cut = true;
                pixstream::WarnCutShort(kind.name, r, header.height);
            }
        }
        RawSamplesToRow(in, row, size_t(samples), kind.Channels(), header.maxval, table);
        if (!complete)
            break;
    }
}

int ReadPnm(CRasterFileBase* file, CRaster& raster)
{
    CByteSource src(file);
    const PnmKind& kind = ReadMagic(src);
    const PnmHeader header = ReadHeader(src, kind);
    PreparePicture(raster, header, kind);
    if (kind.plain) {
        ReadPlainRows(src, raster, header, kind);
        return 1;
    }
    src.Release();
    ReadRawRows(file, raster, header, kind);
    return 1;
}

int WritePnm(CRasterFileBase* file, CRaster& raster)
{
    const int depth = raster.m_nBitCount;
    if (depth != 1 && depth != 8 && depth != 24)
        throw CRasterError("Unsupported format for PBM");
    // Must come before UsesGreyOnly, which reads the pixels.
    if (raster.IsEmpty() || !raster.m_pBits)
        throw CRasterError("Unsupported format for PBM");
    const bool grey = depth == 8 && UsesGreyOnly(raster);
    const char* magic = depth == 1 ? "P4" : grey ? "P5" : "P6";
    const LONG w = raster.m_nWidth;

    WriteText(file, "%s\n", magic);
    WriteText(file, "%d  %d\n", int(w), int(raster.m_nHeight));
    if (depth != 1)
        WriteText(file, "%d\n", 255);

    // A set bit is black: the bits are flipped when entry 0 is the darker colour.
    const bool invert = depth == 1 && Luminance(raster.m_Palette[0]) < Luminance(raster.m_Palette[1]);
    // File rows are packed to whole bytes, without the raster's row padding.
    const size_t bytes = depth == 1 ? (size_t(w) + 7) / 8 : grey ? size_t(w) : size_t(w) * 3;
    std::vector<BYTE> line(bytes);
    for (LONG r = 0; r < raster.m_nHeight; ++r) {
        const BYTE* row = raster.GetRow(r);
        if (depth == 1) {
            for (size_t i = 0; i < bytes; ++i)
                line[i] = invert ? BYTE(~row[i]) : row[i];
            // Clears the unused low bits, which inversion may have set. A width of 11 leaves 3
            // pixels in the last byte, and the mask is 0xE0.
            if (w % 8)
                line[bytes - 1] &= BYTE(0xFF00 >> (w % 8));
        } else if (grey) {
            // The file has no palette, so the grey level is written in place of the index.
            for (LONG x = 0; x < w; ++x)
                line[x] = raster.m_Palette[row[x]].rgbRed;
        } else if (depth == 8) {
            pixfmt::PaletteRow(row, 8, size_t(w), raster.m_Palette, line.data(), true);
        } else {
            pixfmt::DirectRowToRgb(row, 24, size_t(w), line.data());
        }
        pixstream::WriteAll(file, line.data(), DWORD(bytes));
    }
    return 1;
}

} // namespace

CPbmFormat::CPbmFormat() = default;
CPbmFormat::CPbmFormat(const CPbmFormat& other) = default;
CPbmFormat& CPbmFormat::operator=(const CPbmFormat& other) = default;
CPbmFormat::~CPbmFormat() = default;

int CPbmFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    return StreamCall(file, true, [&] {
        try {
            return ReadPnm(file, raster);
        } catch (const CRasterError& error) {
            return pixstream::Failure(error, file);
        }
    });
}

int CPbmFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD)
{
    return StreamCall(file, false, [&] {
        try {
            return WritePnm(file, raster);
        } catch (const CRasterError& error) {
            return pixstream::Failure(error, file);
        }
    });
}
