#pragma once
// A named, ordered collection of thumbnails kept in a collection file. The
// file stores each picture's path relative to the collection file's folder
// where it can, so a folder of pictures moves together with its collection.
//
// File (little-endian, archive encodings): the word 0x0100, the name, then
// per thumbnail the word 1 and a thumbnail record, then the word 0. Files
// that start with the word 1 have no header and no name. Stored paths use
// '\' as the separator (this host's '/' is written as '\' and read back as
// '/'); a stored path is absolute when its second character is ':' or its
// first is '\'.
#include <memory>
#include <string>
#include <vector>

#include "PixcodecExport.h"
#include "Thumbnail.h"

// The name of a new collection: "noname".
PIXCODEC_API extern const char* const kThumbnailVecDefaultName;

class PIXCODEC_API CThumbnailVec {
public:
    CThumbnailVec();
    CThumbnailVec(const CThumbnailVec& other);
    CThumbnailVec& operator=(const CThumbnailVec& other);
    // A collection changed since its last save writes itself to m_strPath.
    ~CThumbnailVec();

    // Appends the thumbnails of the file whose pictures can still be opened;
    // the others go to m_missing. Sets m_strPath to name whatever happens. 0
    // when the file cannot be opened. A damaged file raises its exception
    // after the thumbnails read before the damage have been appended.
    int Load(const char* name);
    // 0 when the file cannot be created; paths are written relative to
    // m_strPath, the file last loaded. The thumbnails of m_missing are written
    // after the others, so a picture on a disk that is away keeps its
    // thumbnail in the file. An existing file is replaced only by a complete
    // new one.
    int Save(const char* name);
    // 0 when no thumbnail can be made of the picture.
    int Add(const char* name);
    // 0 for an index outside the collection.
    int Remove(int index);
    // Forgets the thumbnails of m_missing, so the next save leaves them out;
    // returns how many there were (the collection counts as changed when
    // there were any).
    int DropMissing();

    // The stored forms of paths, both in '\' notation: path relative to the
    // folder of the collection file, and a stored path resolved against it.
    static std::string RelativePath(const std::string& path, const std::string& collection);
    static std::string ResolvePath(const std::string& path, const std::string& collection);

    std::vector<std::unique_ptr<CThumbnail>> m_thumbnails;
    // Thumbnails that Load read but whose pictures could not be opened: kept
    // out of m_thumbnails, in the order read, and saved with the collection.
    std::vector<std::unique_ptr<CThumbnail>> m_missing;
    std::string m_strPath;
    std::string m_strName;
    int32_t m_bModified = 0;
};
