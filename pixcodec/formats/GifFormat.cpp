#include "GifFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PixelFormat.h"
#include "RasterConvert.h"
#include "RasterLimits.h"
#include "StreamHelpers.h"

namespace {
constexpr WORD kMaxCodeSize = 12;
// The previous code before the first code of a dictionary.
constexpr WORD kNoCode = 0xFFFF;
constexpr WORD kBlockBits = CGifFormat::kBlockBytes * 8;  // 2040
constexpr BYTE kExtensionIntroducer = 0x21;
constexpr BYTE kImageSeparator = 0x2C;
constexpr BYTE kTrailer = 0x3B;
constexpr BYTE kColorTableFlag = 0x80;
constexpr BYTE kInterlaceFlag = 0x40;

[[noreturn]] void Fail(const char* message) { throw CRasterError(message); }

// Entries of a colour table of the given descriptor flags.
int TableEntries(BYTE flags) { return 2 << (flags & 7); }

} // namespace

// The encoder's output. Codes are packed least significant bit first into a
// plain run of bytes, 32 bits at a time; whole sub-blocks of 255 bytes are
// cut from that run, each behind its length byte, and gathered into large
// writes.
class CGifOutput {
public:
    static constexpr size_t kBlocksPerDrain = 256;
    static constexpr size_t kRawBytes = kBlocksPerDrain * CGifFormat::kBlockBytes;

    // The packing state, copied into the encoding loop so it stays in registers.
    struct Bits {
        uint64_t pending = 0;  // bits not yet stored, lowest first
        unsigned count = 0;
        BYTE* end = nullptr;   // next byte of the run
        BYTE* limit = nullptr;

        void Put(DWORD code, unsigned size)
        {
            pending |= uint64_t(code) << count;
            count += size;
            if (count >= 32) {
                const uint32_t word = uint32_t(pending);
                std::memcpy(end, &word, 4);
                end += 4;
                pending >>= 32;
                count -= 32;
            }
        }
        bool Full() const { return end >= limit; }
    };

    explicit CGifOutput(CRasterFileBase* file)
        : m_pFile(file), m_raw(kRawBytes + 16), m_blocks(kBlocksPerDrain * (CGifFormat::kBlockBytes + 1) + 16)
    {
        m_bits.end = m_raw.data();
        m_bits.limit = m_raw.data() + kRawBytes;
    }

    // A byte ahead of the sub-blocks (the minimum code size).
    void PutHeader(BYTE b) { m_header.push_back(b); }

    Bits m_bits;

    // Writes out the whole sub-blocks of the run.
    void Drain() { Cut(false); }

    // Ends the data: the last bits and the last, partial sub-block go out.
    // With nothing pending no sub-block is written: an empty one would end
    // the data, and the terminator after it would be a stray byte. False
    // when the stream refused a write.
    bool Flush()
    {
        while (m_bits.count > 0) {
            *m_bits.end++ = BYTE(m_bits.pending);
            m_bits.pending >>= 8;
            m_bits.count = m_bits.count > 8 ? m_bits.count - 8 : 0;
        }
        m_bits.pending = 0;
        Cut(true);
        return !m_bFailed;
    }

private:
    void Cut(bool all)
    {
        const BYTE* from = m_raw.data();
        const size_t n = size_t(m_bits.end - from);
        size_t blocks = n / CGifFormat::kBlockBytes;
        size_t rest = n - blocks * CGifFormat::kBlockBytes;
        BYTE* out = m_blocks.data();
        std::memcpy(out, m_header.data(), m_header.size());
        out += m_header.size();
        m_header.clear();
        for (size_t i = 0; i < blocks; ++i, from += CGifFormat::kBlockBytes) {
            *out++ = BYTE(CGifFormat::kBlockBytes);
            std::memcpy(out, from, CGifFormat::kBlockBytes);
            out += CGifFormat::kBlockBytes;
        }
        if (all && rest > 0) {
            *out++ = BYTE(rest);
            std::memcpy(out, from, rest);
            out += rest;
            rest = 0;
        }
        std::memmove(m_raw.data(), from, rest);
        m_bits.end = m_raw.data() + rest;
        const DWORD size = DWORD(out - m_blocks.data());
        if (size > 0 && !m_bFailed && !m_pFile->Write(m_blocks.data(), size))
            m_bFailed = true;
    }

