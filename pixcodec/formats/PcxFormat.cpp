#include "PcxFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "PixelFormat.h"
#include "StreamHelpers.h"

using pixstream::CByteSource;
using pixfmt::Luminance;

namespace {

constexpr DWORD kHeaderSize = 128;
constexpr BYTE kManufacturer = 10;
constexpr BYTE kPaletteMarker = 0x0C;
// A run packet repeats at most this many bytes.
constexpr DWORD kMaxRun = 62;

// Header offsets; 16-bit fields are little-endian.
enum : DWORD {
    kOffManufacturer = 0,
    kOffVersion = 1,
    kOffEncoding = 2,
    kOffBitsPerPixel = 3,
    kOffXMin = 4,
    kOffYMin = 6,
    kOffXMax = 8,
    kOffYMax = 10,
    kOffHRes = 12,
    kOffVRes = 14,
    kOffPalette = 16, // 16 entries of red, green, blue
    kOffPlanes = 65,
    kOffBytesPerLine = 66,
    kOffPaletteInfo = 68,
};

// The plane layouts the converters handle.
bool IsStraight(int bits, int planes) { return planes == 1 && (bits == 1 || bits == 8); }
bool IsNibblePacked(int bits, int planes)
{
    return (bits == 1 && planes >= 2 && planes <= 4) || (bits == 2 && planes <= 2) || (bits == 4 && planes == 1);
}
bool IsSupported(int bits, int planes)
{
    return IsStraight(bits, planes) || IsNibblePacked(bits, planes) || (bits == 8 && planes == 3);
}

int DepthFor(int bits, int planes)
{
    int d = bits * planes;
    if (d == 1)
        return 1;
    if (d <= 4)
        return 4;
    if (d <= 8)
        return 8;
    return d;
}

// Plane lines side by side in one scratch block, each stride bytes apart so
// that a converter can address every pixel of the width even when the file's
// bytes per line is too short for it; the bytes past a short line stay zero.
struct PlaneLines {
    DWORD stride;
    std::vector<BYTE> bytes;
    PlaneLines(DWORD bytesPerLine, DWORD needed, int planes)
        : stride(std::max(bytesPerLine, needed)), bytes(size_t(stride) * size_t(planes) + 1, 0)
    {}
    BYTE* Plane(int k) { return bytes.data() + size_t(stride) * size_t(k); }
};

// A decoder's scratch lines: one line for the bytes that a layout read
// straight into the rows drops, otherwise every plane of a row.
PlaneLines ScratchLines(const CRaster& raster, int bits, int planes, DWORD bytesPerLine)
{
    if (IsStraight(bits, planes))
        return PlaneLines(bytesPerLine, 0, 1);
    return PlaneLines(bytesPerLine, DWORD((uint64_t(raster.m_nWidth) * bits + 7) / 8), planes);
}

void PlanesToPixels(PlaneLines& lines, int bits, int planes, LONG width, BYTE* row)
{
    if (bits == 8 && planes == 3) {
        const BYTE* r = lines.Plane(0);
        const BYTE* g = lines.Plane(1);
        const BYTE* b = lines.Plane(2);
        for (LONG x = 0; x < width; ++x) {
            row[3 * x] = b[x];
            row[3 * x + 1] = g[x];
            row[3 * x + 2] = r[x];
        }
        return;
    }
    // Nibble-packed values; plane 0 gives the least significant bits.
    const int mask = (1 << bits) - 1;
    for (LONG x = 0; x < width; ++x) {
        DWORD bit = DWORD(x) * DWORD(bits);
        int shift = 8 - bits - int(bit % 8);
        int value = 0;
        for (int k = 0; k < planes; ++k)
            value |= ((lines.Plane(k)[bit / 8] >> shift) & mask) << (k * bits);
        BYTE& out = row[x / 2];
        if (x % 2 == 0)
            out = BYTE((out & 0x0F) | (value << 4));
        else
            out = BYTE((out & 0xF0) | value);
    }
}

// One plane line of n bytes; the bytes from keep on are decoded and dropped.
// A run never reaches into the next line. False when the data ran out; the
// part of the line it did not reach is then blank.
bool DecodeRLELine(CByteSource& src, BYTE* dst, DWORD keep, DWORD n)
{
    DWORD i = 0;
    while (i < n) {
        BYTE b;
        DWORD count = 1;
        bool got = src.Next(b);
        if (got && b >= 0xC0) {
            count = b & 0x3F;
            got = src.Next(b);
        }
        if (!got) {
            if (i < keep)
                std::memset(dst + i, 0, keep - i);
            return false;
        }
        DWORD end = std::min(n, i + count);
        if (i < keep)
            std::memset(dst + i, b, std::min(end, keep) - i);
        i = end;
    }
    return true;
}

void PutLiteral(std::vector<BYTE>& out, BYTE v)
{
    if (v >= 0xC0)
        out.push_back(0xC1);
    out.push_back(v);
}

// Run packets of at most 62 bytes; a single byte is a literal.
void EncodePlaneLine(const BYTE* p, DWORD n, std::vector<BYTE>& out)
{
    DWORD i = 0;
    while (i < n) {
        const BYTE v = p[i];
        DWORD run = 1;
        while (i + run < n && p[i + run] == v)
            ++run;
        i += run;
        for (; run >= kMaxRun; run -= kMaxRun) {
            out.push_back(0xC0 | kMaxRun);
            out.push_back(v);
        }
        if (run >= 2) {
            out.push_back(BYTE(0xC0 | run));
            out.push_back(v);
        } else if (run == 1) {
            PutLiteral(out, v);
        }
    }
}

// Depth that a raster is written with: 16- and 32-bit pixels go out as 24-bit.
int WrittenDepth(int bitCount)
{
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 24: return bitCount;
    case 16:
    case 32: return 24;
    default: return 0;
    }
}

