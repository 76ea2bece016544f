#pragma once
// Small pieces that the codecs share.
#include <algorithm>
#include <cstring>
#include <vector>

#include "RasterFile.h"
#include "RasterLimits.h"

namespace pixstream {

// The one way out of a failed codec call: the reason becomes the thread's
// last error and the result is 0. A refusal that was recorded with its
// reason code before it was raised (the budget's) keeps that code.
inline int Failure(const CRasterError& error)
{
    if (error.m_strMessage != GetRasterLastError())
        SetRasterLastError(error.m_strMessage);
    return 0;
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