    CRasterFileBase* m_pFile;
    std::vector<BYTE> m_raw;
    std::vector<BYTE> m_blocks;
    std::vector<BYTE> m_header;
    bool m_bFailed = false;
};

namespace {
using pixstream::CByteSource;

// The stream's read failure when the data has ended.
BYTE NextByte(CByteSource& in)
{
    BYTE b;
    if (!in.Next(b))
        throw CRasterError(CRasterError::ReadFailure);
    return b;
}

bool ReadExactly(CByteSource& in, BYTE* dst, DWORD count) { return in.Read(dst, count) == count; }

// Returns true when the stream ended before all of the table arrived.
bool ReadColorTable(CByteSource& in, BYTE flags, RGBQUAD* palette)
{
    BYTE rgb[256 * 3];
    const int n = TableEntries(flags);
    if (!ReadExactly(in, rgb, DWORD(n * 3)))
        return true;
    for (int i = 0; i < n; ++i) {
        palette[i].rgbRed = rgb[3 * i];
        palette[i].rgbGreen = rgb[3 * i + 1];
        palette[i].rgbBlue = rgb[3 * i + 2];
    }
    return false;
}
} // namespace

CGifFormat::CGifFormat()
{
    m_pPrefix = static_cast<WORD*>(std::malloc(kTableSize * sizeof(WORD)));
    m_pSuffix = static_cast<BYTE*>(std::malloc(kTableSize));
    m_pCodeTable = static_cast<short*>(std::malloc(kTableSize * sizeof(short)));
    m_pStack = static_cast<BYTE*>(std::malloc(kTableSize));
    if (!m_pPrefix || !m_pSuffix || !m_pCodeTable || !m_pStack) {
        Release();
        throw CRasterError("Out of memory");
    }
    std::memset(m_pPrefix, 0, kTableSize * sizeof(WORD));
    std::memset(m_pSuffix, 0, kTableSize);
    std::memset(m_pStack, 0, kTableSize);
    std::fill_n(m_pCodeTable, kTableSize, short(-1));
}

CGifFormat::CGifFormat(const CGifFormat& other) : CGifFormat()
{
    *this = other;
}

CGifFormat& CGifFormat::operator=(const CGifFormat& other)
{
    if (this == &other)
        return *this;
    // Every object keeps its own tables; the rest is copied member by member.
    WORD* prefix = m_pPrefix;
    BYTE* suffix = m_pSuffix;
    short* codes = m_pCodeTable;
    BYTE* stack = m_pStack;
    const size_t carry = other.m_pCarry ? size_t(other.m_pCarry - other.m_pStack) : 0;
    CRasterFormat::operator=(other);
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_nColors = other.m_nColors;
    m_nBitsPerPixel = other.m_nBitsPerPixel;
    m_nPixelsLeft = other.m_nPixelsLeft;
    std::memcpy(m_Signature, other.m_Signature, sizeof m_Signature);
    m_nScreenWidth = other.m_nScreenWidth;
    m_nScreenHeight = other.m_nScreenHeight;
    m_nScreenFlags = other.m_nScreenFlags;
    m_nBackground = other.m_nBackground;
    m_nAspect = other.m_nAspect;
    m_nBlockType = other.m_nBlockType;
    m_nImageLeft = other.m_nImageLeft;
    m_nImageTop = other.m_nImageTop;
    m_nImageWidth = other.m_nImageWidth;
    m_nImageHeight = other.m_nImageHeight;
    m_nImageFlags = other.m_nImageFlags;
    m_nMinCodeSize = other.m_nMinCodeSize;
    m_nClearCode = other.m_nClearCode;
    m_nEndCode = other.m_nEndCode;
    m_nFirstFree = other.m_nFirstFree;
    m_nCodeSize = other.m_nCodeSize;
    m_nNextCode = other.m_nNextCode;
    m_nCodeLimit = other.m_nCodeLimit;
    m_nBitPos = other.m_nBitPos;
    m_pCursor = other.m_pCursor;
    m_nCursorOffset = other.m_nCursorOffset;
    std::memcpy(m_Block, other.m_Block, sizeof m_Block);
    m_nBlockLeft = other.m_nBlockLeft;
    m_pInput = nullptr;
    m_pCarry = stack + carry;
    m_nPrevCode = other.m_nPrevCode;
    m_nFirstPixel = other.m_nFirstPixel;
    m_nBlockFill = other.m_nBlockFill;
    m_bDataEnd = other.m_bDataEnd;
    m_bImageDone = other.m_bImageDone;
    m_nColumn = other.m_nColumn;
    m_nRowBytes = other.m_nRowBytes;
    m_nRowPixels = other.m_nRowPixels;
    m_pOutput = nullptr;
    m_pDictionary = nullptr;
    m_bWriteFailed = other.m_bWriteFailed;
    m_pPrefix = prefix;
    m_pSuffix = suffix;
    m_pCodeTable = codes;
    m_pStack = stack;
    return *this;
}

