// The codec factory, the memory operations and the stream protocol that
// every codec follows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>

#include "BmpFormat.h"
#include "GifFormat.h"
#include "JpegFormat.h"
#include "PbmFormat.h"
#include "PcxFormat.h"
#include "PngFormat.h"
#include "RasterCodecs.h"
#include "RasterFormat.h"
#include "TifFormat.h"
#include "WebpFormat.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// The name of the table row whose codec has the class of codec; "" for none.
std::string RowOf(CRasterFormat* codec)
{
    // The empty string matches the row column of the cases that expect no codec, so hits and
    // misses are compared in the same way.
    if (!codec)
        return "";
    for (const RasterCodecEntry& row : GetRasterCodecs()) {
        std::unique_ptr<CRasterFormat> made(row.create());
        // Through a reference to a polymorphic class, typeid gives the class of the object itself.
        // Applied to the pointers it would give the same pointer type on both sides, and the first
        // row would match everything.
        const CRasterFormat& a = *made;
        const CRasterFormat& b = *codec;
        if (typeid(a) == typeid(b))
            return row.name;
    }
    // ADD_FAILURE marks the test as failed but lets it go on, and the question mark matches no
    // expected row.
    ADD_FAILURE() << "a codec of no row's class";
    return "?";
}
} // namespace

TEST(Factory, PicksTheCodecByTheLastExtension)
{
    struct Case {
        const char* name;
        const char* row;
        DWORD flags;
    };
    // A name without a dot is looked up as an extension itself, which is why BMP and TIFF find a
    // codec. Otherwise the text after the last dot must match as a whole, so bmpx and web find
    // none, and a dot in a directory part, as in dir.bmp/file, does not count.
    const Case cases[] = {
        {"BMP", "BMP", 1},
        {"picture.bmp", "BMP", 1},
        {"a.b.BmP", "BMP", 1},
        {"x.gif", "GIF", 0},
        {"x.PCX", "PCX", 1},
        {"x.tif", "TIFF", 1},
        {"x.tiff", "TIFF", 1},
        {"TIFF", "TIFF", 1},
        {"x.jpg", "JPEG", 0x40000064},
        {"photo.JpEg", "JPEG", 0x40000064},
        {"x.pbm", "PNM", 0},
        {"x.PGM", "PNM", 0},
        {"x.ppm", "PNM", 0},
        {"dir.bmp/file", "", 0},
        {"old.dir/readme", "", 0},
        {"ends in a dot.", "", 0},
        {"notes.txt", "", 0},
        {"", "", 0},
        {"bmp.", "", 0},
        {"x.bmpx", "", 0},
        {"x.tifff", "", 0},
        {"x.jpe", "", 0},
        {"x.png", "PNG", 6},
        {"PnG", "PNG", 6},
        {"x.webp", "WEBP", 0},
        {"a.WebP", "WEBP", 0},
        {"x.web", "", 0},
        {"x.heic", "HEIC", 0},
        {"x.HEIF", "HEIC", 0},
        {"x.avif", "AVIF", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 99, so a call that leaves the flags alone is caught, also for names
        // without a codec, where they must become 0.
        DWORD flags = 99;
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(c.name, flags));
        EXPECT_EQ(c.row, RowOf(codec.get()));
        EXPECT_EQ(c.flags, flags);
        std::unique_ptr<CRasterFormat> again(CRasterFormat::CreateCodec(c.name));
        EXPECT_EQ(c.row, RowOf(again.get()));
    }
    // Every row's codec is of a class of its own, so the names above say which codec came.
    auto rows = GetRasterCodecs();
    // RowOf returns the first row that matches, so two rows sharing a class would hide the later
    // one. Starting j at i + 1 compares each pair once and no row with itself.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j) {
            std::unique_ptr<CRasterFormat> a(rows[i].create()), b(rows[j].create());
            const CRasterFormat &ra = *a, &rb = *b;
            EXPECT_NE(typeid(ra), typeid(rb)) << rows[i].name << " and " << rows[j].name;
        }
    DWORD flags = 5;
    EXPECT_EQ(nullptr, CRasterFormat::CreateCodec(nullptr, flags));
    EXPECT_EQ(0u, flags);
}

