// The PNG writer: the same bytes for any number of threads, and files that
// pngcheck accepts and libpng (pngtopnm), Pillow, ImageMagick and our reader
// decode to the pixels written, over every depth it takes, widths from 1 to
// 65535, several thread counts and rows that call for every filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PngFormat.h"
#include "RasterLimits.h"
#include "TestSupport.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

namespace {

// Sets the library's write threads for one scope.
class WriteThreads {
public:
    explicit WriteThreads(int n) { SetRasterWriteThreads(n); }
    // Leaving the scope sets the count to one, not to its earlier value, so an inner scope also
    // ends the setting of an outer one.
    ~WriteThreads() { SetRasterWriteThreads(1); }
};

Bytes Encode(CRaster& r, int threads, DWORD flags = 0)
{
    // The scope has to last until WriteToMemory has returned, because the thread count is a
    // setting of the library and not an argument of the codec.
    WriteThreads scope(threads);
    CPngFormat codec;
    return WriteToMemory(codec, r, flags);
}

// File rows (channels bytes a pixel) in a cycle that makes each filter the
// cheapest somewhere: noise, a row that is the average of its left and upper
// neighbours, noise, a row of Paeth predictions, noise, zeros, a ramp, the
// ramp again.
std::vector<Bytes> FilterRows(size_t rowBytes, int channels, LONG height)
{
    std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(rowBytes));
    // The fixed seed gives the same noise on each call, so a picture built twice is the same
    // picture.
    uint32_t seed = 7;
    const size_t step = size_t(channels);
    for (LONG y = 0; y < height; ++y) {
        Bytes& row = rows[size_t(y)];
        const Bytes* above = y ? &rows[size_t(y) - 1] : nullptr;
        auto up = [&](size_t x) { return above ? int((*above)[x]) : 0; };
        for (size_t x = 0; x < rowBytes; ++x) {
            // a, b and c are the left, upper and upper left neighbours of byte x, where left means
            // step bytes back: the same channel of the pixel before. Neighbours outside the
            // picture count as 0, as in PNG's filters.
            const int a = x >= step ? row[x - step] : 0, b = up(x), c = x >= step ? up(x - step) : 0;
            switch (y % 8) {
            // This is the Average filter's own prediction, rounded down, so that filter leaves
            // zeros along the whole row: a = 10 and b = 13 give 11.
            case 1: row[x] = uint8_t((a + b) / 2); break;
            case 3: {
                // The Paeth predictor estimates a + b - c and takes the neighbour nearest to it,
                // ties going to a, then b. With a = 50, b = 60 and c = 55 the distances are 5, 5
                // and 0, so the byte is 55.
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                row[x] = uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
                break;
            }
            // The row above is noise, which Up and Average would bring into this one; unfiltered,
            // the row stays zeros.
            case 5: row[x] = 0; break;
            // Past the first pixel a byte is 5 more, modulo 256, than the one step bytes before
            // it, so Sub leaves a run of fives. With three channels byte 1 is 1 and byte 4 is 6.
            case 6: row[x] = uint8_t(x * 5 / step); break;
            case 7: row[x] = uint8_t(b); break;
            // The noise is taken from the upper bits, since the low bits of a generator with a
            // power-of-two modulus repeat after a few steps.
            default: seed = seed * 1103515245u + 12345u; row[x] = uint8_t(seed >> 23);
            }
        }
    }
    return rows;
}

// A picture of the given depth. Colour and grey ones carry the rows above;
// palette and 16-bit ones a pattern in which neighbours differ.
CRaster Picture(int bits, bool grey, LONG width, LONG height)
{
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(width, height, bits, 1));
    if (bits <= 8) {
        // FillPattern reduces its values modulo m_nColors, so the count has to be set before the
        // pattern is drawn.
        r.m_nColors = 1 << bits;
        // RGBQUAD runs blue, green, red. Grey entry i has level i, so an index is its own grey
        // value; in the other palette the green 255 - i differs for each index, so a wrong index
        // shows up as a wrong colour.
        for (int i = 0; i < 256; ++i)
            r.m_Palette[i] = grey ? RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0}
                                  : RGBQUAD{BYTE(i * 7), BYTE(255 - i), BYTE(i * 13 + 5), 0};
    }
    // The grey branch stores one byte a pixel, so grey needs a raster of 8 bits.
    if (bits == 24 || bits == 32 || grey) {
        const int channels = grey ? 1 : 3;
        const std::vector<Bytes> rows = FilterRows(size_t(width) * size_t(channels), channels, height);
        for (LONG y = 0; y < height; ++y) {
            BYTE* out = r.GetRow(y);
            const Bytes& in = rows[size_t(y)];
            for (LONG x = 0; x < width; ++x) {
                if (grey) {
                    out[x] = in[size_t(x)];
                    continue;
                }
                BYTE* p = out + size_t(x) * size_t(bits / 8);
                // FilterRows works in file order, red first, while the raster keeps blue first.
                // Without the swap the file's rows would not be the ones shaped for the filters.
                p[0] = in[3 * size_t(x) + 2];
                p[1] = in[3 * size_t(x) + 1];
                p[2] = in[3 * size_t(x)];
            }
        }
        return r;
    }
    // In a 4-bit picture pixel (2, 3) gets 6 + 15 + 6 = 27, which FillPattern reduces to index 27
    // % 16 = 11.
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 3 + y * 5 + x * y); });
    return r;
}

