/*
 * Setters collect directory entries and pixel bytes, and Build turns them into a file: header,
 * pixels, values too long for an entry, then the directory, whose offset is filled in once it is
 * known. The bytes go to ReadBytes, or by way of a file on disk to ReadPath; both return the
 * codec's own result and leave the picture in the caller's raster. Boxes shown on the way pass
 * through one global UI service, so a BoxRecorder must exist before the codec is called. PillowRgb
 * decodes a file in a separate process, which gives a second opinion that shares no code with the
 * codec.
 */
#pragma once
// Hand-made TIFF files with exactly the tags a case needs, a recorder for
// the codec's message boxes, and decoding through the codec and through
// Pillow.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RasterFile.h"
#include "TestSupport.h"
#include "TifFormat.h"
#include "UiServices.h"

namespace tifftest {

// TIFF field types. A kRational or kDouble value takes up two 32-bit words in an entry's list; a
// kShort or kLong value takes up one.
enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kDouble = 12 };

// A classic TIFF with one directory and one strip of raw pixel bytes.
// StripOffsets and StripByteCounts are added unless a case sets them.
class TiffBuilder {
public:
    // Describes an uncompressed image whose single strip holds all rows. Bits per sample is
    // repeated for each sample, so RGB gets three values. A case that changes tag 259 must supply
    // pixel bytes that are already coded, as nothing here compresses them.
    TiffBuilder(uint32_t width, uint32_t height, uint16_t bps, uint16_t spp, uint16_t photometric)
    {
        Set(256, kLong, {width});
        Set(257, kLong, {height});
        Set(258, kShort, std::vector<uint32_t>(spp, bps));
        Set(259, kShort, {1});
        Set(262, kShort, {photometric});
        Set(277, kShort, {spp});
        Set(278, kLong, {height});
    }

    // Replaces an earlier value of the tag, so a directory has no duplicates. The new entry goes
    // to the end, which matters for unsorted files.
    TiffBuilder& Set(uint16_t tag, uint16_t type, std::vector<uint32_t> values)
    {
        Remove(tag);
        m_entries.push_back({tag, type, std::move(values), {}});
        return *this;
    }
    TiffBuilder& SetDouble(uint16_t tag, double value)
    {
        // Splits the bits into a low and a high word without regard to the file's byte order, so
        // BigEndian may still be called later. 1.0 becomes 0 and 0x3FF00000.
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return Set(tag, kDouble, {uint32_t(bits), uint32_t(bits >> 32)});
    }
    // Without the terminator the stored count is just the text length, which makes a deliberately
    // malformed ASCII field.
    TiffBuilder& SetText(uint16_t tag, const std::string& text, bool terminated = true)
    {
        Remove(tag);
        std::vector<uint8_t> bytes(text.begin(), text.end());
        if (terminated)
            bytes.push_back(0);
        m_entries.push_back({tag, kAscii, {}, bytes});
        return *this;
    }
    // Does nothing for an absent tag. Removing 273 or 279 has no lasting effect, because Build
    // adds them back.
    TiffBuilder& Remove(uint16_t tag)
    {
        m_entries.erase(
            std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.tag == tag; }),
            m_entries.end());
        return *this;
    }
    // Taken as they are: the length is not checked against the image size, so a case can supply
    // too little data on purpose.
    TiffBuilder& Pixels(std::vector<uint8_t> bytes)
    {
        m_pixels = std::move(bytes);
        return *this;
    }
    TiffBuilder& BigEndian(bool on = true)
    {
        m_bigEndian = on;
        return *this;
    }
    // Directory entries in the order they were set instead of by tag.
    TiffBuilder& Unsorted(bool on = true)
    {
        m_unsorted = on;
        return *this;
    }

    // Works on a copy of the entries, so the added defaults do not stick and a builder can be
    // changed and built again.
    std::vector<uint8_t> Build() const
    {
        std::vector<Entry> entries = m_entries;
        auto has = [&](uint16_t tag) {
            return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.tag == tag; });
        };
        // Pixels start right behind the 8-byte header.
        if (!has(273))
            entries.push_back({273, kLong, {8}, {}});
        if (!has(279))
            entries.push_back({279, kLong, {uint32_t(m_pixels.size())}, {}});
        if (!m_unsorted)
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

        std::vector<uint8_t> out;
        out.insert(out.end(), {uint8_t(m_bigEndian ? 'M' : 'I'), uint8_t(m_bigEndian ? 'M' : 'I')});
        Put16(out, 42);
        Put32(out, 0); // directory offset, patched below
        out.insert(out.end(), m_pixels.begin(), m_pixels.end());
        // Values that do not fit into an entry go before the directory.
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<uint32_t> offsets;
        // Keeps offsets and payloads in step with entries, with offset 0 for values that fit
        // inline. Two shorts take 4 bytes and stay in the entry; three take 6 and go outside, at
        // an even offset as TIFF requires.
        for (const Entry& e : entries) {
            std::vector<uint8_t> v = Encode(e);
            offsets.push_back(0);
            if (v.size() > 4) {
                if (out.size() % 2)
                    out.push_back(0);
                offsets.back() = uint32_t(out.size());
                out.insert(out.end(), v.begin(), v.end());
            }
            payloads.push_back(std::move(v));
        }
        if (out.size() % 2)
            out.push_back(0);
        const uint32_t ifd = uint32_t(out.size());
        Patch32(out, 4, ifd);
        Put16(out, uint16_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            Put16(out, e.tag);
            Put16(out, e.type);
            // TIFF counts values, not bytes: a rational held as {300, 1} counts as 1, while text
            // counts its bytes, terminator included.
            Put32(out, uint32_t(e.type == kAscii                           ? e.bytes.size()
                                : e.type == kRational || e.type == kDouble ? e.values.size() / 2
                                                                           : e.values.size()));
            if (payloads[i].size() > 4) {
                Put32(out, offsets[i]);
            } else {
                // Short values sit at the start of the 4-byte field in both byte orders, so the
                // padding goes behind them. A big-endian short 1 is 00 01 00 00.
                std::vector<uint8_t> inline4 = payloads[i];
                inline4.resize(4, 0);
                out.insert(out.end(), inline4.begin(), inline4.end());
            }
        }
        // A zero link ends the chain of directories.
        Put32(out, 0);
        return out;
    }

