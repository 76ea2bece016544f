/*
 * Carries bytes between the codecs and a disk file or memory buffer, and turns failed opens and
 * disk writes into the thread's last error. The base class keeps name, direction and open flag,
 * and builds the typed little-endian reads and writes on the virtual block Read and Write, so a
 * derived stream supplies only those two. The flags record what was asked for; the derived
 * IsOpened methods also look at the handle or memory file behind them. Opening comes before any
 * transfer, and a stream runs in one direction until it is opened again.
 */
#include "RasterFile.h"

#include <cstdlib>
#include <utility>

#include "Raster.h"
#include "RasterLimits.h"

bool OpenRasterFileForRead(CFile& file, const char* name, UINT share)
{
    CFileException error;
    if (file.Open(name ? name : "", CFile::modeRead | CFile::modeRegularOnly | share | CFile::typeBinary, &error))
        return true;
    SetRasterFileError("cannot read", name ? name : "", error);
    return false;
}

void SetRasterFileError(const char* what, const std::string& name, const CFileException& error)
{
    // A system error code says most, so it wins over the cause; the plain message is left for
    // failures that carry neither a code nor invalidFile.
    if (error.m_lOsError) {
        SetRasterSystemError(what, name, error.m_lOsError);
    } else if (error.m_cause == CFileException::invalidFile) {
        SetRasterLastError(std::string(what) + " " + name + ": not a regular file", ERasterReason::NotRegularFile);
    } else {
        SetRasterLastError(std::string(what) + " " + name, ERasterReason::SystemError);
    }
}

// ----------------------------------------------------------- CRasterFileBase

CRasterFileBase::CRasterFileBase() : m_bOpened(0), m_bRead(0) {}
CRasterFileBase::CRasterFileBase(std::string name) : m_bOpened(0), m_bRead(0), m_strName(std::move(name)) {}
CRasterFileBase::CRasterFileBase(const CRasterFileBase& other) = default;
CRasterFileBase& CRasterFileBase::operator=(const CRasterFileBase& other) = default;
CRasterFileBase::~CRasterFileBase() { m_bOpened = 0; }

int CRasterFileBase::IsOpened() { return m_bOpened; }

int CRasterFileBase::OpenForRead()
{
    m_bRead = 1;
    m_bOpened = 1;
    return 1;
}

int CRasterFileBase::OpenForWrite()
{
    m_bRead = 0;
    m_bOpened = 1;
    return 1;
}

void CRasterFileBase::Close() { m_bOpened = 0; }
LONG CRasterFileBase::Seek(LONG, UINT) { return -1; }
// A bare stream has nothing to transfer, so these two raise instead of returning 0; derived
// streams override them.
int CRasterFileBase::Read(void*, DWORD, DWORD*) { throw CRasterError(CRasterError::ReadFailure); }
int CRasterFileBase::Write(const void*, DWORD) { throw CRasterError(CRasterError::WriteFailure); }

int CRasterFileBase::Read(BYTE& v) { return Read(&v, 1, nullptr); }

int CRasterFileBase::Read(WORD& v)
{
    // Zeroed first, so a short read still gives v a definite value: if only the byte 0x34 arrives,
    // v is 0x0034 and the result is 0.
    BYTE b[2] = {0, 0};
    int ok = Read(b, 2, nullptr);
    v = GetLE16(b);
    return ok;
}

int CRasterFileBase::Read(DWORD& v)
{
    BYTE b[4] = {0, 0, 0, 0};
    int ok = Read(b, 4, nullptr);
    v = GetLE32(b);
    return ok;
}

BYTE CRasterFileBase::ReadByte()
{
    BYTE b = 0;
    if (!Read(&b, 1, nullptr))
        throw CRasterError(CRasterError::ReadFailure);
    return b;
}

int CRasterFileBase::Write(BYTE v) { return Write(&v, 1); }

int CRasterFileBase::Write(WORD v)
{
    BYTE b[2];
    PutLE16(b, v);
    return Write(b, 2);
}

int CRasterFileBase::Write(DWORD v)
{
    BYTE b[4];
    PutLE32(b, v);
    return Write(b, 4);
}

// --------------------------------------------------------------- CRasterFile

CRasterFile::CRasterFile(std::string name) : CRasterFileBase(std::move(name)) {}
// The platform file is not shared between copies: a copy starts without a handle.
CRasterFile::CRasterFile(const CRasterFile& other) : CRasterFileBase(other) {}
// Only name and flags are taken over; the target's own m_file is not touched.
CRasterFile& CRasterFile::operator=(const CRasterFile& other)
{
    CRasterFileBase::operator=(other);
    return *this;
}
CRasterFile::~CRasterFile() = default;

// Asks the handle, because m_bOpened is set before an open is tried and is copied along with the
// name.
int CRasterFile::IsOpened() { return m_file.m_hFile != CFile::hFileNull; }

int CRasterFile::OpenForRead()
{
    m_bRead = 1;
    m_bOpened = 1;
    // Readers share the file and keep writers out; an exclusive hold would make
    // two programs (or two threads) reading one picture at once fail at random.
    return OpenRasterFileForRead(m_file, m_strName.c_str(), CFile::shareDenyWrite) ? 1 : 0;
}

