#pragma once
// A small preview of a picture file: the picture scaled to 100 pixels high,
// with the source file's path, size and modification time as they were when
// the preview was made. Names ending in MSK (any case) are masked image files.
//
// Record (little-endian, archive encodings): version word 0x0100 (any value
// read), path string, data 1, data 2, file size (double words), modification
// time (double word, seconds since 1970 UTC), then the raster record.
#include <string>

#include "PixcodecExport.h"
#include "core/Archive.h"
#include "core/Time.h"
#include "raster/Raster.h"

class PIXCODEC_API CThumbnail {
public:
    CThumbnail();
    CThumbnail(const CThumbnail& other);
    CThumbnail& operator=(const CThumbnail& other);
    ~CThumbnail();

    // A new thumbnail of the picture at path, owned by the caller; null when
    // the picture cannot be loaded or holds no pixels.
    static CThumbnail* CreateThumbnail(const char* path);
    // The size of the thumbnail of a width x height picture, as CreateThumbnail
    // makes it; (0, 0) when no thumbnail can be made of that size.
    static CSize ThumbnailSize(LONG width, LONG height);

    CRaster* GetThumbnail() { return &m_raster; }
    // The full-size picture, read again from m_strPath and turned upright by
    // its EXIF orientation, as the thumbnail shows it.
    int GetRaster(CRaster& image);
    // Picture and mask of a masked image file; 0, rasters untouched, for any
    // other file.
    int GetRaster(CRaster& image, CRaster& mask);
    int IsMaskedImage() const;

    // Stores or loads one record, by the archive's direction.
    void Serialize(CArchive& archive);
    // A file holding exactly one record. 0 when it cannot be created / opened.
    int Save(const char* name);
    int Load(const char* name);

    DWORD m_dwData1 = 0; // never interpreted: kept for the caller
    DWORD m_dwData2 = 0;
    DWORD m_dwFileSize = 0;
    CTime m_time;
    CRaster m_raster;
    std::string m_strPath;
};