CGifFormat::~CGifFormat() { Release(); }

void CGifFormat::Release()
{
    std::free(m_pPrefix);
    std::free(m_pSuffix);
    std::free(m_pCodeTable);
    std::free(m_pStack);
    m_pPrefix = nullptr;
    m_pSuffix = nullptr;
    m_pCodeTable = nullptr;
    m_pStack = nullptr;
}

void CGifFormat::InitTable(WORD minCodeSize)
{
    std::fill_n(m_pCodeTable, kTableSize, short(-1));
    m_nClearCode = WORD(1u << minCodeSize);
    m_nEndCode = WORD(m_nClearCode + 1);
    m_nFirstFree = m_nNextCode = WORD(m_nClearCode + 2);
    m_nCodeSize = WORD(minCodeSize + 1);
    m_nCodeLimit = WORD(1u << m_nCodeSize);
}

// ---- Reading ----

int CGifFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    m_pFile = file;
    CStreamGuard guard(file, true);
    if (!guard.IsOpen())
        return 0;
    try {
        // Read ahead in blocks; what is not consumed goes back to the stream.
        CByteSource input(file, 65536);
        m_pInput = &input;
        const int result = ReadImage(raster);
        m_pInput = nullptr;
        return result;
    } catch (const CRasterError& error) {
        m_pInput = nullptr;
        return pixstream::Failure(error);
    }
}

int CGifFormat::ReadImage(CRaster& raster)
{
    CByteSource& in = *m_pInput;
    m_pCarry = m_pStack;
    m_nPrevCode = kNoCode;
    m_nFirstPixel = 0;
    m_bDataEnd = false;
    m_bImageDone = false;

    if (!ReadExactly(in, reinterpret_cast<BYTE*>(m_Signature), sizeof m_Signature))
        Fail("Can not read header info");
    if (std::memcmp(m_Signature, "GIF87a", 6) != 0 && std::memcmp(m_Signature, "GIF89a", 6) != 0)
        Fail("Bad Format");

    // Logical screen descriptor.
    BYTE screen[7];
    if (!ReadExactly(in, screen, sizeof screen))
        Fail("Can not read header info");
    m_nScreenWidth = GetLE16(screen);
    m_nScreenHeight = GetLE16(screen + 2);
    m_nScreenFlags = screen[4];
    m_nBackground = screen[5];
    m_nAspect = screen[6];
    if (!CheckRasterPixels(m_nScreenWidth, m_nScreenHeight))
        Fail(GetRasterLastError());
    if (!raster.SetDimensions(m_nScreenWidth, m_nScreenHeight, 8, 1))
        Fail(m_nScreenWidth && m_nScreenHeight ? "Out of memory" : "Bad Format");
    if (m_nScreenFlags & kColorTableFlag) {
        m_nColors = WORD(TableEntries(m_nScreenFlags));
        if (ReadColorTable(in, m_nScreenFlags, raster.m_Palette))
            Fail("Can not read header info");
    }

    // Extensions are skipped whatever their label; the first image is read.
    for (;;) {
        if (!in.Next(m_nBlockType))
            Fail("Bad Format");
        if (m_nBlockType == kTrailer)
            Fail("Bad Format");
        if (m_nBlockType == kImageSeparator)
            break;
        if (m_nBlockType != kExtensionIntroducer)
            continue;
        BYTE label, length;
        if (!in.Next(label))
            Fail("Bad Format");
        BYTE skip[255];
        for (;;) {
            if (!in.Next(length))
                Fail("Bad Format");
            if (length == 0)
                break;
            if (!ReadExactly(in, skip, length))
                Fail("Bad Format");
        }
    }

    BYTE desc[9];
    if (!ReadExactly(in, desc, sizeof desc))
        Fail("Bad Format");
    m_nImageLeft = GetLE16(desc);
    m_nImageTop = GetLE16(desc + 2);
    m_nImageWidth = GetLE16(desc + 4);
    m_nImageHeight = GetLE16(desc + 6);
    m_nImageFlags = desc[8];
    if (m_nImageFlags & kColorTableFlag) {
        m_nColors = WORD(TableEntries(m_nImageFlags));
        if (ReadColorTable(in, m_nImageFlags, raster.m_Palette))
            Fail("Bad Format");
    }

    // The first refill finds the buffer used up.
    std::memset(m_Block, 0, sizeof m_Block);
    m_nBlockLeft = 0;
    m_nBitPos = kBlockBits;
    m_nBlockFill = kBlockBytes;
    m_nMinCodeSize = NextByte(in);
    // Codes are at most 12 bits wide, so a dictionary needs room for one
    // code beyond its clear and end codes.
    if (m_nMinCodeSize < 2 || m_nMinCodeSize > 11)
        Fail("Bad Format");
    InitTable(m_nMinCodeSize);

    DecodeRows(raster);

    NextByte(in);
    return 1;
}

