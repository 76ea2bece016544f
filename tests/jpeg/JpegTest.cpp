#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "JpegFormat.h"
#include "RasterFile.h"
#include "RasterFormat.h"
#include "TestSupport.h"
#include "UiServices.h"

using namespace testsupport;

namespace {
using Bytes = std::vector<uint8_t>;

// Collects the message boxes shown while it is installed.
class BoxRecorder : public CHeadlessUiServices {
public:
    BoxRecorder() { m_previous = SetUiServices(this); }
    ~BoxRecorder() override { SetUiServices(m_previous); }
    int MessageBox(const char* text, const char* caption, UINT type) override
    {
        boxes.emplace_back(caption, text);
        return IDOK;
    }
    int Count(const std::string& caption) const
    {
        int n = 0;
        for (const auto& b : boxes)
            n += b.first == caption;
        return n;
    }
    std::vector<std::pair<std::string, std::string>> boxes;

private:
    IUiServices* m_previous;
};

// Smooth shading with edges and some grain, so that every coding path has work.
Rgb PhotoLike(int width, int height)
{
    Rgb img;
    img.width = width;
    img.height = height;
    img.pixels.resize(size_t(width) * height * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245 + 12345;
            int grain = int((seed >> 16) & 15) - 8;
            bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < height * height / 9;
            int r = x * 255 / width + grain;
            int g = disc ? 220 + grain : y * 255 / height;
            int b = ((x / 7 + y / 5) % 2) ? 200 : 40 + grain;
            uint8_t* p = &img.pixels[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(std::clamp(r, 0, 255));
            p[1] = uint8_t(std::clamp(g, 0, 255));
            p[2] = uint8_t(std::clamp(b, 0, 255));
        }
    }
    return img;
}

void WritePpm(const std::string& path, const Rgb& img, bool grey = false)
{
    std::string header = (grey ? "P5\n" : "P6\n") + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        if (grey) {
            bytes.push_back(img.pixels[i + 1]);
        } else {
            bytes.insert(bytes.end(), img.pixels.begin() + long(i), img.pixels.begin() + long(i) + 3);
        }
    }
    WriteFileBytes(path, bytes);
}

Rgb Djpeg(const std::string& path)
{
    CommandResult r = Run("djpeg -pnm " + Shell(path) + " 2>/dev/null");
    Rgb img;
    EXPECT_TRUE(ParsePnm(Bytes(r.out.begin(), r.out.end()), img)) << "djpeg could not decode " << path;
    return img;
}

// Pillow's decode as RGB, and its mode before conversion.
std::pair<Rgb, std::string> Pillow(const std::string& path)
{
    std::string py = PillowPython();
    EXPECT_FALSE(py.empty()) << "Pillow is missing";
    CommandResult r = Run(py + " -c " +
                          Shell("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                "sys.stderr.write(im.mode)\nim.convert('RGB').save(sys.argv[2], 'PPM')\n") +
                          " " + Shell(path) + " " + Shell(path + ".ppm") + " 2>" + Shell(path + ".mode"));
    EXPECT_EQ(r.status, 0) << "Pillow could not decode " << path;
    Rgb img;
    ParsePnm(ReadFileBytes(path + ".ppm"), img);
    Bytes mode = ReadFileBytes(path + ".mode");
    return {img, std::string(mode.begin(), mode.end())};
}

int ReadJpeg(const std::string& path, CRaster& raster)
{
    CRasterFile file(path);
    CJpegFormat codec;
    return codec.Read(&file, raster);
}

Bytes WriteJpeg(CRaster& raster, DWORD flags)
{
    CRasterMemFile stream;
    stream.OpenForWrite();
    CJpegFormat codec;
    EXPECT_EQ(codec.Write(&stream, raster, flags), 1);
    return Bytes(stream.m_pMemFile->GetBuffer(), stream.m_pMemFile->GetBuffer() + stream.m_pMemFile->GetLength());
}

CRaster RasterOf(const Rgb& img)
{
    CRaster r;
    r.SetDimensions(img.width, img.height, 24, 1);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 3];
            r.SetPixelIndex(x, y, DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | p[2]);
        }
    return r;
}

