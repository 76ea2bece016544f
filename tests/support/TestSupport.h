#pragma once
// Helpers shared by the test programs: scratch folders, running peer tools,
// and reading the portable-anymap output that the peers agree on.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Raster.h"
#include "RasterFile.h"

class CRasterFormat;

namespace testsupport {

// The bytes the codec writes for the raster into a memory stream; the write
// is expected to succeed.
std::vector<uint8_t> WriteToMemory(CRasterFormat& codec, CRaster& raster, DWORD flags);

// A fresh folder under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct CommandResult {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out; // standard output
};

// Runs a shell command line; standard error goes to the test's own.
CommandResult Run(const std::string& command);
// True when the program is on PATH.
bool HaveTool(const std::string& program);
// The Python interpreter that has Pillow (Debian's), or empty when none has it.
std::string PillowPython();
// Quotes a string for the shell.
std::string Shell(const std::string& s);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A decoded picture as 8-bit RGB, rows top-down.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height * 3
    bool operator==(const Rgb& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
};

// Parses P1..P6 (maxval up to 65535, scaled to 8 bits), as peers write them.
bool ParsePnm(const std::vector<uint8_t>& bytes, Rgb& out);
// A raster of any depth expanded through its palette to 8-bit RGB.
Rgb ToRgb(const CRaster& raster);
// The largest difference of any channel, or 256 when the sizes differ.
int MaxDifference(const Rgb& a, const Rgb& b);
// Where two pictures first differ, for failure messages.
std::string DescribeDifference(const Rgb& a, const Rgb& b);

// Sets every pixel from seed(x, y): reduced to an index into the colours in
// use below 16 bits, scattered over the whole 5-6-5 or 24-bit range above, so
// that neighbouring pixels differ in every depth.
void FillPattern(CRaster& raster, const std::function<DWORD(LONG x, LONG y)>& seed);
// Same size, depth and pixel values (palette indices, or packed colours).
bool SamePixels(const CRaster& a, const CRaster& b);

// Runs a Python script with Pillow's interpreter, the script written into
// dir; false when Pillow is missing or the script fails.
bool RunPillowScript(const TempDir& dir, const std::string& script, const std::string& args);

// For each EXIF orientation n = 1 to 8, Pillow writes dir/oriented-n.EXT, a
// width x height picture stored with that orientation tag (and nothing else
// in its EXIF), and dir/oriented-n.EXT.upright.ppm, the picture as Pillow's
// ImageOps.exif_transpose shows it. False when Pillow is missing or fails.
bool MakeOrientedPictures(const TempDir& dir, const std::string& ext, int width, int height);

// The folder of the source tree and of the build tree.
std::string SourceDir();
std::string BinaryDir();

// A memory stream that takes its first limit bytes and refuses the rest.
class RefusingStream : public CRasterMemFile {
public:
    explicit RefusingStream(DWORD limit) : m_limit(limit) {}
    int Write(const void* buffer, DWORD count) override
    {
        if (m_written + count > m_limit)
            return 0;
        m_written += count;
        return CRasterMemFile::Write(buffer, count);
    }
    using CRasterMemFile::Write;

private:
    DWORD m_limit;
    DWORD m_written = 0;
};

} // namespace testsupport
