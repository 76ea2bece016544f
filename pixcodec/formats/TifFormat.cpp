#include "TifFormat.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PixelFormat.h"
#include "RasterLimits.h"
#include "StreamHelpers.h"
#include "UiServices.h"

namespace {

// ------------------------------------------------ libtiff I/O over a stream

CRasterFileBase* StreamOf(thandle_t handle) { return static_cast<CRasterFileBase*>(handle); }

// The procedures are called from C: nothing may unwind through libtiff, so
// stream exceptions become I/O failures here.
tmsize_t tiff_stream_read(thandle_t handle, void* buffer, tmsize_t size)
{
    if (size <= 0)
        return 0;
    DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(size);
    DWORD got = 0;
    try {
        if (StreamOf(handle)->Read(buffer, want, &got))
            got = want;
    } catch (...) {
        return -1;
    }
    return tmsize_t(std::min(got, want));
}

tmsize_t tiff_stream_write(thandle_t handle, void* buffer, tmsize_t size)
{
    if (size < 0 || size > 0x7FFFFFFF)
        return -1;
    try {
        if (!StreamOf(handle)->Write(buffer, DWORD(size)))
            return -1;
    } catch (...) {
        return -1;
    }
    return size;
}

toff_t tiff_stream_seek(thandle_t handle, toff_t offset, int whence)
{
    // Relative seeks carry negative offsets in the unsigned type.
    int64_t off = int64_t(offset);
    if ((whence == SEEK_SET && offset > 0x7FFFFFFF) || off < INT32_MIN || off > INT32_MAX)
        return toff_t(-1);
    UINT origin = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
    LONG pos;
    try {
        pos = StreamOf(handle)->Seek(LONG(off), origin);
    } catch (...) {
        pos = -1;
    }
    return pos < 0 ? toff_t(-1) : toff_t(pos);
}

toff_t tiff_stream_size(thandle_t handle)
{
    CRasterFileBase* stream = StreamOf(handle);
    try {
        LONG here = stream->Seek(0, 1);
        LONG end = stream->Seek(0, 2);
        stream->Seek(here, 0);
        return end < 0 ? 0 : toff_t(end);
    } catch (...) {
        return 0;
    }
}

// Opening and closing the stream belong to the codec.
int tiff_stream_close(thandle_t) { return 0; }

int tiff_stream_nomap(thandle_t, void**, toff_t*) { return 0; }
void tiff_stream_unmap(thandle_t, void* base, toff_t) { std::free(base); }

// libtiff rejects uncompressed tiles read through its own buffer, whose size
// it rounds up; for those files it gets the whole stream in memory instead.
int tiff_stream_load(thandle_t handle, void** base, toff_t* size)
{
    CRasterFileBase* stream = StreamOf(handle);
    const toff_t length = tiff_stream_size(handle);
    void* copy = length ? std::malloc(size_t(length)) : nullptr;
    if (!copy)
        return 0;
    DWORD got = 0;
    try {
        LONG here = stream->Seek(0, 1);
        if (stream->Seek(0, 0) == 0 && stream->Read(copy, DWORD(length), &got))
            got = DWORD(length);
        stream->Seek(here, 0);
    } catch (...) {
        got = 0;
    }
    if (got != length) {
        std::free(copy);
        return 0;
    }
    *base = copy;
    *size = length;
    return 1;
}

// ------------------------------------------------------------- message boxes

std::string Compose(const char* module, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = module ? module : "";
    message += " - ";
    message += text;
    return message;
}

void ShowBox(const std::string& text, const char* caption)
{
    // Never raises, so nothing unwinds through libtiff.
    ShowRasterMessage(text.c_str(), caption, MB_OK | MB_ICONERROR, std::strcmp(caption, "TIFF Error") == 0);
}

void tiff_error_box(const char* module, const char* format, va_list args)
{
    ShowBox(Compose(module, format, args), "TIFF Error");
}

void tiff_warning_box(const char* module, const char* format, va_list args)
{
    // Private tags and directories out of order are common in files from
    // scanners and cameras; they read fine and deserve no box.
    if (std::strstr(format, "Unknown field with tag") || std::strstr(format, "ascending order"))
        return;
    ShowBox(Compose(module, format, args), "TIFF Warn");
}

struct HandlerInstaller {
    HandlerInstaller()
    {
        TIFFSetErrorHandler(tiff_error_box);
        TIFFSetWarningHandler(tiff_warning_box);
    }
} g_handlerInstaller;

// The largest block libtiff may take at once when reading: a strip of
// 16-bit samples of a picture at the pixel budget, and a margin.
tmsize_t ReadAllocationLimit()
{
    const uint64_t limit = GetRasterPixelLimit();
    const uint64_t bytes = limit > (uint64_t(1) << 58) ? UINT64_MAX : limit * 16 + (uint64_t(64) << 20);
    return bytes > uint64_t(INT64_MAX) ? INT64_MAX : tmsize_t(bytes);
}

TIFF* OpenTiff(CRasterFileBase* file, const char* mode, bool inMemory = false)
{
    struct Options {
        TIFFOpenOptions* p = TIFFOpenOptionsAlloc();
        ~Options() { TIFFOpenOptionsFree(p); }
    } options;
    if (options.p && mode[0] == 'r')
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.p, ReadAllocationLimit());
    return TIFFClientOpenExt(file->m_strName.c_str(), mode, file, tiff_stream_read, tiff_stream_write, tiff_stream_seek,
                             tiff_stream_close, tiff_stream_size, inMemory ? tiff_stream_load : tiff_stream_nomap,
                             tiff_stream_unmap, options.p);
}

