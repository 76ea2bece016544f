#include "TifFormat.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RasterLimits.h"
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
    try {
        UiServices().MessageBox(text.c_str(), caption, MB_OK | MB_ICONERROR);
    } catch (...) {
        // A failing user interface must not unwind through libtiff.
    }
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
    return TIFFClientOpenExt(file->m_strName.c_str(), mode, file, tiff_stream_read, tiff_stream_write,
                             tiff_stream_seek, tiff_stream_close, tiff_stream_size,
                             inMemory ? tiff_stream_load : tiff_stream_nomap, tiff_stream_unmap, options.p);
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
    return got == 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
                        (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42));
}

[[noreturn]] void Fail(const char* message) { throw CRasterError(message); }

constexpr LONG kMaxSide = 65535;
constexpr uint16_t kMaxSamples = 8;

// How the rows of an image reach the raster.
enum class Rows {
    Copy,         // packed as read: 1-, 4- and 8-bit grey and palette
    TwoToFour,    // 2-bit grey or palette indices widened to nibbles
    OneToFour,    // 1-bit palette indices widened to nibbles
    Rgb,          // 8-bit RGB, a fourth sample ignored
    Cmyk,         // 8-bit inverted CMYK
    Rendered,     // whatever libtiff's RGBA interface can draw
};

struct Layout {
    Rows rows;
    int depth;   // raster bits per pixel
    int levels;  // grey levels or colour map entries for palette depths
};

// The layouts read scanline by scanline; the rest go through libtiff's
// renderer into 24 bits.
Layout ChooseLayout(TIFF* tif, uint16_t bps, uint16_t spp, uint16_t photometric)
{
    uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    bool scanlines = !TIFFIsTiled(tif) && (planar == PLANARCONFIG_CONTIG || spp == 1) && bps <= 8 &&
                     compression != COMPRESSION_OJPEG;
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
        default:
            break;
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
    default:
        break;
    }
}

void ConvertRow(const Layout& layout, const BYTE* src, BYTE* dst, LONG width, uint16_t spp)
{
    switch (layout.rows) {
    case Rows::Copy:
        std::memcpy(dst, src, (size_t(width) * size_t(layout.depth) + 7) / 8);
        break;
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
    case Rows::Rendered:
        break;
    }
}

// Source bytes that one converted row consumes.
tmsize_t RowBytesNeeded(const Layout& layout, LONG width, uint16_t bps, uint16_t spp)
{
    switch (layout.rows) {
    case Rows::Rgb:
    case Rows::Cmyk:
        return tmsize_t(width) * spp;
    default:
        return (tmsize_t(width) * bps + 7) / 8;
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
        raster.SwapBuffer(original);  // keep the picture uncorrected rather than lose it
}

void ReadImage(TIFF* tif, CRaster& raster)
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

    const Layout layout = ChooseLayout(tif, bps, spp, photometric);
    if (!raster.SetDimensions(LONG(width), LONG(height), layout.depth, 1))
        Fail("Out of memory");
    SetPalette(tif, raster, layout, photometric, bps);
    if (layout.rows == Rows::Rendered)
        ReadRendered(tif, raster);
    else
        ReadScanlines(tif, raster, layout, bps, spp);
    CorrectAspect(tif, raster);
}

// ------------------------------------------------------------------- writing

struct WriteLayout {
    DWORD rowBytes;
    uint16_t bps, spp, photometric;
};

// Palette entry 0 lighter than entry 1 makes a white-is-zero file, so the
// picture keeps its colours with its pixel values unchanged.
uint16_t BilevelPhotometric(const CRaster& raster)
{
    auto light = [](const RGBQUAD& q) { return 299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue; };
    return light(raster.m_Palette[0]) > light(raster.m_Palette[1]) ? PHOTOMETRIC_MINISWHITE
                                                                    : PHOTOMETRIC_MINISBLACK;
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
        for (LONG x = 0; x < w; ++x, out += 3) {
            WORD v = GetLE16(src + 2 * size_t(x));
            BYTE r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
            out[0] = BYTE(r << 3 | r >> 2);
            out[1] = BYTE(g << 2 | g >> 4);
            out[2] = BYTE(b << 3 | b >> 2);
        }
        break;
    case 24:
    case 32: {
        const size_t step = raster.m_nBitCount / 8;
        for (LONG x = 0; x < w; ++x, src += step, out += 3) {
            out[0] = src[2];
            out[1] = src[1];
            out[2] = src[0];
        }
        break;
    }
    default:
        std::memcpy(out, src, layout.rowBytes);
        break;
    }
}

void WriteImage(TIFF* tif, const CRaster& raster, const WriteLayout& layout, uint16_t compression)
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

int CTifFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    m_pFile = file;
    // A stream that stays closed fails at the header check.
    CStreamGuard guard(file, true, CStreamGuard::closeFailedOpen);
    TiffHandle tiff;
    try {
        if (!HasTiffHeader(file))
            Fail("Tiff generic format error");
        tiff.tif = OpenForReading(file);
        if (!tiff.tif)
            Fail("Tiff generic format error");
        ReadImage(tiff.tif, raster);
        return 1;
    } catch (const CRasterError& error) {
        SetRasterLastError(error.m_strMessage);
        return 0;
    }
}

int CTifFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    m_pFile = file;
    // A stream that stays closed fails at libtiff's first write.
    CStreamGuard guard(file, false, CStreamGuard::closeFailedOpen);
    TiffHandle tiff;
    try {
        if (raster.IsEmpty() || !raster.m_pBits)
            Fail("Unsupported error");
        const WriteLayout layout = ChooseWriteLayout(raster);
        const uint16_t compression = ChooseCompression(flags, raster, file->m_strName);
        tiff.tif = OpenTiff(file, "wl");
        if (!tiff.tif)
            Fail("Tiff generic format error");
        WriteImage(tiff.tif, raster, layout, compression);
        return 1;
    } catch (const CRasterError& error) {
        SetRasterLastError(error.m_strMessage);
        return 0;
    }
}
