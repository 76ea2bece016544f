// What every codec of the codec table promises, checked row by row: a codec
// added to the table is held to the same rules without a line here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <filesystem>
#include <sys/mount.h>

#include "RasterCodecs.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "RasterFormat.h"
#include "TestSupport.h"
#include "UiServices.h"

using namespace testsupport;

namespace {
using Bytes = std::vector<BYTE>;

// Keep these ascending: FirstDepth returns the first depth that a row writes, and DeepestDepth
// keeps the last one.
const int kDepths[] = {1, 4, 8, 16, 24, 32};

// A picture every writer of that depth can keep: black and white at 1 bit,
// grey at 8 (the grey-only formats), colours elsewhere; smooth when the
// writer is lossy, changing from pixel to pixel otherwise.
CRaster Picture(int bits, LONG width = 13, LONG height = 7, bool smooth = false)
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(width, height, bits, 1));
    // Up to 8 bits the pixels are palette indexes. The grey ramp runs from 0 to 255 whatever its
    // length: two entries give 0 and 255, and 256 entries give v equal to i. At 4 bits the entries
    // are coloured, the last one with blue 240, green 60 and red 115.
    if (bits <= 8) {
        r.m_nColors = 1 << bits;
        for (int i = 0; i < r.m_nColors; ++i) {
            BYTE v = BYTE(i * 255 / (r.m_nColors - 1));
            r.m_Palette[i] = bits == 4 ? RGBQUAD{BYTE(i * 16), BYTE(255 - i * 13), BYTE(i * 5 + 40), 0}
                                       : RGBQUAD{v, v, v, 0};
        }
    }
    if (!smooth) {
        // A step to the right adds 7 + y, so neighbours differ. The pixel at (2, 3), for example,
        // gets 14 + 39 + 6 = 59.
        FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 7 + y * 13 + x * y); });
        return r;
    }
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            // The ramps stay within the range of the depth. In a 13 by 7 picture the last pixel
            // (12, 6) gets index 18 * 255 / 20 = 229 at 8 bits. At 16 bits it gets red 12 * 31 /
            // 13 = 28 and green 6 * 63 / 7 = 54, packed as 5-6-5 with a constant blue of 16.
            DWORD v;
            if (bits == 1)
                v = x < width / 2;
            else if (bits <= 8)
                v = DWORD((x + y) * (r.m_nColors - 1) / (width + height));
            else if (bits == 16)
                v = DWORD(x * 31 / width) << 11 | DWORD(y * 63 / height) << 5 | 16;
            else
                v = DWORD(x * 255 / width) << 16 | DWORD(y * 255 / height) << 8 | 128;
            r.SetPixelIndex(x, y, v);
        }
    return r;
}

struct Suppressed : CHeadlessUiServices {
    int MessageBox(const char*, const char*, UINT) override { return IDOK; }
};

// Keeps the codecs' own message boxes off the test's output.
class QuietUi {
public:
    // The initialiser runs before the body, so the services in use are noted before m_quiet takes
    // their place.
    QuietUi() : m_previous(&UiServices()) { SetUiServices(&m_quiet); }
    ~QuietUi() { SetUiServices(m_previous); }

private:
    Suppressed m_quiet;
    IUiServices* m_previous;
};

// Writes with the row's default flags. An empty vector stands for a refused write; a caller that
// wants the codec's own return value passes result.
Bytes Encode(const RasterCodecEntry& row, CRaster& raster, int* result = nullptr)
{
    std::unique_ptr<CRasterFormat> codec(row.create());
    CRasterMemFile stream;
    // Opened here and not left to the codec, because a codec closes a stream that it opened
    // itself, and the bytes are still to be fetched from the memory file after the call.
    stream.OpenForWrite();
    int r = codec->Write(&stream, raster, row.defaultFlags);
    if (result)
        *result = r;
    if (!r || !stream.m_pMemFile)
        return {};
    const BYTE* p = stream.m_pMemFile->GetBuffer();
    return Bytes(p, p + stream.m_pMemFile->GetLength());
}

// Makes a new codec for each call, so nothing kept in a codec object carries over from one picture
// to the next.
int Decode(const RasterCodecEntry& row, const Bytes& bytes, CRaster& raster)
{
    std::unique_ptr<CRasterFormat> codec(row.create());
    return codec->Read(raster, bytes.data(), DWORD(bytes.size()));
}