TIFF* OpenForReading(CRasterFileBase* file)
{
    TIFF* tif = OpenTiff(file, "rm");
    uint16_t compression = COMPRESSION_NONE;
    if (tif && TIFFIsTiled(tif) && TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) &&
        compression == COMPRESSION_NONE) {
        TIFFClose(tif);
        // libtiff reads the header from where the stream stands.
        if (tiff_stream_seek(file, 0, SEEK_SET) != 0)
            return nullptr;
        tif = OpenTiff(file, "r", true);
    }
    return tif;
}

// Anything else is turned away before libtiff could complain about it.
bool HasTiffHeader(CRasterFileBase* file)
{
    BYTE h[4] = {};
    DWORD got = 0;
    try {
        if (file->Seek(0, 0) != 0)
            return false;
        if (file->Read(h, 4, &got))
            got = 4;
        file->Seek(0, 0);
    } catch (...) {
        return false;
    }
    // Version 42 is classic TIFF, 43 BigTIFF (read only).
    return got == 4 && ((h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                        (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43)));
}

[[noreturn]] void Fail(const char* message) { throw CRasterError(message); }

// libtiff reads every strip whole, up to a megabyte of it whatever the strip
// decodes to, and strips may all point at the same bytes: a file of 1.5 MB
// whose 65535 strips share its data had it read 64 GB. A file is read a few
// times at most (the renderer reads a strip taller than its band once per
// band), and strips that share data give no more than twice what the picture
// decodes to; past that quota the reads fail.
class CReadQuotaStream : public CRasterFileBase {
public:
    explicit CReadQuotaStream(CRasterFileBase* file) : CRasterFileBase(file->m_strName), m_pFile(file)
    {
        m_bOpened = TRUE;
        m_bRead = TRUE;
    }

    int IsOpened() override { return m_pFile->IsOpened(); }
    LONG Seek(LONG offset, UINT origin) override { return m_pFile->Seek(offset, origin); }
    int Read(void* buffer, DWORD count, DWORD* got = nullptr) override
    {
        if (got)
            *got = 0;
        if (m_nRead + count > m_nQuota) {
            m_bOverdrawn = true;
            return 0;
        }
        DWORD n = 0;
        const int ok = m_pFile->Read(buffer, count, &n);
        if (ok)
            n = count;
        m_nRead += n;
        if (got)
            *got = n;
        return ok;
    }
    int Write(const void*, DWORD) override { return 0; }
    using CRasterFileBase::Read;

    // Bytes that all reads together may take, those before included.
    void SetQuota(uint64_t bytes) { m_nQuota = bytes; }
    uint64_t Quota() const { return m_nQuota; }
    bool Overdrawn() const { return m_bOverdrawn; }

private:
    CRasterFileBase* m_pFile;
    uint64_t m_nRead = 0;
    uint64_t m_nQuota = UINT64_MAX;
    bool m_bOverdrawn = false;
};


constexpr LONG kMaxSide = 65535;
constexpr uint16_t kMaxSamples = 8;

// How the rows of an image reach the raster.
enum class Rows {
    Copy,      // packed as read: 1-, 4- and 8-bit grey and palette
    TwoToFour, // 2-bit grey or palette indices widened to nibbles
    OneToFour, // 1-bit palette indices widened to nibbles
    Rgb,       // 8-bit RGB, a fourth sample ignored
    Cmyk,      // 8-bit inverted CMYK
    Cmyk16,    // 16-bit inverted CMYK, high bytes
    Lab,       // CIE or ICC L*a*b*, 8 or 16 bits, through libtiff's conversion
    WideGrey,  // 12- and 32-bit integer and floating-point grey, scaled to 8 bits
    Rendered,  // whatever libtiff's RGBA interface can draw
};

struct Layout {
    Rows rows;
    int depth;  // raster bits per pixel
    int levels; // grey levels or colour map entries for palette depths
};

// The layouts read scanline by scanline; the rest go through libtiff's
// renderer into 24 bits.
Layout ChooseLayout(TIFF* tif, uint16_t bps, uint16_t spp, uint16_t photometric)
{
    uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool contiguous = !TIFFIsTiled(tif) && (planar == PLANARCONFIG_CONTIG || spp == 1) &&
                            compression != COMPRESSION_OJPEG;
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    // Layouts that libtiff's renderer does not draw, or draws wrongly.
    if (contiguous) {
        const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
        if (grey && spp == 1 &&
            ((format == SAMPLEFORMAT_IEEEFP && (bps == 32 || bps == 64)) ||
             ((format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT) && (bps == 12 || bps == 32))))
            return {Rows::WideGrey, 8, 256};
        if (photometric == PHOTOMETRIC_SEPARATED && spp == 4 && bps == 16)
            return {Rows::Cmyk16, 24, 0};
        if ((photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB) && spp >= 3 &&
            (bps == 8 || bps == 16))
            return {Rows::Lab, 24, 0};
    }
    bool scanlines = contiguous && bps <= 8;
    if (scanlines) {
        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            if (spp != 1)
                break;
            if (bps == 1 || bps == 4 || bps == 8)
                return {Rows::Copy, bps, 1 << bps};
            if (bps == 2)
                return {Rows::TwoToFour, 4, 4};
            // 3, 5, 6 and 7 bits: no raster depth holds them.
            Fail("Tiff generic format error");
        case PHOTOMETRIC_RGB:
            if ((spp == 3 || spp == 4) && bps == 8)
                return {Rows::Rgb, 24, 0};
            break;
        case PHOTOMETRIC_PALETTE:
            if (spp != 1)
                break;
            if (bps == 4 || bps == 8)
                return {Rows::Copy, bps, 1 << bps};
            if (bps == 2)
                return {Rows::TwoToFour, 4, 4};
            if (bps == 1)
                return {Rows::OneToFour, 4, 2};
            break;
        case PHOTOMETRIC_SEPARATED:
            if (spp == 4 && bps == 8)
                return {Rows::Cmyk, 24, 0};
            break;
        default: break;
        }
    }
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message))
        Fail("Unsupported error");
    return {Rows::Rendered, 24, 0};
}

