// Profile, EXIF and XMP through every codec that holds them: written with a
// picture, read back byte for byte, and seen by exiftool where it is.
#include <gtest/gtest.h>

#include <memory>

#include "Fixtures.h"
#include "Pixcodec.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// The two flags decide what a test expects back: the block that was written, or an empty one.
// There is no flag for the colour profile because every format in the table has to carry it.
struct Carrier {
    const char* ext;
    bool exif; // the format has a place for EXIF
    bool xmp;
};

// TIFF's EXIF lives in an IFD of its own, which is not written.
const Carrier kCarriers[] = {{"jpg", true, true},  {"png", true, true},  {"webp", true, true},
                             {"tif", false, true}, {"heic", true, true}, {"avif", true, true}};

// Width and height differ, so a picture turned by a quarter comes back as 5 by 9 and is noticed.
// The pattern values run from 0 to 680, at x = 8 and y = 4.
CRaster Picture(int bits = 24)
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(9, 5, bits, 1));
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 40 + y * 90); });
    return r;
}

// Returns the bare value, as -s3 leaves out the tag name, with line ends trimmed. A missing tag
// gives an empty string, so the caller's comparison fails instead of the helper.
std::string ExiftoolValue(const std::string& file, const std::string& tag)
{
    CommandResult r = Run("exiftool -s3 -" + tag + " " + Shell(file) + " 2>/dev/null");
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r'))
        r.out.pop_back();
    return r.out;
}
} // namespace

TEST(Metadata, RoundTripsThroughEveryCarrier)
{
    TempDir dir;
    // Orientation 1 means the pixels are stored upright, so EXIF can be compared byte for byte for
    // HEIF too. With 6, the HEIF test further down expects the block to come back saying 1.
    const CRasterMetadata meta = fixtures::CameraMetadata(1);
    for (const Carrier& c : kCarriers) {
        SCOPED_TRACE(c.ext);
        const std::string file = dir.File(std::string("carried.") + c.ext);
        CRaster picture = Picture();
        ASSERT_EQ(1, SaveRaster(picture, file.c_str(), meta));
        CRaster back;
        CRasterMetadata got;
        got.m_xmp = {1, 2, 3}; // emptied by the load
        ASSERT_EQ(1, LoadRaster(back, file.c_str(), got));
        EXPECT_EQ(meta.m_icc, got.m_icc);
        EXPECT_EQ(c.exif ? meta.m_exif : std::vector<uint8_t>(), got.m_exif);
        EXPECT_EQ(c.xmp ? meta.m_xmp : std::vector<uint8_t>(), got.m_xmp);
        if (c.exif) {
            // Compares the parsed tags as well, which gives a readable difference when the blocks
            // do not match.
            EXPECT_EQ(fixtures::ExifTags(meta.m_exif), fixtures::ExifTags(got.m_exif));
        }
        // A second reader that shares no code with the codecs: it would notice a block that only
        // our own writer and reader agree on. With -b it prints the raw profile bytes, so the
        // output can be compared whole.
        if (HaveTool("exiftool")) {
            CommandResult icc = testsupport::Run("exiftool -b -ICC_Profile " + Shell(file));
            EXPECT_EQ(std::string(meta.m_icc.begin(), meta.m_icc.end()), icc.out);
            if (c.exif) {
                EXPECT_EQ("Pixtest", ExiftoolValue(file, "Make"));
                EXPECT_EQ("2026:12:24 18:30:05", ExiftoolValue(file, "DateTimeOriginal"));
            }
            if (c.xmp) {
                EXPECT_EQ("Pixtest", ExiftoolValue(file, "XMP:Creator"));
            }
        }
    }
}

// Writes the same raster twice with one codec and the same flags, once plainly and once through
// WriteRaster with empty metadata. The outputs must be equal, so empty metadata may not leave even
// an empty chunk behind.
TEST(Metadata, WithoutMetadataTheBytesAreTodays)
{
    for (const Carrier& c : kCarriers) {
        SCOPED_TRACE(c.ext);
        for (int bits : {8, 24}) {
            CRaster picture = Picture(bits);
            DWORD flags = 0;
            std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(c.ext, flags));
            ASSERT_TRUE(codec);
            const std::vector<uint8_t> plain = WriteToMemory(*codec, picture, flags);
            CRasterMemFile stream;
            stream.OpenForWrite();
            ASSERT_EQ(1, WriteRaster(*codec, &stream, picture, flags, CRasterMetadata()));
            // The length is taken before Detach, which hands the buffer over to this test; it is
            // freed below.
            const DWORD n = stream.m_pMemFile->GetLength();
            BYTE* data = stream.m_pMemFile->Detach();
            EXPECT_EQ(plain, std::vector<uint8_t>(data, data + n));
            std::free(data);
        }
    }
}

