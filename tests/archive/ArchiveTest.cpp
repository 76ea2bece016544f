/*
 * Pins down the byte format of CArchive and its behaviour on short data, long runs, disk files and
 * wrong-way use. Store collects what a body writes and Load hands bytes to a body that reads, so
 * the format tests can compare against literal bytes as well as reading them back; a change made
 * alike to both directions would still be caught.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Archive.h"
#include "TestSupport.h"

namespace {
using Bytes = std::vector<BYTE>;

Bytes Store(const std::function<void(CArchive&)>& body)
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    body(ar);
    // The archive buffers, so the file's bytes and length are complete only after this.
    ar.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Runs body over a loading archive on a copy of bytes.
void Load(Bytes bytes, const std::function<void(CArchive&)>& body)
{
    CMemFile file(bytes.data(), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    body(ar);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Returns the cause of whichever CArchiveException the load raises, not just end of file, and -1
// when it raises none.
int EndOfFileCause(const std::function<void(CArchive&)>& body, Bytes bytes)
{
    try {
        Load(std::move(bytes), body);
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return -1;
}
} // namespace

TEST(Archive, NumbersAndTimeAreLittleEndianWithoutPadding)
{
    Bytes bytes = Store([](CArchive& ar) {
        ar << BYTE(0xAB) << WORD(0x1234) << DWORD(0x89ABCDEF) << LONG(-2) << CTime(int64_t(1700000000));
    });
    // One byte, then 2, 4, 4 and 4, is 15 in all, with nothing inserted after the odd first one.
    // The time 1700000000 is 0x6553F100, stored as 00 F1 53 65.
    EXPECT_EQ(bytes, (Bytes{0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0xF1, 0x53, 0x65}));
    Load(bytes, [](CArchive& ar) {
        BYTE b;
        WORD w;
        DWORD d;
        LONG l;
        CTime t;
        ar >> b >> w >> d >> l >> t;
        EXPECT_EQ(b, 0xAB);
        EXPECT_EQ(w, 0x1234);
        EXPECT_EQ(d, 0x89ABCDEFu);
        EXPECT_EQ(l, -2);
        EXPECT_EQ(t.GetTime(), 1700000000);
    });
}

TEST(Archive, TimeKeepsThirtyTwoBitsUnsigned)
{
    // The first time needs 33 bits and loses its top one, leaving 5; the second has bit 31 set and
    // must come back as a positive number, not as -16.
    Bytes bytes = Store([](CArchive& ar) { ar << CTime(int64_t(0x1'0000'0005)) << CTime(int64_t(0xFFFFFFF0)); });
    EXPECT_EQ(bytes, (Bytes{5, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}));
    Load(bytes, [](CArchive& ar) {
        CTime a, b;
        ar >> a >> b;
        EXPECT_EQ(a.GetTime(), 5);
        EXPECT_EQ(b.GetTime(), int64_t(0xFFFFFFF0));
    });
}

TEST(Archive, StringLengthPrefixes)
{
    struct Case {
        size_t length;
        Bytes prefix;
    };
    // Lengths up to 254 take one byte, those up to 65533 take FF and a 16-bit word, and longer
    // ones take FF FF FF and 32 bits. 65534 cannot use the word form, since FF FE FF is the mark
    // of a wide string. 70000 is 0x11170, hence 70 11 01 00.
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('a' + i % 26);
        // The byte after the string shows on loading that the reader consumed exactly the string's
        // bytes.
        Bytes bytes = Store([&](CArchive& ar) { ar << text << BYTE(0x5A); });
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length + 1);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + long(c.prefix.size())), c.prefix);
        EXPECT_EQ(std::string(bytes.begin() + long(c.prefix.size()), bytes.end() - 1), text);
        Load(bytes, [&](CArchive& ar) {
            std::string back;
            BYTE tail;
            ar >> back >> tail;
            EXPECT_EQ(back, text);
            EXPECT_EQ(tail, 0x5A);
        });
    }
}

TEST(Archive, WideStringsLoadAsUtf8)
{
    // Builds the wide mark, the length prefix, then each unit low byte first. The prefix counts
    // 16-bit units, not characters, so a surrogate pair adds 2 to it.
    auto wide = [](const std::vector<WORD>& units, Bytes prefix) {
        Bytes out{0xFF, 0xFE, 0xFF};
        for (BYTE b : prefix)
            out.push_back(b);
        for (WORD u : units) {
            out.push_back(BYTE(u));
            out.push_back(BYTE(u >> 8));
        }
        return out;
    };
    struct Case {
        Bytes bytes;
        std::string text;
    };
    std::vector<WORD> many(300, 'w');
    const Case cases[] = {
        {wide({'J', 'P', 'G'}, {3}), "JPG"},
        {wide({}, {0}), ""},
        // Hangul, and a character outside the basic plane as a surrogate pair.
        {wide({0xD55C, 0xAE00, 0xD83D, 0xDE00}, {4}), "\xED\x95\x9C\xEA\xB8\x80\xF0\x9F\x98\x80"},
        // A lone surrogate cannot be expressed and becomes the replacement character.
        {wide({0xDC00, 'a'}, {2}),
         "\xEF\xBF\xBD"
         "a"},
        {wide(many, {0xFF, 0x2C, 0x01}), std::string(300, 'w')},
        {wide({'x'}, {0xFF, 0xFF, 0xFF, 1, 0, 0, 0}), "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Load(Concat({c.bytes, {0x77}}), [&](CArchive& ar) {
            std::string s;
            BYTE tail;
            ar >> s >> tail;
            EXPECT_EQ(s, c.text);
            EXPECT_EQ(tail, 0x77);
        });
    }
}

TEST(Archive, ShortDataRaisesEndOfFile)
{
    auto dword = [](CArchive& ar) {
        DWORD d;
        ar >> d;
    };
    auto string = [](CArchive& ar) {
        std::string s;
        ar >> s;
    };
    // Three of four bytes, no length at all, and two characters where five are announced.
    EXPECT_EQ(EndOfFileCause(dword, {1, 2, 3}), CArchiveException::endOfFile);
    EXPECT_EQ(EndOfFileCause(string, {}), CArchiveException::endOfFile);
    EXPECT_EQ(EndOfFileCause(string, {5, 'a', 'b'}), CArchiveException::endOfFile);
    // A length that lies about gigabytes ends at the data, without taking that much memory.
    EXPECT_EQ(EndOfFileCause(string, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), CArchiveException::endOfFile);
    EXPECT_EQ(EndOfFileCause(string, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}),
              CArchiveException::endOfFile);
    // Two wide markers in a row are no string.
    EXPECT_EQ(EndOfFileCause(string, {0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0}), CArchiveException::badSchema);

    // Raw reads report what they got instead.
    Load({1, 2, 3}, [](CArchive& ar) {
        BYTE buf[8] = {};
        EXPECT_EQ(ar.Read(buf, 8), 3u);
        EXPECT_EQ(buf[2], 3);
        // A read at the end gives 0 and does not raise.
        EXPECT_EQ(ar.Read(buf, 8), 0u);
    });
}

TEST(Archive, RunsLongerThanTheBufferKeepTheirOrder)
{
    Bytes run(10000);
    // Adding i / 256 makes the pattern differ from one 256-byte stretch to the next, so blocks
    // that are swapped or repeated would show.
    for (size_t i = 0; i < run.size(); ++i)
        run[i] = BYTE(i * 7 + i / 256);
    Bytes bytes = Store([&](CArchive& ar) {
        ar << WORD(1);
        ar.Write(run.data(), 4000);
        ar.Write(run.data() + 4000, 6000);
        ar << std::string("end");
    });
    ASSERT_EQ(bytes.size(), 2 + run.size() + 4);
    EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 10002), run);
    Load(bytes, [&](CArchive& ar) {
        WORD w;
        ar >> w;
        Bytes back(run.size());
        // Reads are split at 100, not at the 4000 used for writing, so neither side can rely on
        // the other's boundaries.
        EXPECT_EQ(ar.Read(back.data(), 100), 100u);
        EXPECT_EQ(ar.Read(back.data() + 100, 9900), 9900u);
        EXPECT_EQ(back, run);
        std::string s;
        ar >> s;
        EXPECT_EQ(s, "end");
    });
}

TEST(Archive, DiskFileGetsItsBytesOnCloseOrDestruction)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("a.bin");
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&file, CArchive::store);
        ar << DWORD(7) << std::string("abc");
        // Buffered until the archive lets go of it.
        EXPECT_EQ(file.GetLength(), 0u);
        ar.Close();
        EXPECT_EQ(file.GetLength(), 8u);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(path), (Bytes{7, 0, 0, 0, 3, 'a', 'b', 'c'}));
    {
        // Without a Close here, the destructor has to deliver the bytes; ar is declared after
        // file, so it goes first, while the file is still open.
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&file, CArchive::store);
        ar << WORD(0x0102);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(path), (Bytes{2, 1}));
}

TEST(Archive, LoadingFlushLeavesTheFileAfterWhatWasConsumed)
{
    Bytes bytes{1, 2, 3, 4, 5, 6};
    CMemFile file(bytes.data(), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    WORD w;
    ar >> w;
    ar.Flush();
    // The archive may have read ahead into its buffer; after the flush the file stands behind the
    // 2 consumed bytes, not the 6 available.
    EXPECT_EQ(file.GetPosition(), 2u);
}

TEST(Archive, WrongDirectionIsRefused)
{
    CMemFile file;
    CArchive storing(&file, CArchive::store);
    WORD w;
    try {
        storing >> w;
        // Reached only when nothing was raised. The cause names what the archive can do: a storing
        // one is writeOnly.
        FAIL();
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::writeOnly);
    }
    Bytes bytes{1, 2};
    CMemFile in(bytes.data(), 2);
    CArchive loading(&in, CArchive::load);
    try {
        loading << WORD(1);
        FAIL();
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::readOnly);
    }
}
