/*
 * Moves numbers, times and strings between memory and a CFile through one buffer, in a direction
 * fixed at construction. The typed operators turn values into little-endian bytes and pass them to
 * Write or ReadExact, which check the direction and use the buffer. When loading, the bytes
 * between the current position and the maximum are read but not yet consumed; when storing, those
 * before the current position still await the file. Call Close at the end of storing to learn of a
 * failed write, since the destructor swallows it.
 */
#include "Archive.h"

#include <algorithm>
#include <cstring>

namespace {
// Strings are read in pieces, so a length prefix that lies runs into the end
// of the file before much memory is taken.
constexpr size_t kStringPiece = 64 * 1024;

// The range of c decides the length: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC. Surrogates
// must be dealt with beforehand, as Utf16ToUtf8 does.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-16LE to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(const BYTE* p, size_t units)
{
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = GetLE16(p + 2 * i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            uint32_t low = GetLE16(p + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries 10 bits above 0x10000. D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = U+1F600, and the extra increment skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
                AppendUtf8(out, c);
                continue;
            }
        }
        // Only the lone half is replaced; the unit after it gets its own turn, so D800 0041
        // becomes U+FFFD and then A.
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}
} // namespace

// The archive borrows the file and never closes it. Buffer sizes below 128, negative ones
// included, become 128.
CArchive::CArchive(CFile* file, UINT mode, int bufferSize)
    : m_pFile(file), m_bLoading((mode & load) != 0), m_bNoFlushOnDelete((mode & bNoFlushOnDelete) != 0),
      m_buffer(size_t(bufferSize < 128 ? 128 : bufferSize))
{}

CArchive::~CArchive()
{
    if (m_pFile && !m_bLoading && !m_bNoFlushOnDelete) {
        try {
            Flush();
        } catch (...) {
            // A destructor cannot report; callers who care call Close.
        }
    }
}

void CArchive::CheckLoading() const
{
    if (!m_pFile)
        throw CArchiveException(CArchiveException::genericException);
    if (!m_bLoading)
        throw CArchiveException(CArchiveException::writeOnly);
}

void CArchive::CheckStoring() const
{
    if (!m_pFile)
        throw CArchiveException(CArchiveException::genericException);
    if (m_bLoading)
        throw CArchiveException(CArchiveException::readOnly);
}

void CArchive::FillBuffer()
{
    m_nCur = 0;
    m_nMax = m_pFile->Read(m_buffer.data(), UINT(m_buffer.size()));
}

// May return fewer bytes than asked for when the file runs out; ReadExact turns that into an
// exception.
UINT CArchive::Read(void* buffer, UINT count)
{
    CheckLoading();
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < count) {
        if (m_nCur == m_nMax) {
            UINT rest = count - done;
            // Large runs go straight from the file.
            if (rest >= m_buffer.size()) {
                // The buffer is empty at this point, so reading past it keeps the bytes in order.
                // One file read settles the rest, even if it comes back short.
                UINT n = m_pFile->Read(out + done, rest);
                done += n;
                break;
            }
            FillBuffer();
            if (m_nMax == 0)
                break;
        }
        size_t n = std::min<size_t>(m_nMax - m_nCur, count - done);
        std::memcpy(out + done, m_buffer.data() + m_nCur, n);
        m_nCur += n;
        done += UINT(n);
    }
    return done;
}

void CArchive::ReadExact(void* buffer, UINT count)
{
    if (Read(buffer, count) != count)
        throw CArchiveException(CArchiveException::endOfFile);
}

void CArchive::Write(const void* buffer, UINT count)
{
    CheckStoring();
    auto* in = static_cast<const BYTE*>(buffer);
    // The current position never exceeds the buffer size, so the subtraction cannot wrap. With a
    // 4096-byte buffer holding 4000, a write of 200 exceeds the 96 free, so the buffer is flushed
    // first and the 200 are then buffered. A write of 5000 goes straight to the file after the
    // same flush, which keeps the order.
    if (count > m_buffer.size() - m_nCur) {
        Flush();
        if (count >= m_buffer.size()) {
            m_pFile->Write(in, count);
            return;
        }
    }
    std::memcpy(m_buffer.data() + m_nCur, in, count);
    m_nCur += count;
}

void CArchive::Flush()
{
    if (!m_pFile)
        return;
    if (m_bLoading) {
        // Moves the file back over bytes buffered but not consumed: with 4096 read and 100 used,
        // it seeks by -3996, so the file stands where the archive's reader does.
        if (m_nMax > m_nCur)
            m_pFile->Seek(-LONG(m_nMax - m_nCur), CFile::current);
        m_nCur = m_nMax = 0;
        return;
    }
    if (m_nCur) {
        // Empty the buffer first, so a failed write is not repeated by the destructor.
        size_t n = m_nCur;
        m_nCur = 0;
        m_pFile->Write(m_buffer.data(), UINT(n));
    }
}