// Decodes the image into its rectangle of the screen; the rest of the screen
// shows the background colour, and what lies outside the screen is dropped.
void CGifFormat::DecodeRows(CRaster& raster)
{
    const DWORD screenW = DWORD(raster.m_nWidth);
    const DWORD screenH = DWORD(raster.m_nHeight);
    const DWORD left = m_nImageLeft;
    const DWORD top = m_nImageTop;
    m_nWidth = m_nImageWidth;
    m_nHeight = m_nImageHeight;
    const bool covers = left == 0 && top == 0 && m_nWidth >= screenW && m_nHeight >= screenH;
    if (!covers && m_nBackground != 0) {
        for (DWORD y = 0; y < screenH; ++y)
            std::memset(raster.GetRow(LONG(y)), m_nBackground, screenW);
    }
    if (m_nWidth == 0 || m_nHeight == 0)
        return;

    // Rows that fit the screen whole are decoded in place, others through a
    // scratch row.
    const bool inPlace = left + m_nWidth <= screenW;
    const DWORD visible = left < screenW ? std::min<DWORD>(m_nWidth, screenW - left) : 0;
    std::vector<BYTE> scratch(m_nWidth);

    auto decodeRow = [&](DWORD r) {
        const DWORD y = top + r;
        if (y < screenH && inPlace) {
            Expand(raster.GetRow(LONG(y)) + left);
            return;
        }
        Expand(scratch.data());
        if (y < screenH && visible)
            std::memcpy(raster.GetRow(LONG(y)) + left, scratch.data(), std::min(visible, m_nRowPixels));
    };

    if (m_nImageFlags & kInterlaceFlag) {
        static const DWORD kStart[4] = {0, 4, 2, 1};
        static const DWORD kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && !m_bImageDone; ++pass)
            for (DWORD r = kStart[pass]; r < m_nHeight && !m_bImageDone; r += kStep[pass])
                decodeRow(r);
    } else {
        for (DWORD r = 0; r < m_nHeight && !m_bImageDone; ++r)
            decodeRow(r);
    }
}

