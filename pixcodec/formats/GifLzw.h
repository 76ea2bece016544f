#pragma once
// The GIF codec's LZW coder, for the length of one Read or Write: the
// decoder's tables and input window, the encoder's dictionary and output.
// Codes run from the minimum code size + 1 up to 12 bits, least significant
// bit first, in sub-blocks of at most 255 bytes.
#include <vector>

#include "GifFormat.h"
#include "StreamHelpers.h"

class CGifOutput;

class CGifLzw {
public:
    static constexpr int kTableSize = CGifFormat::kTableSize;
    static constexpr int kBlockBytes = CGifFormat::kBlockBytes;
    static constexpr WORD kFlushCode = CGifFormat::kFlushCode;

    CGifLzw();
    // The coder points into its own tables and at the streams of its call.
    CGifLzw(const CGifLzw&) = delete;
    CGifLzw& operator=(const CGifLzw&) = delete;

    // Starts a dictionary for the given minimum code size (decoder and encoder).
    void InitTable(WORD minCodeSize);

    // Decoding: the LZW data of an image of rows `width` pixels wide, read
    // from its sub-blocks in `input`. Raises CRasterError "Bad Format" for
    // codes that cannot be, and the stream's read failure when the data ends
    // inside a sub-block.
    void StartDecode(pixstream::CByteSource& input, WORD minCodeSize, WORD width);
    // Decodes one row into `row` (width pixels); a row cut short by the end
    // of the image keeps the rest of its content.
    void Expand(BYTE* row);
    // The end code was seen, or the data ran out.
    bool ImageDone() const { return m_bImageDone; }
    // Pixels the last Expand stored.
    DWORD RowPixels() const { return m_nRowPixels; }
    // Passes over the rest of the data, up to and including its terminator,
    // without decoding it; the image is done.
    void SkipData();

    // Encoding: writes the minimum code size byte (the raster's bits per
    // pixel) and the LZW data of the 8-bit raster, top row first, in
    // sub-blocks to `file`. False when the stream refused a write.
    bool Compress(CRasterFileBase* file, CRaster& raster);

private:
    WORD InCode();
    BYTE* DecodeCodes(BYTE* stack, WORD code);
    void RefillBlock();
    int OutCode(WORD code);
    int FindMatch(WORD prefix, WORD pixel);

    // Dictionary counters (decoder and encoder).
    WORD m_nWidth = 0;
    WORD m_nMinCodeSize = 0;
    WORD m_nClearCode = 0;
    WORD m_nEndCode = 0;
    WORD m_nFirstFree = 0;
    WORD m_nCodeSize = 0;
    WORD m_nNextCode = 0;
    WORD m_nCodeLimit = 0;

    // Decoder tables: prefix code and last pixel of each code, the string
    // being expanded (last pixel first). The code table, -1 for an empty
    // slot, is reset with every dictionary; the encoder's strings live in
    // m_dictionary.
    std::vector<WORD> m_prefix;
    std::vector<BYTE> m_suffix;
    std::vector<short> m_codeTable;
    std::vector<BYTE> m_stack;

    // Decoder input: a window of one sub-block's worth of code bits and up
    // to 3 bytes beyond it.
    pixstream::CByteSource* m_pInput = nullptr;
    BYTE m_Block[kBlockBytes + 3] = {};
    WORD m_nBitPos = 0;
    DWORD m_nBlockLeft = 0;    // bytes of the current sub-block not yet read
    DWORD m_nBlockFill = 0;    // valid bytes in the block buffer
    bool m_bDataEnd = false;   // the block terminator has been read
    bool m_bImageDone = false; // end code seen, or the data ran out

    // Decoder state between rows.
    BYTE* m_pCarry = nullptr; // pixels of the last string not yet stored, on the stack
    WORD m_nPrevCode = 0;
    BYTE m_nFirstPixel = 0;
    DWORD m_nRowPixels = 0; // pixels the last Expand stored

    // Encoder: its dictionary, for the length of one Compress, and its output.
    std::vector<DWORD> m_dictionary;
    CGifOutput* m_pOutput = nullptr;
    bool m_bWriteFailed = false;
};
