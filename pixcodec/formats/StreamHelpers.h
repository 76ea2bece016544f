#pragma once
// Small pieces that the codecs share.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RasterFile.h"
#include "RasterLimits.h"

namespace pixstream {

// The reason code of a codec's error text.
inline ERasterReason ReasonOf(const CRasterError& error)
{
    const std::string& t = error.m_strMessage;
    if (error.m_nCode == CRasterError::ReadFailure || t == "Can not read header info" || t == "Read failure")
        return ERasterReason::Truncated;
    if (error.m_nCode == CRasterError::WriteFailure || t == "Can not write header info" || t == "Write failure")
        return ERasterReason::SystemError;
    if (t == "Unsupported error" || t == "Unsupported format for PBM")
        return ERasterReason::Unsupported;
    if (t == "Out of memory")
        return ERasterReason::OutOfMemory;
    if (t.rfind("picture too large: ", 0) == 0)
        return ERasterReason::OverBudget;
    return ERasterReason::BadData;
}

// The one way out of a failed codec call: the reason becomes the thread's
// last error and the result is 0. A disk stream that failed to open or
// write has already said which file and why, which a codec's "Write failure"
// would only hide.
inline int Failure(const CRasterError& error, const CRasterFileBase* file)
{
    const ERasterReason reason = ReasonOf(error);
    if ((reason == ERasterReason::Truncated || reason == ERasterReason::SystemError) && file &&
        !file->m_strName.empty()) {
        const std::string last = GetRasterLastError();
        for (const char* what : {"cannot read ", "cannot write "})
            if (last.rfind(what + file->m_strName, 0) == 0)
                return 0;
    }
    SetRasterLastError(error.m_strMessage, reason);
    return 0;
}

// A picture whose data ended before its last row is kept with the rows that
// came (the read succeeds); the read warning says how many came.
inline void WarnCutShort(const char* format, int64_t rows, int64_t height)
{
    SetRasterReadWarning(std::string(format) + " file is cut short: " + std::to_string(rows) + " of " +
                         std::to_string(height) + " rows came from the file");
}

// Raises the budget's refusal unless a width x height picture fits it.
inline void RequirePixels(int64_t width, int64_t height)
{
    if (!CheckRasterPixels(width, height))
        throw CRasterError(GetRasterLastError());
}

// The stream's write failure unless it took every byte.
inline void WriteAll(CRasterFileBase* file, const void* data, DWORD count)
{
    if (!file->Write(data, count))
        throw CRasterError(CRasterError::WriteFailure);
}

// The stream's read failure unless every byte arrived.
inline void ReadAll(CRasterFileBase* file, void* data, DWORD count)
{
    if (!file->Read(data, count))
        throw CRasterError(CRasterError::ReadFailure);
}

// Byte-at-a-time reading for decoders that parse their data byte by byte
// (run-length lines, text headers) without a virtual stream call per byte.
// The source reads the stream ahead in blocks and seeks back over what it did
// not hand out when it is released, so the stream stands right after the
// bytes consumed, as if they had been read one at a time. A stream that
// cannot tell its position is read one byte at a time instead.
class CByteSource {
public:
    explicit CByteSource(CRasterFileBase* file, DWORD blockSize = 16384)
        : m_pFile(file), m_buffer(file->Seek(0, 1) < 0 ? 1 : blockSize)
    {}
    ~CByteSource() { Release(); }
    CByteSource(const CByteSource&) = delete;
    CByteSource& operator=(const CByteSource&) = delete;

    bool Next(BYTE& b)
    {
        if (m_nPos == m_nLen && !Fill())
            return false;
        b = m_buffer[m_nPos++];
        return true;
    }

    // Gives back the byte that Next handed out last.
    void Unget()
    {
        if (m_nPos > 0)
            --m_nPos;
    }

    // Up to count bytes; returns how many arrived.
    DWORD Read(BYTE* dst, DWORD count)
    {
        DWORD done = 0;
        while (done < count) {
            if (m_nPos == m_nLen && !Fill())
                break;
            DWORD n = std::min(count - done, m_nLen - m_nPos);
            std::memcpy(dst + done, m_buffer.data() + m_nPos, n);
            m_nPos += n;
            done += n;
        }
        return done;
    }

    // Gives the bytes read ahead back to the stream.
    void Release()
    {
        DWORD ahead = m_nLen - m_nPos;
        m_nPos = m_nLen = 0;
        if (ahead) {
            try {
                m_pFile->Seek(-LONG(ahead), 1);
            } catch (...) {}
        }
    }

private:
    bool Fill()
    {
        const DWORD want = DWORD(m_buffer.size());
        DWORD got = 0;
        m_nPos = 0;
        m_nLen = m_pFile->Read(m_buffer.data(), want, &got) ? want : std::min(got, want);
        return m_nLen > 0;
    }

    CRasterFileBase* m_pFile;
    std::vector<BYTE> m_buffer;
    DWORD m_nPos = 0;
    DWORD m_nLen = 0;
};

} // namespace pixstream
