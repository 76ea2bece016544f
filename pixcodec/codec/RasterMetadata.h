#pragma once
// What a picture file carries beside its pixels: the ICC colour profile, the
// EXIF block and the XMP packet, each as the file holds it, opaque.
//
// m_exif is the TIFF-structured block that starts "II*\0" or "MM\0*"; the
// "Exif\0\0" of a JPEG APP1 segment is not part of it, each codec adds its
// own framing. An empty vector means the file carries none.
//
// The codecs that carry metadata (JPEG, PNG, WebP, TIFF, ...) implement
// CRasterMetadataFormat beside CRasterFormat. Their plain Read and Write are
// the same calls with no metadata: a write without metadata gives exactly
// the bytes it always gave. The entry points below work with any codec; one
// that carries none reads an empty object and writes without it.
#include <cstdint>
#include <vector>

#include "PixcodecExport.h"
#include "RasterFormat.h"
#include "raster/Raster.h"

class PIXCODEC_API CRasterMetadata {
public:
    bool IsEmpty() const { return m_icc.empty() && m_exif.empty() && m_xmp.empty(); }
    void Clear();

    // The EXIF orientation 1-8 (how the stored pixels must be turned to stand
    // upright), else m_nOrientation; 1 when neither has one in range.
    int GetOrientation() const;
    // Rewrites the EXIF block through libexif so that its orientation tag
    // says orientation, and the XMP packet's tiff:Orientation with it; sets
    // m_nOrientation too when the file had one. Does nothing when there is
    // no tag to change. Returns 0 when the EXIF cannot be parsed or written
    // again (it is then left as it was).
    int SetOrientation(int orientation);
    // True when the profile is one for pictures of that kind: grey ("GRAY")
    // for a grey picture, "RGB " for a colour one. A writer leaves out a
    // profile that does not fit the pixels it writes.
    bool ProfileFits(bool grey) const;

    std::vector<uint8_t> m_icc;
    std::vector<uint8_t> m_exif;
    std::vector<uint8_t> m_xmp;
    // The orientation the file's own header gives outside EXIF (a TIFF's
    // tag 274); 0 when it has none. Read only: writers do not store it.
    int m_nOrientation = 0;
};

// Implemented by the codecs whose files can hold metadata. Read fills meta
// with what the file carries (emptied first); Write stores what meta holds
// where the format has a place for it, and skips what it has none for.
class PIXCODEC_API CRasterMetadataFormat {
public:
    virtual int ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta) = 0;
    virtual int WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta) = 0;

protected:
    CRasterMetadataFormat() = default;
    CRasterMetadataFormat(const CRasterMetadataFormat&) = default;
    CRasterMetadataFormat& operator=(const CRasterMetadataFormat&) = default;
    ~CRasterMetadataFormat() = default;
};

// codec's Read and Write, with metadata where the codec carries it; with a
// codec that carries none, meta is emptied (read) or left out (write).
PIXCODEC_API int ReadRaster(CRasterFormat& codec, CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta);
PIXCODEC_API int WriteRaster(CRasterFormat& codec, CRasterFileBase* file, CRaster& raster, DWORD flags,
                             const CRasterMetadata& meta);

// LoadRaster and SaveRaster with the file's metadata; the same codec choice,
// dialogs, results and exceptions.
PIXCODEC_API int LoadRaster(CRaster& raster, const char* name, CRasterMetadata& meta);
PIXCODEC_API int SaveRaster(CRaster& raster, const char* name, const CRasterMetadata& meta);

// Turns raster's pixels the way EXIF orientation 1-8 says, so that the
// picture stands upright: 2 mirrors left to right, 3 turns half way, 4
// mirrors top to bottom, 5 transposes, 6 turns a quarter clockwise, 7
// transverses, 8 turns a quarter anticlockwise; 5 to 8 swap width and
// height. 1 and values out of range leave it as it is. Returns 0 (raster
// unchanged) when memory for the turned picture is short.
PIXCODEC_API int ApplyOrientation(CRaster& raster, int orientation);

// LoadRaster, then the picture turned upright by its EXIF orientation and
// meta's orientation set to 1 (an EXIF block that libexif cannot write again
// is dropped rather than left saying the old orientation). meta may be null.
PIXCODEC_API int LoadUprightRaster(CRaster& raster, const char* name, CRasterMetadata* meta = nullptr);
// The same for a complete picture file held in memory (a file on the
// clipboard, say): the codec is the one whose signature the bytes carry. The
// bytes stay the caller's.
PIXCODEC_API int LoadUprightRaster(CRaster& raster, const BYTE* data, size_t size, CRasterMetadata* meta = nullptr);
