// Writes that replace a named file whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AtomicWrite.h"
#include "File.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {
// The two contents differ in length, 4 and 8 bytes, so a target that was only cut short or partly
// overwritten matches neither.
const std::vector<uint8_t> kOld = {'o', 'l', 'd', '\n'};
const std::vector<uint8_t> kNew = {'n', 'e', 'w', ' ', 'f', 'i', 'l', 'e'};

// Hidden names are listed too, which is how the tests notice a scratch file left behind.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission, set-id and sticky bits and drops the file type.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st));
    return st.st_mode & 07777;
}

// A writer that writes kNew through a platform file, then ends as told.
enum class End { kSucceed, kFail, kRaise };
// All three endings come after the new content is written and closed, so on failure a complete
// scratch file exists and has to be discarded. seen receives the path that the writer was given,
// which tells a scratch file from the target itself.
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
        // The scratch must share the target's folder: a rename is atomic only within one file
        // system.
        EXPECT_EQ(fs::path(target).parent_path(), fs::path(seen).parent_path()) << "written beside the target";
        // A find result of 0 means that the name starts with this text.
        EXPECT_EQ(0u, fs::path(seen).filename().string().find(".picture.bmp-")) << "hidden, no picture extension";
        EXPECT_NE(target, seen);
    }
}

TEST(AtomicWrite, ASuccessfulWriteReplacesTheTargetAndKeepsItsMode)
{
    TempDir dir;
    const std::string target = dir.File("a.pgm");
    WriteFileBytes(target, kOld);
    // No usual umask gives 0604 to a new file (022 gives 0644, 077 gives 0600), so finding it
    // afterwards shows that the mode was taken from the old target.
    ASSERT_EQ(0, ::chmod(target.c_str(), 0604));
    EXPECT_TRUE(WriteFileAtomically(target, [](const std::string& p) { return WriteNew(p, End::kSucceed); }));
    EXPECT_EQ(kNew, ReadFileBytes(target));
    EXPECT_EQ(0604u, ModeOf(target));
    EXPECT_EQ(std::vector<std::string>{"a.pgm"}, Entries(dir.Path()));
}