void CGifFormat::RefillBlock()
{
    const DWORD start = m_nBitPos / 8u;
    const DWORD keep = m_nBlockFill > start ? m_nBlockFill - start : 0;
    std::memmove(m_Block, m_Block + start, keep);
    m_nBlockFill = keep;
    m_nBitPos = WORD(m_nBitPos % 8u);
    while (m_nBlockFill < kBlockBytes && !m_bDataEnd) {
        if (m_nBlockLeft == 0) {
            m_nBlockLeft = NextByte(*m_pInput);
            if (m_nBlockLeft == 0) {
                m_bDataEnd = true;
                break;
            }
        }
        const DWORD n = std::min<DWORD>(m_nBlockLeft, kBlockBytes - m_nBlockFill);
        if (!ReadExactly(*m_pInput, m_Block + m_nBlockFill, n))
            throw CRasterError(CRasterError::ReadFailure);
        m_nBlockFill += n;
        m_nBlockLeft -= n;
    }
}

inline WORD CGifFormat::InCode()
{
    if (DWORD(m_nBitPos) + m_nCodeSize > m_nBlockFill * 8u) {
        RefillBlock();
        // Data that ends without an end code ends the image.
        if (DWORD(m_nBitPos) + m_nCodeSize > m_nBlockFill * 8u) {
            m_bImageDone = true;
            return m_nEndCode;
        }
    }
    const BYTE* p = m_Block + (m_nBitPos >> 3);
    const DWORD bits = DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16;
    const WORD code = WORD((bits >> (m_nBitPos & 7)) & ((1u << m_nCodeSize) - 1));
    m_nBitPos = WORD(m_nBitPos + m_nCodeSize);
    return code;
}

inline BYTE* CGifFormat::DecodeCodes(BYTE* stack, WORD code)
{
    BYTE* const last = m_pStack + kTableSize - 1;
    while (code >= m_nFirstFree) {
        if (stack >= last)
            Fail("Bad Format");
        *stack++ = m_pSuffix[code];
        code = m_pPrefix[code];
    }
    *stack = BYTE(code);
    return stack;
}

void CGifFormat::Expand(BYTE* row)
{
    const DWORD width = m_nWidth;
    DWORD n = 0;
    m_nRowPixels = 0;

    // Pixels of a string that ran past the end of the previous row.
    BYTE* top = m_pCarry;
    while (top > m_pStack && n < width)
        row[n++] = *--top;
    m_pCarry = top;

    while (n < width && !m_bImageDone) {
        WORD code = InCode();
        if (code == m_nEndCode) {
            m_bImageDone = true;
            break;
        }
        if (code == m_nClearCode) {
            InitTable(m_nMinCodeSize);
            m_nPrevCode = kNoCode;
            continue;
        }
        if (m_nPrevCode == kNoCode) {
            // The first code of a dictionary, also when the data does not
            // start with a clear code: a single pixel, and nothing to add.
            // Minimum code sizes above 8 have single-pixel codes beyond a
            // byte; they keep their low 8 bits.
            if (code >= m_nClearCode)
                Fail("Bad Format");
            m_nPrevCode = code;
            m_nFirstPixel = BYTE(code);
            row[n++] = BYTE(code);
            continue;
        }
        BYTE* sp;
        if (code >= m_nNextCode) {
            // Only the code about to be assigned may be used before it exists.
            if (code > m_nNextCode)
                Fail("Bad Format");
            m_pStack[0] = m_nFirstPixel;
            sp = DecodeCodes(m_pStack + 1, m_nPrevCode);
        } else if (code < m_nClearCode) {
            m_pStack[0] = BYTE(code);
            sp = m_pStack;
        } else {
            sp = DecodeCodes(m_pStack, code);
        }
        m_nFirstPixel = *sp;
        top = sp + 1;
        while (top > m_pStack && n < width)
            row[n++] = *--top;
        m_pCarry = top;

        if (m_nNextCode <= m_nCodeLimit) {
            m_pPrefix[m_nNextCode] = m_nPrevCode;
            m_pSuffix[m_nNextCode] = m_nFirstPixel;
            ++m_nNextCode;
            if (m_nNextCode == m_nCodeLimit && m_nCodeSize < kMaxCodeSize) {
                ++m_nCodeSize;
                m_nCodeLimit = WORD(m_nCodeLimit * 2);
            }
        }
        m_nPrevCode = code;
    }
    m_nRowPixels = n;
}

// ---- Writing ----

int CGifFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    m_pFile = file;
    if (!raster.m_pBits || raster.m_nWidth <= 0 || raster.m_nHeight <= 0 || raster.m_nWidth > 0xFFFF ||
        raster.m_nHeight > 0xFFFF)
        return 0;
    // 1- and 4-bit indices are widened; direct colour is reduced to a palette.
    CRaster wide;
    CRaster* source = &raster;
    if (raster.m_nBitCount == 16 || raster.m_nBitCount == 24 || raster.m_nBitCount == 32) {
        if (!QuantizeRaster(raster, wide, 256, (flags & kDither) != 0))
            return 0;
        source = &wide;
    } else if (raster.m_nBitCount == 1 || raster.m_nBitCount == 4) {
        if (!wide.SetDimensions(raster.m_nWidth, raster.m_nHeight, 8, 1))
            return 0;
        for (LONG y = 0; y < raster.m_nHeight; ++y)
            pixfmt::IndexRow(raster.GetRow(y), raster.m_nBitCount, size_t(raster.m_nWidth), wide.GetRow(y));
        wide.m_nColors = raster.m_nColors;
        std::memcpy(wide.m_Palette, raster.m_Palette, sizeof wide.m_Palette);
        source = &wide;
    } else if (raster.m_nBitCount != 8) {
        return 0;
    }

    CStreamGuard guard(file, false);
    if (!guard.IsOpen())
        return 0;
    try {
        WriteFile(*source);
        return 1;
    } catch (const CRasterError& error) {
        return pixstream::Failure(error);
    }
}

void CGifFormat::WriteFile(CRaster& raster)
{
    m_bWriteFailed = false;
    if (!m_pFile->Write("GIF87a", 6))
        Fail("Can not write header info");

    // Logical screen: global table of 256 entries, colour resolution 5.
    BYTE screen[7];
    PutLE16(screen, WORD(raster.m_nWidth));
    PutLE16(screen + 2, WORD(raster.m_nHeight));
    screen[4] = 0xD7;
    screen[5] = 0;
    screen[6] = 0;
    if (!m_pFile->Write(screen, sizeof screen))
        Fail("Write failure");

    BYTE table[256 * 3] = {};
    const int colors = std::clamp(raster.m_nColors, 0, 256);
    for (int i = 0; i < colors; ++i) {
        table[3 * i] = raster.m_Palette[i].rgbRed;
        table[3 * i + 1] = raster.m_Palette[i].rgbGreen;
        table[3 * i + 2] = raster.m_Palette[i].rgbBlue;
    }
    if (!m_pFile->Write(table, sizeof table))
        Fail("Write failure");

    BYTE desc[10] = {kImageSeparator, 0, 0, 0, 0};
    PutLE16(desc + 5, WORD(raster.m_nWidth));
    PutLE16(desc + 7, WORD(raster.m_nHeight));
    desc[9] = 0;
    if (!m_pFile->Write(desc, sizeof desc))
        Fail("Write failure");

    Compress(raster);
    if (m_bWriteFailed)
        Fail("Write failure");

    const BYTE tail[2] = {0x00, kTrailer};
    if (!m_pFile->Write(tail, sizeof tail))
        Fail("Can not write header info");
}

// The encoder's dictionary: one open-addressed table of packed entries, the
// string's key (prefix code and pixel, 20 bits) above its code (12 bits). A
// code is never 0, so 0 marks an empty slot. The table has four slots for
// every code of a full dictionary, so probes stay short.
namespace {
constexpr int kDictionaryBits = 14;
constexpr DWORD kDictionarySlots = DWORD(1) << kDictionaryBits;
constexpr int kEntryCodeBits = 12;

inline DWORD StringKey(WORD prefix, WORD pixel) { return DWORD(prefix) << 8 | pixel; }
} // namespace

inline int CGifFormat::FindMatch(WORD prefix, WORD pixel)
{
    const DWORD key = StringKey(prefix, pixel);
    DWORD slot = (key * 0x9E3779B1u) >> (32 - kDictionaryBits);
    for (;;) {
        const DWORD entry = m_pDictionary[slot];
        if (entry == 0 || entry >> kEntryCodeBits == key)
            return int(slot);
        slot = (slot + 1) & (kDictionarySlots - 1);
    }
}