// A seekable stream over bytes that it takes from its source one byte per
// underlying read, and still fills every block that a codec asks for. It can
// refuse opens, or every write after a number of bytes; it can throw from a
// read or write past a number of bytes, and from every close.
class TrickleStream : public CRasterFileBase {
public:
    explicit TrickleStream(Bytes data = {}) : m_data(std::move(data)) {}

    int IsOpened() override { return m_bOpened; }
    int OpenForRead() override
    {
        m_bRead = 1;
        // m_bOpens is both the new state and the result, so a stream told to refuse reports itself
        // as not open. The attempt is counted either way.
        m_bOpened = m_bOpens;
        m_nPos = 0;
        ++m_nOpens;
        return m_bOpens;
    }
    int OpenForWrite() override
    {
        m_bRead = 0;
        m_bOpened = m_bOpens;
        m_nPos = 0;
        ++m_nOpens;
        return m_bOpens;
    }
    void Close() override
    {
        // The state and the count change before the throw, so a close that raises is still
        // counted, and the stream reads as closed afterwards.
        m_bOpened = 0;
        ++m_nCloses;
        if (m_bCloseThrows)
            throw std::runtime_error("close");
    }
    LONG Seek(LONG offset, UINT origin) override
    {
        int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(m_nPos) : int64_t(m_data.size());
        // Added in 64 bits, so a target before the start is seen as negative and refused with the
        // position unchanged. From the end of 40 bytes, an offset of -4 gives 36. A position past
        // the end is allowed: a read there gets nothing, and a write extends the data.
        int64_t to = base + offset;
        if (origin > 2 || to < 0)
            return -1;
        m_nPos = size_t(to);
        return LONG(to);
    }
    int Read(void* buffer, DWORD count, DWORD* got) override
    {
        if (!m_bOpened || !m_bRead) {
            if (got)
                *got = 0;
            return 0;
        }
        DWORD n = 0;
        auto* out = static_cast<BYTE*>(buffer);
        // Stops at the end of the data with what it has. Asked for 8 bytes with 3 left, it stores
        // 3, sets got to 3 and returns 0, and the position has moved on by 3.
        while (n < count && Underlying(out + n))
            ++n;
        if (got)
            *got = n;
        return n == count;
    }
    int Write(const void* buffer, DWORD count) override
    {
        if (m_nWritten + count > m_nThrowAt)
            throw std::runtime_error("write");
        // A block is taken whole or not at all. With a limit of 10 and 8 bytes written, a block of
        // 4 stores nothing and gives 0.
        if (!m_bOpened || m_bRead || m_nWritten + count > m_nWriteLimit)
            return 0;
        auto* in = static_cast<const BYTE*>(buffer);
        // After a seek past the end, the resize fills the gap with zero bytes.
        if (m_data.size() < m_nPos + count)
            m_data.resize(m_nPos + count);
        std::copy(in, in + count, m_data.begin() + std::ptrdiff_t(m_nPos));
        m_nPos += count;
        m_nWritten += count;
        return 1;
    }
    using CRasterFileBase::Read;
    using CRasterFileBase::Write;

    Bytes m_data;
    int m_bOpens = 1;
    size_t m_nWriteLimit = SIZE_MAX;
    // Counts the bytes of all writes, not the size of the data: a header written again after a
    // seek uses up the limit a second time.
    size_t m_nWritten = 0;
    int m_nOpens = 0;
    int m_nCloses = 0;
    // For reads this is a position in the data, for writes a running total: a read at or past it
    // raises, and so does a write that would take the total beyond it.
    size_t m_nThrowAt = SIZE_MAX;
    bool m_bCloseThrows = false;

private:
    bool Underlying(BYTE* b)
    {
        // Checked before the end of the data, so a threshold equal to the size raises instead of
        // giving a plain end.
        if (m_nPos >= m_nThrowAt)
            throw std::runtime_error("read");
        if (m_nPos >= m_data.size())
            return false;
        *b = m_data[m_nPos++];
        return true;
    }
    size_t m_nPos = 0;
};

