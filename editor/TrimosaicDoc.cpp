#include "TrimosaicDoc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "QtDC.h"
#include "RasterLimits.h"
#include "RasterIO.h"
#include "resource.h"
#include "SvgPicture.h"
#include "SvgWriter.h"
#include "TrimosaicView.h"
#include "FrameWnd.h"
#include "WinApp.h"

IMPLEMENT_DYNCREATE(CTrimosaicDoc)

namespace {
const CCommandEntry<CTrimosaicDoc> kDocCommands[] = {
    {ID_FILE_OPEN, &CTrimosaicDoc::OnOpenImage},
};
} // namespace

namespace {
// The entry of filter that lists every file.
int AllFilesIndex(const char* filter)
{
    auto entries = CFileDialog::ParseFilter(filter);
    for (size_t i = 0; i < entries.size(); ++i)
        for (const std::string& pattern : entries[i].patterns)
            if (pattern == "*.*" || pattern == "*")
                return int(i + 1);
    return 1;
}

// The save dialog's entry for an SVG that carries the picture under its triangles.
constexpr const char* kSvgWithPictureFilter = "그림을 포함한 SVG 파일 (*.SVG)";

std::string FileNameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

CTrimosaicDoc::CTrimosaicDoc()
    : m_OpenDialog(true, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kRasterFileFilter)
{
    // Every file is listed until the user narrows the list.
    m_OpenDialog.m_nFilterIndex = AllFilesIndex(kRasterFileFilter);
}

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

namespace {
// The reason of the last failure, in the editor's language.
std::string FailureReason(ERasterReason reason, const std::string& english)
{
    switch (reason) {
    case ERasterReason::NotFound: return "파일이나 폴더가 없습니다";
    case ERasterReason::Permission: return "접근 권한이 없습니다";
    case ERasterReason::NotRegularFile: return "일반 파일이 아닙니다";
    case ERasterReason::IsDirectory: return "폴더입니다";
    case ERasterReason::NoSpace: return "디스크 공간이 부족합니다";
    case ERasterReason::ReadOnly: return "읽기 전용 파일 시스템입니다";
    case ERasterReason::OverBudget: return "그림이 너무 큽니다";
    case ERasterReason::BadData: return "그림 파일의 내용이 올바르지 않습니다";
    case ERasterReason::Unsupported: return "지원하지 않는 그림 형식입니다";
    case ERasterReason::Truncated: return "파일이 중간에 끊겼습니다";
    case ERasterReason::OutOfMemory: return "메모리가 부족합니다";
    case ERasterReason::None:
    case ERasterReason::SystemError: break;
    }
    return english.empty() ? "알 수 없는 이유입니다" : english;
}

void ReportFailure(UINT firstLine, const char* pathName)
{
    std::string text = AfxLoadString(firstLine);
    text += "\n";
    text += FileNameOf(pathName ? pathName : "");
    text += ": ";
    text += FailureReason(GetRasterLastReason(), GetRasterLastError());
    AfxMessageBox(text.c_str());
}
} // namespace

bool CTrimosaicDoc::ReadPicture(const char* pathName, CRaster& source, CRaster& shown, CRasterMetadata& meta)
{
    CRaster loaded;
    int ok = 0;
    // The codecs' own boxes stay shut: the one box that names the file says it all.
    CRasterQuietScope quiet;
    ClearRasterLastError();
    try {
        ok = pathName ? LoadUprightRaster(loaded, pathName, &meta) : 0;
    } catch (...) {
        // Whatever a codec or the file system raised, the picture did not load.
        ok = 0;
    }
    if (!ok)
        return false;
    if (!ConvertTo24Bits(loaded, source)) {
        SetRasterLastError("", ERasterReason::OutOfMemory);
        return false;
    }
    shown = source;
    return shown.m_nWidth == source.m_nWidth;
}

void CTrimosaicDoc::TakeMetadata(CRasterMetadata* meta)
{
    if (meta)
        std::swap(m_Metadata, *meta);
    else
        m_Metadata.Clear();
    m_ScreenColors.SetProfile(m_Metadata.m_icc);
}

bool CTrimosaicDoc::LoadPicture(const char* pathName)
{
    CRaster source, shown;
    CRasterMetadata meta;
    if (!ReadPicture(pathName, source, shown, meta))
        return false;
    m_Source.SwapBuffer(source);
    m_Display.SwapBuffer(shown);
    TakeMetadata(&meta);
    m_bMosaicShown = false;
    m_strPicturePath = std::filesystem::absolute(pathName).string();
    return true;
}

BOOL CTrimosaicDoc::OpenPicture(const char* pathName, BOOL bAddToMRU)
{
    // Read first: a picture that does not load costs the mosaic nothing.
    CRaster source, shown;
    CRasterMetadata meta;
    if (!ReadPicture(pathName, source, shown, meta)) {
        ReportFailure(IDS_CANNOT_OPEN, pathName);
        // An entry that no longer opens goes from the list.
        if (pathName && AfxGetApp())
            AfxGetApp()->RemoveFromRecentFileList(std::filesystem::absolute(pathName).string());
        return FALSE;
    }
    std::string warning = GetRasterReadWarning();
    if (!SaveModified())
        return FALSE;
    ShowNewPicture(source, shown, std::filesystem::absolute(pathName).string(), &meta);
    if (!warning.empty())
        ShowStatus(AfxFormatString2(IDS_READ_WARNING, FileNameOf(m_strPicturePath), warning));
    if (bAddToMRU && AfxGetApp())
        AfxGetApp()->AddToRecentFileList(m_strPicturePath);
    return TRUE;
}

void CTrimosaicDoc::ShowNewPicture(CRaster& source, CRaster& shown, const std::string& path, CRasterMetadata* meta)
{
    m_Source.SwapBuffer(source);
    m_Display.SwapBuffer(shown);
    TakeMetadata(meta);
    m_bMosaicShown = false;
    m_strPicturePath = path;
    m_strPathName.clear();
    if (path.empty())
        SetDefaultTitle();
    else
        SetTitle(FileNameOf(path));
    // The old work closed with the old picture: no points, no history.
    UpdateAllViews(nullptr, kHintNewPicture);
    SetModifiedFlag(FALSE);
}

void CTrimosaicDoc::OnOpenImage()
{
    // Where the picture shown came from, however it came.
    if (!m_strPicturePath.empty()) {
        m_OpenDialog.m_strDirectory = std::filesystem::path(m_strPicturePath).parent_path().string();
        m_OpenDialog.m_strPath = m_strPicturePath;
    }
    if (m_OpenDialog.DoModal() != IDOK)
        return;
    OpenPicture(m_OpenDialog.GetPathName().c_str());
}

BOOL CTrimosaicDoc::OnOpenDocument(const char* pathName)
{
    if (!LoadPicture(pathName)) {
        ReportFailure(IDS_CANNOT_OPEN, pathName);
        return FALSE;
    }
    UpdateAllViews(nullptr);
    return TRUE;
}

void CTrimosaicDoc::OnMosaicPainted()
{
    SetModifiedFlag();
    m_bMosaicShown = true;
}

void CTrimosaicDoc::OnPointsEdited()
{
    if (!m_Display.IsEmpty())
        SetModifiedFlag();
}

void CTrimosaicDoc::SetPathName(const std::string& path, BOOL bAddToMRU)
{
    // An SVG is a picture for other programs: it cannot be opened here.
    CDocument::SetPathName(path, bAddToMRU && !IsSvgName(path.c_str()));
}

void CTrimosaicDoc::OnMosaicCleared()
{
    if (m_bMosaicShown)
        SetModifiedFlag();
    m_bMosaicShown = false;
}

std::string CTrimosaicDoc::GetSaveProposal() const
{
    if (!m_strPathName.empty() || m_strPicturePath.empty())
        return CDocument::GetSaveProposal();
    // Split as the codec lookup splits: at the name's last '.'.
    size_t slash = m_strPicturePath.rfind('/');
    size_t dot = m_strPicturePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return m_strPicturePath + "-mosaic";
    return m_strPicturePath.substr(0, dot) + "-mosaic" + m_strPicturePath.substr(dot);
}

// The picture types, then the mosaic's triangles as a vector picture, before
// "All Files".
std::string CTrimosaicDoc::GetSaveFilter() const
{
    std::string filter = kRasterFileFilter;
    size_t all = filter.find("All Files (*.*)");
    filter.insert(all == std::string::npos ? filter.size() : all,
                  std::string("SVG Files (*.SVG)|*.SVG|") + kSvgWithPictureFilter + "|*.SVG|");
    return filter;
}

int CTrimosaicDoc::SvgWithPictureIndex() const
{
    auto entries = CFileDialog::ParseFilter(GetSaveFilter());
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].description == kSvgWithPictureFilter)
            return int(i + 1);
    return 0;
}

