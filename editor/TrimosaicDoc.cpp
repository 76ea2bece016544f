#include "TrimosaicDoc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "QtDC.h"
#include "RasterIO.h"

IMPLEMENT_DYNCREATE(CTrimosaicDoc)

namespace {
const CCommandEntry<CTrimosaicDoc> kDocCommands[] = {
    {ID_FILE_OPEN, &CTrimosaicDoc::OnOpenImage},
};

constexpr const char* kCannotOpen = "파일을 열 수 없음";
constexpr const char* kCannotSave = "파일을 저장할 수 없음";
} // namespace

CTrimosaicDoc::CTrimosaicDoc() : m_OpenDialog(true, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr) {}

CTrimosaicDoc::~CTrimosaicDoc() = default;

BOOL CTrimosaicDoc::OnNewDocument() { return CDocument::OnNewDocument(); }

// The document has nothing of its own to store: the picture is stored as a
// picture file.
void CTrimosaicDoc::Serialize(CArchive&) {}

BOOL CTrimosaicDoc::OnCmdMsg(UINT nID, bool bProbe)
{
    return DispatchCommand(this, kDocCommands, nID, bProbe) || CDocument::OnCmdMsg(nID, bProbe);
}

bool ConvertTo24Bits(const CRaster& raster, CRaster& out)
{
    if (raster.IsEmpty() || !raster.m_pBits)
        return false;
    if (raster.m_nBitCount == 24) {
        out = raster;
        return out.m_nWidth == raster.m_nWidth;
    }
    std::vector<BYTE> info(raster.GetBitmapInfo(nullptr, 0));
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
    if (info.size() < sizeof(BITMAPINFOHEADER) || !raster.GetBitmapInfo(bmi, UINT(info.size())))
        return false;
    CRaster converted;
    if (!converted.SetDimensions(raster.m_nWidth, raster.m_nHeight, 24, 1))
        return false;
    std::vector<uint32_t> row(size_t(raster.m_nWidth));
    for (LONG y = 0; y < raster.m_nHeight; ++y) {
        if (!ConvertDibRect(bmi, raster.m_pBits, 0, y, raster.m_nWidth, 1, row.data(), row.size() * 4))
            return false;
        BYTE* o = converted.GetRow(y);
        for (uint32_t p : row) {
            *o++ = BYTE(p);
            *o++ = BYTE(p >> 8);
            *o++ = BYTE(p >> 16);
        }
    }
    out.SwapBuffer(converted);
    return true;
}

bool CTrimosaicDoc::LoadPicture(const char* pathName)
{
    CRaster loaded;
    int ok = 0;
    try {
        ok = pathName ? LoadRaster(loaded, pathName) : 0;
    } catch (...) {
        // Whatever a codec or the file system raised, the picture did not load.
        ok = 0;
    }
    CRaster picture;
    if (!ok || !ConvertTo24Bits(loaded, picture))
        return false;
    CRaster shown(picture);
    if (shown.m_nWidth != picture.m_nWidth)
        return false;
    m_Source.SwapBuffer(picture);
    m_Display.SwapBuffer(shown);
    return true;
}

void CTrimosaicDoc::OnOpenImage()
{
    if (m_OpenDialog.DoModal() != IDOK)
        return;
    std::string path = m_OpenDialog.GetPathName();
    if (LoadPicture(path.c_str()))
        UpdateAllViews(nullptr);
    else
        AfxMessageBox(kCannotOpen);
}

BOOL CTrimosaicDoc::OnOpenDocument(const char* pathName)
{
    if (!LoadPicture(pathName)) {
        AfxMessageBox(kCannotOpen);
        return FALSE;
    }
    UpdateAllViews(nullptr);
    return TRUE;
}

std::string CTrimosaicDoc::GetSaveFilter() const { return kRasterFileFilter; }

namespace {
// SaveRaster writes beside the target and puts the file in place only when
// complete: a failed save leaves the old file as it was.
bool SaveReplacing(CRaster& raster, const std::string& path)
{
    try {
        return SaveRaster(raster, path.c_str()) != 0;
    } catch (...) {
        return false;
    }
}
} // namespace

BOOL CTrimosaicDoc::OnSaveDocument(const char* pathName)
{
    if (!pathName || m_Display.IsEmpty() || !SaveReplacing(m_Display, pathName)) {
        AfxMessageBox(kCannotSave);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}
