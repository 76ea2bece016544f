// Byte streams: typed little-endian values, disk and memory behaviour, the
// growth of a writable memory stream and the ownership of lent buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "RasterFile.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// Builds a buffer that a CRasterMemFile can take over and release, hence malloc rather than an
// array. An empty list still allocates one byte, because malloc(0) may return null.
BYTE* Lend(std::initializer_list<int> bytes)
{
    BYTE* p = static_cast<BYTE*>(std::malloc(bytes.size() ? bytes.size() : 1));
    size_t i = 0;
    for (int b : bytes)
        p[i++] = BYTE(b);
    return p;
}

// Copies the bytes written, not the larger allocated buffer. The stream must still be open, since
// closing a writable one sets m_pMemFile to null.
std::vector<BYTE> Contents(CRasterMemFile& s)
{
    const BYTE* p = s.m_pMemFile->GetBuffer();
    return std::vector<BYTE>(p, p + s.m_pMemFile->GetLength());
}
} // namespace

TEST(Streams, TypedValuesAreLittleEndian)
{
    // The WORD takes 34 12, the DWORD 78 56 34 12 and the BYTE AB, which leaves only CD for the
    // reads that must fail.
    CRasterMemFile in(Lend({0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAB, 0xCD}), 8);
    WORD w = 0;
    DWORD d = 0;
    BYTE b = 0;
    EXPECT_EQ(1, in.Read(w));
    EXPECT_EQ(0x1234, w);
    EXPECT_EQ(1, in.Read(d));
    EXPECT_EQ(0x12345678u, d);
    EXPECT_EQ(1, in.Read(b));
    EXPECT_EQ(0xAB, b);
    EXPECT_EQ(0, in.Read(d)) << "only one byte left";
    // The failed DWORD read has already consumed the last byte, so nothing is left for ReadByte.
    // It throws, since its return value has no room for an error.
    EXPECT_THROW((void)in.ReadByte(), CRasterError);

    CRasterMemFile out;
    out.OpenForWrite();
    // 258 is 0x102, so the bytes come out as 02 01 00 00.
    EXPECT_EQ(1, out.Write(DWORD(258)));
    EXPECT_EQ(1, out.Write(WORD(0xBEEF)));
    EXPECT_EQ(1, out.Write(BYTE(7)));
    EXPECT_EQ((std::vector<BYTE>{0x02, 0x01, 0x00, 0x00, 0xEF, 0xBE, 7}), Contents(out));
}

TEST(Streams, ReadByteAtTheEndRaisesReadFailure)
{
    // A null buffer of length 0 is accepted as an empty stream.
    CRasterMemFile empty(nullptr, 0);
    try {
        (void)empty.ReadByte();
        FAIL() << "no exception";
    } catch (const CRasterError& e) {
        EXPECT_EQ(1001, e.m_nCode);
    }
}

TEST(Streams, TheBaseClassIsNoStream)
{
    CRasterFileBase base("name");
    EXPECT_EQ("name", base.m_strName);
    EXPECT_EQ(0, base.IsOpened());
    // On the base class opening only sets the mode flags. There is nothing behind it, so Seek
    // gives -1 and transfers throw, with code 1001 for reading and 1002 for writing.
    EXPECT_EQ(1, base.OpenForWrite());
    EXPECT_EQ(1, base.IsWrite());
    EXPECT_EQ(0, base.IsRead());
    EXPECT_EQ(-1, base.Seek(5, 0));
    BYTE buf[4];
    try {
        (void)base.Read(buf, 4);
        FAIL();
    } catch (const CRasterError& e) {
        EXPECT_EQ(1001, e.m_nCode);
    }
    try {
        (void)base.Write(buf, 4);
        FAIL();
    } catch (const CRasterError& e) {
        EXPECT_EQ(1002, e.m_nCode);
    }
    base.Close();
    EXPECT_EQ(0, base.IsWrite());
}