void CArchive::Close()
{
    Flush();
    m_pFile = nullptr;
}

// Drops buffered data without writing it or moving the file. Later reads and writes throw, and the
// destructor does nothing.
void CArchive::Abort()
{
    m_pFile = nullptr;
    m_nCur = m_nMax = 0;
}

CArchive& CArchive::operator<<(BYTE v)
{
    Write(&v, 1);
    return *this;
}

CArchive& CArchive::operator<<(WORD v)
{
    BYTE b[2];
    PutLE16(b, v);
    Write(b, 2);
    return *this;
}

CArchive& CArchive::operator<<(DWORD v)
{
    BYTE b[4];
    PutLE32(b, v);
    Write(b, 4);
    return *this;
}

CArchive& CArchive::operator<<(LONG v) { return *this << DWORD(v); }

// The format keeps 32 bits of the time.
CArchive& CArchive::operator<<(const CTime& v) { return *this << DWORD(uint64_t(v.GetTime())); }

// Lengths up to 254 take one byte. 255 is written as FF FF 00, and 65533 as FF FD FF. 65534
// already needs the long form, FF FF FF FE FF 00 00, because the word FFFE is the wide-string
// marker.
void CArchive::WriteStringLength(size_t length)
{
    if (length < 0xFF) {
        *this << BYTE(length);
    } else if (length < 0xFFFE) {
        *this << BYTE(0xFF) << WORD(length);
    } else {
        if (length > 0xFFFFFFFFu)
            throw CArchiveException(CArchiveException::genericException);
        *this << BYTE(0xFF) << WORD(0xFFFF) << DWORD(length);
    }
}

CArchive& CArchive::operator<<(const std::string& v)
{
    WriteStringLength(v.size());
    Write(v.data(), UINT(v.size()));
    return *this;
}

CArchive& CArchive::operator<<(const char* v) { return *this << std::string(v ? v : ""); }

CArchive& CArchive::operator>>(BYTE& v)
{
    ReadExact(&v, 1);
    return *this;
}

CArchive& CArchive::operator>>(WORD& v)
{
    BYTE b[2];
    ReadExact(b, 2);
    v = GetLE16(b);
    return *this;
}

CArchive& CArchive::operator>>(DWORD& v)
{
    BYTE b[4];
    ReadExact(b, 4);
    v = GetLE32(b);
    return *this;
}

CArchive& CArchive::operator>>(LONG& v)
{
    DWORD d;
    *this >> d;
    v = LONG(d);
    return *this;
}

CArchive& CArchive::operator>>(CTime& v)
{
    DWORD d;
    *this >> d;
    // The stored 32 bits are widened as unsigned, so FFFFFFFF loads as 4294967295 and not as -1.
    v = CTime(int64_t(d));
    return *this;
}

// Returns a count of characters, not bytes: FF FE FF 03 sets wide and returns 3, which means 6
// bytes follow. A second wide marker raises badSchema.
DWORD CArchive::ReadStringLength(bool& wide)
{
    wide = false;
    for (int prefix = 0; prefix < 2; ++prefix) {
        BYTE b;
        *this >> b;
        if (b < 0xFF)
            return b;
        WORD w;
        *this >> w;
        if (w == 0xFFFF) {
            DWORD d;
            *this >> d;
            return d;
        }
        if (w != 0xFFFE)
            return w;
        // The wide marker comes once, followed by the real prefix.
        if (wide)
            break;
        wide = true;
    }
    throw CArchiveException(CArchiveException::badSchema);
}

CArchive& CArchive::operator>>(std::string& v)
{
    bool wide;
    // 64 bits wide, because doubling a 32-bit unit count could overflow.
    uint64_t remaining = ReadStringLength(wide);
    if (wide)
        remaining *= 2;
    std::string raw;
    while (remaining) {
        size_t n = size_t(std::min<uint64_t>(remaining, kStringPiece));
        size_t old = raw.size();
        raw.resize(old + n);
        ReadExact(raw.data() + old, UINT(n));
        remaining -= n;
    }
    // The target is assigned only after the whole string has arrived, so a truncated file raises
    // endOfFile and leaves v unchanged.
    v = wide ? Utf16ToUtf8(reinterpret_cast<const BYTE*>(raw.data()), raw.size() / 2) : std::move(raw);
    return *this;
}