// The file's plane lines of one raster row, laid out as the encoders write them.
class PlaneWriter {
public:
    PlaneWriter(const CRaster& raster, int bits, int planes, DWORD bytesPerLine)
        : m_raster(raster), m_nBits(bits), m_nPlanes(planes), m_nBytesPerLine(bytesPerLine),
          m_lines(size_t(planes) * bytesPerLine, 0)
    {
        // The bilevel layout has no palette and readers take 0 as black, so a
        // raster whose entry 0 is the lighter colour is written inverted.
        m_bInvert = raster.m_nBitCount == 1 && Luminance(raster.m_Palette[0]) > Luminance(raster.m_Palette[1]);
    }

    // Fills the plane lines from raster row y (0 = top); false when the
    // raster's layout cannot be converted.
    bool Convert(LONG y)
    {
        const BYTE* row = m_raster.GetRow(y);
        const LONG width = m_raster.m_nWidth;
        std::fill(m_lines.begin(), m_lines.end(), BYTE(0));
        const int depth = m_raster.m_nBitCount;
        if (IsStraight(m_nBits, m_nPlanes) && (depth == 1 || depth == 8)) {
            DWORD n = std::min<DWORD>(m_nBytesPerLine, DWORD(m_raster.m_nBytesPerRow));
            std::memcpy(m_lines.data(), row, n);
            if (m_bInvert)
                for (DWORD i = 0; i < n; ++i)
                    m_lines[i] = BYTE(~m_lines[i]);
            return true;
        }
        if (m_nBits == 8 && m_nPlanes == 3 && (depth == 16 || depth == 24 || depth == 32)) {
            BYTE* r = Plane(0);
            BYTE* g = Plane(1);
            BYTE* b = Plane(2);
            const size_t n = std::min<size_t>(size_t(width), m_nBytesPerLine);
            m_rgb.resize(3 * n);
            pixfmt::DirectRowToRgb(row, depth, n, m_rgb.data());
            for (size_t x = 0; x < n; ++x) {
                r[x] = m_rgb[3 * x];
                g[x] = m_rgb[3 * x + 1];
                b[x] = m_rgb[3 * x + 2];
            }
            return true;
        }
        if (m_nBits == 1 && m_nPlanes == 4 && depth == 4) {
            for (LONG x = 0; x < width && DWORD(x / 8) < m_nBytesPerLine; ++x) {
                int value = pixfmt::IndexAt(row, 4, size_t(x));
                BYTE bit = BYTE(0x80 >> (x % 8));
                for (int k = 0; k < 4; ++k)
                    if (value & (1 << k))
                        Plane(k)[x / 8] |= bit;
            }
            return true;
        }
        return false;
    }

