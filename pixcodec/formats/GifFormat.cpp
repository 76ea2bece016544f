#include "GifFormat.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GifLzw.h"
#include "PixelFormat.h"
#include "RasterConvert.h"
#include "RasterLimits.h"
#include "StreamHelpers.h"

namespace {
using pixstream::CByteSource;

constexpr BYTE kExtensionIntroducer = 0x21;
constexpr BYTE kImageSeparator = 0x2C;
constexpr BYTE kTrailer = 0x3B;
constexpr BYTE kColorTableFlag = 0x80;
constexpr BYTE kInterlaceFlag = 0x40;

[[noreturn]] void Fail(const char* message) { throw CRasterError(message); }

// A picture the writer cannot store, said before the stream is touched.
int Refused(const std::string& why, ERasterReason reason)
{
    SetRasterLastError(why, reason);
    return 0;
}

// Entries of a colour table of the given descriptor flags.
int TableEntries(BYTE flags) { return 2 << (flags & 7); }

// The stream's read failure when the data has ended.
BYTE NextByte(CByteSource& in)
{
    BYTE b;
    if (!in.Next(b))
        throw CRasterError(CRasterError::ReadFailure);
    return b;
}

bool ReadExactly(CByteSource& in, BYTE* dst, DWORD count) { return in.Read(dst, count) == count; }

// Returns true when the stream ended before all of the table arrived.
bool ReadColorTable(CByteSource& in, BYTE flags, RGBQUAD* palette)
{
    BYTE rgb[256 * 3];
    const int n = TableEntries(flags);
    if (!ReadExactly(in, rgb, DWORD(n * 3)))
        return true;
    for (int i = 0; i < n; ++i) {
        palette[i].rgbRed = rgb[3 * i];
        palette[i].rgbGreen = rgb[3 * i + 1];
        palette[i].rgbBlue = rgb[3 * i + 2];
    }
    return false;
}

// The image descriptor.
struct ImagePlacement {
    WORD left = 0;
    WORD top = 0;
    WORD width = 0;
    WORD height = 0;
    BYTE flags = 0;
};

constexpr DWORD kPassStart[4] = {0, 4, 2, 1};
constexpr DWORD kPassStep[4] = {8, 8, 4, 2};

// Rows of an interlaced pass that lie above row `limit`.
DWORD PassRows(int pass, DWORD limit)
{
    return limit > kPassStart[pass] ? (limit - kPassStart[pass] + kPassStep[pass] - 1) / kPassStep[pass] : 0;
}

// How many rows, in the order they come, reach the last one that lands on the
// screen; decoding the rest would only drop them. A code can stand for
// thousands of pixels, so a small file could otherwise keep the decoder busy
// for long with an image far larger than its screen.
DWORD RowsToDecode(const ImagePlacement& image, DWORD screenW, DWORD screenH)
{
    if (image.left >= screenW || image.top >= screenH)
        return 0;
    const DWORD visible = std::min<DWORD>(image.height, screenH - image.top);
    if (!(image.flags & kInterlaceFlag) || visible == 0)
        return visible;
    int last = 0;
    for (int pass = 0; pass < 4; ++pass)
        if (kPassStart[pass] < visible)
            last = pass;
    DWORD rows = PassRows(last, visible);
    for (int pass = 0; pass < last; ++pass)
        rows += PassRows(pass, image.height);
    return rows;
}

// Decodes the image into its rectangle of the screen; the rest of the screen
// shows the background colour, and what lies outside the screen is dropped.
void DecodeRows(CGifLzw& coder, const ImagePlacement& image, BYTE background, CRaster& raster)
{
    const DWORD screenW = DWORD(raster.m_nWidth);
    const DWORD screenH = DWORD(raster.m_nHeight);
    const DWORD left = image.left;
    const DWORD top = image.top;
    const DWORD width = image.width;
    const DWORD height = image.height;
    const bool covers = left == 0 && top == 0 && width >= screenW && height >= screenH;
    if (!covers && background != 0) {
        for (DWORD y = 0; y < screenH; ++y)
            std::memset(raster.GetRow(LONG(y)), background, screenW);
    }
    const DWORD rows = width == 0 ? 0 : RowsToDecode(image, screenW, screenH);
    // Every pixel of those rows is decoded, also where it falls off the screen.
    if (!CheckRasterPixels(width, rows))
        Fail(GetRasterLastError());

    // Rows that fit the screen whole are decoded in place, others through a
    // scratch row.
    const bool inPlace = left + width <= screenW;
    const DWORD visible = left < screenW ? std::min<DWORD>(width, screenW - left) : 0;
    std::vector<BYTE> scratch(width);

    auto decodeRow = [&](DWORD r) {
        const DWORD y = top + r;
        if (y < screenH && inPlace) {
            coder.Expand(raster.GetRow(LONG(y)) + left);
            return;
        }
        coder.Expand(scratch.data());
        if (y < screenH && visible)
            std::memcpy(raster.GetRow(LONG(y)) + left, scratch.data(), std::min(visible, coder.RowPixels()));
    };

    DWORD decoded = 0;
    if (image.flags & kInterlaceFlag) {
        for (int pass = 0; pass < 4 && decoded < rows && !coder.ImageDone(); ++pass)
            for (DWORD r = kPassStart[pass]; r < height && decoded < rows && !coder.ImageDone();
                 r += kPassStep[pass], ++decoded)
                decodeRow(r);
    } else {
        for (DWORD r = 0; r < rows && !coder.ImageDone(); ++r)
            decodeRow(r);
    }
    // The stream goes on after the image, as it does after a whole one.
    if (rows < height && !coder.ImageDone())
        coder.SkipData();
}

int ReadImage(CByteSource& in, CRaster& raster)
{
    char signature[6];
    if (!ReadExactly(in, reinterpret_cast<BYTE*>(signature), sizeof signature))
        Fail("Can not read header info");
    if (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0)
        Fail("Bad Format");

    // Logical screen descriptor.
    BYTE screen[7];
    if (!ReadExactly(in, screen, sizeof screen))
        Fail("Can not read header info");
    const WORD screenWidth = GetLE16(screen);
    const WORD screenHeight = GetLE16(screen + 2);
    const BYTE screenFlags = screen[4];
    const BYTE background = screen[5];
    if (!CheckRasterPixels(screenWidth, screenHeight))
        Fail(GetRasterLastError());
    if (!raster.SetDimensions(screenWidth, screenHeight, 8, 1))
        Fail(screenWidth && screenHeight ? "Out of memory" : "Bad Format");
    if (screenFlags & kColorTableFlag) {
        if (ReadColorTable(in, screenFlags, raster.m_Palette))
            Fail("Can not read header info");
    }

    // Extensions are skipped whatever their label; the first image is read.
    for (;;) {
        BYTE blockType;
        if (!in.Next(blockType))
            Fail("Bad Format");
        if (blockType == kTrailer)
            Fail("Bad Format");
        if (blockType == kImageSeparator)
            break;
        if (blockType != kExtensionIntroducer)
            continue;
        BYTE label, length;
        if (!in.Next(label))
            Fail("Bad Format");
        BYTE skip[255];
        for (;;) {
            if (!in.Next(length))
                Fail("Bad Format");
            if (length == 0)
                break;
            if (!ReadExactly(in, skip, length))
                Fail("Bad Format");
        }
    }

    BYTE desc[9];
    if (!ReadExactly(in, desc, sizeof desc))
        Fail("Bad Format");
    ImagePlacement image;
    image.left = GetLE16(desc);
    image.top = GetLE16(desc + 2);
    image.width = GetLE16(desc + 4);
    image.height = GetLE16(desc + 6);
    image.flags = desc[8];
    if (image.flags & kColorTableFlag) {
        if (ReadColorTable(in, image.flags, raster.m_Palette))
            Fail("Bad Format");
    }

    const WORD minCodeSize = NextByte(in);
    // Codes are at most 12 bits wide, so a dictionary needs room for one
    // code beyond its clear and end codes.
    if (minCodeSize < 2 || minCodeSize > 11)
        Fail("Bad Format");
    CGifLzw coder;
    coder.StartDecode(in, minCodeSize, image.width);

    DecodeRows(coder, image, background, raster);

    NextByte(in);
    return 1;
}

void WriteFile(CRasterFileBase* file, CRaster& raster)
{
    if (!file->Write("GIF87a", 6))
        Fail("Can not write header info");

    // Logical screen: global table of 256 entries, colour resolution 5.
    BYTE screen[7];
    PutLE16(screen, WORD(raster.m_nWidth));
    PutLE16(screen + 2, WORD(raster.m_nHeight));
    screen[4] = 0xD7;
    screen[5] = 0;
    screen[6] = 0;
    if (!file->Write(screen, sizeof screen))
        Fail("Write failure");

    BYTE table[256 * 3] = {};
    const int colors = std::clamp(raster.m_nColors, 0, 256);
    for (int i = 0; i < colors; ++i) {
        table[3 * i] = raster.m_Palette[i].rgbRed;
        table[3 * i + 1] = raster.m_Palette[i].rgbGreen;
        table[3 * i + 2] = raster.m_Palette[i].rgbBlue;
    }
    if (!file->Write(table, sizeof table))
        Fail("Write failure");

    BYTE desc[10] = {kImageSeparator, 0, 0, 0, 0};
    PutLE16(desc + 5, WORD(raster.m_nWidth));
    PutLE16(desc + 7, WORD(raster.m_nHeight));
    desc[9] = 0;
    if (!file->Write(desc, sizeof desc))
        Fail("Write failure");

    CGifLzw coder;
    if (!coder.Compress(file, raster))
        Fail("Write failure");

    const BYTE tail[2] = {0x00, kTrailer};
    if (!file->Write(tail, sizeof tail))
        Fail("Can not write header info");
}
} // namespace

