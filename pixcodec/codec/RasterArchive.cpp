#include "RasterArchive.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RasterCodecs.h"
#include "RasterFormat.h"
#include "RasterLimits.h"

namespace {
// Image bytes are read in pieces, so a byte count that lies meets the end of
// the archive before much memory is taken.
constexpr DWORD kRecordPiece = 1 << 20;

int StoreRecord(CArchive& archive, CRaster& raster)
{
    const RasterCodecEntry* row = FindRecordCodec(UINT(raster.m_nBitCount));
    const char* tag = row->recordTag;
    std::unique_ptr<CRasterFormat> codec(row->create());

    CRasterMemFile stream;
    stream.OpenForWrite();
    int written = codec ? codec->Write(&stream, raster, row->recordFlags) : 0;
    codec.reset();

    archive << std::string(tag);
    if (!written || !stream.m_pMemFile) {
        // An empty record keeps the records after it in step.
        archive << DWORD(0);
        return 0;
    }
    DWORD size = stream.m_pMemFile->GetLength();
    archive << size;
    archive.Write(stream.m_pMemFile->GetBuffer(), size);
    return 1;
}

int LoadRecord(CArchive& archive, CRaster& raster)
{
    std::string tag;
    archive >> tag;
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(tag.c_str()));
    DWORD size;
    archive >> size;

    std::vector<BYTE> data;
    data.reserve(std::min(size, kRecordPiece));
    for (DWORD done = 0; done < size;) {
        DWORD n = std::min(size - done, kRecordPiece);
        data.resize(size_t(done) + n);
        if (archive.Read(data.data() + done, n) != n)
            throw CArchiveException(CArchiveException::endOfFile);
        done += n;
    }
    if (!codec || size == 0)
        return 0;
    if (!codec->Read(raster, data.data(), size))
        return 0;
    // The records of one file share its budget (CRasterFileBudgetScope).
    CountRasterPixels(raster.m_nWidth, raster.m_nHeight);
    return 1;
}
} // namespace

int SerializeRaster(CArchive& archive, CRaster& raster)
{
    return archive.IsStoring() ? StoreRecord(archive, raster) : LoadRecord(archive, raster);
}