// A profile that does not fit the pixels is dropped without failing the save, which still returns
// 1.
TEST(Metadata, ProfileLeftOutWhereItDoesNotFitThePixels)
{
    TempDir dir;
    CRasterMetadata meta;
    meta.m_icc = fixtures::GreyProfile();
    // A colour JPEG gets no grey profile; a grey one keeps it.
    CRaster colour = Picture(24);
    const std::string file = dir.File("grey-profile.jpg");
    ASSERT_EQ(1, SaveRaster(colour, file.c_str(), meta));
    CRaster back;
    CRasterMetadata got;
    ASSERT_EQ(1, LoadRaster(back, file.c_str(), got));
    EXPECT_TRUE(got.m_icc.empty());
    CJpegFormat jpeg;
    CRasterFile grey(dir.File("grey.jpg"));
    // The same 24-bit raster again, now with flags that make a grey JPEG of it. What counts for
    // keeping the profile is therefore how the file is stored, not the raster's depth.
    ASSERT_EQ(1, WriteRaster(jpeg, &grey, colour, 0x80000064u, meta));
    ASSERT_EQ(1, LoadRaster(back, dir.File("grey.jpg").c_str(), got));
    EXPECT_EQ(meta.m_icc, got.m_icc);
}

TEST(Metadata, CodecsWithoutAPlaceReadNoneAndWriteAsBefore)
{
    TempDir dir;
    const CRasterMetadata meta = fixtures::CameraMetadata(6);
    for (const char* ext : {"bmp", "gif", "pcx", "ppm"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.File(std::string("plain.") + ext);
        CRaster picture = Picture();
        ASSERT_EQ(1, SaveRaster(picture, file.c_str(), meta));
        // Both saves go to the same path, so the first result has to be read before the second
        // save replaces it.
        const std::vector<uint8_t> with = ReadFileBytes(file);
        ASSERT_EQ(1, SaveRaster(picture, file.c_str()));
        EXPECT_EQ(ReadFileBytes(file), with);
        CRaster back;
        // Starts out full, so that finding it empty shows the load cleared all three blocks even
        // for a format that has none.
        CRasterMetadata got = meta;
        ASSERT_EQ(1, LoadRaster(back, file.c_str(), got));
        EXPECT_TRUE(got.IsEmpty());
    }
}

TEST(Metadata, ProfilesLargerThanASegmentComeBackWhole)
{
    TempDir dir;
    // JPEG splits it over three APP2 chunks.
    CRasterMetadata meta;
    // The start stays a real profile, so a codec that looks at the header finds a valid one; only
    // the bytes from 1000 on are made up. An APP2 segment has room for 65519 profile bytes after
    // its 14-byte header, so two hold 131038 and 150000 need a third.
    meta.m_icc = fixtures::WideProfile();
    meta.m_icc.resize(150000);
    // The term i / 251 keeps the pattern from repeating every 256 bytes, so chunks that are
    // swapped, lost or doubled change the result. Byte 1000 is 7000 + 3, which is 91 in eight
    // bits.
    for (size_t i = 1000; i < meta.m_icc.size(); ++i)
        meta.m_icc[i] = uint8_t(i * 7 + i / 251);
    for (const Carrier& c : kCarriers) {
        SCOPED_TRACE(c.ext);
        const std::string file = dir.File(std::string("large.") + c.ext);
        CRaster picture = Picture();
        ASSERT_EQ(1, SaveRaster(picture, file.c_str(), meta));
        CRaster back;
        CRasterMetadata got;
        ASSERT_EQ(1, LoadRaster(back, file.c_str(), got));
        EXPECT_EQ(meta.m_icc, got.m_icc);
    }
}

TEST(Metadata, HeifPixelsAreTurnedByTheFileAndItsExifOrientationIsNotAppliedAgain)
{
    TempDir dir;
    for (const char* ext : {"heic", "avif"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.File(std::string("turned.") + ext);
        CRaster picture = Picture();
        // Orientation 6 asks for a quarter turn. Were it applied again on loading, the 9 by 5
        // picture would come back as 5 by 9.
        ASSERT_EQ(1, SaveRaster(picture, file.c_str(), fixtures::CameraMetadata(6)));
        CRaster back;
        CRasterMetadata got;
        ASSERT_EQ(1, LoadUprightRaster(back, file.c_str(), &got));
        EXPECT_EQ(picture.m_nWidth, back.m_nWidth);
        EXPECT_EQ(picture.m_nHeight, back.m_nHeight);
        EXPECT_EQ(1, got.GetOrientation());
        // Only the orientation may differ from what was written: the tags have to equal those of a
        // block made with 1, so make, model and date survive the change.
        EXPECT_EQ(fixtures::ExifTags(fixtures::CameraExif(1)), fixtures::ExifTags(got.m_exif));
    }
}

TEST(Metadata, WhatExiftoolStampsIntoAFileIsReadAsItWrote)
{
    if (!HaveTool("exiftool"))
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    TempDir dir;
    const std::vector<uint8_t> profile = fixtures::WideProfile();
    WriteFileBytes(dir.File("wide.icc"), profile);
    for (const Carrier& c : kCarriers) {
        SCOPED_TRACE(c.ext);
        const std::string file = dir.File(std::string("stamped.") + c.ext);
        CRaster picture = Picture();
        ASSERT_EQ(1, SaveRaster(picture, file.c_str()));
        // With -n the 6 is taken as a number and not as a description. The <= reads the profile
        // from a file and is quoted, or the shell would treat it as a redirection. Errors are
        // joined to the output so that the assertion below can show them.
        const CommandResult stamp = testsupport::Run(
            "exiftool -q -q -overwrite_original -n -Orientation=6 -Make=Pixpeer -DateTimeOriginal='2026:01:02 03:04:05' "
            "-XMP-dc:Creator=Pixpeer '-ICC_Profile<=" +
            dir.File("wide.icc") + "' " + Shell(file) + " 2>&1");
        ASSERT_EQ(0, stamp.status) << stamp.out;
        CRaster back;
        CRasterMetadata got;
        ASSERT_EQ(1, LoadRaster(back, file.c_str(), got));
        // exiftool adds no colr box to a HEIF file.
        const bool heif = std::string(c.ext) == "heic" || std::string(c.ext) == "avif";
        if (!heif) {
            EXPECT_EQ(profile, got.m_icc);
        }
        const std::string xmp(got.m_xmp.begin(), got.m_xmp.end());
        // Searched and not compared whole, because exiftool writes a packet of its own layout
        // around the value.
        EXPECT_NE(std::string::npos, xmp.find("Pixpeer")) << xmp;
        if (c.exif) {
            const std::string tags = fixtures::ExifTags(got.m_exif);
            EXPECT_NE(std::string::npos, tags.find("Make=Pixpeer")) << tags;
            EXPECT_NE(std::string::npos, tags.find("2026:01:02 03:04:05")) << tags;
            // libheif turns a HEIF picture by its own boxes, never by EXIF.
            EXPECT_EQ(heif ? 1 : 6, got.GetOrientation());
        }
    }
}

TEST(Metadata, PngXmpIsReadPlainOrDeflatedAndADamagedChunkIsLeftOut)
{
    if (PillowPython().empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    TempDir dir;
    // Many text chunks before the packet, as some writers leave them.
    ASSERT_TRUE(
        RunPillowScript(dir,
                        "import sys\n"
                        "from PIL import Image, PngImagePlugin\n"
                        "d = sys.argv[1]\n"
                        "for name, zip in (('plain', False), ('deflated', True)):\n"
                        "    info = PngImagePlugin.PngInfo()\n"
                        "    for i in range(1200):\n"
                        "        info.add_text('Comment%d' % i, 'x')\n"
                        "    info.add_itxt('XML:com.adobe.xmp', '<x:xmpmeta>\\u00e9t\\u00e9</x:xmpmeta>', zip=zip)\n"
                        "    Image.new('RGB', (3, 2), (1, 2, 3)).save(d + '/' + name + '.png', pnginfo=info)\n",
                        Shell(dir.Path())));
    const std::string want = "<x:xmpmeta>\xC3\xA9t\xC3\xA9</x:xmpmeta>";
    for (const char* name : {"plain", "deflated"}) {
        SCOPED_TRACE(name);
        CRaster r;
        CRasterMetadata got;
        ASSERT_EQ(1, LoadRaster(r, dir.File(std::string(name) + ".png").c_str(), got));
        EXPECT_EQ(want, std::string(got.m_xmp.begin(), got.m_xmp.end()));
    }
    // One bit of the packet changed: the CRC no longer holds, and the packet is not taken.
    std::vector<uint8_t> bytes = ReadFileBytes(dir.File("plain.png"));
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("xmpmeta>");
    ASSERT_NE(std::string::npos, at);
    // Turns the first x of xmpmeta into y, 0x78 into 0x79. The chunk keeps its length, so the rest
    // of the file still parses and the picture has to load with only the packet missing.
    bytes[at] ^= 1;
    WriteFileBytes(dir.File("damaged.png"), bytes);
    CRaster r;
    CRasterMetadata got;
    EXPECT_EQ(1, LoadRaster(r, dir.File("damaged.png").c_str(), got));
    EXPECT_TRUE(got.m_xmp.empty());
}