inline int CGifFormat::OutCode(WORD code)
{
    if (code == kFlushCode) {
        if (!m_pOutput->Flush()) {
            m_bWriteFailed = true;
            return 0;
        }
        return 1;
    }
    CGifOutput::Bits& bits = m_pOutput->m_bits;
    bits.Put(code, m_nCodeSize);
    if (bits.Full())
        m_pOutput->Drain();
    return 1;
}

void CGifFormat::Compress(CRaster& raster)
{
    CGifOutput output(m_pFile);
    m_pOutput = &output;
    std::vector<DWORD> dictionary(kDictionarySlots, 0);
    m_pDictionary = dictionary.data();

    m_nWidth = WORD(raster.m_nWidth);
    m_nHeight = WORD(raster.m_nHeight);
    m_nColors = WORD(std::clamp(raster.m_nColors, 0, 0xFFFF));
    m_nBitsPerPixel = short(raster.m_nBitCount);
    m_nPixelsLeft = int32_t(raster.m_nWidth) * raster.m_nHeight;
    m_nRowBytes = DWORD(raster.m_nBytesPerRow);
    m_pCursor = raster.m_pBits;
    m_nCursorOffset = DWORD(raster.m_nHeight - 1) * m_nRowBytes;
    m_nColumn = 0;

    m_nMinCodeSize = WORD(m_nBitsPerPixel);
    InitTable(m_nMinCodeSize);

    output.PutHeader(BYTE(m_nMinCodeSize));
    OutCode(m_nClearCode);

    // The loop keeps the dictionary's counters and the packing state in
    // locals; they go back to the members around the rare OutCode calls.
    DWORD* const table = m_pDictionary;
    const DWORD firstFree = m_nFirstFree;
    const unsigned resetSize = m_nMinCodeSize + 1u;
    DWORD nextCode = m_nNextCode, codeLimit = m_nCodeLimit;
    unsigned codeSize = m_nCodeSize;
    CGifOutput::Bits bits = output.m_bits;

    const LONG width = raster.m_nWidth, height = raster.m_nHeight;
    const BYTE* row = m_pCursor + m_nCursorOffset;
    WORD prefix = row[0];
    LONG x = 1;
    for (LONG y = 0; y < height; ++y, row -= m_nRowBytes, x = 0) {
        for (; x < width; ++x) {
            const WORD c = row[x];
            const int slot = FindMatch(prefix, c);
            const DWORD entry = table[slot];
            if (entry != 0) {
                prefix = WORD(entry & ((1u << kEntryCodeBits) - 1));
                continue;
            }
            bits.Put(prefix, codeSize);
            if (bits.Full()) {
                output.m_bits = bits;
                output.Drain();
                bits = output.m_bits;
            }
            if (nextCode == codeLimit && codeSize == kMaxCodeSize) {
                // Code 4096 would be next: a new dictionary starts instead.
                output.m_bits = bits;
                m_nCodeSize = WORD(codeSize);
                OutCode(m_nClearCode);
                bits = output.m_bits;
                nextCode = firstFree;
                codeSize = resetSize;
                codeLimit = 1u << codeSize;
                std::fill(dictionary.begin(), dictionary.end(), 0u);
            } else {
                table[slot] = StringKey(prefix, c) << kEntryCodeBits | nextCode;
                if (nextCode++ == codeLimit) {
                    ++codeSize;
                    codeLimit *= 2;
                }
            }
            prefix = c;
        }
    }
    output.m_bits = bits;
    m_nNextCode = WORD(nextCode);
    m_nCodeLimit = WORD(codeLimit);
    m_nCodeSize = WORD(codeSize);
    m_nPixelsLeft = 0;
    m_nColumn = m_nWidth;

    OutCode(prefix);
    // A decoder adds the entry of the last code before it reads the end code;
    // when that entry reaches the code limit it reads the end code one bit wider.
    if (m_nNextCode == m_nCodeLimit && m_nCodeSize < kMaxCodeSize)
        ++m_nCodeSize;
    OutCode(m_nEndCode);
    OutCode(kFlushCode);
    m_pOutput = nullptr;
    m_pDictionary = nullptr;
}
