/*
 * Reads and writes files through a POSIX descriptor, and offers the same operations on a growing
 * block of memory. The descriptor, or hFileNull when closed, is the state that the CFile calls
 * share; Open sets it last, and the calls that need an open file raise EBADF without one. Open
 * reports failure by its result and the optional error object, while later operations throw. The
 * memory version tracks position, file size and buffer size separately, and m_bAutoDelete tells
 * whether the buffer is its own to free.
 */
#include "File.h"

#include "HugePages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CException::~CException() = default;

namespace {
// EINVAL counts as a bad seek because lseek gives it for a position before the start. A code not
// listed becomes genericException; the exception carries the original number too.
int CauseOf(int err)
{
    switch (err) {
    case ENOENT: return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return CFileException::accessDenied;
    case EMFILE:
    case ENFILE: return CFileException::tooManyOpenFiles;
    case ENOSPC: return CFileException::diskFull;
    case EINVAL: return CFileException::badSeek;
    case EBADF: return CFileException::invalidFile;
    case EIO: return CFileException::hardIO;
    case EWOULDBLOCK: return CFileException::sharingViolation;
    default: return CFileException::genericException;
    }
}
} // namespace

CFile::CFile() = default;

CFile::~CFile()
{
    if (m_hFile != hFileNull)
        ::close(m_hFile);
}

void CFile::ThrowOsError(int err) const { throw CFileException(CauseOf(err), err, m_strFileName); }

BOOL CFile::Open(const char* fileName, UINT openFlags, CFileException* error)
{
    // Reopening drops the earlier descriptor through Abort, so an error in closing it can't stop
    // the new open.
    if (m_hFile != hFileNull)
        Abort();
    m_strFileName = fileName ? fileName : "";
    int flags = O_CLOEXEC;
    switch (openFlags & 3) {
    case modeRead: flags |= O_RDONLY; break;
    case modeWrite: flags |= O_WRONLY; break;
    default: flags |= O_RDWR; break;
    }
    // Truncation waits for the lock below, so a file that someone else holds
    // is refused untouched.
    const bool truncate = (openFlags & modeCreate) && !(openFlags & modeNoTruncate);
    if (openFlags & modeCreate)
        flags |= O_CREAT;
    // A FIFO's open would wait for a writer; the check below refuses it.
    if (openFlags & modeRegularOnly)
        flags |= O_NONBLOCK;
    int fd = ::open(m_strFileName.c_str(), flags, 0666);
    if (fd < 0) {
        if (error)
            *error = CFileException(CauseOf(errno), errno, m_strFileName);
        return FALSE;
    }
    struct stat st = {};
    // The system lets a directory be opened for reading, so it has to be refused here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = CFileException(CFileException::accessDenied, EISDIR, m_strFileName);
        return FALSE;
    }
    if (openFlags & modeRegularOnly) {
        // If fstat failed, st is still all zero and counts as not regular, so the file is refused
        // here too.
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            if (error)
                *error = CFileException(CFileException::invalidFile, 0, m_strFileName);
            return FALSE;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // Sharing modes map onto advisory locks: other users of this library honour them.
    UINT share = openFlags & 0x70;
    if (share == shareExclusive || share == shareDenyWrite) {
        // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK, reported as
        // sharingViolation, instead of waiting. Other sharing modes take no lock.
        int op = (share == shareExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        if (::flock(fd, op) != 0) {
            // Saved first, since close may change errno.
            int err = errno;
            ::close(fd);
            if (error)
                *error = CFileException(CauseOf(err), err, m_strFileName);
            return FALSE;
        }
    }
    // Devices and pipes have nothing to cut.
    if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        if (error)
            *error = CFileException(CauseOf(err), err, m_strFileName);
        return FALSE;
    }
    // Reached only when every check has passed; each failure above closes fd itself and leaves the
    // object closed.
    m_hFile = fd;
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count)
{
    if (m_hFile == hFileNull)
        ThrowOsError(EBADF);
    UINT done = 0;
    auto* p = static_cast<BYTE*>(buffer);
    // One read may return less than asked, as pipes do, so it repeats until count is reached or a
    // read of 0 marks the end. A short result therefore means end of file.
    while (done < count) {
        ssize_t n = ::read(m_hFile, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowOsError(errno);
        }
        if (n == 0)
            break;
        done += UINT(n);
    }
    return done;
}

