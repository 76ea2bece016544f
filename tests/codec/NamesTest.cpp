// Names that lie and names that ask: LoadRaster opens a file by what its
// first bytes show when the extension is missing, unknown or wrong; SaveRaster
// turns the raster into the kind of picture the extension names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Pixcodec.h"
#include "TestSupport.h"
#include "UiServices.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

namespace {

// Counts the message boxes shown.
class BoxCounter : public CHeadlessUiServices {
public:
    // Keeps caption and text rather than a bare count, so a failing test can print what was shown.
    int MessageBox(const char* text, const char* caption, UINT) override
    {
        m_shown.push_back(std::string(caption) + ": " + text);
        return IDOK;
    }
    std::vector<std::string> m_shown;
};

// Restores the former services on every way out of the test, so a later test never reaches a
// destroyed BoxCounter.
struct InstallServices {
    explicit InstallServices(IUiServices* s) : previous(SetUiServices(s)) {}
    ~InstallServices() { SetUiServices(previous); }
    IUiServices* previous;
};

// The pattern value peaks at 22 * 5 + 10 * 3 = 140, which fits an 8-bit index. A width of 23
// leaves the last byte of a 1-bit row partly used.
CRaster Picture(int bits)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(23, 11, bits, 1));
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 5 + y * 3); });
    return r;
}

// Takes the flags explicitly, because a codec's own memory Write uses 0 and would not match what
// SaveRaster produces.
Bytes Encode(CRasterFormat& codec, CRaster& r, DWORD flags) { return testsupport::WriteToMemory(codec, r, flags); }

// The file the codec of a proper name writes, and the raster that reading it
// with that codec gives.
struct Sample {
    // Labels the trace and steers the choice of wrong extensions. The text anymaps carry "pnm",
    // which is not used to find a codec.
    const char* ext;
    Bytes file;
    // The reference is the decoded file rather than the source picture, so lossy formats can still
    // be compared exactly.
    CRaster read;
};

