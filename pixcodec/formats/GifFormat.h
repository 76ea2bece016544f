#pragma once
// GIF files: reads the first image of a GIF87a or GIF89a file into an 8-bit
// palette raster the size of the logical screen; writes rasters as a
// single-image GIF87a file with a 256-entry global colour table.
// The LZW coder is our own: codes of minimum size + 1 up to 12 bits, least
// significant bit first, in sub-blocks of at most 255 bytes; the encoder keeps
// its dictionary in one open-addressed table of packed entries.
#include "PixcodecExport.h"
#include "RasterFormat.h"

class CGifOutput;
namespace pixstream {
class CByteSource;
}

class PIXCODEC_API CGifFormat : public CRasterFormat {
public:
    // Raises CRasterError("Out of memory") when the tables cannot be allocated.
    CGifFormat();
    CGifFormat(const CGifFormat& other);
    CGifFormat& operator=(const CGifFormat& other);
    ~CGifFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    // 1 on success, 0 on failure; errors never leave the call.
    int Read(CRasterFileBase* file, CRaster& raster) override;
    // Rasters of 16, 24 and 32 bits are first reduced to at most 256 colours
    // (QuantizeRaster); flags bit 0 (kDither) asks for Floyd-Steinberg
    // dithering there. The other bits are not used, and palette rasters are
    // written as they are. 0 for empty rasters and sizes the file's 16-bit
    // fields cannot hold.
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;

    static constexpr DWORD kDither = 1;
    static constexpr int kTableSize = 5003;
    static constexpr int kBlockBytes = 255;
    static constexpr WORD kFlushCode = 0x2000;

protected:
    // Starts a dictionary for the given minimum code size (decoder and encoder).
    void InitTable(WORD minCodeSize);

private:
    WORD InCode();
    BYTE* DecodeCodes(BYTE* stack, WORD code);
    void Expand(BYTE* row);
    void Compress(CRaster& raster);
    int OutCode(WORD code);
    int FindMatch(WORD prefix, WORD pixel);

    int ReadImage(CRaster& raster);
    void RefillBlock();
    void DecodeRows(CRaster& raster);
    void WriteFile(CRaster& raster);
    void Release();

    WORD m_nWidth = 0;
    WORD m_nHeight = 0;
    WORD m_nColors = 0;
    short m_nBitsPerPixel = 0;
    int32_t m_nPixelsLeft = 0;
    char m_Signature[6] = {};
    WORD m_nScreenWidth = 0;
    WORD m_nScreenHeight = 0;
    BYTE m_nScreenFlags = 0;
    BYTE m_nBackground = 0;
    BYTE m_nAspect = 0;
    BYTE m_nBlockType = 0;
    WORD m_nImageLeft = 0;
    WORD m_nImageTop = 0;
    WORD m_nImageWidth = 0;
    WORD m_nImageHeight = 0;
    BYTE m_nImageFlags = 0;
    WORD m_nMinCodeSize = 0;
    WORD m_nClearCode = 0;
    WORD m_nEndCode = 0;
    WORD m_nFirstFree = 0;
    WORD m_nCodeSize = 0;
    WORD m_nNextCode = 0;
    WORD m_nCodeLimit = 0;
    WORD m_nBitPos = 0;
    BYTE* m_pCursor = nullptr;
    DWORD m_nCursorOffset = 0;
    WORD* m_pPrefix = nullptr;
    BYTE* m_pSuffix = nullptr;
    short* m_pCodeTable = nullptr;
    BYTE* m_pStack = nullptr;
    BYTE m_Block[kBlockBytes + 3] = {};
    DWORD m_nBlockLeft = 0;

    // State of the image being decoded or encoded.
    pixstream::CByteSource* m_pInput = nullptr;
    BYTE* m_pCarry = nullptr;   // pixels of the last string not yet stored, on the stack
    WORD m_nPrevCode = 0;
    BYTE m_nFirstPixel = 0;
    DWORD m_nBlockFill = 0;     // valid bytes in the block buffer
    bool m_bDataEnd = false;    // the block terminator has been read
    bool m_bImageDone = false;  // end code seen, or the data ran out
    DWORD m_nRowPixels = 0;     // pixels the last Expand stored
    CGifOutput* m_pOutput = nullptr;
    DWORD* m_pDictionary = nullptr;  // the encoder's table, for the length of one Compress
    DWORD m_nColumn = 0;
    DWORD m_nRowBytes = 0;
    bool m_bWriteFailed = false;
};