void CFile::Write(const void* buffer, UINT count)
{
    if (m_hFile == hFileNull)
        ThrowOsError(EBADF);
    UINT done = 0;
    auto* p = static_cast<const BYTE*>(buffer);
    while (done < count) {
        ssize_t n = ::write(m_hFile, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowOsError(errno);
        }
        // A partial write continues from where it stopped. If a later round fails, the bytes
        // already written stay in the file.
        done += UINT(n);
    }
}

LONG CFile::Seek(LONG offset, UINT from)
{
    if (m_hFile == hFileNull)
        ThrowOsError(EBADF);
    // Any value other than current or end counts from the start.
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(m_hFile, offset, whence);
    if (pos < 0)
        ThrowOsError(errno);
    // The INT32_MAX test matters where long has 64 bits and LONG_MAX alone would let larger
    // positions through.
    if (pos > LONG_MAX || pos > INT32_MAX)
        ThrowOsError(EOVERFLOW);
    return LONG(pos);
}

DWORD CFile::GetLength() const
{
    struct stat st;
    if (m_hFile == hFileNull || ::fstat(m_hFile, &st) != 0)
        ThrowOsError(m_hFile == hFileNull ? EBADF : errno);
    return DWORD(st.st_size);
}

DWORD CFile::GetPosition() const
{
    // Seeking by 0 from the current place reports the position without moving it. A pipe has none,
    // so this raises there.
    off_t pos = m_hFile == hFileNull ? -1 : ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos < 0)
        ThrowOsError(m_hFile == hFileNull ? EBADF : errno);
    return DWORD(pos);
}

void CFile::Flush()
{
    // Writes go straight to the operating system: nothing is buffered in this
    // process, so there is nothing to hand over. Forcing the data to the disk
    // as well would make every save wait for the device.
    if (m_hFile == hFileNull)
        ThrowOsError(EBADF);
}

void CFile::Close()
{
    if (m_hFile == hFileNull)
        return;
    int fd = m_hFile;
    // Cleared before closing, so that when the close raises, the destructor doesn't close the same
    // number again, which might by then belong to another file.
    m_hFile = hFileNull;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowOsError(errno);
}

void CFile::Abort()
{
    if (m_hFile != hFileNull)
        ::close(m_hFile);
    // Unlike Close, this ignores the result of closing and never raises.
    m_hFile = hFileNull;
}

// ---------------------------------------------------------------- CMemFile

CMemFile::CMemFile(UINT growBytes) : m_nGrowBytes(growBytes) {}

CMemFile::CMemFile(BYTE* buffer, UINT bufferSize, UINT growBytes) : m_nGrowBytes(growBytes)
{
    Attach(buffer, bufferSize, growBytes);
}

CMemFile::~CMemFile()
{
    if (m_lpBuffer && m_bAutoDelete)
        std::free(m_lpBuffer);
}

void CMemFile::Attach(BYTE* buffer, UINT bufferSize, UINT growBytes)
{
    if (m_lpBuffer && m_bAutoDelete)
        std::free(m_lpBuffer);
    m_lpBuffer = buffer;
    m_nBufferSize = bufferSize;
    // With growBytes 0 the buffer's bytes are the file's contents and its size is fixed. Otherwise
    // the file starts empty and the buffer is only room to write into.
    m_nFileSize = growBytes == 0 ? bufferSize : 0;
    m_nGrowBytes = growBytes;
    m_nPosition = 0;
    // A lent buffer stays its owner's.
    m_bAutoDelete = false;
}