void SetEntry(RGBQUAD& entry, BYTE red, BYTE green, BYTE blue)
{
    // The reserved byte is left as it is.
    entry.rgbRed = red;
    entry.rgbGreen = green;
    entry.rgbBlue = blue;
}

void SetPalette(TIFF* tif, CRaster& raster, const Layout& layout, uint16_t photometric, uint16_t bps)
{
    const int count = std::min(raster.m_nColors, 256);
    if (raster.m_nBitCount <= 8) {
        // Entries that the image cannot use stay black.
        for (int i = layout.levels; i < count; ++i)
            SetEntry(raster.m_Palette[i], 0, 0, 0);
    }
    if (raster.m_nColors == 2 && layout.rows == Rows::Copy) {
        const BYTE first = photometric == PHOTOMETRIC_MINISBLACK ? 0 : 255;
        SetEntry(raster.m_Palette[0], first, first, first);
        SetEntry(raster.m_Palette[1], BYTE(255 - first), BYTE(255 - first), BYTE(255 - first));
        return;
    }
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: {
        // The ramp runs from 0 to 255 inclusive.
        const int levels = std::min(layout.levels, count);
        for (int i = 0; i < levels; ++i) {
            BYTE v = BYTE(i * 255 / (layout.levels - 1));
            if (photometric == PHOTOMETRIC_MINISWHITE)
                v = BYTE(255 - v);
            SetEntry(raster.m_Palette[i], v, v, v);
        }
        break;
    }
    case PHOTOMETRIC_RGB:
        for (int i = 0; i < 256; ++i)
            SetEntry(raster.m_Palette[i], BYTE((i % 8) * 32), BYTE(((i / 8) % 8) * 32), BYTE((i / 64) * 64));
        break;
    case PHOTOMETRIC_PALETTE: {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (layout.rows == Rows::Rendered || !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
            break;
        // libtiff holds 2^BitsPerSample entries per table.
        const int entries = std::min(count, 1 << bps);
        for (int i = 0; i < entries; ++i)
            SetEntry(raster.m_Palette[i], BYTE(red[i] >> 8), BYTE(green[i] >> 8), BYTE(blue[i] >> 8));
        break;
    }
    default: break;
    }
}

void ConvertRow(const Layout& layout, const BYTE* src, BYTE* dst, LONG width, uint16_t spp)
{
    switch (layout.rows) {
    case Rows::Copy: std::memcpy(dst, src, (size_t(width) * size_t(layout.depth) + 7) / 8); break;
    case Rows::TwoToFour:
        for (LONG x = 0; x < width; x += 2) {
            BYTE hi = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            BYTE lo = x + 1 < width ? (src[(x + 1) >> 2] >> (6 - 2 * ((x + 1) & 3))) & 3 : 0;
            dst[x >> 1] = BYTE(hi << 4 | lo);
        }
        break;
    case Rows::OneToFour:
        for (LONG x = 0; x < width; x += 2) {
            BYTE hi = (src[x >> 3] >> (7 - (x & 7))) & 1;
            BYTE lo = x + 1 < width ? (src[(x + 1) >> 3] >> (7 - ((x + 1) & 7))) & 1 : 0;
            dst[x >> 1] = BYTE(hi << 4 | lo);
        }
        break;
    case Rows::Rgb:
        for (LONG x = 0; x < width; ++x, src += spp, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        break;
    case Rows::Cmyk:
        for (LONG x = 0; x < width; ++x, src += 4, dst += 3) {
            int k = src[3];
            dst[0] = BYTE(255 - std::min(src[2] + k, 255));
            dst[1] = BYTE(255 - std::min(src[1] + k, 255));
            dst[2] = BYTE(255 - std::min(src[0] + k, 255));
        }
        break;
    case Rows::Cmyk16:
        for (LONG x = 0; x < width; ++x, src += 8, dst += 3) {
            // Samples in host order, as libtiff delivers them; each ink
            // darkens what black leaves, as ImageMagick and Pillow mix them.
            auto ink = [&](int i) { return uint64_t(uint16_t(src[2 * i] | src[2 * i + 1] << 8)); };
            const uint64_t white = 65535 - ink(3);
            for (int c = 0; c < 3; ++c) {
                const uint64_t v = ((65535 - ink(c)) * white + 32767) / 65535;
                dst[2 - c] = BYTE((v * 255 + 32767) / 65535);
            }
        }
        break;
    case Rows::Lab:
    case Rows::WideGrey:
    case Rows::Rendered: break;
    }
}

// Source bytes that one converted row consumes.
tmsize_t RowBytesNeeded(const Layout& layout, LONG width, uint16_t bps, uint16_t spp)
{
    switch (layout.rows) {
    case Rows::Rgb:
    case Rows::Cmyk: return tmsize_t(width) * spp;
    case Rows::Cmyk16:
    case Rows::Lab: return tmsize_t(width) * spp * (bps / 8);
    default: return (tmsize_t(width) * bps + 7) / 8;
    }
}

struct Buffer {
    void* p = nullptr;
    ~Buffer() { std::free(p); }
};

void ReadScanlines(TIFF* tif, CRaster& raster, const Layout& layout, uint16_t bps, uint16_t spp)
{
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0 || lineSize < RowBytesNeeded(layout, raster.m_nWidth, bps, spp))
        Fail("Tiff generic format error");
    Buffer line;
    line.p = std::malloc(size_t(lineSize));
    if (!line.p)
        Fail("Out of memory");
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        if (TIFFReadScanline(tif, line.p, uint32_t(y), 0) < 0)
            Fail("Read failure");
        ConvertRow(layout, static_cast<const BYTE*>(line.p), raster.GetRow(y), raster.m_nWidth, spp);
    }
}

