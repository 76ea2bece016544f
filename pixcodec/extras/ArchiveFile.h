#pragma once
// The file-and-archive pairing that the thumbnail, collection and masked
// image files share. Internal to the library.
#include "Archive.h"
#include "File.h"

namespace pixcodec_detail {

// Creates (storing; an existing file is truncated) or opens (loading) the
// file, runs body over an archive on it, then closes the archive, which
// writes out what it buffered, and the file. False when the file cannot be
// created or opened. Exceptions from body pass on.
template <class Body>
bool WithArchive(const char* name, bool storing, Body&& body)
{
    CFile file;
    UINT mode = storing ? CFile::modeCreate | CFile::modeWrite : CFile::modeRead;
    if (!name || !file.Open(name, mode))
        return false;
    CArchive archive(&file, storing ? CArchive::store : CArchive::load);
    body(archive);
    archive.Close();
    file.Close();
    return true;
}

} // namespace pixcodec_detail
