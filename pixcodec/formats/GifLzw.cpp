#include "GifLzw.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr WORD kMaxCodeSize = 12;
// The previous code before the first code of a dictionary.
constexpr WORD kNoCode = 0xFFFF;
constexpr WORD kBlockBits = CGifLzw::kBlockBytes * 8; // 2040

[[noreturn]] void Fail(const char* message) { throw CRasterError(message); }
} // namespace

// The encoder's output. Codes are packed least significant bit first into a
// plain run of bytes, 32 bits at a time; whole sub-blocks of 255 bytes are
// cut from that run, each behind its length byte, and gathered into large
// writes.
class CGifOutput {
public:
    static constexpr size_t kBlocksPerDrain = 256;
    static constexpr size_t kRawBytes = kBlocksPerDrain * CGifLzw::kBlockBytes;

    // The packing state, copied into the encoding loop so it stays in registers.
    struct Bits {
        uint64_t pending = 0; // bits not yet stored, lowest first
        unsigned count = 0;
        BYTE* end = nullptr; // next byte of the run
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
        : m_pFile(file), m_raw(kRawBytes + 16), m_blocks(kBlocksPerDrain * (CGifLzw::kBlockBytes + 1) + 16)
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
        size_t blocks = n / CGifLzw::kBlockBytes;
        size_t rest = n - blocks * CGifLzw::kBlockBytes;
        BYTE* out = m_blocks.data();
        std::memcpy(out, m_header.data(), m_header.size());
        out += m_header.size();
        m_header.clear();
        for (size_t i = 0; i < blocks; ++i, from += CGifLzw::kBlockBytes) {
            *out++ = BYTE(CGifLzw::kBlockBytes);
            std::memcpy(out, from, CGifLzw::kBlockBytes);
            out += CGifLzw::kBlockBytes;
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

CGifLzw::CGifLzw()
    : m_prefix(kTableSize, 0), m_suffix(kTableSize, 0), m_codeTable(kTableSize, short(-1)), m_stack(kTableSize, 0)
{}

void CGifLzw::InitTable(WORD minCodeSize)
{
    std::fill(m_codeTable.begin(), m_codeTable.end(), short(-1));
    m_nClearCode = WORD(1u << minCodeSize);
    m_nEndCode = WORD(m_nClearCode + 1);
    m_nFirstFree = m_nNextCode = WORD(m_nClearCode + 2);
    m_nCodeSize = WORD(minCodeSize + 1);
    m_nCodeLimit = WORD(1u << m_nCodeSize);
}

// ---- Decoding ----

void CGifLzw::StartDecode(pixstream::CByteSource& input, WORD minCodeSize, WORD width)
{
    m_pInput = &input;
    m_nWidth = width;
    m_pCarry = m_stack.data();
    m_nPrevCode = kNoCode;
    m_nFirstPixel = 0;
    m_bDataEnd = false;
    m_bImageDone = false;
    m_nRowPixels = 0;
    // The first refill finds the buffer used up.
    std::memset(m_Block, 0, sizeof m_Block);
    m_nBlockLeft = 0;
    m_nBitPos = kBlockBits;
    m_nBlockFill = kBlockBytes;
    m_nMinCodeSize = minCodeSize;
    InitTable(m_nMinCodeSize);
}

void CGifLzw::RefillBlock()
{
    const DWORD start = m_nBitPos / 8u;
    const DWORD keep = m_nBlockFill > start ? m_nBlockFill - start : 0;
    std::memmove(m_Block, m_Block + start, keep);
    m_nBlockFill = keep;
    m_nBitPos = WORD(m_nBitPos % 8u);
    while (m_nBlockFill < kBlockBytes && !m_bDataEnd) {
        if (m_nBlockLeft == 0) {
            BYTE length;
            if (!m_pInput->Next(length))
                throw CRasterError(CRasterError::ReadFailure);
            m_nBlockLeft = length;
            if (m_nBlockLeft == 0) {
                m_bDataEnd = true;
                break;
            }
        }
        const DWORD n = std::min<DWORD>(m_nBlockLeft, kBlockBytes - m_nBlockFill);
        if (m_pInput->Read(m_Block + m_nBlockFill, n) != n)
            throw CRasterError(CRasterError::ReadFailure);
        m_nBlockFill += n;
        m_nBlockLeft -= n;
    }
}

void CGifLzw::SkipData()
{
    BYTE skip[kBlockBytes];
    while (!m_bDataEnd) {
        if (m_nBlockLeft == 0) {
            BYTE length;
            if (!m_pInput->Next(length))
                throw CRasterError(CRasterError::ReadFailure);
            if (length == 0) {
                m_bDataEnd = true;
                break;
            }
            m_nBlockLeft = length;
        }
        if (m_pInput->Read(skip, m_nBlockLeft) != m_nBlockLeft)
            throw CRasterError(CRasterError::ReadFailure);
        m_nBlockLeft = 0;
    }
    m_bImageDone = true;
}

inline WORD CGifLzw::InCode()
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

inline BYTE* CGifLzw::DecodeCodes(BYTE* stack, WORD code)
{
    BYTE* const last = m_stack.data() + kTableSize - 1;
    const WORD* const prefix = m_prefix.data();
    const BYTE* const suffix = m_suffix.data();
    while (code >= m_nFirstFree) {
        if (stack >= last)
            Fail("Bad Format");
        *stack++ = suffix[code];
        code = prefix[code];
    }
    *stack = BYTE(code);
    return stack;
}

void CGifLzw::Expand(BYTE* row)
{
    const DWORD width = m_nWidth;
    BYTE* const stack = m_stack.data();
    DWORD n = 0;
    m_nRowPixels = 0;

    // Pixels of a string that ran past the end of the previous row.
    BYTE* top = m_pCarry;
    while (top > stack && n < width)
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
            stack[0] = m_nFirstPixel;
            sp = DecodeCodes(stack + 1, m_nPrevCode);
        } else if (code < m_nClearCode) {
            stack[0] = BYTE(code);
            sp = stack;
        } else {
            sp = DecodeCodes(stack, code);
        }
        m_nFirstPixel = *sp;
        top = sp + 1;
        while (top > stack && n < width)
            row[n++] = *--top;
        m_pCarry = top;

        if (m_nNextCode <= m_nCodeLimit) {
            m_prefix[m_nNextCode] = m_nPrevCode;
            m_suffix[m_nNextCode] = m_nFirstPixel;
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

// ---- Encoding ----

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

inline int CGifLzw::FindMatch(WORD prefix, WORD pixel)
{
    const DWORD key = StringKey(prefix, pixel);
    const DWORD* const table = m_dictionary.data();
    DWORD slot = (key * 0x9E3779B1u) >> (32 - kDictionaryBits);
    for (;;) {
        const DWORD entry = table[slot];
        if (entry == 0 || entry >> kEntryCodeBits == key)
            return int(slot);
        slot = (slot + 1) & (kDictionarySlots - 1);
    }
}

inline int CGifLzw::OutCode(WORD code)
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

bool CGifLzw::Compress(CRasterFileBase* file, CRaster& raster)
{
    CGifOutput output(file);
    m_pOutput = &output;
    m_bWriteFailed = false;
    m_dictionary.assign(kDictionarySlots, 0);

    m_nWidth = WORD(raster.m_nWidth);
    const DWORD rowBytes = DWORD(raster.m_nBytesPerRow);

    m_nMinCodeSize = WORD(raster.m_nBitCount);
    InitTable(m_nMinCodeSize);

    output.PutHeader(BYTE(m_nMinCodeSize));
    OutCode(m_nClearCode);

    // The loop keeps the dictionary's counters and the packing state in
    // locals; they go back to the members around the rare OutCode calls.
    DWORD* const table = m_dictionary.data();
    const DWORD firstFree = m_nFirstFree;
    const unsigned resetSize = m_nMinCodeSize + 1u;
    DWORD nextCode = m_nNextCode, codeLimit = m_nCodeLimit;
    unsigned codeSize = m_nCodeSize;
    CGifOutput::Bits bits = output.m_bits;

    // The top image row is the last row in memory.
    const LONG width = raster.m_nWidth, height = raster.m_nHeight;
    const BYTE* row = raster.m_pBits + DWORD(height - 1) * rowBytes;
    WORD prefix = row[0];
    LONG x = 1;
    for (LONG y = 0; y < height; ++y, row -= rowBytes, x = 0) {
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
                std::fill(m_dictionary.begin(), m_dictionary.end(), 0u);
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

    OutCode(prefix);
    // A decoder adds the entry of the last code before it reads the end code;
    // when that entry reaches the code limit it reads the end code one bit wider.
    if (m_nNextCode == m_nCodeLimit && m_nCodeSize < kMaxCodeSize)
        ++m_nCodeSize;
    OutCode(m_nEndCode);
    OutCode(kFlushCode);
    m_pOutput = nullptr;
    return !m_bWriteFailed;
}
