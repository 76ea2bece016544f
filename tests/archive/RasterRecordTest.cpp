#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Archive.h"
#include "JpegFormat.h"
#include "RasterArchive.h"
#include "TestSupport.h"
#include "UiServices.h"

using namespace testsupport;

namespace {
using Bytes = std::vector<BYTE>;

// Stores the rasters; each result is compared with want (1 unless given).
Bytes StoreRasters(std::vector<CRaster*> rasters, std::vector<int> want = {})
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    for (size_t i = 0; i < rasters.size(); ++i)
        EXPECT_EQ(SerializeRaster(ar, *rasters[i]), i < want.size() ? want[i] : 1) << "raster " << i;
    ar.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

CRaster Pattern(int bits, int width = 37, int height = 19)
{
    CRaster r;
    r.SetDimensions(width, height, bits, 1);
    if (bits == 1) {
        // White on black, which a bilevel file must keep the right way round.
        r.m_Palette[0] = RGBQUAD{255, 255, 255, 0};
        r.m_Palette[1] = RGBQUAD{0, 0, 0, 0};
    } else if (bits <= 8) {
        for (int i = 0; i < r.m_nColors; ++i)
            r.m_Palette[i] = RGBQUAD{BYTE(i * 5), BYTE(255 - i), BYTE(i * 3 + 7), 0};
    }
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 7 + y * 13); });
    return r;
}

Bytes Record(const std::string& tag, const Bytes& image)
{
    Bytes out(1 + tag.size() + 4);
    out[0] = BYTE(tag.size());
    std::copy(tag.begin(), tag.end(), out.begin() + 1);
    PutLE32(&out[1 + tag.size()], DWORD(image.size()));
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// A 2x2 24-bit bitmap file: top row red, green; bottom row blue, white.
Bytes TinyBmp()
{
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLE32(&b[2], 54 + 16);
    PutLE32(&b[10], 54);
    PutLE32(&b[14], 40);
    PutLE32(&b[18], 2);
    PutLE32(&b[22], 2);
    PutLE16(&b[26], 1);
    PutLE16(&b[28], 24);
    PutLE32(&b[34], 16);
    // Rows bottom-up, pixels blue, green, red, padded to 4 bytes.
    const Bytes rows{255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

struct Loaded {
    CRaster raster;
    DWORD trailer = 0;
};

// Loads one record from bytes, then the double word that follows it. want:
// the result expected, 1 when the record decodes.
Loaded LoadRecord(Bytes bytes, CRaster start = CRaster(), int want = 1)
{
    Loaded out;
    out.raster = start;
    CMemFile file(bytes.data(), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    EXPECT_EQ(SerializeRaster(ar, out.raster), want);
    ar >> out.trailer;
    return out;
}

Bytes WithTrailer(Bytes record)
{
    for (BYTE b : {0xEF, 0xBE, 0xAD, 0xDE})
        record.push_back(b);
    return record;
}

// Keeps codec message boxes off the test output.
struct QuietBoxes : CHeadlessUiServices {
    QuietBoxes() { previous = SetUiServices(this); }
    ~QuietBoxes() override { SetUiServices(previous); }
    int MessageBox(const char*, const char* caption, UINT) override
    {
        captions.push_back(caption);
        return IDOK;
    }
    std::vector<std::string> captions;
    IUiServices* previous;
};
} // namespace

TEST(RasterRecord, DirectColourIsStoredAsJpegOfTheDefaultFlags)
{
    CRaster raster = Pattern(24);
    Bytes bytes = StoreRasters({&raster});

    CRasterMemFile stream;
    stream.OpenForWrite();
    ASSERT_EQ(CJpegFormat().Write(&stream, raster, 0x40000064), 1);
    Bytes jpeg(stream.m_pMemFile->GetBuffer(), stream.m_pMemFile->GetBuffer() + stream.m_pMemFile->GetLength());
    EXPECT_EQ(bytes, Record("JPG", jpeg));
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{3, 'J', 'P', 'G'}));

    Loaded back = LoadRecord(WithTrailer(bytes));
    CRaster decoded;
    ASSERT_EQ(CJpegFormat().Read(decoded, jpeg.data(), DWORD(jpeg.size())), 1);
    EXPECT_EQ(back.raster.m_nBitCount, 24);
    EXPECT_TRUE(ToRgb(back.raster) == ToRgb(decoded));
    EXPECT_EQ(back.trailer, 0xDEADBEEFu);
}

TEST(RasterRecord, OtherDepthsGoThroughLzwTiffAndComeBackUnchanged)
{
    TempDir dir;
    for (int bits : {1, 4, 8, 16}) {
        SCOPED_TRACE(bits);
        CRaster raster = Pattern(bits);
        Bytes bytes = StoreRasters({&raster});
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{3, 'T', 'I', 'F'}));
        DWORD n = GetLE32(&bytes[4]);
        ASSERT_EQ(n, bytes.size() - 8);
        EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 12), (Bytes{'I', 'I', 42, 0}));
        WriteFileBytes(dir.File("r.tif"), Bytes(bytes.begin() + 8, bytes.end()));
        EXPECT_NE(testsupport::Run("tiffinfo " + Shell(dir.File("r.tif")) + " 2>&1").out.find("LZW"),
                  std::string::npos);

        Loaded back = LoadRecord(WithTrailer(bytes));
        Rgb want = ToRgb(raster), got = ToRgb(back.raster);
        // 5-6-5 pixels come back as 24-bit; only the bits below the stored ones may differ.
        EXPECT_LE(MaxDifference(got, want), bits == 16 ? 7 : 0) << DescribeDifference(got, want);
        EXPECT_EQ(back.trailer, 0xDEADBEEFu);
    }
}