BYTE* CMemFile::Detach()
{
    // The caller takes over the buffer; one that GrowFile allocated must be released with free.
    // The object is left empty and can be written again if m_nGrowBytes isn't 0.
    BYTE* p = m_lpBuffer;
    m_lpBuffer = nullptr;
    m_nBufferSize = m_nFileSize = m_nPosition = 0;
    return p;
}

UINT CMemFile::Read(void* buffer, UINT count)
{
    // A position at or past the end reads nothing; without this test the unsigned subtraction
    // below would wrap.
    if (m_nPosition >= m_nFileSize || count == 0)
        return 0;
    DWORD n = m_nFileSize - m_nPosition;
    if (n > count)
        n = count;
    std::memcpy(buffer, m_lpBuffer + m_nPosition, n);
    m_nPosition += n;
    return n;
}

void CMemFile::GrowFile(DWORD newLength)
{
    if (newLength <= m_nBufferSize)
        return;
    if (m_nGrowBytes == 0)
        throw CFileException(CFileException::diskFull);
    // Rounds up to whole steps: for 1025 bytes in steps of 1024, (1025 + 1023) / 1024 = 2, so
    // 2048. The 64-bit sum can't wrap.
    uint64_t want = (uint64_t(newLength) + m_nGrowBytes - 1) / m_nGrowBytes * m_nGrowBytes;
    if (want > UINT32_MAX)
        throw CFileException(CFileException::diskFull);
    // A lent buffer must not be reallocated, so null asks for a fresh block and the contents are
    // copied below. The members change only after success, so a failure leaves the file as it was.
    void* p = std::realloc(m_bAutoDelete ? m_lpBuffer : nullptr, size_t(want));
    if (!p)
        throw std::bad_alloc();
    if (!m_bAutoDelete && m_lpBuffer)
        std::memcpy(p, m_lpBuffer, m_nFileSize);
    m_lpBuffer = static_cast<BYTE*>(p);
    m_nBufferSize = DWORD(want);
    m_bAutoDelete = true;
    AdviseHugePages(p, size_t(want));
}

void CMemFile::Write(const void* buffer, UINT count)
{
    if (count == 0)
        return;
    // Added in 64 bits so that a sum past the DWORD range is caught instead of wrapping.
    uint64_t end = uint64_t(m_nPosition) + count;
    if (end > UINT32_MAX)
        throw CFileException(CFileException::diskFull);
    if (end > m_nBufferSize)
        GrowFile(DWORD(end));
    // A position sought past the end leaves a gap; it reads as zeros.
    if (m_nPosition > m_nFileSize)
        std::memset(m_lpBuffer + m_nFileSize, 0, m_nPosition - m_nFileSize);
    std::memcpy(m_lpBuffer + m_nPosition, buffer, count);
    m_nPosition = DWORD(end);
    // Overwriting inside the file keeps its size. With size 10 and position 15, writing 5 bytes
    // zeroes 10 to 14 and makes the size 20.
    if (m_nPosition > m_nFileSize)
        m_nFileSize = m_nPosition;
}

LONG CMemFile::Seek(LONG offset, UINT from)
{
    // Signed 64-bit arithmetic lets a negative offset be added to the unsigned sizes and a result
    // below 0 be seen.
    int64_t base = from == current ? m_nPosition : from == end ? m_nFileSize : 0;
    int64_t pos = base + offset;
    if (pos < 0 || pos > INT32_MAX)
        throw CFileException(CFileException::badSeek);
    // A position past the end is allowed and doesn't grow the file; only a later Write does.
    m_nPosition = DWORD(pos);
    return LONG(pos);
}

void CMemFile::Close()
{
    if (m_lpBuffer && m_bAutoDelete)
        std::free(m_lpBuffer);
    m_lpBuffer = nullptr;
    m_nBufferSize = m_nFileSize = m_nPosition = 0;
    // A lent buffer is merely forgotten. m_nGrowBytes stays, so a later Write allocates anew, or
    // raises diskFull if it is 0.
    m_bAutoDelete = true;
}
