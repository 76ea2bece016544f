/*
 * Reads and writes a list of thumbnails as marker-separated records, turning each picture path
 * between the host's form and a stored form relative to the collection's folder. Load splits what
 * it reads by whether the picture still opens, and Save writes both groups back. The two share
 * m_strPath as the base for paths, so it has to be set before records are converted. Edits raise
 * m_bModified, a completed save clears it, and the destructor saves while it is still raised.
 */
#include "ThumbnailVec.h"

#include <algorithm>

#include "ArchiveFile.h"
#include "AsciiCase.h"
#include "File.h"

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this source file.
const char* const kThumbnailVecDefaultName = "noname";

namespace {
// Must differ from kRecordMarker: Load tells a file with a header from one without by the first
// word alone.
constexpr WORD kHeader = 0x0100;
constexpr WORD kRecordMarker = 1;
constexpr WORD kEndMarker = 0;

std::string ToStored(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string ToHost(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Looks only at the second character, so the letter before the colon is not checked.
bool HasDrive(const std::string& path) { return path.size() >= 2 && path[1] == ':'; }

// Drive-letter paths come from a file system that ignores case; paths of
// this host do not, and folders that differ only in case are different.
bool Agree(char a, char b, bool ignoreCase) { return ignoreCase ? AsciiUpper(a) == AsciiUpper(b) : a == b; }

// Pictures are regular files; anything else (a pipe above all, whose open
// would wait for a writer) counts as gone.
bool FileExists(const std::string& path)
{
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::modeRegularOnly))
        return false;
    file.Abort();
    return true;
}
} // namespace

CThumbnailVec::CThumbnailVec() : m_strName(kThumbnailVecDefaultName) {}

// Thumbnails are cloned because each collection owns its own. The changed flag is copied too, so a
// copy of a changed collection also saves itself when destroyed.
CThumbnailVec::CThumbnailVec(const CThumbnailVec& other)
    : m_strPath(other.m_strPath), m_strName(other.m_strName), m_bModified(other.m_bModified)
{
    m_thumbnails.reserve(other.m_thumbnails.size());
    for (const auto& t : other.m_thumbnails)
        m_thumbnails.push_back(std::make_unique<CThumbnail>(*t));
    m_missing.reserve(other.m_missing.size());
    for (const auto& t : other.m_missing)
        m_missing.push_back(std::make_unique<CThumbnail>(*t));
}

CThumbnailVec& CThumbnailVec::operator=(const CThumbnailVec& other)
{
    if (this != &other) {
        // All cloning happens before this object is touched, so an exception while copying leaves
        // it as it was. Its own unsaved changes are replaced without being saved.
        CThumbnailVec copy(other);
        m_thumbnails = std::move(copy.m_thumbnails);
        m_missing = std::move(copy.m_missing);
        m_strPath = std::move(copy.m_strPath);
        m_strName = std::move(copy.m_strName);
        m_bModified = copy.m_bModified;
        // The copy must not save itself on the way out.
        copy.m_bModified = 0;
    }
    return *this;
}

CThumbnailVec::~CThumbnailVec()
{
    if (!m_bModified)
        return;
    // Destructors are noexcept by default, so an exception that got out of here would end the
    // program.
    try {
        Save(m_strPath.c_str());
    } catch (...) {
        // Nobody can be told from a destructor; the file keeps what was written.
    }
}

int CThumbnailVec::Load(const char* name)
{
    m_strPath = name ? name : "";
    const std::string collection = ToStored(m_strPath);
    return pixcodec_detail::WithArchive(name, false, [&](CArchive& archive) {
        WORD marker;
        archive >> marker;
        // In a file without a header this word already announces the first record, so nothing more
        // is read and m_strName keeps its value.
        if (marker != kRecordMarker)
            archive >> m_strName >> marker;
        // Any word other than 0 is taken to announce another record.
        while (marker != kEndMarker) {
            auto thumbnail = std::make_unique<CThumbnail>();
            thumbnail->Serialize(archive);
            thumbnail->m_strPath = ToHost(ResolvePath(thumbnail->m_strPath, collection));
            // Pictures that are gone (perhaps on a disk that is away) are
            // left out of the collection but kept for its file.
            if (FileExists(thumbnail->m_strPath))
                m_thumbnails.push_back(std::move(thumbnail));
            else
                m_missing.push_back(std::move(thumbnail));
            archive >> marker;
        }
    });
}