// The filter type of every row, as pngcheck -vv lists them.
std::vector<int> RowFilters(const std::string& pngcheckOutput)
{
    std::vector<int> filters;
    std::istringstream lines(pngcheckOutput);
    bool listing = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("row filters") != std::string::npos) {
            listing = true;
            continue;
        }
        if (!listing)
            continue;
        // The bracket opens pngcheck's own tally of rows, whose numbers must not be taken for
        // filter types. Without a bracket the whole line is read.
        const size_t open = line.find('(');
        std::istringstream words(line.substr(0, open));
        std::vector<int> found;
        bool digits = true;
        for (std::string w; digits && words >> w;) {
            // One word that is not a single digit from 0 to 4 drops the whole line, so the chunk
            // lines between the listings add nothing.
            digits = w.size() == 1 && w[0] >= '0' && w[0] <= '4';
            found.push_back(w[0] - '0');
        }
        if (digits)
            filters.insert(filters.end(), found.begin(), found.end());
    }
    return filters;
}

struct DepthCase {
    const char* what;
    int bits;
    bool grey;
};
const DepthCase kDepths[] = {
    {"1-bit", 1, false},   {"4-bit", 4, false},   {"8-bit palette", 8, false}, {"8-bit grey", 8, true},
    {"16-bit", 16, false}, {"24-bit", 24, false}, {"32-bit", 32, false},
};

} // namespace

TEST(PngWriter, TheSameBytesForAnyNumberOfThreads)
{
    // Pictures of several bands, one of them a band of a single row.
    for (const DepthCase& c : kDepths) {
        for (LONG width : {700L, 65535L}) {
            SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(width));
            CRaster r = Picture(c.bits, c.grey, width, width == 700 ? 800 : 11);
            const Bytes one = Encode(r, 1);
            ASSERT_FALSE(one.empty());
            CPngFormat codec;
            CRaster back;
            // Reading the one-thread file back first makes it a sound reference; otherwise equally
            // wrong files would pass the comparisons below.
            ASSERT_EQ(1, codec.Read(back, one.data(), DWORD(one.size())));
            EXPECT_EQ(ToRgb(r), ToRgb(back));
            for (int threads : {2, 3, 8, 0})
                EXPECT_TRUE(one == Encode(r, threads)) << threads << " threads";
            for (int level : {1, 9})
                EXPECT_TRUE(Encode(r, 1, DWORD(level)) == Encode(r, 5, DWORD(level))) << "level " << level;
        }
    }
}

TEST(PngWriter, AFailingStreamFailsTheWriteOnEveryThread)
{
    CRaster r = Picture(24, false, 600, 900);
    const size_t size = Encode(r, 1).size();
    // This has to follow the Encode above, whose own scope sets the count back to one when it
    // ends.
    WriteThreads scope(4);
    // The signature and the IHDR chunk take 8 + 25 = 33 bytes, so 40 fails soon after them, a
    // third fails amid the picture data, and size - 1 refuses just the end of the file.
    for (DWORD limit : {DWORD(40), DWORD(size / 3), DWORD(size - 1)}) {
        testsupport::RefusingStream stream(limit);
        ASSERT_TRUE(stream.OpenForWrite());
        // Clearing first makes sure that the message compared below comes from this write and not
        // from the round before.
        ClearRasterLastError();
        CPngFormat codec;
        EXPECT_EQ(0, codec.Write(&stream, r, 0)) << "after " << limit << " of " << size << " bytes";
        EXPECT_STREQ("PNG write: i/o error", GetRasterLastError());
    }
}