TEST(AtomicWrite, ANameAtTheLengthLimitIsWritten)
{
    // The scratch name is cut to fit beside a name of 255 bytes, also where
    // a cut would fall inside a UTF-8 sequence.
    TempDir dir;
    // Both names have 255 bytes: 251 + 4, and 199 + 3 + 49 + 4. In the second, the three-byte
    // character takes bytes 199 to 201, near where the name is shortened to make room for the
    // process id and suffix.
    for (const std::string& name :
         {std::string(251, 'n') + ".bmp", std::string(199, 'n') + "\xED\x95\x9C" + std::string(49, 'n') + ".bmp"}) {
        SCOPED_TRACE(name.size());
        const std::string target = dir.File(name);
        std::string seen;
        EXPECT_TRUE(
            WriteFileAtomically(target, [&](const std::string& p) { return WriteNew(p, End::kSucceed, &seen); }));
        EXPECT_EQ(kNew, ReadFileBytes(target));
        const std::string leaf = fs::path(seen).filename().string();
        EXPECT_LE(leaf.size(), 255u);
        // \xED is the first byte of the character, so its absence means that the cut fell before
        // the whole sequence.
        EXPECT_EQ(leaf.find('\xED'), std::string::npos) << "no split sequence";
        fs::remove(target);
    }
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(AtomicWrite, ANewFileGetsTheUsualMode)
{
    TempDir dir;
    // A new file should get 0666 & ~027 = 0640, not the mode of a private scratch file. The umask
    // belongs to the whole process, so it is put back before any check can end the test.
    const mode_t mask = ::umask(027);
    const std::string target = dir.File("new.gif");
    bool ok = WriteFileAtomically(target, [](const std::string& p) { return WriteNew(p, End::kSucceed); });
    ::umask(mask);
    EXPECT_TRUE(ok);
    EXPECT_EQ(kNew, ReadFileBytes(target));
    EXPECT_EQ(0640u, ModeOf(target));
}

// What a process that died in its write left is removed for it, and only
// that: the scratch files of other processes and other targets stay.
TEST(AtomicWrite, TheScratchFilesOfADeadProcessAreRemoved)
{
    TempDir dir;
    std::string seen;
    ASSERT_TRUE(WriteFileAtomically(dir.File("a.png"),
                                    [&](const std::string& p) { return WriteNew(p, End::kSucceed, &seen); }));
    // The scratch name is a dot, the target's name, the process id and a suffix, joined by dashes.
    // The 8 counts the seven characters of ".a.png-" and the dash after the id.
    EXPECT_EQ(".a.png-" + std::to_string(::getpid()) + "-",
              fs::path(seen).filename().string().substr(0, 8 + std::to_string(::getpid()).size()));
    // Only the first name belongs to process 123 and a.png. The others are near misses: ids 1234
    // and 12, a suffix of seven characters instead of six, and another target.
    for (const char* name :
         {".a.png-123-Ab9xYz", ".a.png-1234-Ab9xYz", ".a.png-123-Ab9xYz7", ".b.png-123-Ab9xYz", ".a.png-12-Ab9xYz"})
        WriteFileBytes(dir.File(name), kNew);
    fs::create_symlink("a.png", dir.File("link.png"));
    // Called with the link, yet the files removed are those named after a.png, so the link is
    // resolved just as it is when writing.
    RemoveScratchFilesOf(dir.File("link.png"), 123);
    EXPECT_EQ((std::vector<std::string>{".a.png-12-Ab9xYz", ".a.png-123-Ab9xYz7", ".a.png-1234-Ab9xYz",
                                        ".b.png-123-Ab9xYz", "a.png", "link.png"}),
              Entries(dir.Path()))
        << "the link's target named the scratch";
    RemoveScratchFilesOf(dir.File("a.png"), 1234);
    EXPECT_FALSE(fs::exists(dir.File(".a.png-1234-Ab9xYz")));
}

TEST(AtomicWrite, ALinkIsFollowedAndStays)
{
    TempDir dir;
    fs::create_directory(dir.File("real"));
    const std::string file = dir.File("real/pic.tif");
    WriteFileBytes(file, kOld);
    const std::string link = dir.File("link.tif");
    // A relative link counts from the folder it lies in, not from the working directory; the chain
    // adds an absolute link on top, so both kinds must be resolved.
    fs::create_symlink("real/pic.tif", link);
    const std::string chain = dir.File("chain.tif");
    fs::create_symlink(link, chain);

    // The failing write comes first, while the old content is still there to be checked.
    EXPECT_FALSE(WriteFileAtomically(chain, [](const std::string& p) { return WriteNew(p, End::kFail); }));
    EXPECT_EQ(kOld, ReadFileBytes(file));
    EXPECT_TRUE(WriteFileAtomically(chain, [](const std::string& p) { return WriteNew(p, End::kSucceed); }));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_EQ(kNew, ReadFileBytes(file));
    // The scratch is made beside the real file, so that folder is the one to search for leftovers.
    EXPECT_EQ(std::vector<std::string>{"pic.tif"}, Entries(dir.File("real")));

    // A link to a file not there yet makes the file.
    const std::string dangling = dir.File("later.tif");
    fs::create_symlink("real/later.tif", dangling);
    // The file is made where the link points, and the link itself is not replaced by it.
    EXPECT_TRUE(WriteFileAtomically(dangling, [](const std::string& p) { return WriteNew(p, End::kSucceed); }));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(kNew, ReadFileBytes(dir.File("real/later.tif")));
}

TEST(AtomicWrite, WhatIsNoRegularFileIsWrittenDirectly)
{
    TempDir dir;
    const std::string fifo = dir.File("x.bmp");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    fs::create_symlink("x.bmp", dir.File("to-fifo.bmp"));
    // A pipe through /proc, as /dev/stdout is when standard output is one.
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    // For a pipe this entry reads as a link to a name such as "pipe:[123]", which is no path in
    // the file system, so following the link text would lead nowhere.
    const std::string pipeLink = "/proc/self/fd/" + std::to_string(ends[1]);
    fs::create_symlink(pipeLink, dir.File("so.bmp"));
    for (const std::string& target : {std::string("/dev/null"), fifo, dir.File("to-fifo.bmp"), dir.File("so.bmp")}) {
        SCOPED_TRACE(target);
        std::string seen;
        // The writer only notes its path. Opening the fifo for writing would block, as nobody
        // reads it, and the false it returns must come back to the caller.
        EXPECT_FALSE(WriteFileAtomically(target, [&](const std::string& p) {
            seen = p;
            return false;
        }));
        // The writer gets the name as the caller gave it, with links unresolved and no scratch
        // name.
        EXPECT_EQ(target, seen);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ((std::vector<std::string>{"so.bmp", "to-fifo.bmp", "x.bmp"}), Entries(dir.Path()));
}

TEST(AtomicWrite, AnOpenFileNamedThroughProcIsWrittenNotReplaced)
{
    // /dev/stdout of "pixconvert in.png /dev/stdout >> log.txt": the open log
    // is written, never replaced by a new file of the same name.
    TempDir dir;
    const std::string log = dir.File("log.txt");
    WriteFileBytes(log, kOld);
    // Opened for appending, as the shell does for >>.
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    struct stat before;
    ASSERT_EQ(0, ::fstat(fd, &before));
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), dir.File("so.png"));
    std::string seen;
    EXPECT_TRUE(WriteFileAtomically(dir.File("so.png"),
                                    [&](const std::string& p) { return WriteNew(p, End::kSucceed, &seen); }));
    ::close(fd);
    EXPECT_EQ(dir.File("so.png"), seen);
    struct stat after;
    ASSERT_EQ(0, ::stat(log.c_str(), &after));
    // A rename over the log would leave a new inode under its name, while the open descriptor kept
    // the old one.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the same file";
    EXPECT_TRUE(fs::is_symlink(dir.File("so.png")));
    EXPECT_EQ((std::vector<std::string>{"log.txt", "so.png"}), Entries(dir.Path()));
}

