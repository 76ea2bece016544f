/*
 * Encodes rasters in memory, runs other programs on the files, and brings pictures from both sides
 * to one 8-bit RGB form for comparison. Typically a test stores the bytes of WriteToMemory in a
 * TempDir, lets a tool decode them through Run, parses the tool's output with ParsePnm and
 * compares it with ToRgb of the raster. Run hands its string to a shell, so paths have to go
 * through Shell first. A command that fails shows in its status, while a scratch folder that
 * cannot be made throws.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "RasterFile.h"
#include "RasterFormat.h"

namespace testsupport {

std::vector<uint8_t> WriteToMemory(CRasterFormat& codec, CRaster& raster, DWORD flags)
{
    CRasterMemFile stream;
    stream.OpenForWrite();
    // A failed write is recorded as a test failure but does not stop here; the caller then gets
    // the bytes written so far.
    EXPECT_EQ(1, codec.Write(&stream, raster, flags));
    // The length is read before Detach takes the buffer away from the file. From then on the
    // buffer belongs to this function, which copies it and releases it with free.
    const DWORD n = stream.m_pMemFile->GetLength();
    BYTE* data = stream.m_pMemFile->Detach();
    std::vector<uint8_t> out(data, data + n);
    std::free(data);
    return out;
}


TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "pixtest-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

CommandResult Run(const std::string& command)
{
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[65536];
    size_t n;
    // The output is read to its end before pclose, so a command that fills the pipe can finish.
    // Appending by length keeps the zero bytes of binary pictures.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal has no exit status and gives -1, as does one that popen could
    // not start.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string Shell(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        // Nothing can be escaped within single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool HaveTool(const std::string& program)
{
    return Run("command -v " + Shell(program) + " >/dev/null 2>&1").status == 0;
}

std::string PillowPython()
{
    for (const char* py : {"/usr/bin/python3", "python3"}) {
        if (Run(std::string(py) + " -c 'import PIL' >/dev/null 2>&1").status == 0)
            return py;
    }
    return {};
}

bool RunPillowScript(const TempDir& dir, const std::string& script, const std::string& args)
{
    const std::string py = PillowPython();
    if (py.empty())
        return false;
    const std::string file = dir.File("pillow-script.py");
    WriteFileBytes(file, std::vector<uint8_t>(script.begin(), script.end()));
    // args joins the command line as it stands, so callers quote its parts themselves.
    return Run(py + " " + Shell(file) + " " + args + " 2>&1").status == 0;
}

bool MakeOrientedPictures(const TempDir& dir, const std::string& ext, int width, int height)
{
    // Red grows to the right and green downwards, so a turned or mirrored picture differs from the
    // upright one. The upright copy is made from the saved file, so for JPEG it carries the same
    // compression losses.
    const std::string script =
        "import sys\n"
        "from PIL import Image, ImageOps\n"
        "d, ext, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])\n"
        "im = Image.new('RGB', (w, h))\n"
        "im.putdata([((x * 255) // w, (y * 255) // h, (x * y * 13) % 256)"
        " for y in range(h) for x in range(w)])\n"
        "for n in range(1, 9):\n"
        "    e = Image.Exif()\n"
        "    e[0x0112] = n\n"
        "    name = '%s/oriented-%d.%s' % (d, n, ext)\n"
        "    im.save(name, exif=e.tobytes(), **({'quality': 95} if ext == 'jpg' else {}))\n"
        "    ImageOps.exif_transpose(Image.open(name)).convert('RGB').save(name + '.upright.ppm')\n";
    return RunPillowScript(dir, script,
                           Shell(dir.Path()) + " " + ext + " " + std::to_string(width) + " " + std::to_string(height));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {
struct PnmCursor {
    const std::vector<uint8_t>& b;
    size_t i = 0;
    void SkipSpace()
    {
        while (i < b.size()) {
            // A comment runs to the end of its line; the newline itself is then skipped as white
            // space.
            if (b[i] == '#') {
                while (i < b.size() && b[i] != '\n')
                    ++i;
            } else if (std::isspace(b[i])) {
                ++i;
            } else {
                break;
            }
        }
    }
    // Stops at the first character that is not a digit and leaves it unread. On failure v keeps
    // its old value.
    bool Number(long& v)
    {
        SkipSpace();
        if (i >= b.size() || !std::isdigit(b[i]))
            return false;
        v = 0;
        while (i < b.size() && std::isdigit(b[i]))
            v = v * 10 + (b[i++] - '0');
        return true;
    }
};
} // namespace

bool ParsePnm(const std::vector<uint8_t>& bytes, Rgb& out)
{
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6')
        return false;
    int kind = bytes[1] - '0';
    PnmCursor c{bytes, 2};
    long w, h, maxval = 1;
    if (!c.Number(w) || !c.Number(h))
        return false;
    // P1 and P4 have no maxval in their header, so it stays 1 for them.
    if (kind != 1 && kind != 4 && !c.Number(maxval))
        return false;
    if (w <= 0 || h <= 0 || maxval <= 0 || maxval > 65535)
        return false;
    out.width = int(w);
    out.height = int(h);
    out.pixels.assign(size_t(w * h * 3), 0);
    bool raw = kind >= 4;
    // Just one byte is skipped, because the first sample may itself have the value of a space or a
    // '#', which SkipSpace would swallow.
    if (raw)
        ++c.i; // the single whitespace after the header
    int channels = (kind == 3 || kind == 6) ? 3 : 1;
    // Adding half of maxval rounds to the nearest level: 16 of 31 gives (4080 + 15) / 31 = 132.
    auto scale = [&](long v) { return uint8_t((v * 255 + maxval / 2) / maxval); };
    if (kind == 4) {
        // Rows are padded to whole bytes with the leftmost pixel in the top bit. At width 10 a row
        // takes 2 bytes, and x = 9 is bit 6 of the second.
        size_t rowBytes = size_t((w + 7) / 8);
        if (c.i + rowBytes * size_t(h) > bytes.size())
            return false;
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x) {
                bool black = (bytes[c.i + size_t(y) * rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1;
                uint8_t v = black ? 0 : 255;
                for (int k = 0; k < 3; ++k)
                    out.pixels[size_t((y * w + x) * 3 + k)] = v;
            }
        return true;
    }
    for (long p = 0; p < w * h; ++p) {
        for (int k = 0; k < channels; ++k) {
            long v;
            if (raw) {
                int bytesPer = maxval > 255 ? 2 : 1;
                if (c.i + size_t(bytesPer) > bytes.size())
                    return false;
                // Samples of two bytes have the high byte first.
                v = bytesPer == 2 ? (bytes[c.i] << 8 | bytes[c.i + 1]) : bytes[c.i];
                c.i += size_t(bytesPer);
            } else {
                // P1 digits may follow each other without spaces: 101 is three pixels, which
                // Number would read as one value. A 1 means black, hence the inversion.
                if (kind == 1) {
                    c.SkipSpace();
                    if (c.i >= bytes.size())
                        return false;
                    v = bytes[c.i++] == '1' ? 0 : 1;
                } else if (!c.Number(v)) {
                    return false;
                }
            }
            // Values above maxval are cut to it; scaled as they are, they would wrap around in the
            // 8-bit result.
            uint8_t s = scale(v > maxval ? maxval : v);
            if (channels == 1)
                for (int j = 0; j < 3; ++j)
                    out.pixels[size_t(p * 3 + j)] = s;
            else
                out.pixels[size_t(p * 3 + k)] = s;
        }
    }
    return true;
}

Rgb ToRgb(const CRaster& r)
{
    Rgb out;
    out.width = r.m_nWidth;
    out.height = r.m_nHeight;
    out.pixels.resize(size_t(r.m_nWidth) * size_t(r.m_nHeight) * 3);
    for (LONG y = 0; y < r.m_nHeight; ++y)
        for (LONG x = 0; x < r.m_nWidth; ++x) {
            DWORD v = r.GetPixelIndex(x, y);
            uint8_t rgb[3];
            if (r.m_nBitCount <= 8) {
                const RGBQUAD& q = r.m_Palette[v & 0xFF];
                rgb[0] = q.rgbRed;
                rgb[1] = q.rgbGreen;
                rgb[2] = q.rgbBlue;
            } else if (r.m_nBitCount == 16) {
                // The fields are shifted up with zeros below, so full white becomes 248, 252, 248.
                // A picture compared with this one must be expanded the same way.
                rgb[0] = uint8_t(((v >> 11) & 0x1F) << 3);
                rgb[1] = uint8_t(((v >> 5) & 0x3F) << 2);
                rgb[2] = uint8_t((v & 0x1F) << 3);
            } else {
                rgb[0] = uint8_t(v >> 16);
                rgb[1] = uint8_t(v >> 8);
                rgb[2] = uint8_t(v);
            }
            std::copy(rgb, rgb + 3, &out.pixels[(size_t(y) * size_t(r.m_nWidth) + size_t(x)) * 3]);
        }
    return out;
}

int MaxDifference(const Rgb& a, const Rgb& b)
{
    // 256 is more than two 8-bit channels can differ by, so pictures of different sizes exceed
    // whatever tolerance a test allows up to 255.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return 256;
    int m = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        m = std::max(m, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return m;
}

std::string DescribeDifference(const Rgb& a, const Rgb& b)
{
    std::ostringstream s;
    if (a.width != b.width || a.height != b.height) {
        s << "size " << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
        return s.str();
    }
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i] != b.pixels[i]) {
            // At width 4, byte 17 belongs to pixel 17 / 3 = 5, which is (1, 1), and to channel 2.
            size_t p = i / 3;
            s << "pixel (" << p % size_t(a.width) << ", " << p / size_t(a.width) << ") channel " << i % 3 << ": "
              << int(a.pixels[i]) << " vs " << int(b.pixels[i]);
            return s.str();
        }
    return "identical";
}

std::string SourceDir() { return PIX_SOURCE_DIR; }
std::string BinaryDir() { return PIX_BINARY_DIR; }

void FillPattern(CRaster& raster, const std::function<DWORD(LONG x, LONG y)>& seed)
{
    for (LONG y = 0; y < raster.m_nHeight; ++y)
        for (LONG x = 0; x < raster.m_nWidth; ++x) {
            DWORD v = seed(x, y);
            if (raster.m_nBitCount <= 8)
                v %= DWORD(raster.m_nColors);
            else if (raster.m_nBitCount == 16)
                v = (v * 2654435761u) & 0xFFFF;
            else
                v = (v * 2654435761u) & 0xFFFFFF;
            raster.SetPixelIndex(x, y, v);
        }
}

bool SamePixels(const CRaster& a, const CRaster& b)
{
    // Palettes are not compared, so equal indices pass even where their colours differ; ToRgb is
    // the way to compare colours.
    if (a.m_nWidth != b.m_nWidth || a.m_nHeight != b.m_nHeight || a.m_nBitCount != b.m_nBitCount)
        return false;
    for (LONG y = 0; y < a.m_nHeight; ++y)
        for (LONG x = 0; x < a.m_nWidth; ++x)
            if (a.GetPixelIndex(x, y) != b.GetPixelIndex(x, y))
                return false;
    return true;
}

} // namespace testsupport