// Each test runs once for every row of the table, with a pointer to that row as its parameter.
// Most tests build a Picture at a depth the row writes, turn it into a file with Encode and read
// it back through Decode or a TrickleStream. The quiet services are a member, and a new fixture is
// made for each test, so the previous services return when the test ends.
class CodecContract : public ::testing::TestWithParam<const RasterCodecEntry*> {
protected:
    const RasterCodecEntry& Row() const { return *GetParam(); }
    // A row has to write at least one of the depths: for a depth of 0, Picture would have a
    // palette of one entry and divide by m_nColors - 1, which is 0.
    int FirstDepth() const
    {
        for (int d : kDepths)
            if (Row().Writes(d))
                return d;
        return 0;
    }
    Bytes ValidFile()
    {
        CRaster r = Picture(FirstDepth());
        Bytes b = Encode(Row(), r);
        EXPECT_FALSE(b.empty());
        return b;
    }
    QuietUi m_quiet;
};

// Collects pointers into the table and not copies, because the tests compare the address of their
// row with what FindRasterCodec and SniffRasterCodec return.
std::vector<const RasterCodecEntry*> Rows()
{
    std::vector<const RasterCodecEntry*> rows;
    for (const RasterCodecEntry& row : GetRasterCodecs())
        rows.push_back(&row);
    return rows;
}
} // namespace

TEST_P(CodecContract, EveryExtensionOfTheRowMakesItsCodec)
{
    for (const RasterCodecExtension& e : Row().extensions) {
        // A null entry ends the extensions of a row that has fewer than the array holds.
        if (!e.ext)
            break;
        std::string lower(e.ext);
        // Shifts each character by the distance from A to a, which is right for the letters A to Z
        // alone. An extension with a digit in it would come out wrong.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(c - 'A' + 'a'); });
        for (const std::string& name : {std::string(e.ext), "dir.x/file." + lower}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(&Row(), FindRasterCodec(name.c_str()));
            DWORD flags = 0xFFFF;
            std::unique_ptr<CRasterFormat> made(CRasterFormat::CreateCodec(name.c_str(), flags));
            std::unique_ptr<CRasterFormat> own(Row().create());
            ASSERT_NE(nullptr, made);
            const CRasterFormat &ownCodec = *own, &madeCodec = *made;
            EXPECT_EQ(typeid(ownCodec), typeid(madeCodec));
            EXPECT_EQ(Row().defaultFlags, flags);
        }
    }
}

TEST_P(CodecContract, RoundTripAtEveryDepthItWrites)
{
    for (int bits : kDepths) {
        SCOPED_TRACE(bits);
        CRaster src = Picture(bits, 13, 7, Row().lossy);
        int result = -1;
        Bytes file = Encode(Row(), src, &result);
        if (!Row().Writes(bits)) {
            EXPECT_EQ(0, result) << "a depth the writer does not take is refused";
            continue;
        }
        ASSERT_EQ(1, result);
        // The length is capped at kRasterSniffBytes, and a file shorter than that passes its own
        // size, so the check stays inside the buffer.
        EXPECT_TRUE(Row().sniff(file.data(), std::min(file.size(), kRasterSniffBytes)))
            << "the signature of what the writer writes";
        // Asked of the whole table this time, so another row that claims the same bytes first
        // would be noticed.
        EXPECT_EQ(&Row(), SniffRasterCodec(file.data(), file.size()));
        CRaster back;
        ASSERT_EQ(1, Decode(Row(), file, back));
        const Rgb want = ToRgb(src), got = ToRgb(back);
        // 5-6-5 pixels may come back widened to 8 bits a channel.
        const int exact = bits == 16 ? 7 : 0;
        // Lossless rows must match exactly except at 16 bits, where a 5-bit channel lacks three
        // bits worth up to 7. Lossy rows may be off by as much as 40, which is why they are given
        // the smooth picture.
        EXPECT_LE(MaxDifference(want, got), Row().lossy ? 40 : exact) << DescribeDifference(want, got);
    }
}