TEST(AtomicWrite, KeepingAnExistingTarget)
{
    TempDir dir;
    const std::string target = dir.File("k.png");
    bool called = false;
    WriteFileBytes(target, kOld);
    // Cleared so that an EEXIST left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_FALSE(WriteFileAtomically(
        target, [&](const std::string&) { return called = true; }, EAtomicTarget::kKeepExisting));
    EXPECT_EQ(EEXIST, errno);
    // The existing file is noticed before the writer runs, so no work is spent on a picture that
    // cannot be stored.
    EXPECT_FALSE(called);
    EXPECT_EQ(kOld, ReadFileBytes(target));

    // One that appears while the write is under way stays too.
    const std::string late = dir.File("late.png");
    errno = 0;
    // Here the target is still absent when the write starts and the writer itself creates it. A
    // check at the start is therefore not enough: the final step must also refuse to overwrite.
    EXPECT_FALSE(WriteFileAtomically(
        late,
        [&](const std::string& p) {
            WriteFileBytes(late, kOld);
            return WriteNew(p, End::kSucceed);
        },
        EAtomicTarget::kKeepExisting));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ(kOld, ReadFileBytes(late));

    EXPECT_TRUE(WriteFileAtomically(
        dir.File("new.png"), [](const std::string& p) { return WriteNew(p, End::kSucceed); },
        EAtomicTarget::kKeepExisting));
    EXPECT_EQ(kNew, ReadFileBytes(dir.File("new.png")));
    EXPECT_EQ((std::vector<std::string>{"k.png", "late.png", "new.png"}), Entries(dir.Path()));
}