TEST(Streams, DiskFileOpenReadWriteSeek)
{
    TempDir dir;
    CRasterFile missing(dir.File("missing.bin"));
    EXPECT_EQ(0, missing.OpenForRead());
    EXPECT_EQ(0, missing.IsOpened());
    EXPECT_EQ(1, missing.IsRead()) << "the flags are set before the open";
    // Close clears the mode flags even though the file was never opened.
    missing.Close();
    EXPECT_EQ(0, missing.IsRead());

    const std::string path = dir.File("data.bin");
    // A hundred old bytes make the truncation visible, and any that survived would also upset the
    // length of 7 expected below.
    WriteFileBytes(path, std::vector<BYTE>(100, 0xAA));
    CRasterFile out(path);
    ASSERT_EQ(1, out.OpenForWrite());
    EXPECT_EQ(0u, ReadFileBytes(path).size()) << "opening for writing truncates";
    EXPECT_EQ(1, out.Write(DWORD(0x04030201)));
    EXPECT_EQ(1, out.Write("xyz", 3));
    out.Close();
    EXPECT_EQ(0, out.IsOpened());

    CRasterFile in(path);
    ASSERT_EQ(1, in.OpenForRead());
    EXPECT_EQ(1, in.IsOpened());
    EXPECT_EQ(-1, in.Seek(-1, 0));
    // The second argument is the origin: 0 the start, 1 the current position, 2 the end. In this
    // 7-byte file that gives 5, then 5 + 1 = 6, then 7 - 3 = 4.
    EXPECT_EQ(5, in.Seek(5, 0));
    EXPECT_EQ(6, in.Seek(1, 1));
    EXPECT_EQ(4, in.Seek(-3, 2));
    EXPECT_EQ(100, in.Seek(100, 0)) << "past the end is allowed";
    EXPECT_EQ(0, in.Seek(0, 0));
    BYTE buf[16];
    DWORD got = 99;
    // A short read returns 0 but still delivers what there was, so callers must look at the count
    // to tell 7 bytes from none.
    EXPECT_EQ(0, in.Read(buf, 16, &got));
    EXPECT_EQ(7u, got);
    EXPECT_EQ(0, std::memcmp(buf, "\x01\x02\x03\x04xyz", 7));
    in.Close();
    in.Close(); // harmless
}

TEST(Streams, DiskWriteFailureIsAZeroResult)
{
    // A Linux device that opens normally and refuses all data as if the disk were full. The
    // failure must show in Write itself, not first at Close.
    CRasterFile full("/dev/full");
    ASSERT_EQ(1, full.OpenForWrite());
    EXPECT_EQ(0, full.Write("abc", 3));
    full.Close();
}

TEST(Streams, DiskFileInUseIsRefusedUntouched)
{
    TempDir dir;
    const std::string path = dir.File("held.bin");
    WriteFileBytes(path, std::vector<BYTE>(10, 1));
    CRasterFile holder(path);
    // The open reader alone must block a writer, even within one process.
    ASSERT_EQ(1, holder.OpenForRead());
    CRasterFile other(path);
    EXPECT_EQ(0, other.OpenForWrite());
    // The refusal has to come before the truncation that opening for writing brings, or the holder
    // would lose its data.
    EXPECT_EQ(10u, ReadFileBytes(path).size());

    // Readers do not keep each other out.
    CRasterFile reader(path);
    ASSERT_EQ(1, reader.OpenForRead());
    BYTE b = 0;
    EXPECT_EQ(1, reader.Read(b));
    EXPECT_EQ(1, b);
}

