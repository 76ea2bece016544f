#pragma once
// The file-and-archive pairing that the thumbnail, collection and masked
// image files share. Internal to the library.
#include "Archive.h"
#include "AtomicWrite.h"
#include "File.h"
#include "RasterFile.h"
#include "RasterLimits.h"

namespace pixcodec_detail {

// Opens (loading) or creates (storing) the file, runs body over an archive
// on it, then closes the archive, which writes out what it buffered, and the
// file. A stored file replaces the old one only once written whole. False
// when the file cannot be created or opened (only a regular file is read),
// or when the pictures read from it did not fit one pixel budget together,
// with the reason as the last error; exceptions from body pass on (an old
// file then stays as it was).
template <class Body>
bool WithArchive(const char* name, bool storing, Body&& body)
{
    if (!name)
        return false;
    auto run = [&](const char* path) {
        CFile file;
        if (storing) {
            CFileException error;
            if (!file.Open(path, CFile::modeCreate | CFile::modeWrite, &error)) {
                SetRasterFileError("cannot write", name, error);
                return false;
            }
        } else if (!OpenRasterFileForRead(file, path, CFile::shareCompat)) {
            return false;
        }
        CArchive archive(&file, storing ? CArchive::store : CArchive::load);
        body(archive);
        archive.Close();
        file.Close();
        return true;
    };
    if (!storing) {
        CRasterReadScope scope;
        // Every picture of the file counts against one budget; one that
        // does not fit fails the load as an over-budget picture would.
        CRasterFileBudgetScope budget;
        return run(name) && !budget.Exceeded();
    }
    return WriteFileAtomically(name, [&](const std::string& path) { return run(path.c_str()); });
}

} // namespace pixcodec_detail