// L*a*b* rows through libtiff's conversion to XYZ with the file's white
// point, as libtiff's renderer sets it up, then to sRGB. ICC Lab stores a*
// and b* offset to unsigned.
void ReadLab(TIFF* tif, CRaster& raster, uint16_t bps, uint16_t spp, uint16_t photometric)
{
    static const TIFFDisplay kSrgb = {
        {{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
        100.0F,
        100.0F,
        100.0F,
        255,
        255,
        255,
        1.0F,
        1.0F,
        1.0F,
        2.4F,
        2.4F,
        2.4F};
    float* whitePoint = nullptr;
    float refWhite[3];
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &whitePoint) && whitePoint && whitePoint[1] > 0) {
        refWhite[1] = 100.0F;
        refWhite[0] = whitePoint[0] / whitePoint[1] * refWhite[1];
        refWhite[2] = (1.0F - whitePoint[0] - whitePoint[1]) / whitePoint[1] * refWhite[1];
    } else {
        refWhite[0] = 95.047F;
        refWhite[1] = 100.0F;
        refWhite[2] = 108.883F;
    }
    auto lab = std::make_unique<TIFFCIELabToRGB>();
    if (TIFFCIELabToRGBInit(lab.get(), &kSrgb, refWhite) < 0)
        Fail("Out of memory");
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0 || lineSize < RowBytesNeeded({Rows::Lab, 24, 0}, raster.m_nWidth, bps, spp))
        Fail("Tiff generic format error");
    std::vector<BYTE> line(static_cast<size_t>(lineSize));
    const bool icc = photometric == PHOTOMETRIC_ICCLAB;
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        if (TIFFReadScanline(tif, line.data(), uint32_t(y), 0) < 0)
            Fail("Read failure");
        BYTE* dst = raster.GetRow(y);
        for (LONG x = 0; x < raster.m_nWidth; ++x, dst += 3) {
            uint32_t l;
            int32_t a, b;
            if (bps == 8) {
                const BYTE* p = line.data() + size_t(x) * spp;
                l = p[0];
                a = icc ? int32_t(p[1]) - 128 : int32_t(int8_t(p[1]));
                b = icc ? int32_t(p[2]) - 128 : int32_t(int8_t(p[2]));
            } else {
                const BYTE* p = line.data() + size_t(x) * spp * 2;
                auto sample = [&](int i) { return uint16_t(p[2 * i] | p[2 * i + 1] << 8); };
                l = sample(0) >> 8;
                a = icc ? (int32_t(sample(1)) - 32768) / 256 : int32_t(int16_t(sample(1))) / 256;
                b = icc ? (int32_t(sample(2)) - 32768) / 256 : int32_t(int16_t(sample(2))) / 256;
            }
            float X, Y, Z;
            TIFFCIELabToXYZ(lab.get(), l, a, b, &X, &Y, &Z);
            // The file's white becomes sRGB's (D65) white, by scaling X and Z.
            X *= 95.047F / refWhite[0];
            Z *= 108.883F / refWhite[2];
            // The sRGB primaries, then sRGB's own transfer curve rather than
            // the display's pure power law, which crushes the shadows.
            const float* m[3] = {kSrgb.d_mat[0], kSrgb.d_mat[1], kSrgb.d_mat[2]};
            for (int c = 0; c < 3; ++c) {
                float v = (m[c][0] * X + m[c][1] * Y + m[c][2] * Z) / 100.0F;
                v = std::clamp(v, 0.0F, 1.0F);
                v = v <= 0.0031308F ? 12.92F * v : 1.055F * std::pow(v, 1.0F / 2.4F) - 0.055F;
                dst[2 - c] = BYTE(std::lround(v * 255.0F));
            }
        }
    }
}

