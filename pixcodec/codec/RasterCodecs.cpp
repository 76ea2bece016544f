/*
 * Ties file names, leading bytes and bit counts to codecs through one constant table, and answers
 * each lookup by walking that table from the top. A name goes through FindRasterExtension, and
 * FindRasterCodec turns the entry it returns back into its row; leading bytes go to the rows'
 * signature tests; a bit count goes to the rows that carry a record tag. The results point into
 * the table, so callers own nothing. The table never changes, so lookups need no lock.
 */
#include "RasterCodecs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "AsciiCase.h"
#include "BmpFormat.h"
#include "GifFormat.h"
#include "HeifFormat.h"
#include "JpegFormat.h"
#include "PbmFormat.h"
#include "PcxFormat.h"
#include "PngFormat.h"
#include "TifFormat.h"
#include "WebpFormat.h"

namespace {
template <class Codec>
CRasterFormat* NewCodec()
{
    return new (std::nothrow) Codec;
}

// Depths({1, 8, 24}) sets bits 1, 8 and 24, giving 0x1000102, which Writes shifts right by the
// depth it is asked about.
constexpr uint64_t Depths(std::initializer_list<int> bits)
{
    uint64_t mask = 0;
    for (int b : bits)
        mask |= uint64_t(1) << b;
    return mask;
}

// The length comes as an argument because signatures such as "II*\0" contain a zero byte, where
// strlen would stop. The size test comes first, so memcmp stays inside the bytes at hand.
bool Starts(const BYTE* head, size_t size, const char* magic, size_t n)
{
    return size >= n && std::memcmp(head, magic, n) == 0;
}

constexpr DWORD Le32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

constexpr DWORD Be32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]); }

enum class HeifKind { none, hevc, av1 };

// A HEIF file opens with its ftyp box: the major brand, a minor version, then
// the compatible brands. An AV1 brand anywhere makes it AVIF; otherwise a
// HEVC or generic image brand makes it HEIC (other ISO media files, video
// among them, carry neither).
HeifKind HeifBrands(const BYTE* h, size_t n)
{
    // Twelve bytes cover the box length, "ftyp" and the major brand, so the reads below are in
    // bounds.
    if (n < 12 || std::memcmp(h + 4, "ftyp", 4) != 0)
        return HeifKind::none;
    // Brands count only inside the box and inside the bytes at hand, whichever ends first. A box
    // length below 12 leaves no brand to compare.
    const size_t end = std::min<size_t>(n, Be32(h));
    auto any = [&](std::initializer_list<const char*> brands) {
        // The step from 8 to 16 jumps over the minor version at 12, which is a number and not a
        // brand; after that the brands follow every 4 bytes.
        for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)
            for (const char* b : brands)
                if (std::memcmp(h + at, b, 4) == 0)
                    return true;
        return false;
    };
    // AV1 goes first because AVIF files commonly list the generic brand mif1 as well, and the HEVC
    // test below would claim them.
    if (any({"avif", "avis"}))
        return HeifKind::av1;
    if (any({"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"}))
        return HeifKind::hevc;
    return HeifKind::none;
}