    BYTE* Plane(int k) { return m_lines.data() + size_t(k) * m_nBytesPerLine; }
    const std::vector<BYTE>& Lines() const { return m_lines; }

private:
    const CRaster& m_raster;
    int m_nBits;
    int m_nPlanes;
    DWORD m_nBytesPerLine;
    std::vector<BYTE> m_lines;
    std::vector<BYTE> m_rgb;
    bool m_bInvert;
};

void PutPalette(BYTE* dst, const RGBQUAD* pal, int count)
{
    for (int i = 0; i < count; ++i) {
        dst[3 * i] = pal[i].rgbRed;
        dst[3 * i + 1] = pal[i].rgbGreen;
        dst[3 * i + 2] = pal[i].rgbBlue;
    }
}

void TakePalette(RGBQUAD* pal, const BYTE* src, int count)
{
    for (int i = 0; i < count; ++i)
        pal[i] = RGBQUAD{src[3 * i + 2], src[3 * i + 1], src[3 * i], 0};
}

// The fixed colours of 1- and 2-bit files without a header palette.
bool FixedPalette(RGBQUAD* pal, int entries)
{
    static constexpr BYTE kColours[8][3] = {
        {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    };
    static constexpr int kTwo[2] = {0, 7};
    static constexpr int kFour[4] = {0, 1, 2, 4};
    static constexpr int kEight[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const int* pick = entries == 2 ? kTwo : entries == 4 ? kFour : entries == 8 ? kEight : nullptr;
    if (!pick)
        return false;
    for (int i = 0; i < entries; ++i) {
        const BYTE* c = kColours[pick[i]];
        pal[i] = RGBQUAD{c[2], c[1], c[0], 0};
    }
    return true;
}

} // namespace

CPcxFormat::CPcxFormat() : m_nEncoding(0), m_nBitsPerPixel(0), m_nPlanes(0), m_nBytesPerLine(0) {}
CPcxFormat::CPcxFormat(const CPcxFormat& other) = default;
CPcxFormat& CPcxFormat::operator=(const CPcxFormat& other) = default;
CPcxFormat::~CPcxFormat() = default;

int CPcxFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    return StreamCall(file, true, [&] {
        // Rows cut short are no warning of a read that then fails on its palette.
        const std::string warning = GetRasterReadWarning();
        try {
            ReadImage(raster);
            return 1;
        } catch (const CRasterError& error) {
            SetRasterReadWarning(warning);
            return pixstream::Failure(error, file);
        }
    });
}