// Grey samples wider than a byte, scaled to 0-255: integers over their
// type's range, floating point over SMinSampleValue to SMaxSampleValue when
// the file gives them, otherwise over the values the picture holds.
void ReadWideGrey(TIFF* tif, CRaster& raster, uint16_t bps)
{
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    const size_t width = size_t(raster.m_nWidth), height = size_t(raster.m_nHeight);
    if (lineSize <= 0 || uint64_t(lineSize) < (uint64_t(width) * bps + 7) / 8)
        Fail("Tiff generic format error");
    std::vector<BYTE> line(static_cast<size_t>(lineSize));
    std::vector<double> values;
    try {
        values.resize(width * height);
    } catch (const std::bad_alloc&) {
        Fail("Out of memory");
    }
    for (size_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), uint32_t(y), 0) < 0)
            Fail("Read failure");
        double* out = values.data() + y * width;
        const BYTE* p = line.data();
        for (size_t x = 0; x < width; ++x) {
            if (bps == 12) {
                // Packed most significant bit first.
                const size_t bit = x * 12;
                const unsigned pair = unsigned(p[bit / 8]) << 8 | p[bit / 8 + 1];
                out[x] = double((bit % 8 ? pair : pair >> 4) & 0xFFF);
            } else if (bps == 64) {
                double d;
                std::memcpy(&d, p + 8 * x, 8);
                out[x] = d;
            } else if (format == SAMPLEFORMAT_IEEEFP) {
                float f;
                std::memcpy(&f, p + 4 * x, 4);
                out[x] = double(f);
            } else {
                uint32_t u;
                std::memcpy(&u, p + 4 * x, 4);
                out[x] = format == SAMPLEFORMAT_INT ? double(int32_t(u)) : double(u);
            }
        }
    }
    double low, high;
    if (format != SAMPLEFORMAT_IEEEFP) {
        const double span = bps == 12 ? 4095.0 : 4294967295.0;
        low = format == SAMPLEFORMAT_INT ? -2147483648.0 : 0.0;
        high = low + span;
    } else if (!TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &low) ||
               !TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &high)) {
        low = HUGE_VAL;
        high = -HUGE_VAL;
        for (double v : values) {
            if (std::isfinite(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    }
    const double scale = high > low ? 255.0 / (high - low) : 0.0;
    for (size_t y = 0; y < height; ++y) {
        BYTE* dst = raster.GetRow(LONG(y));
        const double* v = values.data() + y * width;
        for (size_t x = 0; x < width; ++x) {
            const double t = std::isnan(v[x]) ? 0.0 : (v[x] - low) * scale + 0.5;
            dst[x] = BYTE(std::clamp(t, 0.0, 255.0));
        }
    }
}

struct RgbaImage {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaImage()
    {
        if (begun)
            TIFFRGBAImageEnd(&img);
    }
};

// Renders bands of rows (a strip or a row of tiles each, so nothing is
// decoded twice) into the 24-bit raster.
void ReadRendered(TIFF* tif, CRaster& raster)
{
    // libtiff multiplies the colours by an unassociated alpha; the alpha is
    // dropped below, as the scanline layouts drop it, so the colours must
    // come as stored. Said associated, they do (only this read sees it).
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0) {
        std::vector<uint16_t> stored(kinds, kinds + extras);
        for (uint16_t& kind : stored)
            if (kind == EXTRASAMPLE_UNASSALPHA)
                kind = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extras, stored.data());
    }
    RgbaImage rgba;
    char message[1024];
    if (!TIFFRGBAImageBegin(&rgba.img, tif, 1, message))
        Fail("Unsupported error");
    rgba.begun = true;
    // Rows in stored order, as the scanline layouts give them.
    rgba.img.req_orientation = ORIENTATION_TOPLEFT;
    rgba.img.orientation = ORIENTATION_TOPLEFT;

    const uint32_t width = uint32_t(raster.m_nWidth), height = uint32_t(raster.m_nHeight);
    uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    const uint32_t maxBand = std::max<uint32_t>(1, (64u << 20) / (width * 4));
    band = std::clamp<uint32_t>(band, 1, std::min(height, maxBand));

    Buffer pixels;
    pixels.p = std::malloc(size_t(width) * band * sizeof(uint32_t));
    if (!pixels.p)
        Fail("Out of memory");
    auto* abgr = static_cast<uint32_t*>(pixels.p);
    for (uint32_t row = 0; row < height; row += band) {
        uint32_t n = std::min(band, height - row);
        rgba.img.row_offset = int(row);
        rgba.img.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba.img, abgr, width, n))
            Fail("Read failure");
        for (uint32_t r = 0; r < n; ++r) {
            const uint32_t* src = abgr + size_t(r) * width;
            BYTE* dst = raster.GetRow(LONG(row + r));
            for (uint32_t x = 0; x < width; ++x, dst += 3) {
                dst[0] = BYTE(TIFFGetB(src[x]));
                dst[1] = BYTE(TIFFGetG(src[x]));
                dst[2] = BYTE(TIFFGetR(src[x]));
            }
        }
    }
}

// Non-square pixels are made square by stretching the short side.
void CorrectAspect(TIFF* tif, CRaster& raster)
{
    float xres = 0, yres = 0;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
        return;
    if (!(xres > 0) || !(yres > 0) || !std::isfinite(xres) || !std::isfinite(yres) || xres == yres)
        return;
    const double ratio = double(yres) / double(xres);
    const LONG width = raster.m_nWidth, height = raster.m_nHeight;
    CSize size(width, height);
    if (ratio > 1) {
        double w = width * ratio;
        if (w > kMaxSide)
            return;
        size.cx = LONG(w);
    } else {
        double h = height / ratio + 0.5;
        if (h > kMaxSide)
            return;
        size.cy = LONG(h);
    }
    // The stretched picture counts against the budget too; one that would
    // not fit it stays as stored.
    if (uint64_t(size.cx) * uint64_t(size.cy) > GetRasterPixelLimit())
        return;
    CRaster original;
    original.SwapBuffer(raster);
    if (!ReCrop(raster, size, original, CRect(0, 0, width, height)))
        raster.SwapBuffer(original); // keep the picture uncorrected rather than lose it
}