private:
    // Only one of the two lists is used: bytes for kAscii, values for the other types.
    struct Entry {
        uint16_t tag;
        uint16_t type;
        std::vector<uint32_t> values; // rationals as numerator, denominator pairs
        std::vector<uint8_t> bytes;   // ASCII
    };

    std::vector<uint8_t> Encode(const Entry& e) const
    {
        std::vector<uint8_t> v;
        if (e.type == kAscii)
            return e.bytes;
        // Doubles are held as low and high words.
        if (e.type == kDouble) {
            // The high word comes first in big-endian files. Put32 then orders the bytes within
            // each word.
            for (size_t i = 0; i + 1 < e.values.size(); i += 2) {
                Put32(v, e.values[i + (m_bigEndian ? 1 : 0)]);
                Put32(v, e.values[i + (m_bigEndian ? 0 : 1)]);
            }
            return v;
        }
        for (uint32_t x : e.values) {
            if (e.type == kShort)
                Put16(v, uint16_t(x));
            else
                Put32(v, x);
        }
        return v;
    }
    void Put16(std::vector<uint8_t>& o, uint16_t v) const
    {
        if (m_bigEndian)
            o.insert(o.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void Put32(std::vector<uint8_t>& o, uint32_t v) const
    {
        if (m_bigEndian)
            o.insert(o.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else
            o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    // Overwrites four bytes that must already be there; it does not extend the buffer.
    void Patch32(std::vector<uint8_t>& o, size_t at, uint32_t v) const
    {
        std::vector<uint8_t> b;
        Put32(b, v);
        std::copy(b.begin(), b.end(), o.begin() + long(at));
    }

    std::vector<Entry> m_entries;
    std::vector<uint8_t> m_pixels;
    bool m_bigEndian = false;
    bool m_unsorted = false;
};

struct Box {
    std::string text;
    std::string caption;
    UINT type;
};

// Installs itself for its lifetime and keeps every message box shown.
class BoxRecorder : public CHeadlessUiServices {
public:
    // Recorders can be nested, provided they are destroyed in reverse order, since each puts back
    // the service it found.
    BoxRecorder() : m_previous(SetUiServices(this)) {}
    ~BoxRecorder() override { SetUiServices(m_previous); }
    int MessageBox(const char* text, const char* caption, UINT type) override
    {
        // Null strings are recorded as empty ones. The answer is IDOK at once, so a test does not
        // wait for a user.
        boxes.push_back({text ? text : "", caption ? caption : "", type});
        return IDOK;
    }
    std::string Describe() const
    {
        std::string s;
        for (const Box& b : boxes)
            s += b.caption + ": " + b.text + "\n";
        return s;
    }
    std::vector<Box> boxes;

private:
    IUiServices* m_previous;
};

// Returns 1 for success and 0 for failure. An empty vector is passed on with size 0, for the codec
// to refuse.
inline int ReadBytes(const std::vector<uint8_t>& bytes, CRaster& raster)
{
    CTifFormat codec;
    return codec.Read(raster, bytes.data(), DWORD(bytes.size()));
}

// The file is handed over unopened, so the codec does the opening.
inline int ReadPath(const std::string& path, CRaster& raster)
{
    CTifFormat codec;
    CRasterFile file(path);
    return codec.Read(&file, raster);
}

// The picture as Pillow sees it, converted to RGB.
inline testsupport::Rgb PillowRgb(const std::string& path, const std::string& scratch)
{
    using testsupport::Shell;
    const std::string python = testsupport::PillowPython();
    testsupport::Rgb rgb;
    // A missing Pillow and a failed run both give an empty picture. Callers must rule out the
    // first themselves, or a comparison fails without naming the cause.
    if (python.empty())
        return rgb;
    auto r = testsupport::Run(python + " -c " +
                              Shell("import sys; from PIL import Image; "
                                    "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')") +
                              " " + Shell(path) + " " + Shell(scratch));
    if (r.status == 0)
        testsupport::ParsePnm(testsupport::ReadFileBytes(scratch), rgb);
    return rgb;
}

} // namespace tifftest
