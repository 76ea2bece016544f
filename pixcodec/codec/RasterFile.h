#pragma once
// Byte streams that the codecs read and write through: a disk file or a
// memory buffer, opened in one direction at a time, with little-endian typed
// values.
#include <memory>
#include <string>

#include "PixcodecExport.h"
#include "core/File.h"
#include "core/WinTypes.h"

// Opens a named file for reading as every reader of the library does: only a
// regular file (a pipe or device is refused at once, never waited on), with
// the share mode given. On failure records "cannot read NAME: WHY" and its
// reason as the thread's last error and returns false.
PIXCODEC_API bool OpenRasterFileForRead(CFile& file, const char* name, UINT share = CFile::shareDenyWrite);
// Records "WHAT NAME: WHY" for a failed open, read or write of a file.
PIXCODEC_API void SetRasterFileError(const char* what, const std::string& name, const CFileException& error);

class PIXCODEC_API CRasterFileBase {
public:
    CRasterFileBase();
    explicit CRasterFileBase(std::string name);
    CRasterFileBase(const CRasterFileBase& other);
    CRasterFileBase& operator=(const CRasterFileBase& other);
    virtual ~CRasterFileBase();

    virtual int IsOpened();
    virtual int OpenForRead();
    virtual int OpenForWrite();
    virtual void Close();
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    // Returns the new position from the start, -1 on failure.
    virtual LONG Seek(LONG offset, UINT origin);
    // Returns 1 when exactly count bytes were read; got, when given, receives
    // the number read.
    [[nodiscard]] virtual int Read(void* buffer, DWORD count, DWORD* got = nullptr);
    [[nodiscard]] virtual int Write(const void* buffer, DWORD count);

    int IsRead() const { return m_bOpened && m_bRead; }
    int IsWrite() const { return m_bOpened && !m_bRead; }

    [[nodiscard]] int Read(BYTE& v);
    [[nodiscard]] int Read(WORD& v);
    [[nodiscard]] int Read(DWORD& v);
    // Raises CRasterError 1001 when the byte is not there.
    [[nodiscard]] BYTE ReadByte();
    [[nodiscard]] int Write(BYTE v);
    [[nodiscard]] int Write(WORD v);
    [[nodiscard]] int Write(DWORD v);

    int32_t m_bOpened;
    int32_t m_bRead;
    std::string m_strName;
};

class PIXCODEC_API CRasterFile : public CRasterFileBase {
public:
    explicit CRasterFile(std::string name);
    CRasterFile(const CRasterFile& other);
    CRasterFile& operator=(const CRasterFile& other);
    ~CRasterFile() override;

    int IsOpened() override;
    int OpenForRead() override;
    int OpenForWrite() override;
    void Close() override;
    LONG Seek(LONG offset, UINT origin) override;
    [[nodiscard]] int Read(void* buffer, DWORD count, DWORD* got = nullptr) override;
    [[nodiscard]] int Write(const void* buffer, DWORD count) override;
    using CRasterFileBase::Read;
    using CRasterFileBase::Write;

    CFile m_file;
};

// A disk stream that writes the file at path but goes by name: a codec's
// messages name the file asked for, not the scratch file that stands in for
// it until it is complete (WriteFileAtomically). It is for writing only.
class PIXCODEC_API CRasterStandInFile : public CRasterFile {
public:
    CRasterStandInFile(std::string name, std::string path);
    int OpenForWrite() override;

    std::string m_strPath;
};

class PIXCODEC_API CRasterMemFile : public CRasterFileBase {
public:
    CRasterMemFile();
    // Over a lent buffer, open for reading. Destroying the stream releases the
    // buffer with free unless it was taken back with m_pMemFile->Detach().
    CRasterMemFile(BYTE* data, DWORD size);
    // A copy shares no memory file with its original.
    CRasterMemFile(const CRasterMemFile& other);
    CRasterMemFile& operator=(const CRasterMemFile& other);
    ~CRasterMemFile() override;

    int IsOpened() override;
    int OpenForRead() override;
    int OpenForWrite() override;
    void Close() override;
    LONG Seek(LONG offset, UINT origin) override;
    [[nodiscard]] int Read(void* buffer, DWORD count, DWORD* got = nullptr) override;
    [[nodiscard]] int Write(const void* buffer, DWORD count) override;
    using CRasterFileBase::Read;
    using CRasterFileBase::Write;

    std::unique_ptr<CMemFile> m_pMemFile;
};