// The payloads of the quantisation-table segments, in file order.
std::vector<Bytes> QuantTables(const Bytes& jpeg)
{
    std::vector<Bytes> tables;
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        uint8_t marker = jpeg[i + 1];
        size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xDA)
            break;
        if (marker == 0xDB)
            tables.emplace_back(jpeg.begin() + long(i + 4), jpeg.begin() + long(std::min(jpeg.size(), i + 2 + length)));
        i += 2 + length;
    }
    return tables;
}

struct Fixture {
    TempDir dir;
    Rgb photo = PhotoLike(83, 61);  // not a whole number of blocks either way
    std::string ppm = dir.File("photo.ppm");
    std::string pgm = dir.File("photo.pgm");
    Fixture()
    {
        WritePpm(ppm, photo);
        WritePpm(pgm, photo, true);
    }
};
} // namespace

TEST(JpegRead, PeerFilesDecodeToDjpegPixels)
{
    Fixture f;
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is missing";
    auto pillowSave = [&](const std::string& options) {
        return py + " -c " + Shell("import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2], " + options + ")") +
               " " + Shell(f.ppm) + " {out}";
    };
    struct Case {
        const char* name;
        std::string command;  // {out} names the file
        bool grey;
    };
    const Case cases[] = {
        {"baseline", "cjpeg -quality 85 -outfile {out} " + Shell(f.ppm), false},
        {"baseline 4:4:4", "cjpeg -sample 1x1 -outfile {out} " + Shell(f.ppm), false},
        {"baseline 4:2:2 optimised", "cjpeg -sample 2x1 -optimize -outfile {out} " + Shell(f.ppm), false},
        {"progressive", "cjpeg -progressive -outfile {out} " + Shell(f.ppm), false},
        {"greyscale from colour", "cjpeg -grayscale -outfile {out} " + Shell(f.ppm), true},
        {"greyscale source", "cjpeg -outfile {out} " + Shell(f.pgm), true},
        {"progressive greyscale", "cjpeg -progressive -outfile {out} " + Shell(f.pgm), true},
        {"restart every row", "cjpeg -restart 1 -outfile {out} " + Shell(f.ppm), false},
        {"restart every 3 blocks", "cjpeg -restart 3B -outfile {out} " + Shell(f.ppm), false},
        {"arithmetic", "cjpeg -arithmetic -outfile {out} " + Shell(f.ppm), false},
        {"arithmetic progressive", "cjpeg -arithmetic -progressive -outfile {out} " + Shell(f.ppm), false},
        {"ImageMagick", "convert " + Shell(f.ppm) + " -quality 90 JPG:{out}", false},
        {"ImageMagick progressive", "convert " + Shell(f.ppm) + " -interlace JPEG JPG:{out}", false},
        {"ImageMagick greyscale", "convert " + Shell(f.ppm) + " -colorspace Gray JPG:{out}", true},
        {"Pillow", pillowSave("'JPEG', quality=80"), false},
        {"Pillow 4:4:4 progressive", pillowSave("'JPEG', subsampling=0, progressive=True"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = f.dir.File("peer" + std::to_string(n++) + ".jpg");
        std::string command = c.command;
        command.replace(command.find("{out}"), 5, Shell(out));
        ASSERT_EQ(testsupport::Run(command).status, 0) << command;
        BoxRecorder boxes;
        CRaster raster;
        ASSERT_EQ(ReadJpeg(out, raster), 1);
        EXPECT_TRUE(boxes.boxes.empty());
        ASSERT_EQ(raster.m_nBitCount, c.grey ? 8 : 24);
        if (c.grey) {
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(std::make_tuple(raster.m_Palette[i].rgbBlue, raster.m_Palette[i].rgbGreen,
                                          raster.m_Palette[i].rgbRed, raster.m_Palette[i].rgbReserved),
                          std::make_tuple(BYTE(i), BYTE(i), BYTE(i), BYTE(0)));
        }
        Rgb ours = ToRgb(raster);
        Rgb theirs = Djpeg(out);
        EXPECT_TRUE(ours == theirs) << DescribeDifference(ours, theirs);
    }
}