namespace {
// SaveRaster writes beside the target and puts the file in place only when
// complete: a failed save leaves the old file as it was.
bool SaveReplacing(CRaster& raster, const std::string& path, const CRasterMetadata& meta)
{
    try {
        return SaveRaster(raster, path.c_str(), meta) != 0;
    } catch (...) {
        return false;
    }
}
} // namespace

BOOL CTrimosaicDoc::OnSaveDocument(const char* pathName)
{
    bool saved = false;
    CRasterQuietScope quiet;
    ClearRasterLastError();
    if (pathName && !m_Display.IsEmpty()) {
        if (IsSvgName(pathName)) {
            // The triangles of the view's points, not the pixels.
            auto* view = dynamic_cast<CTrimosaicView*>(GetFirstView());
            if (view && m_nSaveFilterIndex == SvgWithPictureIndex())
                saved = SaveMosaicSvgWithPicture(pathName, view->Points(), m_Source);
            else
                saved = view && SaveMosaicSvg(pathName, view->Points(), m_Source);
        } else {
            saved = SaveReplacing(m_Display, pathName, m_Metadata);
        }
    }
    if (!saved) {
        if (GetRasterLastReason() == ERasterReason::None && errno != 0)
            SetRasterSystemError("cannot write", pathName ? pathName : "", errno);
        ReportFailure(IDS_CANNOT_SAVE, pathName);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    ShowStatus(AfxFormatString1(IDS_SAVED, FileNameOf(pathName)));
    return TRUE;
}

void CTrimosaicDoc::ShowStatus(const std::string& text)
{
    for (CView* view : GetViews())
        if (CFrameWnd* frame = view->GetParentFrame())
            frame->SetMessageText(text);
}