TEST_P(CodecContract, StreamsAreLeftAsTheyCame)
{
    CRaster src = Picture(FirstDepth());
    const Bytes file = Encode(Row(), src);
    const Bytes junk(40, 0x5A);
    struct Case {
        bool write;
        const Bytes* data;
        bool open;
    };
    for (const Case& c : {Case{true, nullptr, false}, Case{true, nullptr, true}, Case{false, &file, false},
                          Case{false, &file, true}, Case{false, &junk, false}, Case{false, &junk, true}}) {
        SCOPED_TRACE(testing::Message() << "write " << c.write << " open " << c.open
                                        << (c.data == &junk ? " junk" : ""));
        TrickleStream stream(c.data ? *c.data : Bytes{});
        if (c.open) {
            ASSERT_EQ(1, c.write ? stream.OpenForWrite() : stream.OpenForRead());
        }
        std::unique_ptr<CRasterFormat> codec(Row().create());
        CRaster back;
        int result = c.write ? codec->Write(&stream, src, Row().defaultFlags) : codec->Read(&stream, back);
        // The write cases have null data, which also differs from the address of junk, so success
        // is expected for them and for the real file, and failure for junk.
        EXPECT_EQ(c.data != &junk, result == 1);
        EXPECT_EQ(c.open ? 1 : 0, stream.IsOpened());
        EXPECT_EQ(1, stream.m_nOpens) << "opened once, by the test or by the codec";
        // The test does not close the stream itself before this point, so a close counted here
        // came from the codec.
        EXPECT_EQ(c.open ? 0 : 1, stream.m_nCloses);
    }
}

TEST_P(CodecContract, AStreamThatCannotOpenGivesZero)
{
    CRaster src = Picture(FirstDepth());
    const Bytes file = Encode(Row(), src);
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        TrickleStream stream(file);
        stream.m_bOpens = 0;
        std::unique_ptr<CRasterFormat> codec(Row().create());
        CRaster back;
        EXPECT_EQ(0, write ? codec->Write(&stream, src, Row().defaultFlags) : codec->Read(&stream, back));
        EXPECT_EQ(0, stream.IsOpened());
    }
}

// A stream whose close fails ends no process: a call that failed with an
// exception of its own still hands that on, and any other call then ends in
// the close's exception.
TEST_P(CodecContract, AStreamThatFailsToCloseReportsIt)
{
    CRaster src = Picture(FirstDepth());
    const Bytes file = Encode(Row(), src);
    const Bytes junk(40, 0x5A);
    struct Case {
        const char* name;
        bool write;
        const Bytes* data;
        size_t throwAt;
    };
    // The read threshold lies in the middle of the file, and the write threshold lets 8 bytes
    // through, so both can strike after the codec has begun its work.
    for (const Case& c : {Case{"read", false, &file, SIZE_MAX}, Case{"read of junk", false, &junk, SIZE_MAX},
                          Case{"read that throws", false, &file, file.size() / 2},
                          Case{"write", true, nullptr, SIZE_MAX}, Case{"write that throws", true, nullptr, 8}}) {
        SCOPED_TRACE(c.name);
        // Runs one case on a new stream and turns the outcome into text, either the returned value
        // or the message of the exception, so that two runs can be compared as strings. Both ways
        // out check that the stream was closed exactly once.
        auto call = [&](bool closeThrows) -> std::string {
            TrickleStream stream(c.data ? *c.data : Bytes{});
            stream.m_nThrowAt = c.throwAt;
            stream.m_bCloseThrows = closeThrows;
            std::unique_ptr<CRasterFormat> codec(Row().create());
            CRaster back;
            try {
                const int result = c.write ? codec->Write(&stream, src, Row().defaultFlags)
                                           : codec->Read(&stream, back);
                EXPECT_EQ(1, stream.m_nCloses);
                return "returned " + std::to_string(result);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(1, stream.m_nCloses);
                return e.what();
            }
        };
        const std::string closing = call(false);
        // The run with a working close decides what to expect. If it returned, as in returned 1,
        // the second run must end in close; if it raised read, the second run must raise read
        // again and not the close's message.
        EXPECT_EQ(closing.rfind("returned", 0) == 0 ? "close" : closing, call(true));
    }
}

TEST_P(CodecContract, OneByteAtATimeGivesTheSamePicture)
{
    for (int bits : kDepths) {
        if (!Row().Writes(bits))
            continue;
        SCOPED_TRACE(bits);
        // At 1 bit, 61 pixels fill 7 bytes and 5 bits of an eighth, so partly used bytes are
        // covered. Both pictures are decoded from the same file, so a lossy row needs no tolerance
        // here.
        CRaster src = Picture(bits, 61, 23);
        const Bytes file = Encode(Row(), src);
        CRaster whole, trickled;
        ASSERT_EQ(1, Decode(Row(), file, whole));
        TrickleStream stream(file);
        std::unique_ptr<CRasterFormat> codec(Row().create());
        ASSERT_EQ(1, codec->Read(&stream, trickled));
        EXPECT_TRUE(SamePixels(whole, trickled));
        EXPECT_EQ(ToRgb(whole), ToRgb(trickled));
    }
}