// The values are positional, in the order of RasterCodecEntry's fields. A row that stops after the
// header leaves bitmapsInBlackAndWhite false, and extension slots it does not fill are null, which
// ends the list.
constexpr RasterCodecEntry kCodecs[] = {
    {"JPEG",
     {{"JPG", "JPEG Files (*.JPG)"}, {"JPEG", nullptr}},
     NewCodec<CJpegFormat>,
     0x40000064,
     // SOI, then the first marker's lead byte.
     [](const BYTE* h, size_t n) { return Starts(h, n, "\xFF\xD8\xFF", 3); },
     "JPG",
     [](UINT bits) { return bits > 16; },
     0x40000064,
     Depths({1, 4, 8, 16, 24, 32}),
     true,
     true,
     9,
     "formats/JpegFormat.h"},
    {"TIFF",
     {{"TIF", "TIFF Files (*.TIF)"}, {"TIFF", nullptr}},
     NewCodec<CTifFormat>,
     1,
     // Byte order mark and the version, 42 (classic) or 43 (BigTIFF).
     [](const BYTE* h, size_t n) {
         return Starts(h, n, "II*\0", 4) || Starts(h, n, "MM\0*", 4) || Starts(h, n, "II+\0", 4) ||
                Starts(h, n, "MM\0+", 4);
     },
     "TIF",
     [](UINT bits) { return bits <= 16; },
     5,
     Depths({1, 4, 8, 16, 24, 32}),
     false,
     false,
     9,
     "formats/TifFormat.h",
     true},
    {"BMP",
     {{"BMP", "Bitmap Files (*.BMP)"}},
     NewCodec<CBmpFormat>,
     1,
     // "BM" alone is common in text: the info header's size must be a known one.
     [](const BYTE* h, size_t n) {
         // The info header starts at byte 14 and opens with its own 4-byte size, hence 18 bytes.
         if (n < 18 || !Starts(h, n, "BM", 2))
             return false;
         switch (Le32(h + 14)) {
         case 12:
         case 16:
         case 40:
         case 52:
         case 56:
         case 64:
         case 108:
         case 124: return true;
         default: return false;
         }
     },
     nullptr,
     nullptr,
     0,
     Depths({1, 4, 8, 16, 24, 32}),
     false,
     false,
     9,
     "formats/BmpFormat.h"},
    {"PCX",
     {{"PCX", "Paint Brush Files (*.PCX)"}},
     NewCodec<CPcxFormat>,
     1,
     // Manufacturer 10, a known version, encoding none or RLE, a known depth.
     [](const BYTE* h, size_t n) {
         return n >= 4 && h[0] == 10 && (h[1] <= 5 && h[1] != 1) && h[2] <= 1 &&
                (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8);
     },
     nullptr,
     nullptr,
     0,
     Depths({1, 4, 8, 16, 24, 32}),
     false,
     false,
     9,
     "formats/PcxFormat.h",
     true},
    {"GIF",
     {{"GIF", "GIF Files (*.GIF)", ERasterNamedKind::palette}},
     NewCodec<CGifFormat>,
     0,
     [](const BYTE* h, size_t n) { return Starts(h, n, "GIF87a", 6) || Starts(h, n, "GIF89a", 6); },
     nullptr,
     nullptr,
     0,
     Depths({1, 4, 8, 16, 24, 32}),
     false,
     false,
     9,
     "formats/GifFormat.h"},
    {"PNM",
     {{"PBM", "Portable binary bitmap (*.PBM)", ERasterNamedKind::bilevel},
      {"PGM", "Portable grey bitmap (*.PGM)", ERasterNamedKind::grey},
      {"PPM", "Portable RGB bitmap (*.PPM)", ERasterNamedKind::colour}},
     NewCodec<CPbmFormat>,
     0,
     // P1 to P6 and the whitespace that ends the magic number.
     [](const BYTE* h, size_t n) {
         // The zero test is needed because strchr also finds the terminator of its string, so a
         // zero byte would pass as whitespace.
         return n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && h[2] != 0 && std::strchr(" \t\r\n\v\f#", h[2]);
     },
     nullptr,
     nullptr,
     0,
     Depths({1, 8, 24}),
     false,
     false,
     9,
     "formats/PbmFormat.h",
     true},
    {"PNG",
     {{"PNG", "PNG Files (*.PNG)"}},
     NewCodec<CPngFormat>,
     CPngFormat::kDefaultLevel,
     [](const BYTE* h, size_t n) { return Starts(h, n, "\x89PNG\r\n\x1a\n", 8); },
     nullptr,
     nullptr,
     0,
     Depths({1, 4, 8, 16, 24, 32}),
     false,
     false,
     9,
     "formats/PngFormat.h"},
    {"WEBP",
     {{"WEBP", "WebP Files (*.WEBP)"}},
     NewCodec<CWebpFormat>,
     0,
     [](const BYTE* h, size_t n) { return n >= 12 && Starts(h, n, "RIFF", 4) && std::memcmp(h + 8, "WEBP", 4) == 0; },
     nullptr,
     nullptr,
     0,
     Depths({1, 4, 8, 16, 24, 32}),
     false,
     true,
     32,
     "formats/WebpFormat.h"},
    {"HEIC",
     {{"HEIC", "HEIC Files (*.HEIC)"}, {"HEIF", nullptr}},
     NewCodec<CHeifFormat>,
     0,
     [](const BYTE* h, size_t n) { return HeifBrands(h, n) == HeifKind::hevc; },
     nullptr,
     nullptr,
     0,
     Depths({1, 4, 8, 16, 24, 32}),
     true,
     true,
     24,
     "formats/HeifFormat.h"},
    {"AVIF",
     {{"AVIF", "AVIF Files (*.AVIF)"}},
     NewCodec<CAvifFormat>,
     0,
     [](const BYTE* h, size_t n) { return HeifBrands(h, n) == HeifKind::av1; },
     nullptr,
     nullptr,
     0,
     Depths({1, 4, 8, 16, 24, 32}),
     true,
     true,
     24,
     "formats/HeifFormat.h"},
};

