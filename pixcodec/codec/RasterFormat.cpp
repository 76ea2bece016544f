/*
 * Runs a codec's stream-based Read and Write over memory buffers, and makes codecs from the table
 * row found for a name. The buffer calls wrap a CRasterMemFile, and Detach decides who owns the
 * bytes afterwards.
 */
#include "RasterFormat.h"

#include "RasterCodecs.h"

CRasterFormat::CRasterFormat() : m_pFile(nullptr) {}
CRasterFormat::CRasterFormat(const CRasterFormat& other) = default;
CRasterFormat& CRasterFormat::operator=(const CRasterFormat& other) = default;
CRasterFormat::~CRasterFormat() = default;

int CRasterFormat::Read(CRaster& raster, const BYTE* data, DWORD size)
{
    CRasterMemFile stream(const_cast<BYTE*>(data), size);
    int result;
    try {
        result = Read(&stream, raster);
    } catch (...) {
        // Without this the stream's destructor would free the caller's buffer during unwinding.
        if (stream.m_pMemFile)
            stream.m_pMemFile->Detach();
        throw;
    }
    // The codec may have closed the stream, which ends the memory file.
    if (stream.m_pMemFile)
        stream.m_pMemFile->Detach();
    return result;
}

int CRasterFormat::Write(CRaster& raster, BYTE*& data, DWORD& size)
{
    data = nullptr;
    size = 0;
    CRasterMemFile stream;
    // Opened here so that the codec finds the stream open and leaves it so; a Close would end the
    // memory file before its bytes are taken.
    stream.OpenForWrite();
    int result = Write(&stream, raster, 0);
    if (result && stream.m_pMemFile) {
        size = stream.m_pMemFile->GetLength();
        data = stream.m_pMemFile->Detach();
    }
    return result;
}

CRasterFormat* CRasterFormat::CreateCodec(const char* name, DWORD& flags)
{
    flags = 0;
    const RasterCodecEntry* row = FindRasterCodec(name);
    if (!row)
        return nullptr;
    // Set even when the codec cannot be made.
    flags = row->defaultFlags;
    return row->create();
}

CRasterFormat* CRasterFormat::CreateCodec(const char* name)
{
    DWORD flags;
    return CreateCodec(name, flags);
}
