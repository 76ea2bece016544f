#pragma once
// The codec interface: read a whole image file from a stream into a raster,
// or write a raster to a stream. A codec given a closed stream opens it in
// the direction it needs and closes it before returning, on success and on
// failure alike; a stream that arrives open stays open. The codecs are the
// rows of the codec table (RasterCodecs.h).
//
// The error contract, which every codec keeps:
//
// Results. Read and Write return 1 or 0, nothing else. Write: 1 means every
// byte of the file was written and taken by the stream; a stream that could
// not be opened or refused a byte gives 0, and so does a raster the codec
// cannot write (a depth it does not take, no picture). Read: 1 means the
// header was read whole and the raster holds a picture of the size it gives.
// After a Read of 0 the raster is in a valid state (possibly emptied or
// partly filled) and is not the picture.
//
// Files cut short. Some readers keep the rows that came and return 1; the
// rows that did not come stay as SetDimensions left them, and the read
// warning (GetRasterReadWarning, RasterLimits.h) says "FORMAT file is cut
// short: N of H rows came from the file":
// - BMP: uncompressed, 2-bit and RLE4/RLE8 rows;
// - PCX: run-length rows, unless an 8-bit picture's palette after them is
//   missing too (then 0);
// - PGM: raw (P5) rows;
// - JPEG: a scan that ends early is completed by libjpeg (its "JPEG Error"
//   box says so); N counts the rows that came with every scan. While scans
//   are missing (the later scans of a progressive file, a component of a
//   sequential one) no row came whole and the warning says where the data
//   ends: "JPEG file is cut short: 0 of H rows came from the file whole; its
//   data ends in scan S at row R (after scan S), and later scans are
//   missing". A file that lacks only its end marker is no warning.
// Every other short file gives 0: raw PCX rows, raw PBM (P4) and PPM (P6)
// rows, plain PBM/PGM/PPM, GIF, TIFF, PNG and WebP. A file that ends in its
// header gives 0 in every reader.
//
// Reasons. A failure that a codec can explain leaves its reason as the
// calling thread's last error (GetRasterLastError, RasterLimits.h), e.g.
// "picture too large: W × H exceeds the limit of N pixels", with its reason
// code (GetRasterLastReason). A success does not clear it.
//
// Exceptions. The GIF, PBM/PGM/PPM and TIFF codecs catch their own
// CRasterError and return 0; the BMP and PCX codecs raise none; the JPEG
// codec turns libjpeg's errors into 0. What the stream or the platform
// raises below a codec (CRasterError 1001/1002 from a bare stream,
// CFileException from a disk read, std::bad_alloc) may pass to the caller,
// after the codec has closed what it opened. The framework around the
// codecs (CreateCodec, the memory operations, LoadRaster, SaveRaster,
// SerializeRaster, the extras) catches nothing; the C functions of
// pixcodec_c.h turn everything into their failure result. CreateCodec raises
// nothing: it gives null when memory for the codec is short.
//
// Message boxes. Only the JPEG codec ("JPEG Fatal Error", "JPEG Error") and
// the TIFF codec ("TIFF Error", "TIFF Warn") show any, at once and whoever
// the caller, unless the calling thread holds a CRasterQuietScope; no other
// part of the library shows one.
//
// Files. Writes to a named file (SaveRaster and everything built on it)
// replace the file only when complete (WriteFileAtomically, AtomicWrite.h):
// the codec writes a hidden scratch file beside it, through a stream that
// goes by the file's own name. Only a file that can be written but not
// replaced (its folder takes no new files, or it is another user's file in a
// sticky folder) is written in place, and only then can a failed write leave
// it cut short.
#include <exception>
#include <optional>
#include <type_traits>

#include "PixcodecExport.h"
#include "RasterFile.h"
#include "RasterLimits.h"
#include "raster/Raster.h"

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
    // closed too. A guard for reading is a read entry point's scope: the
    // thread's read warning starts empty unless an outer entry point holds it.
    class CStreamGuard {
    public:
        enum FailedOpen { leaveFailedOpen, closeFailedOpen };

        CStreamGuard(CRasterFileBase* file, bool forRead, FailedOpen failed = leaveFailedOpen) : m_pFile(file)
        {
            if (forRead)
                m_readScope.emplace();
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
        std::optional<CRasterReadScope> m_readScope;
        CRasterFileBase* m_pFile;
        bool m_bOpen = false;
        bool m_bClose = false;
    };

    // The frame of one codec call over file: sets m_pFile, opens the stream
    // as a CStreamGuard does (a failed open answers 0 unless the codec goes on
    // and its library reports it), runs body, closes what the call opened and
    // only then rethrows what body raised or left in its slot (an exception a
    // library callback caught), so that the stream is closed first either way.
    // A stream that fails to close raises its own exception, unless body
    // already failed: the caller then gets body's. body is called with an
    // std::exception_ptr& when it takes one.
    template <class Body>
    int StreamCall(CRasterFileBase* file, bool forRead, Body&& body,
                   typename CStreamGuard::FailedOpen failed = CStreamGuard::leaveFailedOpen)
    {
        m_pFile = file;
        CStreamGuard guard(file, forRead, failed);
        if (!guard.IsOpen() && failed == CStreamGuard::leaveFailedOpen)
            return 0;
        std::exception_ptr pending;
        int result = 0;
        try {
            if constexpr (std::is_invocable_v<Body&, std::exception_ptr&>)
                result = body(pending);
            else
                result = body();
        } catch (...) {
            if (!pending)
                pending = std::current_exception();
        }
        if (!pending) {
            guard.Close();
            return result;
        }
        try {
            guard.Close();
        } catch (...) {}
        std::rethrow_exception(pending);
    }

    CRasterFileBase* m_pFile;
};
