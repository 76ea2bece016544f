#pragma once
// The codec interface: read a whole image file from a stream into a raster,
// or write a raster to a stream. A codec given a closed stream opens it in
// the direction it needs and closes it before returning; a stream that
// arrives open stays open.
#include "PixcodecExport.h"
#include "Raster.h"
#include "RasterFile.h"

class PIXCODEC_API CRasterFormat {
public:
    CRasterFormat();
    CRasterFormat(const CRasterFormat& other);
    CRasterFormat& operator=(const CRasterFormat& other);
    virtual ~CRasterFormat();

    virtual int Read(CRasterFileBase* file, CRaster& raster) = 0;
    // flags: bits that each codec defines for itself.
    virtual int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) = 0;

    // Decodes a complete image file held in memory; the buffer stays the
    // caller's, whatever happens.
    int Read(CRaster& raster, const BYTE* data, DWORD size);
    // Encodes with flags 0 into a new buffer that the caller releases with
    // free; data is null and size 0 when the codec fails.
    int Write(CRaster& raster, BYTE*& data, DWORD& size);

    // The codec for a file name's extension (after its last '.', or the whole
    // name without one), ASCII case ignored, with the default write flags of
    // that codec; null and flags 0 when none handles it.
    static CRasterFormat* CreateCodec(const char* name, DWORD& flags);
    static CRasterFormat* CreateCodec(const char* name);

protected:
    // Opens the stream for one codec call unless it came open, and closes on
    // every way out what the call opened. A codec that goes on after a failed
    // open (its library reports the failure) asks for that stream to be
    // closed too.
    class CStreamGuard {
    public:
        enum FailedOpen { leaveFailedOpen, closeFailedOpen };

        CStreamGuard(CRasterFileBase* file, bool forRead, FailedOpen failed = leaveFailedOpen) : m_pFile(file)
        {
            if (file->IsOpened()) {
                m_bOpen = true;
                return;
            }
            m_bOpen = (forRead ? file->OpenForRead() : file->OpenForWrite()) != 0;
            m_bClose = m_bOpen || failed == closeFailedOpen;
        }
        ~CStreamGuard() { Close(); }
        CStreamGuard(const CStreamGuard&) = delete;
        CStreamGuard& operator=(const CStreamGuard&) = delete;

        // The stream came open or opened for this call.
        bool IsOpen() const { return m_bOpen; }
        // Closes now what the call opened, so that a stream's own failure to
        // close reaches the caller.
        void Close()
        {
            if (m_bClose) {
                m_bClose = false;
                m_pFile->Close();
            }
        }

    private:
        CRasterFileBase* m_pFile;
        bool m_bOpen = false;
        bool m_bClose = false;
    };

    CRasterFileBase* m_pFile;
};