// The umbrella header is the one include a client needs: it carries every
// row's codec header.
TEST(Factory, TheUmbrellaHeaderIncludesEveryCodec)
{
    std::ifstream in(PIX_SOURCE_DIR "/pixcodec/Pixcodec.h");
    ASSERT_TRUE(in);
    std::ostringstream text;
    text << in.rdbuf();
    for (const RasterCodecEntry& row : GetRasterCodecs()) {
        // Fatal, because the next line builds a std::string from the pointer, which must not be
        // null.
        ASSERT_NE(nullptr, row.header) << row.name;
        // The quotes are part of the search, so a longer header name that merely ends the same way
        // does not match.
        EXPECT_NE(std::string::npos, text.str().find("#include \"" + std::string(row.header) + "\"")) << row.name;
    }
}

namespace {
// A codec that writes a few bytes and then fails, or raises, as told.
class FakeCodec : public CRasterFormat {
public:
    using CRasterFormat::Read;
    using CRasterFormat::Write;
    enum Mode { kSucceed, kFail, kRaise };
    explicit FakeCodec(Mode mode) : m_mode(mode) {}
    int Read(CRasterFileBase* file, CRaster& raster) override
    {
        BYTE b;
        // Reads until the stream has nothing left, so the count tells how many bytes it handed
        // over: 6 for the buffer abcdef.
        while (file->Read(b))
            ++m_nBytesSeen;
        if (m_mode == kRaise)
            throw CRasterError("Bad Format");
        return m_mode == kSucceed ? raster.SetDimensions(1, 1, 8, 1) : 0;
    }
    int Write(CRasterFileBase* file, CRaster&, DWORD flags) override
    {
        m_nFlags = flags;
        // Four bytes go out before the codec fails or raises, so the caller already holds a partly
        // filled buffer that it has to deal with.
        const bool wrote = file->Write(DWORD(0xDEADBEEF)) != 0;
        if (m_mode == kRaise)
            throw CRasterError("Write failure");
        return m_mode == kSucceed && wrote;
    }
    Mode m_mode;
    int m_nBytesSeen = 0;
    // Starts at a value other than 0, so that a 0 seen later must have been passed in.
    DWORD m_nFlags = 77;
};
} // namespace

TEST(Factory, MemoryWriteHandsOverTheBufferOnlyOnSuccess)
{
    CRaster raster;
    // An address that must not be followed or freed: the call has to treat data purely as output
    // and overwrite it.
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD size = 1;
    FakeCodec ok(FakeCodec::kSucceed);
    EXPECT_EQ(1, ok.Write(raster, data, size));
    EXPECT_EQ(0u, ok.m_nFlags) << "memory writes use flags 0";
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(4u, size);
    EXPECT_EQ(0xDEADBEEF, GetLE32(data));
    // After a successful write the buffer belongs to the caller, who releases it with free.
    std::free(data);

    FakeCodec failing(FakeCodec::kFail);
    // Both variables still hold the values of the first write, so the checks below show that a
    // failed write resets them and leaves the caller nothing to release.
    EXPECT_EQ(0, failing.Write(raster, data, size));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
}

TEST(Factory, MemoryReadNeverReleasesTheCallersBuffer)
{
    for (auto mode : {FakeCodec::kSucceed, FakeCodec::kFail, FakeCodec::kRaise}) {
        BYTE* data = static_cast<BYTE*>(std::malloc(6));
        std::memcpy(data, "abcdef", 6);
        FakeCodec codec(mode);
        CRaster raster;
        // The codec's exception has to pass through the memory read to the caller, and the buffer
        // must be untouched and still the caller's in that case as well.
        if (mode == FakeCodec::kRaise) {
            EXPECT_THROW(codec.Read(raster, data, 6), CRasterError);
        } else {
            EXPECT_EQ(mode == FakeCodec::kSucceed ? 1 : 0, codec.Read(raster, data, 6));
        }
        EXPECT_EQ(6, codec.m_nBytesSeen);
        EXPECT_EQ(0, std::memcmp(data, "abcdef", 6));
        std::free(data); // a double free if the operation had released it
    }
}