// A JPEG strip or tile costs libtiff's decoder a pass over its blocks for
// every scan it holds, whether or not the scan carries any data, and libtiff
// lets each hold a hundred: a file of a few kilobytes could keep it busy for
// seconds. The scans of all strips together may visit as many blocks as
// those of a JPEG file (half the pixel budget); their headers are counted in
// the raw data first, as far as libtiff would read it. A scan of n
// components counts n blocks for every 8 x 8 pixels of its strip.
void CheckJpegScans(TIFF* tif, uint32_t width, uint32_t height)
{
    const bool tiled = TIFFIsTiled(tif);
    uint32_t chunkW = width, chunkH = height;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &chunkW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunkH);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunkH);
        chunkH = std::min(chunkH, height);
    }
    const uint64_t chunkBlocks = (uint64_t(chunkW) + 7) / 8 * ((uint64_t(chunkH) + 7) / 8);
    const uint64_t limit = GetRasterPixelLimit() / 2;
    // libtiff reads at most ten times the decoded size of a strip, and a
    // megabyte in any case.
    const uint64_t decoded = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    const uint64_t rawLimit = std::max<uint64_t>(uint64_t(1) << 20, decoded * 10 + 4096);
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const thandle_t stream = TIFFClientdata(tif);
    std::vector<BYTE> buffer(65536);
    uint64_t blocks = 0;
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        uint64_t left = std::min(TIFFGetStrileByteCount(tif, i), rawLimit);
        if (offset > 0x7FFFFFFF || tiff_stream_seek(stream, offset, SEEK_SET) != offset)
            continue;
        // 0 between markers, 1 after 0xFF, then the two length bytes of a
        // scan header and its component count.
        int state = 0;
        while (left > 0) {
            const tmsize_t want = tmsize_t(std::min<uint64_t>(left, buffer.size()));
            const tmsize_t got = tiff_stream_read(stream, buffer.data(), want);
            if (got <= 0)
                break;
            left -= uint64_t(got);
            for (tmsize_t k = 0; k < got; ++k) {
                const BYTE b = buffer[size_t(k)];
                if (state == 0) {
                    state = b == 0xFF ? 1 : 0;
                } else if (state == 1) {
                    state = b == 0xDA ? 2 : b == 0xFF ? 1 : 0;
                } else if (state < 4) {
                    ++state;
                } else {
                    blocks += uint64_t(b) * chunkBlocks;
                    if (blocks > limit) {
                        const std::string why = "TIFF file has too many JPEG scans for a " + std::to_string(width) +
                                                " × " + std::to_string(height) + " picture";
                        Fail(why.c_str());
                    }
                    state = b == 0xFF ? 1 : 0;
                }
            }
        }
    }
}

void ReadImage(TIFF* tif, CReadQuotaStream& input, CRaster& raster)
{
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        Fail("Tiff generic format error");
    if (width > uint32_t(kMaxSide) || height > uint32_t(kMaxSide))
        Fail("Unsupported error");
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression))
        Fail("Tiff generic format error");

    if (!CheckRasterPixels(width, height))
        Fail(GetRasterLastError());

    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // No layout draws more than four colour channels and a few extra
    // samples; refused here, before libtiff sizes strips for all of them.
    if (spp > kMaxSamples)
        Fail("Unsupported error");

    const uint64_t rowBytes = (uint64_t(width) * std::min<uint16_t>(bps, 64) * spp + 7) / 8;
    input.SetQuota(32 * uint64_t(tiff_stream_size(&input)) + 2 * rowBytes * height + (uint64_t(64) << 20));
    if (compression == COMPRESSION_JPEG)
        CheckJpegScans(tif, width, height);

    const Layout layout = ChooseLayout(tif, bps, spp, photometric);
    if (!raster.SetDimensions(LONG(width), LONG(height), layout.depth, 1))
        Fail("Out of memory");
    SetPalette(tif, raster, layout, photometric, bps);
    if (layout.rows == Rows::Rendered)
        ReadRendered(tif, raster);
    else if (layout.rows == Rows::Lab)
        ReadLab(tif, raster, bps, spp, photometric);
    else if (layout.rows == Rows::WideGrey)
        ReadWideGrey(tif, raster, bps);
    else
        ReadScanlines(tif, raster, layout, bps, spp);
    CorrectAspect(tif, raster);
}

// ------------------------------------------------------------------- writing

// libtiff writes a file strip by strip, each with a seek and a write of about
// 8 KB. Under the client procedures this stream gathers contiguous writes
// into large ones and keeps seeks to itself until something is written at the
// new place, so the target sees few large writes. A stream that is not open
// is written through, so it fails at the first write as before.
class CWriteBehindStream : public CRasterFileBase {
public:
    explicit CWriteBehindStream(CRasterFileBase* file) : CRasterFileBase(file->m_strName), m_pFile(file)
    {
        m_bOpened = TRUE;
        m_bRead = FALSE;
        try {
            if (!file->IsOpened())
                return;
            const LONG here = file->Seek(0, 1);
            const LONG end = here < 0 ? -1 : file->Seek(0, 2);
            if (end < 0 || file->Seek(here, 0) != here)
                return;
            m_nPos = m_nReal = here;
            m_nEnd = end;
            m_bBuffered = true;
            m_buffer.reserve(kCapacity);
        } catch (...) {
            m_bBuffered = false;
        }
    }
    ~CWriteBehindStream() override
    {
        try {
            Finish();
        } catch (...) {}
    }
    CWriteBehindStream(const CWriteBehindStream&) = delete;
    CWriteBehindStream& operator=(const CWriteBehindStream&) = delete;

    int IsOpened() override { return m_pFile->IsOpened(); }

    LONG Seek(LONG offset, UINT origin) override
    {
        if (!m_bBuffered)
            return m_pFile->Seek(offset, origin);
        const int64_t base = origin == 1 ? m_nPos : origin == 2 ? m_nEnd : 0;
        const int64_t target = base + offset;
        if (target < 0 || target > INT32_MAX)
            return -1;
        m_nPos = target;
        return LONG(target);
    }

    int Read(void* buffer, DWORD count, DWORD* got = nullptr) override
    {
        if (!m_bBuffered)
            return m_pFile->Read(buffer, count, got);
        if (got)
            *got = 0;
        if (!Flush() || !MoveTo(m_nPos))
            return 0;
        DWORD n = 0;
        const int ok = m_pFile->Read(buffer, count, &n);
        m_nPos += n;
        m_nReal = m_nPos;
        if (got)
            *got = n;
        return ok;
    }