TEST(RasterRecord, ForeignAndUnknownTags)
{
    // A bitmap stored by someone else decodes.
    Loaded bmp = LoadRecord(WithTrailer(Record("BMP", TinyBmp())));
    ASSERT_EQ(bmp.raster.m_nWidth, 2);
    ASSERT_EQ(bmp.raster.m_nHeight, 2);
    Rgb rgb = ToRgb(bmp.raster);
    EXPECT_EQ(rgb.pixels, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
    EXPECT_EQ(bmp.trailer, 0xDEADBEEFu);

    // A tag that no codec knows is consumed whole and the raster stays as it was.
    CRaster before = Pattern(8, 5, 3);
    Loaded unknown = LoadRecord(WithTrailer(Record("XYZ", Bytes(300, 0xAA))), before, 0);
    EXPECT_TRUE(ToRgb(unknown.raster) == ToRgb(before));
    EXPECT_EQ(unknown.trailer, 0xDEADBEEFu);
}

TEST(RasterRecord, RefusedRasterLeavesAnEmptyRecordThatLoadsAsNothing)
{
    QuietBoxes quiet;
    CRaster refused; // no picture, yet deep enough to go as JPEG
    refused.m_nBitCount = 24;
    CRaster good = Pattern(24, 8, 8);
    Bytes bytes = StoreRasters({&refused, &good}, {0, 1});
    Bytes single = StoreRasters({&good});
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{3, 'J', 'P', 'G', 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.end()), single);

    CMemFile file(bytes.data(), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    CRaster first = Pattern(4, 3, 3);
    const Rgb firstBefore = ToRgb(first);
    CRaster second;
    EXPECT_EQ(0, SerializeRaster(ar, first)) << "an empty record decodes to nothing";
    EXPECT_EQ(1, SerializeRaster(ar, second));
    EXPECT_TRUE(ToRgb(first) == firstBefore);
    EXPECT_EQ(second.m_nWidth, 8);
    BYTE extra;
    EXPECT_EQ(ar.Read(&extra, 1), 0u);
    EXPECT_TRUE(quiet.captions.empty());
}

TEST(RasterRecord, RecordCutShortRaisesEndOfFile)
{
    Bytes record = Record("JPG", Bytes(100, 0));
    for (size_t keep : {size_t(2), size_t(6), record.size() - 1}) {
        SCOPED_TRACE(keep);
        Bytes cut(record.begin(), record.begin() + long(keep));
        CMemFile file(cut.data(), UINT(cut.size()));
        CArchive ar(&file, CArchive::load);
        CRaster raster;
        try {
            SerializeRaster(ar, raster);
            ADD_FAILURE() << "no exception";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        }
    }
    // A byte count far beyond the data ends the same way, without taking that much memory first.
    Bytes lying{3, 'J', 'P', 'G', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    CMemFile file(lying.data(), UINT(lying.size()));
    CArchive ar(&file, CArchive::load);
    CRaster raster;
    EXPECT_THROW(SerializeRaster(ar, raster), CArchiveException);
}
