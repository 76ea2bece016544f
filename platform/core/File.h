#pragma once
// A disk file over a POSIX descriptor. Operating-system failures of Read,
// Write, Seek and Flush raise CFileException; a failed Open returns FALSE.
#include <string>

#include "Exceptions.h"
#include "WinTypes.h"

class PXCORE_API CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        // Opens only a regular file, without waiting on a pipe; anything
        // else fails with the cause invalidFile and no system error.
        modeRegularOnly = 0x0100,
        modeNoTruncate = 0x1000,
        modeCreate = 0x1000 << 1,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };
    static constexpr int hFileNull = -1;

    CFile();
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    virtual BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr);
    virtual UINT Read(void* buffer, UINT count);
    virtual void Write(const void* buffer, UINT count);
    virtual LONG Seek(LONG offset, UINT from);
    virtual DWORD GetLength() const;
    virtual DWORD GetPosition() const;
    virtual void Flush();
    virtual void Close();
    // Closes without raising, for destructors and error paths.
    virtual void Abort();

    const std::string& GetFilePath() const { return m_strFileName; }

    int m_hFile = hFileNull;

protected:
    [[noreturn]] void ThrowOsError(int err) const;
    std::string m_strFileName;
};

// A file in memory. Its buffer comes from malloc/realloc and goes back through
// free, because buffers detached from it cross the library's interface.
class PXCORE_API CMemFile : public CFile {
public:
    explicit CMemFile(UINT growBytes = 1024);
    // Lies over a lent buffer; with growBytes 0 it can never grow.
    CMemFile(BYTE* buffer, UINT bufferSize, UINT growBytes = 0);
    ~CMemFile() override;

    void Attach(BYTE* buffer, UINT bufferSize, UINT growBytes = 0);
    // Hands back the buffer and forgets it; the caller releases it with free.
    BYTE* Detach();

    BOOL Open(const char*, UINT, CFileException* = nullptr) override { return FALSE; }
    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    LONG Seek(LONG offset, UINT from) override;
    DWORD GetLength() const override { return m_nFileSize; }
    DWORD GetPosition() const override { return m_nPosition; }
    void Flush() override {}
    void Close() override;
    void Abort() override { Close(); }

    // Bytes the buffer can hold before it must grow.
    DWORD GetBufferSize() const { return m_nBufferSize; }
    const BYTE* GetBuffer() const { return m_lpBuffer; }

protected:
    void GrowFile(DWORD newLength);

    UINT m_nGrowBytes;
    DWORD m_nPosition = 0;
    DWORD m_nBufferSize = 0;
    DWORD m_nFileSize = 0;
    BYTE* m_lpBuffer = nullptr;
    bool m_bAutoDelete = true;
};