TEST_P(CodecContract, APictureAboveTheBudgetIsRefusedWithTheReason)
{
    for (int bits : kDepths) {
        if (!Row().Writes(bits))
            continue;
        SCOPED_TRACE(bits);
        CRaster src = Picture(bits, 13, 7);
        const Bytes file = Encode(Row(), src);
        struct Limit {
            uint64_t pixels;
            int result;
        };
        // The picture has 91 pixels, so the limit is tried just below and exactly at its size: 90
        // refuses it and 91 lets it through.
        for (const Limit& l : {Limit{13 * 7 - 1, 0}, Limit{13 * 7, 1}}) {
            SCOPED_TRACE(l.pixels);
            SetRasterPixelLimit(l.pixels);
            // Cleared first, so that the text compared below must come from this read.
            ClearRasterLastError();
            CRaster back;
            int result = Decode(Row(), file, back);
            // Reset before anything is checked, because the limit is not tied to one codec and
            // would otherwise reach the reads that follow.
            SetRasterPixelLimit(0);
            EXPECT_EQ(l.result, result);
            if (l.result == 0) {
                // The bytes C3 97 are the multiplication sign in UTF-8. The space after them also
                // ends the hex escape, which would otherwise take in the 7.
                EXPECT_EQ("picture too large: 13 \xC3\x97 7 exceeds the limit of 90 pixels",
                          std::string(GetRasterLastError()));
            }
        }
    }
}

TEST_P(CodecContract, EveryTruncationEndsCleanly)
{
    // Nothing raises and nothing is read outside the bytes there are; a read
    // that succeeds kept the header's size (readers that keep the rows of
    // pixel data that ends early do so by design).
    for (int bits : kDepths) {
        if (!Row().Writes(bits))
            continue;
        SCOPED_TRACE(bits);
        // Kept small because the file is decoded once for each of its prefixes, so the work grows
        // with the square of its size.
        CRaster src = Picture(bits, 19, 5);
        const Bytes file = Encode(Row(), src);
        for (size_t n = 0; n < file.size(); ++n) {
            SCOPED_TRACE(n);
            // A vector of exactly n bytes and not a shorter length on the whole file, so that a
            // read past the cut leaves the buffer and a memory checker can notice it.
            Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(n));
            CRaster back;
            int result = -1;
            EXPECT_NO_THROW(result = Decode(Row(), cut, back));
            ASSERT_TRUE(result == 0 || result == 1) << result;
            if (result == 1) {
                EXPECT_EQ(19, back.m_nWidth);
                EXPECT_EQ(5, back.m_nHeight);
                EXPECT_NE(nullptr, back.m_pBits);
            }
        }
        // The loop accepts a success at length 0 as long as the size is right; here an empty input
        // has to give 0.
        Bytes none;
        CRaster back;
        EXPECT_EQ(0, Decode(Row(), none, back)) << "an empty file holds no picture";
    }
}

namespace {
// A small file system of its own, so a disk really fills; empty Path() and a
// reason when this process may not mount one.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& where) : m_path(where)
    {
        // Mounting needs privileges that a test process may lack, so a failure is kept as a
        // reason, and the test skips itself instead of failing.
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0)
            m_bMounted = true;
        else
            m_reason = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        // MNT_DETACH takes the mount out of the tree even while something still uses it. Declare
        // the disk after the TempDir that holds it, so that it is unmounted before that directory
        // is cleaned up.
        if (m_bMounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_path;
    std::string m_reason;
    bool m_bMounted = false;
};

// Noise, so that no encoder gets it small.
CRaster Noise(int bits, LONG width, LONG height)
{
    CRaster r = Picture(bits, width, height);
    // A fixed start value gives the same noise in every run.
    uint32_t state = 12345;
    FillPattern(r, [&](LONG, LONG) {
        state = state * 1664525u + 1013904223u;
        // The low 8 bits are dropped because in a generator that wraps at 32 bits they repeat
        // after short cycles, which an encoder could exploit.
        return DWORD(state >> 8);
    });
    return r;
}

int DeepestDepth(const RasterCodecEntry& row)
{
    int deepest = 0;
    for (int d : kDepths)
        if (row.Writes(d))
            deepest = d;
    return deepest;
}

// The iterator leaves out just the entries for the directory itself and its parent, so a scratch
// file whose name starts with a dot is counted too.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}
} // namespace

