#include "Clipboard.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "BmpFormat.h"
#include "RasterFile.h"
#include "UiServices.h"

namespace {
constexpr DWORD kFileHeaderSize = 14;
// Where the pixels would start after a bare 40-byte info header; the bitmap
// reader finds the colour table and the real start itself.
constexpr DWORD kPixelOffset = 54;
} // namespace

int CopyToClipboard(CRaster& raster)
{
    CRasterMemFile stream;
    stream.OpenForWrite();
    CBmpFormat bmp;
    if (!bmp.Write(&stream, raster, 0) || !stream.m_pMemFile)
        return 0;
    DWORD size = stream.m_pMemFile->GetLength();
    if (size <= kFileHeaderSize)
        return 0;
    const BYTE* file = stream.m_pMemFile->GetBuffer();
    return UiServices().SetClipboardDib(file + kFileHeaderSize, size - kFileHeaderSize) ? 1 : 0;
}

int CopyFromClipboard(CRaster& raster)
{
    IUiServices& ui = UiServices();
    if (!ui.IsClipboardDibAvailable())
        return 0;
    std::vector<BYTE> dib;
    if (!ui.GetClipboardDib(dib))
        return 0;
    // The stream's sizes are double words.
    if (dib.size() > std::numeric_limits<DWORD>::max() - kFileHeaderSize)
        return 0;
    DWORD size = DWORD(dib.size()) + kFileHeaderSize;
    auto* file = static_cast<BYTE*>(std::malloc(size));
    if (!file)
        return 0;
    if (!dib.empty())
        std::memcpy(file + kFileHeaderSize, dib.data(), dib.size());
    dib = {};
    file[0] = 'B';
    file[1] = 'M';
    PutLE32(file + 2, size);
    PutLE16(file + 6, 0);
    PutLE16(file + 8, 0);
    PutLE32(file + 10, kPixelOffset);
    // The stream owns the buffer from here and frees it.
    CRasterMemFile stream(file, size);
    CBmpFormat bmp;
    return bmp.Read(&stream, raster) ? 1 : 0;
}

int GetRasterFromDIB(void* dib, CRaster& raster)
{
    CBmpFormat bmp;
    return bmp.GetRaster(dib, raster);
}
