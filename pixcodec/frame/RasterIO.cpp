#include "RasterIO.h"

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "RasterConvert.h"
#include "RasterFormat.h"
#include "UiServices.h"

const char* const kRasterFileFilter =
    "JPEG Files (*.JPG)|*.JPG|TIFF Files (*.TIF)|*.TIF|Bitmap Files (*.BMP)|*.BMP|"
    "Paint Brush Files (*.PCX)|*.PCX|GIF Files (*.GIF)|*.GIF|Portable binary bitmap (*.PBM)|*.PBM|"
    "Portable grey bitmap (*.PGM)|*.PGM|Portable RGB bitmap (*.PPM)|*.PPM|PNG Files (*.PNG)|*.PNG|"
    "WebP Files (*.WEBP)|*.WEBP|All Files (*.*)|*.*||";

namespace {
// One dialog per direction, made on first use and kept, so each starts where
// the user left it.
CFileDialog& LoadDialog()
{
    static CFileDialog dialog(true, "JPG", nullptr, OFN_HIDEREADONLY, kRasterFileFilter);
    return dialog;
}

CFileDialog& SaveDialog()
{
    static CFileDialog dialog(false, "JPG", nullptr, OFN_OVERWRITEPROMPT, kRasterFileFilter);
    return dialog;
}

constexpr size_t kRasterSniffBytes = 32;

bool Starts(const BYTE* head, size_t size, const char* sig, size_t n)
{
    return size >= n && std::memcmp(head, sig, n) == 0;
}

unsigned Le32(const BYTE* p) { return unsigned(p[0]) | unsigned(p[1]) << 8 | unsigned(p[2]) << 16 | unsigned(p[3]) << 24; }

// The extension of the format whose signature starts head, or null.
const char* SniffRasterFormat(const BYTE* head, size_t size)
{
    if (!head)
        return nullptr;
    if (Starts(head, size, "\x89PNG\r\n\x1a\n", 8))
        return "PNG";
    if (Starts(head, size, "GIF87a", 6) || Starts(head, size, "GIF89a", 6))
        return "GIF";
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return "JPG";
    // Classic and big TIFF, either byte order.
    if (Starts(head, size, "II*\0", 4) || Starts(head, size, "MM\0*", 4) || Starts(head, size, "II+\0", 4) ||
        Starts(head, size, "MM\0+", 4))
        return "TIF";
    if (size >= 12 && Starts(head, size, "RIFF", 4) && std::memcmp(head + 8, "WEBP", 4) == 0)
        return "WEBP";
    // "BM" alone is common text; the info header's size must be one of the known ones.
    if (size >= 18 && head[0] == 'B' && head[1] == 'M') {
        switch (Le32(head + 14)) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
            return "BMP";
        default:
            break;
        }
    }
    // Manufacturer 10, a known version, encoding 0 or 1, a known depth.
    if (size >= 4 && head[0] == 0x0A && (head[1] <= 5 && head[1] != 1) && head[2] <= 1 &&
        (head[3] == 1 || head[3] == 2 || head[3] == 4 || head[3] == 8))
        return "PCX";
    if (size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
        (head[2] == ' ' || head[2] == '\n' || head[2] == '\r' || head[2] == '\t'))
        return "PBM";
    return nullptr;
}

// The first bytes decide when the extension names no codec or another
// format than they show, so a misnamed file opens with the codec of its
// content and the wrong guess is never tried.
int Load(CRaster& raster, const char* name, const char* dot)
{
    BYTE head[kRasterSniffBytes];
    DWORD got = 0;
    {
        CRasterFile probe(name);
        if (!probe.OpenForRead())
            return 0;
        probe.Read(head, sizeof head, &got);
        probe.Close();
    }
    std::unique_ptr<CRasterFormat> named(dot ? CRasterFormat::CreateCodec(dot + 1) : nullptr);
    std::unique_ptr<CRasterFormat> codec;
    if (const char* sniffed = SniffRasterFormat(head, got)) {
        codec.reset(CRasterFormat::CreateCodec(sniffed));
        if (named && codec && typeid(*named) == typeid(*codec))
            codec = std::move(named);
    } else {
        codec = std::move(named);
    }
    if (!codec)
        return 0;
    CRasterFile stream(name);
    return codec->Read(&stream, raster);
}

int Transfer(CRaster& raster, const char* name, bool load)
{
    std::string chosen;
    if (!name) {
        CFileDialog& dialog = load ? LoadDialog() : SaveDialog();
        if (dialog.DoModal() != IDOK)
            return 0;
        chosen = dialog.GetPathName();
        name = chosen.c_str();
    }
    const char* dot = std::strrchr(name, '.');
    if (load)
        return Load(raster, name, dot);
    if (!dot)
        return 0;
    CRasterFile stream(name);
    DWORD flags = 0;
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(dot + 1, flags));
    if (!codec)
        return 0;
    // The name asks for a kind of picture (grey, one bit, a palette) that the
    // raster may not be yet.
    CRaster converted;
    CRaster* what = RasterForName(raster, dot + 1, converted, true);
    if (!what)
        return 0;
    return codec->Write(&stream, *what, flags);
}
} // namespace

int LoadRaster(CRaster& raster, const char* name) { return Transfer(raster, name, true); }
int SaveRaster(CRaster& raster, const char* name) { return Transfer(raster, name, false); }
