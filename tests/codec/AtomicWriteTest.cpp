// Writes that replace a named file whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicWrite.h"
#include "File.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {
const std::vector<uint8_t> kOld = {'o', 'l', 'd', '\n'};
const std::vector<uint8_t> kNew = {'n', 'e', 'w', ' ', 'f', 'i', 'l', 'e'};

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st));
    return st.st_mode & 07777;
}

// A writer that writes kNew through a platform file, then ends as told.
enum class End { kSucceed, kFail, kRaise };
bool WriteNew(const std::string& path, End end, std::string* seen = nullptr)
{
    if (seen)
        *seen = path;
    CFile f;
    if (!f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite))
        return false;
    f.Write(kNew.data(), UINT(kNew.size()));
    f.Close();
    if (end == End::kRaise)
        throw std::runtime_error("writer gave up");
    return end == End::kSucceed;
}
} // namespace

TEST(AtomicWrite, AFailedWriteLeavesTheTargetAsItWas)
{
    for (End end : {End::kFail, End::kRaise}) {
        TempDir dir;
        const std::string target = dir.File("picture.bmp");
        WriteFileBytes(target, kOld);
        ASSERT_EQ(0, ::chmod(target.c_str(), 0640));
        std::string seen;
        auto write = [&](const std::string& p) { return WriteNew(p, end, &seen); };
        if (end == End::kRaise)
            EXPECT_THROW(WriteFileAtomically(target, write), std::runtime_error);
        else
            EXPECT_FALSE(WriteFileAtomically(target, write));
        EXPECT_EQ(kOld, ReadFileBytes(target));
        EXPECT_EQ(0640u, ModeOf(target));
        EXPECT_EQ(std::vector<std::string>{"picture.bmp"}, Entries(dir.Path())) << "the scratch is gone";
        EXPECT_EQ(fs::path(target).parent_path(), fs::path(seen).parent_path()) << "written beside the target";
        EXPECT_EQ(".bmp", fs::path(seen).extension()) << "with the target's extension";
        EXPECT_NE(target, seen);
    }
}

TEST(AtomicWrite, ASuccessfulWriteReplacesTheTargetAndKeepsItsMode)
{
    TempDir dir;
    const std::string target = dir.File("a.pgm");
    WriteFileBytes(target, kOld);
    ASSERT_EQ(0, ::chmod(target.c_str(), 0604));
    EXPECT_TRUE(WriteFileAtomically(target, [](const std::string& p) { return WriteNew(p, End::kSucceed); }));
    EXPECT_EQ(kNew, ReadFileBytes(target));
    EXPECT_EQ(0604u, ModeOf(target));
    EXPECT_EQ(std::vector<std::string>{"a.pgm"}, Entries(dir.Path()));
}

TEST(AtomicWrite, ANewFileGetsTheUsualMode)
{
    TempDir dir;
    const mode_t mask = ::umask(027);
    const std::string target = dir.File("new.gif");
    bool ok = WriteFileAtomically(target, [](const std::string& p) { return WriteNew(p, End::kSucceed); });
    ::umask(mask);
    EXPECT_TRUE(ok);
    EXPECT_EQ(kNew, ReadFileBytes(target));
    EXPECT_EQ(0640u, ModeOf(target));
}

TEST(AtomicWrite, ALinkIsFollowedAndStays)
{
    TempDir dir;
    fs::create_directory(dir.File("real"));
    const std::string file = dir.File("real/pic.tif");
    WriteFileBytes(file, kOld);
    const std::string link = dir.File("link.tif");
    fs::create_symlink("real/pic.tif", link);
    const std::string chain = dir.File("chain.tif");
    fs::create_symlink(link, chain);

    EXPECT_FALSE(WriteFileAtomically(chain, [](const std::string& p) { return WriteNew(p, End::kFail); }));
    EXPECT_EQ(kOld, ReadFileBytes(file));
    EXPECT_TRUE(WriteFileAtomically(chain, [](const std::string& p) { return WriteNew(p, End::kSucceed); }));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_EQ(kNew, ReadFileBytes(file));
    EXPECT_EQ(std::vector<std::string>{"pic.tif"}, Entries(dir.File("real")));

    // A link to a file not there yet makes the file.
    const std::string dangling = dir.File("later.tif");
    fs::create_symlink("real/later.tif", dangling);
    EXPECT_TRUE(WriteFileAtomically(dangling, [](const std::string& p) { return WriteNew(p, End::kSucceed); }));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(kNew, ReadFileBytes(dir.File("real/later.tif")));
}

TEST(AtomicWrite, WhatIsNoRegularFileIsWrittenDirectly)
{
    TempDir dir;
    const std::string fifo = dir.File("x.bmp");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& target : {std::string("/dev/null"), fifo}) {
        SCOPED_TRACE(target);
        std::string seen;
        EXPECT_FALSE(WriteFileAtomically(target, [&](const std::string& p) {
            seen = p;
            return false;
        }));
        EXPECT_EQ(target, seen);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(std::vector<std::string>{"x.bmp"}, Entries(dir.Path()));
}

TEST(AtomicWrite, NowhereToWriteGivesFalse)
{
    TempDir dir;
    bool called = false;
    auto write = [&](const std::string&) { return called = true; };
    EXPECT_FALSE(WriteFileAtomically(dir.File("no/such/folder/a.bmp"), write));
    EXPECT_FALSE(WriteFileAtomically("", write));
    EXPECT_FALSE(called);
    if (::geteuid() != 0) {
        // Not for root, who may write anything.
        const std::string locked = dir.File("locked.bmp");
        WriteFileBytes(locked, kOld);
        ASSERT_EQ(0, ::chmod(locked.c_str(), 0444));
        EXPECT_FALSE(WriteFileAtomically(locked, write));
        EXPECT_FALSE(called);
        EXPECT_EQ(kOld, ReadFileBytes(locked));
    }
}