TEST(Factory, BmpRoundTripThroughMemory)
{
    CRaster src;
    // Three pixels of 24 bits take 9 bytes, which BMP pads to 12, so row padding is covered too.
    ASSERT_EQ(1, src.SetDimensions(3, 2, 24, 1));
    for (DWORD i = 0; i < src.m_nImageSize; ++i)
        src.m_pBits[i] = BYTE(i * 11);
    CBmpFormat codec;
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(1, codec.Write(src, data, size));
    CRaster back;
    EXPECT_EQ(1, codec.Read(back, data, size));
    EXPECT_EQ(ToRgb(src), ToRgb(back));
    std::free(data);
}

TEST(Factory, CodecsLeaveStreamsAsTheyFoundThem)
{
    TempDir dir;
    CRaster raster;
    ASSERT_EQ(1, raster.SetDimensions(2, 2, 8, 1));
    CBmpFormat codec;

    // Closed streams are opened for the call and closed again.
    CRasterFile disk(dir.File("a.bmp"));
    EXPECT_EQ(1, codec.Write(&disk, raster, 1));
    EXPECT_EQ(0, disk.IsOpened());
    CRaster back;
    EXPECT_EQ(1, codec.Read(&disk, back));
    EXPECT_EQ(0, disk.IsOpened());

    // Open streams stay open: two pictures written one after the other into
    // one stream read back one after the other.
    CRasterMemFile mem;
    ASSERT_EQ(1, mem.OpenForWrite());
    EXPECT_EQ(1, codec.Write(&mem, raster, 1));
    EXPECT_EQ(1, mem.IsOpened());
    // Rows are stored bottom up, so the first byte of this 2 by 2 raster is the pixel at (0, 1),
    // the one compared below. It is changed between the writes to tell the two pictures apart.
    raster.m_pBits[0] = 9;
    EXPECT_EQ(1, codec.Write(&mem, raster, 1));
    EXPECT_EQ(1, mem.IsWrite());
    // The length is taken while the memory file still holds the buffer; Detach then hands the
    // bytes out for reading.
    const DWORD length = mem.m_pMemFile->GetLength();
    BYTE* bytes = mem.m_pMemFile->Detach();
    CRasterMemFile in(bytes, length);
    CRaster first, second;
    EXPECT_EQ(1, codec.Read(&in, first));
    EXPECT_EQ(1, in.IsRead());
    // Goes on where the first read left the stream, so a reader that stopped short of its
    // picture's end, or ran past it, would fail here.
    EXPECT_EQ(1, codec.Read(&in, second));
    EXPECT_EQ(0u, first.GetPixelIndex(0, 1));
    EXPECT_EQ(9u, second.GetPixelIndex(0, 1));

    // A stream that cannot be opened gives 0.
    CRasterFile nowhere(dir.File("no/such/dir/x.bmp"));
    EXPECT_EQ(0, codec.Write(&nowhere, raster, 1));
    EXPECT_EQ(0, codec.Read(&nowhere, back));
    EXPECT_EQ(0, nowhere.IsOpened());
}

// The pkg-config description names every codec of the table.
TEST(Factory, ThePkgConfigDescriptionNamesEveryCodec)
{
    std::ifstream in(PIX_BINARY_DIR "/pixcodec.pc");
    ASSERT_TRUE(in);
    std::string line, description;
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    while (std::getline(in, line))
        if (line.rfind("Description:", 0) == 0)
            description = line;
    // The table's names and extensions are in upper case, so the description is raised to match.
    // The cast is needed because toupper is undefined for negative char values other than EOF.
    for (char& c : description)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const RasterCodecEntry& row : GetRasterCodecs()) {
        // One hit is enough, on the row's name or on one of its extensions, so a description that
        // says PBM covers the PNM row. Unused extension slots are null and are skipped.
        bool named = description.find(row.name) != std::string::npos;
        for (const RasterCodecExtension& e : row.extensions)
            named = named || (e.ext && description.find(e.ext) != std::string::npos);
        EXPECT_TRUE(named) << row.name << " in " << description;
    }
}
