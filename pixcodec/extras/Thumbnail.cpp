#include "Thumbnail.h"

#include <algorithm>
#include <memory>
#include <sys/stat.h>

#include "ArchiveFile.h"
#include "AsciiCase.h"
#include "File.h"
#include "JpegFormat.h"
#include "MaskedImage.h"
#include "RasterFile.h"
#include "RasterArchive.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "RasterMetadata.h"

namespace {
constexpr double kThumbnailHeight = 100.0;
constexpr WORD kRecordVersion = 0x0100;
const CRect kWhole(0, 0, 0x7FFFFFFF, 0x7FFFFFFF);

bool HasMaskedName(const std::string& path)
{
    return path.size() >= 3 && EqualsUpperAscii(std::string_view(path).substr(path.size() - 3), "MSK");
}

// Size and modification time of the source; both 0 when the file cannot be
// opened or asked. A shared hold, as the streams take to read: other readers
// of the picture do not stop it, a writer in the middle of a write does.
void ReadAttributes(const char* path, DWORD& size, CTime& time)
{
    size = 0;
    time = CTime(0);
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::modeRegularOnly | CFile::shareDenyWrite))
        return;
    struct stat st;
    if (::fstat(file.m_hFile, &st) == 0) {
        size = DWORD(st.st_size);
        time = CTime(int64_t(st.st_mtime));
    }
    file.Abort();
}
// True when the file holds a JPEG datastream, which LoadRaster would read
// with the JPEG codec whatever the file's name.
bool IsJpegFile(const char* path)
{
    BYTE head[3] = {};
    DWORD got = 0;
    CRasterFile probe(path);
    if (!probe.OpenForRead())
        return false;
    const bool whole = probe.Read(head, sizeof head, &got) != 0;
    probe.Close();
    return whole && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// The picture at path upright, and the size it has in full. A JPEG file is
// decoded at the smallest scale that still gives at least the thumbnail's
// size, so the decoder and the resampler handle a fraction of its pixels.
bool LoadSource(const char* path, CRaster& loaded, CSize& full)
{
    CRasterMetadata meta;
    if (HasMaskedName(path)) {
        CRaster mask;
        if (!LoadMaskedImage(path, loaded, mask))
            return false;
        full = CSize(loaded.m_nWidth, loaded.m_nHeight);
    } else if (IsJpegFile(path)) {
        CJpegFormat codec;
        CRasterFile stream(path);
        // Scaled for the stored size, which is the upright size turned or not.
        auto need = [](LONG w, LONG h) {
            const CSize a = CThumbnail::ThumbnailSize(w, h), b = CThumbnail::ThumbnailSize(h, w);
            return CSize(std::max(a.cx, b.cy), std::max(a.cy, b.cx));
        };
        if (!codec.ReadReduced(&stream, loaded, need, full, &meta))
            return false;
    } else if (LoadRaster(loaded, path, meta)) {
        full = CSize(loaded.m_nWidth, loaded.m_nHeight);
    } else {
        return false;
    }
    const int orientation = meta.GetOrientation();
    if (orientation >= 5)
        full = CSize(full.cy, full.cx);
    return ApplyOrientation(loaded, orientation) != 0;
}
} // namespace

CThumbnail::CThumbnail() = default;

CThumbnail::CThumbnail(const CThumbnail& other)
    : m_dwData1(other.m_dwData1), m_dwData2(other.m_dwData2), m_dwFileSize(other.m_dwFileSize), m_time(other.m_time),
      m_raster(const_cast<CRaster&>(other.m_raster), kWhole), m_strPath(other.m_strPath)
{}

CThumbnail& CThumbnail::operator=(const CThumbnail& other)
{
    m_dwData1 = other.m_dwData1;
    m_dwData2 = other.m_dwData2;
    m_dwFileSize = other.m_dwFileSize;
    m_time = other.m_time;
    m_raster = other.m_raster;
    m_strPath = other.m_strPath;
    return *this;
}

CThumbnail::~CThumbnail() = default;

CSize CThumbnail::ThumbnailSize(LONG width, LONG height)
{
    if (width <= 0 || height <= 0)
        return CSize();
    // Truncated products, so 97 rows give 99 (97 * (100.0 / 97) is just below 100).
    double scale = kThumbnailHeight / height;
    double w = width * scale;
    double h = height * scale;
    if (!(w < 2147483648.0))
        return CSize();
    // A picture far taller than wide still gets one column.
    return CSize(std::max<LONG>(1, LONG(w)), LONG(h));
}

CThumbnail* CThumbnail::CreateThumbnail(const char* path)
{
    if (!path)
        return nullptr;
    auto thumbnail = std::make_unique<CThumbnail>();
    CRaster loaded;
    CSize full;
    if (!LoadSource(path, loaded, full))
        return nullptr;
    // A masked file whose image record did not decode reports success with no picture.
    CSize size = ThumbnailSize(full.cx, full.cy);
    if (!loaded.m_pBits || loaded.IsEmpty() || size.cx == 0)
        return nullptr;
    // A picture one row high grows a hundredfold: the preview is held to
    // the pixel budget like any picture, or a tiny file would take gigabytes.
    if (!CheckRasterPixels(size.cx, size.cy))
        return nullptr;
    if (!ReCrop(thumbnail->m_raster, size, loaded, CRect(0, 0, loaded.m_nWidth, loaded.m_nHeight)))
        return nullptr;
    thumbnail->m_strPath = path;
    ReadAttributes(path, thumbnail->m_dwFileSize, thumbnail->m_time);
    return thumbnail.release();
}

// Upright, as the thumbnail shows it.
int CThumbnail::GetRaster(CRaster& image) { return LoadUprightRaster(image, m_strPath.c_str()); }

int CThumbnail::GetRaster(CRaster& image, CRaster& mask)
{
    if (!IsMaskedImage())
        return 0;
    return LoadMaskedImage(m_strPath.c_str(), image, mask);
}

int CThumbnail::IsMaskedImage() const { return HasMaskedName(m_strPath) ? 1 : 0; }

void CThumbnail::Serialize(CArchive& archive)
{
    if (archive.IsStoring()) {
        archive << kRecordVersion << m_strPath << m_dwData1 << m_dwData2 << m_dwFileSize << m_time;
    } else {
        WORD version;
        archive >> version >> m_strPath >> m_dwData1 >> m_dwData2 >> m_dwFileSize >> m_time;
    }
    SerializeRaster(archive, m_raster);
}

int CThumbnail::Save(const char* name)
{
    return pixcodec_detail::WithArchive(name, true, [this](CArchive& archive) { Serialize(archive); });
}

int CThumbnail::Load(const char* name)
{
    return pixcodec_detail::WithArchive(name, false, [this](CArchive& archive) { Serialize(archive); });
}