namespace {
// Runs body in a child process as user uid (when this test runs as root)
// and gives its exit status; body returns the status.
int AsUser(uid_t uid, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither runs the parent's exit handlers nor returns
    // into the test. Failures recorded by gtest in the child would be lost, which is why body
    // answers with a status.
    if (pid == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused. Status
        // 99 keeps a failed switch apart from the 0 and 1 of the body.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(uid) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(AtomicWrite, ATargetThatCannotBeReplacedIsWrittenInPlace)
{
    // Where no scratch file can be made, or a sticky folder keeps another
    // user's file from being replaced, a file the user may write is written
    // in place, keeping its owner and mode.
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t owner; // of the target
        uid_t writer;
    };
    const bool root = ::geteuid() == 0;
    // Root may write to a folder whatever its mode, so under root the writer becomes user 65534.
    // Any other user is stopped by 0555 even in a folder of their own.
    std::vector<Case> cases = {{"a folder that takes no new files", 0555, ::geteuid(), root ? 65534 : ::geteuid()}};
    if (root)
        cases.push_back({"another user's file in a sticky folder", 01777, 65534, 65533});
    else
        std::cout << "[  SKIPPED ] the sticky folder case needs two users (root makes them)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Lets the other user pass through to the folder inside.
        ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
        const std::string folder = dir.File("f");
        fs::create_directory(folder);
        const std::string target = folder + "/pic.bmp";
        WriteFileBytes(target, kOld);
        // Gives the writer the right to change the file itself, whatever the umask left. The
        // folder's mode is set last, since making the target needs a writable folder.
        ASSERT_EQ(0, ::chmod(target.c_str(), 0666));
        ASSERT_EQ(0, ::chown(target.c_str(), c.owner, gid_t(-1)));
        ASSERT_EQ(0, ::chmod(folder.c_str(), c.folderMode));
        struct stat before;
        ASSERT_EQ(0, ::stat(target.c_str(), &before));
        const int status = AsUser(c.writer, [&] {
            return WriteFileAtomically(target, [](const std::string& p) { return WriteNew(p, End::kSucceed); }) ? 0 : 1;
        });
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(0, status);
        EXPECT_EQ(kNew, ReadFileBytes(target));
        struct stat after;
        ASSERT_EQ(0, ::stat(target.c_str(), &after));
        // The same inode shows that the content was written into the existing file, not renamed
        // over it.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(c.owner, after.st_uid);
        EXPECT_EQ(0666u, after.st_mode & 07777);
        EXPECT_EQ(std::vector<std::string>{"pic.bmp"}, Entries(folder)) << "no scratch left";
    }
}

namespace {
// The signal callback captures nothing, so it finds its pipe here; only the child sets it.
int g_wordsFd = -1;
}

TEST(AtomicWrite, ASignalRemovesTheScratchOfAProgramThatOptedIn)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        int words[2];
        ASSERT_EQ(0, ::pipe(words));
        const pid_t pid = ::fork();
        // The handler is installed in a child because it ends the process. The child has its own
        // copy of dir, and _exit keeps that copy's destructor from running.
        if (pid == 0) {
            g_wordsFd = words[1];
            RemoveScratchFilesOnSignal([](int s) {
                // Only async-signal-safe calls are allowed in a handler, so the line is built by
                // hand and sent with write. SIGINT (2) gives "02" and SIGTERM (15) gives "15".
                const char line[3] = {char('0' + s / 10), char('0' + s % 10), '\n'};
                if (::write(g_wordsFd, line, sizeof line) != 3) {}
            });
            // The signal is raised inside the writer, when the scratch is complete but has not yet
            // replaced the target. Should the handler fail to end the process, the child would
            // exit with 0 and miss the status expected below.
            WriteFileAtomically(dir.File("big.tif"), [signal](const std::string& p) {
                WriteNew(p, End::kSucceed);
                ::raise(signal);
                return true;
            });
            ::_exit(0);
        }
        ::close(words[1]);
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        char line[8] = {};
        // The parent has closed its write end and the child is gone, so if nothing was written
        // this returns 0 instead of blocking.
        EXPECT_EQ(3, ::read(words[0], line, sizeof line));
        ::close(words[0]);
        ASSERT_TRUE(WIFEXITED(status));
        // The handler exits by itself with the shell's convention, 143 for SIGTERM, so the child
        // counts as exited and not as killed.
        EXPECT_EQ(128 + signal, WEXITSTATUS(status));
        // The buffer is longer than the line and starts zeroed, so atoi always finds an end.
        EXPECT_EQ(signal, std::atoi(line)) << "the last words ran";
        EXPECT_TRUE(Entries(dir.Path()).empty()) << "no scratch left";
    }
}