namespace {
// Creates path for stream (an existing file is truncated); a failure is
// recorded under the stream's name.
int OpenForWriteAt(CRasterFile& stream, const std::string& path)
{
    stream.m_bRead = 0;
    stream.m_bOpened = 1;
    CFileException error;
    if (stream.m_file.Open(path.c_str(),
                           CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeBinary, &error))
        return 1;
    // Names m_strName, not path: for a CRasterStandInFile the two differ, and the message must
    // show the file the caller asked for.
    SetRasterFileError("cannot write", stream.m_strName, error);
    return 0;
}
} // namespace

int CRasterFile::OpenForWrite() { return OpenForWriteAt(*this, m_strName); }

CRasterStandInFile::CRasterStandInFile(std::string name, std::string path)
    : CRasterFile(std::move(name)), m_strPath(std::move(path))
{}

int CRasterStandInFile::OpenForWrite() { return OpenForWriteAt(*this, m_strPath); }

void CRasterFile::Close()
{
    // Only a stream opened for writing has data to flush, and the handle is tested as well because
    // a failed open leaves m_bOpened at 1.
    if (m_bOpened && !m_bRead && m_file.m_hFile != CFile::hFileNull) {
        try {
            m_file.Flush();
        } catch (const CFileException&) {
            // The data is with the operating system; close reports nothing more.
        }
    }
    m_file.Abort();
    m_bOpened = 0;
}

LONG CRasterFile::Seek(LONG offset, UINT origin)
{
    try {
        return m_file.Seek(offset, origin);
    } catch (const CFileException&) {
        return -1;
    }
}

int CRasterFile::Read(void* buffer, DWORD count, DWORD* got)
{
    // A read past the end is no exception here: asking for 10 bytes with 4 left sets got to 4 and
    // returns 0. A CFileException from the disk is not caught and reaches the caller.
    UINT n = m_file.Read(buffer, count);
    if (got)
        *got = n;
    return n == count ? 1 : 0;
}

int CRasterFile::Write(const void* buffer, DWORD count)
{
    try {
        m_file.Write(buffer, count);
        return 1;
    } catch (const CFileException& error) {
        SetRasterFileError("cannot write", m_strName, error);
        return 0;
    }
}

// ------------------------------------------------------------ CRasterMemFile

CRasterMemFile::CRasterMemFile() = default;

CRasterMemFile::CRasterMemFile(BYTE* data, DWORD size) : m_pMemFile(std::make_unique<CMemFile>(data, size, 0))
{
    // Marked open at once, so a codec's stream guard neither opens it nor closes it afterwards.
    m_bOpened = 1;
    m_bRead = 1;
}

// The copied flags may say open, but without a memory file IsOpened still gives 0.
CRasterMemFile::CRasterMemFile(const CRasterMemFile& other) : CRasterFileBase(other) {}

CRasterMemFile& CRasterMemFile::operator=(const CRasterMemFile& other)
{
    CRasterFileBase::operator=(other);
    return *this;
}

CRasterMemFile::~CRasterMemFile()
{
    if (m_pMemFile) {
        // Detach hands the buffer over, so it is released here with free and must come from malloc
        // or its kin. After a caller's own Detach there should be nothing left to free, and free
        // accepts null.
        BYTE* p = m_pMemFile->Detach();
        std::free(p);
        m_pMemFile.reset();
    }
}

int CRasterMemFile::IsOpened() { return m_bOpened && m_pMemFile ? 1 : 0; }

// Sets the direction only: it neither creates a memory file nor moves the position, so on a
// default-constructed stream IsOpened stays 0.
int CRasterMemFile::OpenForRead()
{
    m_bRead = 1;
    m_bOpened = 1;
    return 1;
}

int CRasterMemFile::OpenForWrite()
{
    m_bRead = 0;
    m_bOpened = 1;
    // Each opening for writing starts with an empty memory file, and one held before is dropped.
    m_pMemFile = std::make_unique<CMemFile>(1024);
    return 1;
}

void CRasterMemFile::Close()
{
    // The memory file goes with the close, so written bytes must be taken with
    // m_pMemFile->Detach() beforehand.
    m_pMemFile.reset();
    m_bOpened = 0;
}

LONG CRasterMemFile::Seek(LONG offset, UINT origin)
{
    if (!m_pMemFile)
        return -1;
    try {
        return m_pMemFile->Seek(offset, origin);
    } catch (const CFileException&) {
        return -1;
    }
}

int CRasterMemFile::Read(void* buffer, DWORD count, DWORD* got)
{
    // Without a memory file nothing is read, so any count above 0 gives 0 and got is still set.
    UINT n = m_pMemFile ? m_pMemFile->Read(buffer, count) : 0;
    if (got)
        *got = n;
    return n == count ? 1 : 0;
}

int CRasterMemFile::Write(const void* buffer, DWORD count)
{
    if (!m_pMemFile)
        return 0;
    try {
        m_pMemFile->Write(buffer, count);
        return 1;
    } catch (const CFileException&) {
        // Unlike the disk stream, records no last error; the caller learns of the failure from the
        // 0 alone.
        return 0;
    }
}