TEST(PngPeers, OurFilesDecodeToTheirPixelsInEveryPeer)
{
    ASSERT_TRUE(HaveTool("pngcheck"));
    ASSERT_TRUE(HaveTool("pngtopnm")) << "netpbm is needed";
    ASSERT_TRUE(HaveTool("convert"));
    const std::string py = PillowPython();
    ASSERT_FALSE(py.empty()) << "Pillow is needed";
    TempDir dir;
    struct File {
        std::string what, path;
        Rgb expected;
        bool everyFilter;
    };
    std::vector<File> files;
    const int threadCounts[] = {1, 2, 5, 0};
    for (const DepthCase& c : kDepths) {
        for (LONG width : {1L, 37L, 65535L}) {
            const LONG height = width == 65535 ? 9 : 43;
            // The counts rotate with the file number: file 5, the 4-bit picture of width 65535,
            // gets 5 % 4 = 1 and so two threads. Three widths against four counts let each width
            // meet each count within the seven depths.
            const int threads = threadCounts[files.size() % 4];
            CRaster r = Picture(c.bits, c.grey, width, height);
            const Bytes png = Encode(r, threads);
            const std::string what = std::string(c.what) + ", width " + std::to_string(width) + ", " +
                                     std::to_string(threads) + " threads";
            // Our reader first: the same pixels, and the same indices where there is a palette.
            CPngFormat codec;
            CRaster back;
            EXPECT_EQ(1, codec.Read(back, png.data(), DWORD(png.size()))) << what;
            EXPECT_EQ(ToRgb(r), ToRgb(back)) << what;
            if (c.bits <= 8 && !c.grey) {
                EXPECT_TRUE(SamePixels(r, back)) << what;
            }
            const std::string path = dir.File("w" + std::to_string(files.size()) + ".png");
            WriteFileBytes(path, png);
            const bool filtered = c.bits >= 24 || c.grey;
            // In a picture one pixel wide Sub gives the same bytes as None, so five filters cannot
            // be expected there. Width 37 has 43 rows, five full cycles of FilterRows and three
            // rows more.
            files.push_back({what, path, ToRgb(r), filtered && width == 37});
        }
    }
    std::string list;
    for (const File& f : files)
        list += " " + Shell(f.path);
    // One interpreter converts the whole list. An exception on one picture gives a non-zero
    // status, and the assertion ends the test before the missing results are read.
    ASSERT_EQ(0, testsupport::Run(py +
                                  " -c 'import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
                                  "    Image.open(p).convert(\"RGB\").save(p + \".pil.ppm\")' " +
                                  list)
                     .status);
    for (const File& f : files) {
        SCOPED_TRACE(f.what);
        const CommandResult check = testsupport::Run("pngcheck -vv " + Shell(f.path));
        EXPECT_EQ(0, check.status) << check.out;
        const std::vector<int> filters = RowFilters(check.out);
        // One filter for each picture row also shows that RowFilters understood the listing.
        EXPECT_EQ(size_t(f.expected.height), filters.size()) << check.out;
        if (f.everyFilter) {
            EXPECT_EQ(5u, std::set<int>(filters.begin(), filters.end()).size()) << check.out;
        }
        const CommandResult libpng = testsupport::Run("pngtopnm " + Shell(f.path) + " 2>/dev/null");
        const CommandResult magick = testsupport::Run("convert " + Shell(f.path) +
                                                      " -alpha off -depth 8 ppm:- 2>/dev/null");
        Rgb viaLibpng, viaMagick, viaPillow;
        EXPECT_TRUE(ParsePnm(Bytes(libpng.out.begin(), libpng.out.end()), viaLibpng));
        // For wide pictures the left side is already true, so the output of convert is not parsed
        // and viaMagick stays empty.
        EXPECT_TRUE(f.expected.width > 16384 || ParsePnm(Bytes(magick.out.begin(), magick.out.end()), viaMagick));
        EXPECT_TRUE(ParsePnm(ReadFileBytes(f.path + ".pil.ppm"), viaPillow));
        EXPECT_EQ(f.expected, viaLibpng) << "libpng: " << DescribeDifference(f.expected, viaLibpng);
        // Debian's ImageMagick policy refuses pictures wider than 16384.
        if (f.expected.width <= 16384) {
            EXPECT_EQ(f.expected, viaMagick) << "ImageMagick: " << DescribeDifference(f.expected, viaMagick);
        }
        EXPECT_EQ(f.expected, viaPillow) << "Pillow: " << DescribeDifference(f.expected, viaPillow);
    }
}