CGifFormat::CGifFormat() = default;
CGifFormat::CGifFormat(const CGifFormat& other) = default;
CGifFormat& CGifFormat::operator=(const CGifFormat& other) = default;
CGifFormat::~CGifFormat() = default;

int CGifFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    return StreamCall(file, true, [&] {
        try {
            // Read ahead in blocks; what is not consumed goes back to the stream.
            CByteSource input(file, 65536);
            return ReadImage(input, raster);
        } catch (const CRasterError& error) {
            return pixstream::Failure(error, file);
        }
    });
}

int CGifFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    m_pFile = file;
    if (!raster.m_pBits || raster.m_nWidth <= 0 || raster.m_nHeight <= 0)
        return Refused("GIF: there is no picture to write", ERasterReason::Unsupported);
    // The screen and image descriptors hold 16-bit sizes.
    if (raster.m_nWidth > 0xFFFF)
        return Refused("GIF cannot store a picture wider than 65535 pixels", ERasterReason::Unsupported);
    if (raster.m_nHeight > 0xFFFF)
        return Refused("GIF cannot store a picture taller than 65535 pixels", ERasterReason::Unsupported);
    // 1- and 4-bit indices are widened; direct colour is reduced to a palette.
    CRaster wide;
    CRaster* source = &raster;
    if (raster.m_nBitCount == 16 || raster.m_nBitCount == 24 || raster.m_nBitCount == 32) {
        if (!QuantizeRaster(raster, wide, 256, (flags & kDither) != 0))
            return Refused("GIF: out of memory for the palette reduction", ERasterReason::OutOfMemory);
        source = &wide;
    } else if (raster.m_nBitCount == 1 || raster.m_nBitCount == 4) {
        if (!wide.SetDimensions(raster.m_nWidth, raster.m_nHeight, 8, 1))
            return Refused("GIF: out of memory for the widened indices", ERasterReason::OutOfMemory);
        for (LONG y = 0; y < raster.m_nHeight; ++y)
            pixfmt::IndexRow(raster.GetRow(y), raster.m_nBitCount, size_t(raster.m_nWidth), wide.GetRow(y));
        wide.m_nColors = raster.m_nColors;
        std::memcpy(wide.m_Palette, raster.m_Palette, sizeof wide.m_Palette);
        source = &wide;
    } else if (raster.m_nBitCount != 8) {
        return Refused("GIF cannot store a picture of " + std::to_string(raster.m_nBitCount) + " bits per pixel",
                       ERasterReason::Unsupported);
    }

    return StreamCall(file, false, [&] {
        try {
            WriteFile(file, *source);
            return 1;
        } catch (const CRasterError& error) {
            return pixstream::Failure(error, file);
        }
    });
}