    int Write(const void* buffer, DWORD count) override
    {
        if (!m_bBuffered)
            return m_pFile->Write(buffer, count);
        if (m_bFailed || m_nPos + int64_t(count) > INT32_MAX)
            return 0;
        if (!m_buffer.empty() && m_nPos != m_nStart + int64_t(m_buffer.size()) && !Flush())
            return 0;
        if (m_buffer.empty())
            m_nStart = m_nPos;
        if (m_buffer.size() + count > kCapacity) {
            if (!Flush())
                return 0;
            if (count >= kCapacity) {
                if (!MoveTo(m_nPos) || !m_pFile->Write(buffer, count)) {
                    m_bFailed = true;
                    return 0;
                }
                m_nReal = m_nPos += count;
                m_nEnd = std::max(m_nEnd, m_nPos);
                return 1;
            }
            m_nStart = m_nPos;
        }
        const BYTE* p = static_cast<const BYTE*>(buffer);
        m_buffer.insert(m_buffer.end(), p, p + count);
        m_nPos += count;
        m_nEnd = std::max(m_nEnd, m_nPos);
        return 1;
    }
    using CRasterFileBase::Read;
    using CRasterFileBase::Write;

    // Writes out what is held and leaves the target where the writes left
    // the position; false when any write failed.
    bool Finish()
    {
        if (!m_bBuffered)
            return true;
        return Flush() && MoveTo(m_nPos) && !m_bFailed;
    }

private:
    static constexpr size_t kCapacity = size_t(1) << 20;

    bool MoveTo(int64_t pos)
    {
        if (m_nReal == pos)
            return true;
        if (m_pFile->Seek(LONG(pos), 0) != LONG(pos))
            return false;
        m_nReal = pos;
        return true;
    }

    bool Flush()
    {
        if (m_buffer.empty())
            return !m_bFailed;
        const bool ok = MoveTo(m_nStart) && m_pFile->Write(m_buffer.data(), DWORD(m_buffer.size()));
        if (ok)
            m_nReal = m_nStart + int64_t(m_buffer.size());
        else
            m_bFailed = true;
        m_buffer.clear();
        return ok;
    }

    CRasterFileBase* m_pFile;
    bool m_bBuffered = false;
    bool m_bFailed = false;
    int64_t m_nPos = 0;   // where libtiff stands
    int64_t m_nReal = 0;  // where the target stands
    int64_t m_nEnd = 0;   // end of the target with what is held
    int64_t m_nStart = 0; // where the held bytes go
    std::vector<BYTE> m_buffer;
};

struct WriteLayout {
    DWORD rowBytes;
    uint16_t bps, spp, photometric;
};

// Palette entry 0 lighter than entry 1 makes a white-is-zero file, so the
// picture keeps its colours with its pixel values unchanged.
uint16_t BilevelPhotometric(const CRaster& raster)
{
    auto light = [](const RGBQUAD& q) { return 299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue; };
    return light(raster.m_Palette[0]) > light(raster.m_Palette[1]) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
}

WriteLayout ChooseWriteLayout(const CRaster& raster)
{
    const DWORD w = DWORD(raster.m_nWidth);
    switch (raster.m_nBitCount) {
    case 1: return {(w + 7) / 8, 1, 1, BilevelPhotometric(raster)};
    case 4: return {(w + 1) / 2, 4, 1, PHOTOMETRIC_PALETTE};
    case 8: return {w, 8, 1, PHOTOMETRIC_PALETTE};
    // Direct colour of any depth is stored as 8-bit RGB.
    case 16:
    case 24:
    case 32: return {3 * w, 8, 3, PHOTOMETRIC_RGB};
    default: Fail("Unsupported error");
    }
}

// The Compression value for the flags word; values that no encoder here
// handles are reported and the image goes out uncompressed.
uint16_t ChooseCompression(DWORD flags, const CRaster& raster, const std::string& name)
{
    switch (flags) {
    case 0:
    case COMPRESSION_NONE: return COMPRESSION_NONE;
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS: return uint16_t(flags);
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
        // Fax coding is only defined for bilevel images.
        if (raster.m_nBitCount != 1)
            Fail("Unsupported error");
        if (flags == COMPRESSION_CCITTFAX3 || flags == COMPRESSION_CCITTFAX4)
            return uint16_t(flags);
        break;
    default: break;
    }
    TIFFError(name.c_str(), "%s", "Unsupported error");
    return COMPRESSION_NONE;
}

// One image row as the file stores it.
void PackRow(const CRaster& raster, LONG y, const WriteLayout& layout, BYTE* out)
{
    const BYTE* src = raster.GetRow(y);
    const LONG w = raster.m_nWidth;
    switch (raster.m_nBitCount) {
    case 16:
    case 24:
    case 32: pixfmt::DirectRowToRgb(src, raster.m_nBitCount, size_t(w), out); break;
    default: std::memcpy(out, src, layout.rowBytes); break;
    }
}

// The profile (tag 34675) and the XMP packet (tag 700), as opaque bytes,
// and the orientation field (tag 274), where a camera or exiftool puts a
// TIFF's orientation.
void TakeMetadata(TIFF* tif, CRasterMetadata& meta)
{
    uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation))
        meta.m_nOrientation = orientation;
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data)
        meta.m_icc.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + count);
    count = 0;
    data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data)
        meta.m_xmp.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + count);
}

