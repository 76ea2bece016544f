#pragma once
// A buffered serialization stream over a CFile, either storing or loading.
//
// Encodings (little-endian, no padding between values):
//   BYTE 1 byte, WORD 2, DWORD and LONG 4, CTime 4 (seconds since 1970 UTC as
//   a double word), strings as a length prefix and one byte per character:
//     length 0..254       one byte
//     length 255..65533   0xFF, then the length as a word
//     length 65534 and up 0xFF, 0xFFFF, then the length as a double word
//   On loading, the wide form (0xFF, 0xFFFE, a second prefix counting 16-bit
//   characters, then UTF-16LE text) is accepted too and converted to UTF-8.
//
// Values go in and out with operator<< and operator>>, raw runs with Write
// and Read. Loading past the end of the file raises CArchiveException
// endOfFile, except for Read, which returns the bytes it could get. Writing
// into a loading archive raises readOnly, reading from a storing one
// writeOnly. File errors pass through as CFileException.
#include <string>
#include <vector>

#include "Exceptions.h"
#include "File.h"
#include "Time.h"
#include "WinTypes.h"

class PXCORE_API CArchive {
public:
    enum Mode : UINT { store = 0, load = 1, bNoFlushOnDelete = 2 };

    CArchive(CFile* file, UINT mode, int bufferSize = 4096);
    // A storing archive that was not closed writes out its buffer here, unless
    // bNoFlushOnDelete was given; errors at that point are dropped.
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return m_bLoading; }
    bool IsStoring() const { return !m_bLoading; }
    CFile* GetFile() const { return m_pFile; }

    // Up to count bytes; fewer only at the end of the file.
    UINT Read(void* buffer, UINT count);
    void Write(const void* buffer, UINT count);

    // Storing: hands the buffer to the file. Loading: moves the file back to
    // the first byte not yet consumed and empties the buffer.
    void Flush();
    // Flushes and detaches from the file; the file itself stays open.
    void Close();
    // Detaches without flushing and without raising.
    void Abort();

    CArchive& operator<<(BYTE v);
    CArchive& operator<<(WORD v);
    CArchive& operator<<(DWORD v);
    CArchive& operator<<(LONG v);
    CArchive& operator<<(const CTime& v);
    CArchive& operator<<(const std::string& v);
    CArchive& operator<<(const char* v);

    CArchive& operator>>(BYTE& v);
    CArchive& operator>>(WORD& v);
    CArchive& operator>>(DWORD& v);
    CArchive& operator>>(LONG& v);
    CArchive& operator>>(CTime& v);
    CArchive& operator>>(std::string& v);

private:
    // Exactly count bytes, or endOfFile.
    void ReadExact(void* buffer, UINT count);
    void WriteStringLength(size_t length);
    // The length and whether the characters are 16-bit.
    DWORD ReadStringLength(bool& wide);
    void FillBuffer();
    void CheckLoading() const;
    void CheckStoring() const;

    CFile* m_pFile;
    bool m_bLoading;
    bool m_bNoFlushOnDelete;
    std::vector<BYTE> m_buffer;
    size_t m_nCur = 0; // next byte to consume (loading) or to fill (storing)
    size_t m_nMax = 0; // end of the valid data (loading)
};