TEST_P(CodecContract, ARefusedRasterLeavesTheOldFile)
{
    TempDir dir;
    const std::string target = dir.File(std::string("old.") + Row().extensions[0].ext);
    const Bytes old = {'o', 'l', 'd'};
    // No picture at all: every writer refuses it.
    std::vector<CRaster> refused(2);
    // These rasters have a bit count but no pixels. At a depth that the row does write, the
    // refusal has to come from the missing picture and not from the depth.
    refused[0].m_nBitCount = FirstDepth();
    refused[1].m_nBitCount = 24;
    for (CRaster& raster : refused) {
        SCOPED_TRACE(raster.m_nBitCount);
        WriteFileBytes(target, old);
        EXPECT_EQ(0, SaveRaster(raster, target.c_str()));
        EXPECT_EQ(old, ReadFileBytes(target));
        EXPECT_EQ(1u, Entries(dir.Path()).size()) << "no scratch file stays behind";
    }
}

TEST_P(CodecContract, AWriteThatStopsShortGivesZero)
{
    // A disk that fills after n bytes, at every n short of the whole file.
    for (int bits : kDepths) {
        if (!Row().Writes(bits))
            continue;
        SCOPED_TRACE(bits);
        CRaster src = Picture(bits, 40, 9);
        const size_t whole = Encode(Row(), src).size();
        // With a size of 0 the loop below would not run, and the test would pass without checking
        // anything.
        ASSERT_GT(whole, 0u);
        // Steps by a ninety-seventh of the file, but by at least 1. A file of 1000 bytes is tried
        // at 0, 10, 20 and so on up to 990, and one below 194 bytes at each length.
        for (size_t n = 0; n < whole; n += std::max<size_t>(1, whole / 97)) {
            SCOPED_TRACE(n);
            // A new stream for every limit, since the count of written bytes is not reset by
            // opening.
            TrickleStream stream;
            stream.m_nWriteLimit = n;
            std::unique_ptr<CRasterFormat> codec(Row().create());
            ASSERT_EQ(0, codec->Write(&stream, src, Row().defaultFlags));
            EXPECT_EQ(0, stream.IsOpened());
        }
    }
}


TEST_P(CodecContract, AFullDiskLeavesTheOldFile)
{
    TempDir dir;
    const std::string mount = dir.File("disk");
    std::filesystem::create_directory(mount);
    SmallDisk disk(mount);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    const std::string target = mount + "/old." + Row().extensions[0].ext;
    const Bytes old(1000, 0x33);
    WriteFileBytes(target, old);
    // Even at 1 bit a pixel, 800 by 800 takes 80000 bytes, more than the 65536 of the disk, and
    // noise hardly compresses.
    CRaster big = Noise(DeepestDepth(Row()), 800, 800);
    EXPECT_EQ(0, SaveRaster(big, target.c_str()));
    EXPECT_EQ(old, ReadFileBytes(target));
    EXPECT_EQ(1u, Entries(mount).size()) << "no scratch file stays behind";

    // The same picture fits when it is small enough, and replaces the file.
    CRaster small = Noise(DeepestDepth(Row()), 30, 30);
    EXPECT_EQ(1, SaveRaster(small, target.c_str()));
    CRaster back;
    EXPECT_EQ(1, LoadRaster(back, target.c_str()));
    EXPECT_EQ(30, back.m_nWidth);
}


TEST_P(CodecContract, ADeviceThatTakesNothingGivesZero)
{
    TempDir dir;
    const std::string full = dir.File(std::string("full.") + Row().extensions[0].ext);
    // On Linux /dev/full can be opened, but writes to it fail as on a full disk. The link gives it
    // a name with the extension that picks this row's codec.
    std::filesystem::create_symlink("/dev/full", full);
    CRaster src = Picture(DeepestDepth(Row()), 64, 64);
    EXPECT_EQ(0, SaveRaster(src, full.c_str()));
    // The link must still be a link: a save that put a regular file in its place would have
    // replaced the device's name instead of writing to the device.
    EXPECT_TRUE(std::filesystem::is_symlink(full));
}


INSTANTIATE_TEST_SUITE_P(Table, CodecContract, ::testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<const RasterCodecEntry*>& info) {
                             // The row's name becomes the end of the test's name, so it has to be
                             // unique in the table and made of characters that GoogleTest allows
                             // there.
                             return std::string(info.param->name);
                         });