void PutMetadata(TIFF* tif, const CRasterMetadata& meta, const WriteLayout& layout)
{
    const bool grey = layout.photometric == PHOTOMETRIC_MINISBLACK || layout.photometric == PHOTOMETRIC_MINISWHITE;
    bool ok = true;
    if (!meta.m_icc.empty() && meta.ProfileFits(grey) && meta.m_icc.size() <= 0xFFFFFFFFu)
        ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(meta.m_icc.size()), meta.m_icc.data());
    if (ok && !meta.m_xmp.empty() && meta.m_xmp.size() <= 0xFFFFFFFFu)
        ok = TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(meta.m_xmp.size()), meta.m_xmp.data());
    if (!ok)
        Fail("Can not write header info");
}

void WriteImage(TIFF* tif, const CRaster& raster, const WriteLayout& layout, uint16_t compression,
                const CRasterMetadata& meta)
{
    const uint32_t rowsPerStrip = std::max<uint32_t>(1, 8192 / layout.rowBytes);
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(raster.m_nWidth)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(raster.m_nHeight)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bps) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric) &&
              TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "QRX Video TIF File") &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.spp) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (!ok)
        Fail("Can not write header info");

    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // 8-bit palette components widened to 16 bits (x 257 maps 255 to 65535).
        uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
        const int count = std::clamp(raster.m_nColors, 0, 256);
        for (int i = 0; i < count; ++i) {
            red[i] = uint16_t(raster.m_Palette[i].rgbRed * 257);
            green[i] = uint16_t(raster.m_Palette[i].rgbGreen * 257);
            blue[i] = uint16_t(raster.m_Palette[i].rgbBlue * 257);
        }
        if (!TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue))
            Fail("Can not write header info");
    }
    PutMetadata(tif, meta, layout);

    const tmsize_t lineSize = std::max<tmsize_t>(TIFFScanlineSize(tif), tmsize_t(layout.rowBytes));
    Buffer line;
    line.p = std::malloc(size_t(lineSize));
    if (!line.p)
        Fail("Out of memory");
    std::memset(line.p, 0, size_t(lineSize));
    for (LONG i = 0; i < raster.m_nHeight; ++i) {
        PackRow(raster, i, layout, static_cast<BYTE*>(line.p));
        if (TIFFWriteScanline(tif, line.p, uint32_t(i), 0) < 0)
            Fail("Write failure");
    }
    // The directory goes out here too, so a full disk is not taken for success.
    if (!TIFFFlushData(tif) || !TIFFFlush(tif))
        Fail("Write failure");
}

// Closes libtiff on the way out of a Read or Write, which completes a file
// being written; declared after the stream guard, so it runs before the
// stream is closed.
struct TiffHandle {
    ~TiffHandle()
    {
        if (tif)
            TIFFClose(tif);
    }
    TIFF* tif = nullptr;
};

} // namespace

CTifFormat::CTifFormat() = default;
CTifFormat::CTifFormat(const CTifFormat& other) = default;
CTifFormat& CTifFormat::operator=(const CTifFormat& other) = default;
CTifFormat::~CTifFormat() = default;

int CTifFormat::Read(CRasterFileBase* file, CRaster& raster) { return ReadInto(file, raster, nullptr); }

int CTifFormat::ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta)
{
    meta.Clear();
    return ReadInto(file, raster, &meta);
}

int CTifFormat::ReadInto(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta)
{
    // A stream that stays closed fails at the header check.
    return StreamCall(
        file, true,
        [&] {
            // Declared first: libtiff reads through it until it is closed.
            CReadQuotaStream input(file);
            TiffHandle tiff;
            try {
                if (!HasTiffHeader(file))
                    Fail("Tiff generic format error");
                tiff.tif = OpenForReading(&input);
                if (!tiff.tif)
                    Fail("Tiff generic format error");
                ReadImage(tiff.tif, input, raster);
                if (meta)
                    TakeMetadata(tiff.tif, *meta);
                return 1;
            } catch (const CRasterError& error) {
                if (input.Overdrawn())
                    SetRasterLastError(
                        "TIFF file's strips would take more than " + std::to_string(input.Quota()) + " bytes to read",
                        ERasterReason::BadData);
                else
                    pixstream::Failure(error, file);
                return 0;
            }
        },
        CStreamGuard::closeFailedOpen);
}

int CTifFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    return WriteWithMetadata(file, raster, flags, CRasterMetadata());
}

int CTifFormat::WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta)
{
    // A stream that stays closed fails at libtiff's first write.
    return StreamCall(
        file, false,
        [&] {
            try {
                if (raster.IsEmpty() || !raster.m_pBits)
                    Fail("Unsupported error");
                // Nothing is written that the reader would turn away.
                if (raster.m_nWidth > kMaxSide || raster.m_nHeight > kMaxSide) {
                    SetRasterLastError(std::string("TIFF cannot store a picture ") +
                                           (raster.m_nWidth > kMaxSide ? "wider" : "taller") + " than 65535 pixels",
                                       ERasterReason::Unsupported);
                    return 0;
                }
                const WriteLayout layout = ChooseWriteLayout(raster);
                const uint16_t compression = ChooseCompression(flags, raster, file->m_strName);
                // Declared first, so that a libtiff closed on a failure still writes through it.
                CWriteBehindStream gathered(file);
                TiffHandle tiff;
                tiff.tif = OpenTiff(&gathered, "wl");
                if (!tiff.tif)
                    Fail("Tiff generic format error");
                WriteImage(tiff.tif, raster, layout, compression, meta);
                TIFFClose(tiff.tif);
                tiff.tif = nullptr;
                bool written = false;
                try {
                    written = gathered.Finish();
                } catch (...) {}
                if (!written)
                    Fail("Write failure");
                return 1;
            } catch (const CRasterError& error) {
                return pixstream::Failure(error, file);
            }
        },
        CStreamGuard::closeFailedOpen);
}
