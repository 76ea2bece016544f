/*
 * Supplies the parts shared by the codecs: whole-buffer reading and writing on top of the virtual
 * stream methods, and the choice of a codec from a file name. The buffer overloads wrap memory in
 * a stream, call the derived class's Read or Write, and then settle who owns the block.
 */
#include "RasterFormat.h"

#include "AsciiCase.h"
#include "BmpFormat.h"
#include "GifFormat.h"
#include "PbmFormat.h"
#include "PcxFormat.h"
#include "JpegFormat.h"
#include "TifFormat.h"
#include "PngFormat.h"
#include "WebpFormat.h"

#include <cstdlib>
#include <new>
#include <cstring>
#include <string>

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
        // Detach takes the caller's buffer out of the memory file before the stream is destroyed,
        // on the exception path as well as the normal one.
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
    // Opened here so that a codec's stream guard finds it open and leaves it open. Otherwise the
    // codec would close it and the memory file holding the result would be gone.
    stream.OpenForWrite();
    int result = Write(&stream, raster, 0);
    if (result && stream.m_pMemFile) {
        // The length is taken while the memory file still has its block; after Detach the block
        // belongs to the caller.
        size = stream.m_pMemFile->GetLength();
        data = stream.m_pMemFile->Detach();
    }
    return result;
}

namespace {
std::string ExtensionOf(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot ? std::string(dot + 1) : std::string(name);
}

[[maybe_unused]] bool Is(const std::string& ext, const char* want) { return EqualsUpperAscii(ext, want); }
} // namespace

// The caller owns the returned codec. A failed allocation also gives null, possibly with flags
// already set, so test the pointer.
CRasterFormat* CRasterFormat::CreateCodec(const char* name, DWORD& flags)
{
    flags = 0;
    if (!name)
        return nullptr;
    [[maybe_unused]] const std::string ext = ExtensionOf(name);
    // Checked in this order; the flags are the codec's default write flags.
    if (Is(ext, "BMP")) {
        flags = 1;
        return new (std::nothrow) CBmpFormat;
    }
    if (Is(ext, "GIF"))
        return new (std::nothrow) CGifFormat;
    if (Is(ext, "PCX")) {
        flags = 1;
        return new (std::nothrow) CPcxFormat;
    }
    if (Is(ext, "TIF") || Is(ext, "TIFF")) {
        flags = 1;
        return new (std::nothrow) CTifFormat;
    }
    if (Is(ext, "JPG") || Is(ext, "JPEG")) {
        flags = 0x40000064;
        return new (std::nothrow) CJpegFormat;
    }
    if (Is(ext, "PBM") || Is(ext, "PGM") || Is(ext, "PPM"))
        return new (std::nothrow) CPbmFormat;
    if (Is(ext, "PNG")) {
        flags = CPngFormat::kDefaultLevel;
        return new (std::nothrow) CPngFormat;
    }
    // Flags stay 0, which the WebP codec takes as a request for a lossless file.
    if (Is(ext, "WEBP"))
        return new (std::nothrow) CWebpFormat;
    return nullptr;
}

CRasterFormat* CRasterFormat::CreateCodec(const char* name)
{
    DWORD flags;
    return CreateCodec(name, flags);
}
