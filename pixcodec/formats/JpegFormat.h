#pragma once
// JPEG files through libjpeg. Greyscale files read as 8-bit rasters with a
// grey ramp, colour files (CMYK and YCCK included) as 24-bit rasters.
//
// Write flags (32 bits): the word 0 means quality 75 in colour; otherwise
// bits 0-7 are the quality (100 and above mean 100, 0 becomes 1), bit 31 asks
// for a one-component greyscale file, bits 8-30 are ignored. Files are
// baseline JFIF with libjpeg's standard tables for that quality.
//
// Metadata: EXIF in an APP1 "Exif" segment, the ICC profile in APP2
// "ICC_PROFILE" chunks, XMP in an APP1 segment of Adobe's namespace; a block
// too large for one segment (EXIF, XMP) is not written.
//
// libjpeg's errors show a "JPEG Fatal Error" message box and give 0; its
// first warning of an image shows a "JPEG Error" box and decoding goes on.
// Exceptions from the stream pass to the caller.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"
#include "codec/RasterMetadata.h"

class PIXCODEC_API CJpegFormat : public CRasterFormat, public CRasterMetadataFormat {
public:
    CJpegFormat();
    CJpegFormat(const CJpegFormat& other);
    CJpegFormat& operator=(const CJpegFormat& other);
    ~CJpegFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    int Read(CRasterFileBase* file, CRaster& raster) override;
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;

    // Like Read, but decodes at the smallest of libjpeg's scales 1/8, 1/4 and
    // 1/2 whose result is still at least need(width, height) for the
    // picture's full size, or at full size when none is; full receives that
    // full size. For previews: at 1/8 the decoder does a fraction of its work.
    // A null need reads at full size; meta, when given, receives the metadata.
    int ReadReduced(CRasterFileBase* file, CRaster& raster, CSize (*need)(LONG width, LONG height), CSize& full,
                    CRasterMetadata* meta = nullptr);

    int ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta) override;
    int WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta) override;
};