void CPcxFormat::ReadImage(CRaster& raster)
{
    CRasterFileBase* file = m_pFile;
    BYTE header[kHeaderSize];
    if (!file->Read(header, kHeaderSize) || header[kOffManufacturer] != kManufacturer)
        throw CRasterError("Bad Format");
    m_nEncoding = header[kOffEncoding];
    m_nBitsPerPixel = header[kOffBitsPerPixel];
    m_nPlanes = header[kOffPlanes];
    m_nBytesPerLine = GetLE16(header + kOffBytesPerLine);
    if (!IsSupported(m_nBitsPerPixel, m_nPlanes))
        throw CRasterError("Unsupported format for PCX");

    LONG width = LONG(GetLE16(header + kOffXMax)) - LONG(GetLE16(header + kOffXMin)) + 1;
    LONG height = LONG(GetLE16(header + kOffYMax)) - LONG(GetLE16(header + kOffYMin)) + 1;
    if (width <= 0 || height <= 0)
        throw CRasterError("Bad Format");
    pixstream::RequirePixels(width, height);
    if (!raster.SetDimensions(width, height, DepthFor(m_nBitsPerPixel, m_nPlanes), 1))
        throw CRasterError("Out of memory");

    if (!(m_nEncoding == 0 ? Decode(raster) : DecodeRLE(raster)))
        throw CRasterError("Read failure");

    const int colours = std::min(raster.m_nColors, 16);
    if (m_nBitsPerPixel == 4 || ((m_nBitsPerPixel == 1 || m_nBitsPerPixel == 2) && m_nPlanes == 4)) {
        TakePalette(raster.m_Palette, header + kOffPalette, colours);
    } else if (m_nBitsPerPixel == 1 && m_nPlanes == 1) {
        // The bilevel layout has no palette: 0 is black, 1 white.
        FixedPalette(raster.m_Palette, 2);
    } else if (m_nBitsPerPixel == 1 || m_nBitsPerPixel == 2) {
        // Writers such as netpbm put the colours of 4- and 8-colour pictures in
        // the header; the fixed colours serve files whose header palette is
        // completely black.
        const BYTE* pal = header + kOffPalette;
        if (std::any_of(pal, pal + 48, [](BYTE b) { return b != 0; }))
            TakePalette(raster.m_Palette, pal, colours);
        else
            FixedPalette(raster.m_Palette, 1 << (m_nBitsPerPixel * m_nPlanes));
    } else if (m_nBitsPerPixel == 8 && m_nPlanes == 1) {
        BYTE marker;
        if (!file->Read(marker))
            throw CRasterError("Read failure");
        // Entries that the file does not supply stay as they were.
        BYTE entries[768];
        DWORD got = 0;
        got = file->Read(entries, sizeof entries, &got) ? DWORD(sizeof entries) : std::min<DWORD>(got, sizeof entries);
        TakePalette(raster.m_Palette, entries, int(got / 3));
    }
}

int CPcxFormat::Decode(CRaster& raster)
{
    const int bits = m_nBitsPerPixel, planes = m_nPlanes;
    const DWORD bpl = m_nBytesPerLine;
    const DWORD rowBytes = DWORD(raster.m_nBytesPerRow);
    const bool straight = IsStraight(bits, planes);
    PlaneLines lines = ScratchLines(raster, bits, planes, bpl);
    for (LONG r = 0; r < raster.m_nHeight; ++r) {
        BYTE* row = raster.GetRow(r);
        if (straight) {
            // Straight into the row; what does not fit in it is read and dropped.
            DWORD keep = std::min(bpl, rowBytes);
            if (!m_pFile->Read(row, keep))
                return 0;
            if (bpl > keep && !m_pFile->Read(lines.bytes.data(), bpl - keep))
                return 0;
            continue;
        }
        for (int k = 0; k < planes; ++k)
            if (!m_pFile->Read(lines.Plane(k), bpl))
                return 0;
        PlanesToPixels(lines, bits, planes, raster.m_nWidth, row);
    }
    return 1;
}

int CPcxFormat::DecodeRLE(CRaster& raster)
{
    const int bits = m_nBitsPerPixel, planes = m_nPlanes;
    const DWORD bpl = m_nBytesPerLine;
    const DWORD rowBytes = DWORD(raster.m_nBytesPerRow);
    const bool straight = IsStraight(bits, planes);
    PlaneLines lines = ScratchLines(raster, bits, planes, bpl);
    CByteSource src(m_pFile);
    bool more = true;
    LONG whole = 0;
    for (LONG r = 0; r < raster.m_nHeight && more; ++r) {
        BYTE* row = raster.GetRow(r);
        if (straight) {
            more = DecodeRLELine(src, row, std::min(bpl, rowBytes), bpl);
            whole += more ? 1 : 0;
            continue;
        }
        for (int k = 0; k < planes; ++k) {
            if (more)
                more = DecodeRLELine(src, lines.Plane(k), bpl, bpl);
            else
                std::memset(lines.Plane(k), 0, bpl);
        }
        PlanesToPixels(lines, bits, planes, raster.m_nWidth, row);
        whole += more ? 1 : 0;
    }
    // Data that ends early leaves the rows it did not reach blank.
    if (!more)
        pixstream::WarnCutShort("PCX", whole, raster.m_nHeight);
    return 1;
}

int CPcxFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    return StreamCall(file, false, [&] {
        try {
            WriteImage(raster, flags);
            return 1;
        } catch (const CRasterError& error) {
            return pixstream::Failure(error, file);
        }
    });
}

void CPcxFormat::WriteImage(CRaster& raster, DWORD flags)
{
    const int depth = WrittenDepth(raster.m_nBitCount);
    if (!depth || raster.IsEmpty() || !raster.m_pBits)
        throw CRasterError("Unsupported format for PCX");
    m_nEncoding = BYTE(flags & 1);
    m_nBitsPerPixel = depth < 8 ? 1 : 8;
    m_nPlanes = BYTE(depth < 8 ? depth : depth / 8);
    // The header holds the size, and the bytes of one plane line, in 16 bits.
    const uint64_t bpl = (uint64_t(m_nBitsPerPixel) * uint64_t(raster.m_nWidth) + 15) / 16 * 2;
    if (raster.m_nWidth > 65536 || raster.m_nHeight > 65536 || bpl > 0xFFFF)
        throw CRasterError("Picture too large for PCX");
    m_nBytesPerLine = WORD(bpl);

    BYTE header[kHeaderSize] = {};
    header[kOffManufacturer] = kManufacturer;
    header[kOffVersion] = 5;
    header[kOffEncoding] = m_nEncoding;
    header[kOffBitsPerPixel] = m_nBitsPerPixel;
    PutLE16(header + kOffXMax, WORD(raster.m_nWidth - 1));
    PutLE16(header + kOffYMax, WORD(raster.m_nHeight - 1));
    PutLE16(header + kOffHRes, 300);
    PutLE16(header + kOffVRes, 300);
    // A 4-bit raster's colours live only here, however many of them it counts.
    if (raster.m_nColors == 16 || raster.m_nBitCount == 4)
        PutPalette(header + kOffPalette, raster.m_Palette, 16);
    header[kOffPlanes] = m_nPlanes;
    PutLE16(header + kOffBytesPerLine, m_nBytesPerLine);
    PutLE16(header + kOffPaletteInfo, 1);
    pixstream::WriteAll(m_pFile, header, kHeaderSize);

    if (!(m_nEncoding ? EncodeRLE(raster) : Encode(raster)))
        throw CRasterError("Unsupported format for PCX");

    if (m_nBitsPerPixel == 8 && m_nPlanes == 1) {
        BYTE palette[1 + 768];
        palette[0] = kPaletteMarker;
        PutPalette(palette + 1, raster.m_Palette, 256);
        pixstream::WriteAll(m_pFile, palette, sizeof palette);
    }
}

int CPcxFormat::Encode(CRaster& raster)
{
    PlaneWriter planes(raster, m_nBitsPerPixel, m_nPlanes, m_nBytesPerLine);
    for (LONG r = 0; r < raster.m_nHeight; ++r) {
        if (!planes.Convert(r))
            return 0;
        pixstream::WriteAll(m_pFile, planes.Lines().data(), DWORD(planes.Lines().size()));
    }
    return 1;
}

int CPcxFormat::EncodeRLE(CRaster& raster)
{
    PlaneWriter planes(raster, m_nBitsPerPixel, m_nPlanes, m_nBytesPerLine);
    std::vector<BYTE> out;
    out.reserve(size_t(m_nPlanes) * m_nBytesPerLine * 2);
    for (LONG r = 0; r < raster.m_nHeight; ++r) {
        if (!planes.Convert(r))
            return 0;
        out.clear();
        for (int k = 0; k < m_nPlanes; ++k)
            EncodePlaneLine(planes.Plane(k), m_nBytesPerLine, out);
        pixstream::WriteAll(m_pFile, out.data(), DWORD(out.size()));
    }
    return 1;
}