// "scan.old.tif" gives "tif", a bare "tif" gives itself, and a name that ends in a dot gives an
// empty text.
const char* ExtensionOf(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name;
}
} // namespace

bool RasterCodecEntry::Handles(const char* extension) const
{
    // The null test must come before the comparison, as a string_view cannot be made from a null
    // pointer.
    for (const RasterCodecExtension& e : extensions) {
        if (!e.ext)
            break;
        if (EqualsUpperAscii(extension, e.ext))
            return true;
    }
    return false;
}

std::span<const RasterCodecEntry> GetRasterCodecs() { return kCodecs; }

const RasterCodecExtension* FindRasterExtension(const char* name)
{
    if (!name)
        return nullptr;
    const char* ext = ExtensionOf(name);
    for (const RasterCodecEntry& row : kCodecs)
        for (const RasterCodecExtension& e : row.extensions) {
            if (!e.ext)
                break;
            // The address handed out is that of the entry inside the table, not of a copy;
            // FindRasterCodec depends on that.
            if (EqualsUpperAscii(ext, e.ext))
                return &e;
        }
    return nullptr;
}

const RasterCodecEntry* FindRasterCodec(const char* name)
{
    const RasterCodecExtension* ext = FindRasterExtension(name);
    if (!ext)
        return nullptr;
    // The row is recognised by address: it is the one whose extension array contains the entry
    // found.
    for (const RasterCodecEntry& row : kCodecs)
        if (ext >= row.extensions && ext < row.extensions + RasterCodecEntry::kMaxExtensions)
            return &row;
    return nullptr;
}

const RasterCodecEntry* SniffRasterCodec(const BYTE* head, size_t size)
{
    if (!head)
        return nullptr;
    // The cap holds the tests to the same window however much the caller passes. With 32 bytes,
    // HeifBrands sees the brands at 8, 16, 20, 24 and 28.
    for (const RasterCodecEntry& row : kCodecs)
        if (row.sniff(head, size < kRasterSniffBytes ? size : kRasterSniffBytes))
            return &row;
    return nullptr;
}

const RasterCodecEntry* FindRecordCodec(UINT bitCount)
{
    // The two tagged rows meet at 16 bits: 16 goes to TIFF, 24 to JPEG. Together they cover each
    // possible count, and StoreRecord relies on it, since it uses the row without a null test.
    // Changing one of the predicates means checking the other.
    for (const RasterCodecEntry& row : kCodecs)
        if (row.recordTag && row.storesRecord(bitCount))
            return &row;
    return nullptr;
}