TEST(Streams, WritableMemoryGrowsInSteps)
{
    CRasterMemFile s;
    EXPECT_EQ(0, s.IsOpened());
    ASSERT_EQ(1, s.OpenForWrite());
    EXPECT_EQ(1, s.IsWrite());
    std::vector<BYTE> block(1024, 5);
    EXPECT_EQ(1, s.Write(BYTE(1)));
    // One byte allocates a full step of 1024. Another 1024 bytes make 1025, one more than fits, so
    // the buffer grows to 2048.
    EXPECT_EQ(1024u, s.m_pMemFile->GetBufferSize());
    EXPECT_EQ(1, s.Write(block.data(), 1024));
    EXPECT_EQ(1025u, s.m_pMemFile->GetLength());
    EXPECT_EQ(2048u, s.m_pMemFile->GetBufferSize());
    // Seek back and overwrite: the size stays, the position moves.
    EXPECT_EQ(0, s.Seek(0, 0));
    EXPECT_EQ(1, s.Write(WORD(0x0201)));
    EXPECT_EQ(1025u, s.m_pMemFile->GetLength());
    EXPECT_EQ(-1, s.Seek(-1, 0));
    // The end is the length of 1025, not the buffer size of 2048.
    EXPECT_EQ(1025, s.Seek(0, 2));
    // Closing a written stream frees its memory, so contents that are still wanted must be
    // detached first.
    s.Close();
    EXPECT_EQ(0, s.IsOpened());
    EXPECT_EQ(nullptr, s.m_pMemFile);
    // Opened again, it starts empty.
    ASSERT_EQ(1, s.OpenForWrite());
    EXPECT_EQ(0u, s.m_pMemFile->GetLength());
}

TEST(Streams, LentBufferReadsAndOwnership)
{
    BYTE* data = Lend({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    {
        CRasterMemFile s(data, 10);
        EXPECT_EQ(1, s.IsOpened());
        EXPECT_EQ(1, s.IsRead());
        BYTE buf[16];
        DWORD got = 0;
        EXPECT_EQ(0, s.Read(buf, 16, &got));
        EXPECT_EQ(10u, got);
        EXPECT_EQ(0, s.Read(buf, 1, &got));
        EXPECT_EQ(0u, got);
        // Offset 3 holds the value 4, which the next read must return first.
        EXPECT_EQ(3, s.Seek(3, 0));
        EXPECT_EQ(1, s.Read(buf, 2, &got));
        EXPECT_EQ(4, buf[0]);
        EXPECT_EQ(0, s.Write(buf, 20)) << "a lent buffer does not grow";
        // Detach returns the very same buffer and ends the stream's ownership, so the destructor
        // at the end of this block leaves it alone.
        EXPECT_EQ(data, s.m_pMemFile->Detach());
    }
    EXPECT_EQ(10, data[9]) << "a detached buffer stays the caller's";
    {
        // Closing ends the access but leaves the buffer to its owner.
        CRasterMemFile s(data, 10);
        s.Close();
        EXPECT_EQ(0, s.IsOpened());
    }
    // Still valid, since a closed stream does not release the buffer even when destroyed. The last
    // block gives it away for good, which is why no free follows.
    EXPECT_EQ(1, data[0]);
    {
        // Destroyed without a Detach, the stream releases the buffer itself;
        // the leak checker of the sanitizer build sees it if not.
        CRasterMemFile s(data, 10);
    }
}

TEST(Streams, CopiesShareNoMemory)
{
    CRasterMemFile s(Lend({1, 2, 3}), 3);
    // The copy takes over the flags but not the memory, so the buffer is released once, by the
    // original. IsOpened therefore cannot rely on m_bOpened alone.
    CRasterMemFile copy(s);
    EXPECT_EQ(1, copy.m_bOpened);
    EXPECT_EQ(1, copy.m_bRead);
    EXPECT_EQ(nullptr, copy.m_pMemFile);
    EXPECT_EQ(0, copy.IsOpened()) << "a copy has no memory of its own";
    CRasterMemFile assigned;
    assigned = s;
    EXPECT_EQ(nullptr, assigned.m_pMemFile);
    BYTE b = 0;
    // Copying has neither moved the position of the original nor taken its buffer.
    EXPECT_EQ(1, s.Read(b));
    EXPECT_EQ(1, b);

    // Never opened, so no file is created; a copy carries the name over and starts out closed.
    CRasterFile disk("a.bin");
    CRasterFile diskCopy(disk);
    EXPECT_EQ("a.bin", diskCopy.m_strName);
    EXPECT_EQ(0, diskCopy.IsOpened());
}