int CThumbnailVec::Save(const char* name)
{
    const std::string collection = ToStored(m_strPath);
    bool done = pixcodec_detail::WithArchive(name, true, [&](CArchive& archive) {
        archive << kHeader << m_strName;
        for (const auto* list : {&m_thumbnails, &m_missing})
            for (const auto& thumbnail : *list) {
                archive << kRecordMarker;
                // The record carries the stored form; the thumbnail keeps its own path.
                std::string own = thumbnail->m_strPath;
                // Serialize writes m_strPath itself, so the stored form is swapped in for the call
                // and taken out again on both ways out.
                thumbnail->m_strPath = RelativePath(ToStored(own), collection);
                try {
                    thumbnail->Serialize(archive);
                } catch (...) {
                    thumbnail->m_strPath = std::move(own);
                    throw;
                }
                thumbnail->m_strPath = std::move(own);
            }
        archive << kEndMarker;
    });
    // The flag stays up after a failed save, so the destructor tries again.
    if (done)
        m_bModified = 0;
    return done ? 1 : 0;
}

int CThumbnailVec::Add(const char* name)
{
    std::unique_ptr<CThumbnail> thumbnail(CThumbnail::CreateThumbnail(name));
    if (!thumbnail)
        return 0;
    m_thumbnails.push_back(std::move(thumbnail));
    m_bModified = 1;
    return 1;
}

int CThumbnailVec::Remove(int index)
{
    if (index < 0 || size_t(index) >= m_thumbnails.size())
        return 0;
    // Destroys the thumbnail, and those after it move down one index.
    m_thumbnails.erase(m_thumbnails.begin() + index);
    m_bModified = 1;
    return 1;
}

int CThumbnailVec::DropMissing()
{
    const int dropped = int(m_missing.size());
    m_missing.clear();
    if (dropped)
        m_bModified = 1;
    return dropped;
}

std::string CThumbnailVec::RelativePath(const std::string& path, const std::string& collection)
{
    if ((!path.empty() && path[0] == '.') || collection.empty())
        return path;
    const bool ignoreCase = HasDrive(path) || HasDrive(collection);
    size_t i = 0;
    size_t lastSlash = 0;
    // With path \p\a\x.jpg and collection \p\b\c.dat the match stops at i = 3 with lastSlash = 2.
    // One separator is left in the collection, so the result is ..\a\x.jpg.
    while (i < collection.size() && i < path.size() && Agree(collection[i], path[i], ignoreCase)) {
        if (collection[i] == '\\')
            lastSlash = i;
        ++i;
    }
    // Either no separator is shared or only a leading one, as with \home\x.jpg and \mnt\c.dat; the
    // path then stays absolute.
    if (lastSlash == 0)
        return path;
    size_t up = size_t(std::count(collection.begin() + std::ptrdiff_t(i), collection.end(), '\\'));
    std::string result;
    result.reserve(3 * up + path.size() - lastSlash);
    for (size_t n = 0; n < up; ++n)
        result += "..\\";
    result.append(path, lastSlash + 1);
    return result;
}

std::string CThumbnailVec::ResolvePath(const std::string& path, const std::string& collection)
{
    if (HasDrive(path) || (!path.empty() && path[0] == '\\'))
        return path;
    size_t last = collection.rfind('\\');
    if (last == std::string::npos)
        return path;
    if (path.compare(0, 3, "..\\") == 0) {
        // With last at 0, last - 1 would wrap to npos and rfind would find the same leading
        // separator again.
        size_t above = last == 0 ? std::string::npos : collection.rfind('\\', last - 1);
        if (above == std::string::npos)
            return path;
        return collection.substr(0, above + 1) + path.substr(3);
    }
    return collection.substr(0, last + 1) + path;
}
