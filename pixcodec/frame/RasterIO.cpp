#include "RasterIO.h"

#include <cstring>
#include <memory>
#include <string>

#include "RasterFormat.h"
#include "UiServices.h"

const char* const kRasterFileFilter =
    "JPEG Files (*.JPG)|*.JPG|TIFF Files (*.TIF)|*.TIF|Bitmap Files (*.BMP)|*.BMP|"
    "Paint Brush Files (*.PCX)|*.PCX|GIF Files (*.GIF)|*.GIF|Portable binary bitmap (*.PBM)|*.PBM|"
    "Portable grey bitmap (*.PGM)|*.PGM|Portable RGB bitmap (*.PPM)|*.PPM|All Files (*.*)|*.*||";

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
    if (!dot)
        return 0;
    CRasterFile stream(name);
    DWORD flags = 0;
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(dot + 1, flags));
    if (!codec)
        return 0;
    return load ? codec->Read(&stream, raster) : codec->Write(&stream, raster, flags);
}
} // namespace

int LoadRaster(CRaster& raster, const char* name) { return Transfer(raster, name, true); }
int SaveRaster(CRaster& raster, const char* name) { return Transfer(raster, name, false); }