// Yields ten files from the codecs and three hand-written text anymaps, each paired with its
// reference raster.
std::vector<Sample> Samples()
{
    struct Make {
        const char* ext;
        int bits;
    } makes[] = {{"bmp", 24}, {"gif", 8}, {"png", 8}, {"jpg", 24}, {"tif", 24},
                 {"pcx", 8},  {"pbm", 1}, {"pgm", 8}, {"ppm", 24}, {"webp", 24}};
    std::vector<Sample> out;
    // Each bit depth is one the format stores directly, because the codec is called here without
    // the conversions of SaveRaster.
    for (const Make& m : makes) {
        CRaster r = Picture(m.bits);
        DWORD flags = 0;
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(m.ext, flags));
        EXPECT_TRUE(codec) << m.ext;
        // The raster starts empty and is filled by the Read that follows, from the bytes just
        // stored in the same sample.
        Sample s{m.ext, Encode(*codec, r, flags), CRaster()};
        EXPECT_EQ(1, codec->Read(s.read, s.file.data(), DWORD(s.file.size()))) << m.ext;
        out.push_back(std::move(s));
    }
    // The plain anymap variants, which only other programs write.
    for (const char* text : {"P1\n3 2\n1 0 1\n0 1 0\n", "P2\n2 1\n15\n0 15\n", "P3\n1 1\n255\n1 2 3\n"}) {
        Sample s{"pnm", Bytes(text, text + std::strlen(text)), CRaster()};
        CPbmFormat pnm;
        EXPECT_EQ(1, pnm.Read(s.read, s.file.data(), DWORD(s.file.size())));
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace

TEST(Names, MisnamedFilesOpenByTheirFirstBytes)
{
    BoxCounter boxes;
    InstallServices install(&boxes);
    TempDir dir;
    int n = 0;
    for (const Sample& s : Samples()) {
        // No extension, an unknown one, and a known one of another format.
        const char* wrong = std::string(s.ext) == "bmp" ? "jpg" : "bmp";
        // A bmp sample is tried as b.jpg and c.gif, a gif as b.bmp and c.png, and the others as
        // b.bmp and c.gif, so a wrong name never happens to be right.
        for (const std::string& name : {std::string("noext"), std::string("a.dat"), std::string("b.") + wrong,
                                        std::string("c.") + (std::string(s.ext) == "gif" ? "png" : "gif")}) {
            SCOPED_TRACE(std::string(s.ext) + " named " + name);
            // The running number keeps the names apart: 13 samples with four names each make 52
            // files in one directory.
            const std::string path = dir.File(std::to_string(n++) + name);
            WriteFileBytes(path, s.file);
            CRaster back;
            ASSERT_EQ(1, LoadRaster(back, path.c_str()));
            EXPECT_EQ(ToRgb(s.read), ToRgb(back));
        }
    }
    // A first attempt with the wrong codec must stay silent. The message calls front() only when
    // the check fails, and then the list is not empty.
    EXPECT_TRUE(boxes.m_shown.empty()) << boxes.m_shown.front();
}

TEST(Names, BytesThatMatchNothingFailAsBefore)
{
    TempDir dir;
    const Bytes junk = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    // Covers no extension, an unknown one and known ones, so neither the named codec nor the look
    // at the first bytes may accept the text.
    for (const char* name : {"noext", "x.dat", "x.bmp", "x.pcx", "x.ppm", "x.png"}) {
        SCOPED_TRACE(name);
        WriteFileBytes(dir.File(name), junk);
        CRaster back;
        EXPECT_EQ(0, LoadRaster(back, dir.File(name).c_str()));
    }
    // Short files, and a missing one.
    for (const Bytes& bytes : {Bytes{}, Bytes{'B'}, Bytes{0x89, 'P'}, Bytes{'P', '5'}}) {
        WriteFileBytes(dir.File("short"), bytes);
        CRaster back;
        EXPECT_EQ(0, LoadRaster(back, dir.File("short").c_str()));
    }
    CRaster back;
    EXPECT_EQ(0, LoadRaster(back, dir.File("missing").c_str()));
}

// Saves one 24-bit picture under four names and checks the signature and the bit depth read back,
// then compares pixels with the library's own conversions.
TEST(Names, TheExtensionAsksForAKindOfPicture)
{
    TempDir dir;
    CRaster colour = Picture(24);
    struct Case {
        const char* name;
        const char* magic; // first bytes of the file
        int readBits;
    } cases[] = {
        {"a.pgm", "P5", 8},
        {"a.pbm", "P4", 1},
        {"a.ppm", "P6", 24},
        {"a.gif", "GIF87a", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_EQ(1, SaveRaster(colour, path.c_str()));
        const Bytes file = ReadFileBytes(path);
        // Has to come first, because the next line advances an iterator by the length of the
        // signature.
        ASSERT_GE(file.size(), std::strlen(c.magic));
        EXPECT_EQ(c.magic, std::string(file.begin(), file.begin() + long(std::strlen(c.magic))));
        CRaster back;
        ASSERT_EQ(1, LoadRaster(back, path.c_str()));
        EXPECT_EQ(c.readBits, back.m_nBitCount);
    }
    // The grey written is the luma, the bitmap a dithered one, the GIF the
    // dithered reduction.
    CRaster grey, bits, reduced, back;
    // From here on the files left by the loop are read again, so the directory must still hold
    // them.
    ASSERT_EQ(1, GreyRaster(colour, grey));
    ASSERT_EQ(1, LoadRaster(back, dir.File("a.pgm").c_str()));
    EXPECT_EQ(ToRgb(grey), ToRgb(back));
    ASSERT_EQ(1, BilevelRaster(colour, bits, true));
    ASSERT_EQ(1, LoadRaster(back, dir.File("a.pbm").c_str()));
    EXPECT_EQ(ToRgb(bits), ToRgb(back));
    // The limit of 256 colours is what an 8-bit GIF palette can hold; the last argument asks for
    // dithering, as for the bitmap above.
    ASSERT_EQ(1, QuantizeRaster(colour, reduced, 256, true));
    ASSERT_EQ(1, LoadRaster(back, dir.File("a.gif").c_str()));
    EXPECT_EQ(ToRgb(reduced), ToRgb(back));
}

TEST(Names, PicturesAlreadyOfTheKindAreWrittenAsTheCodecWritesThem)
{
    TempDir dir;
    // A reversed ramp: index 0 is white and index 140 is grey 115. The raster is grey by its
    // palette although its indices are not the grey values.
    CRaster greyPalette = Picture(8);
    for (int i = 0; i < 256; ++i)
        greyPalette.m_Palette[i] = RGBQUAD{BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 0};
    // The products wrap modulo 256, so entry 100 is blue 100, green 44 and red 188. Blue equals
    // the index, which keeps all 256 entries distinct.
    CRaster colourPalette = Picture(8);
    for (int i = 0; i < 256; ++i)
        colourPalette.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(i * 3), BYTE(i * 7), 0};
    CRaster oneBit = Picture(1), fourBit = Picture(4);
    struct Case {
        const char* name;
        CRaster* raster;
    } cases[] = {{"g.pgm", &greyPalette},
                 {"b.pbm", &oneBit},
                 {"p.gif", &colourPalette},
                 {"f.gif", &fourBit},
                 {"o.gif", &oneBit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_EQ(1, SaveRaster(*c.raster, path.c_str()));
        DWORD flags = 0;
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(c.name, flags));
        // Comparing whole files shows that the raster was passed on as it was; even a changed
        // palette order would alter the bytes.
        EXPECT_EQ(Encode(*codec, *c.raster, flags), ReadFileBytes(path));
    }
}
