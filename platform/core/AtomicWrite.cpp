#include "AtomicWrite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool UnderProc(const std::string& path) { return path.compare(0, 6, "/proc/") == 0; }

// The name a chain of symbolic links ends at (which need not exist yet); the
// path itself when it is no link. Empty for a loop. A link into /proc ends
// the chain where it is: what such a link reads is no path to follow.
std::string FollowLinks(std::string path, bool& magic)
{
    magic = UnderProc(path);
    for (int hops = 0; hops < 40 && !magic; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string to(size_t(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0)
            return path;
        to.resize(size_t(n));
        path = (!to.empty() && to[0] == '/') ? to : FolderOf(path) + "/" + to;
        magic = UnderProc(path);
    }
    if (magic)
        return path;
    errno = ELOOP;
    return {};
}

// The umask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask()
{
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found)
            return mode_t(mask);
    }
    return 022;
}

// Flushes the written scratch to the disk, so a rename never puts a file in
// place whose data the system could still lose or refuse.
bool SyncToDisk(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The scratch files under way, in a table that a signal handler can walk:
// fixed slots, no allocation. A slot is free (0), being filled (1) or holds
// a path (2).
struct ScratchSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
ScratchSlot g_scratch[64];
void (*g_lastWords)(int) = nullptr;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

int TrackScratch(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < int(sizeof g_scratch / sizeof g_scratch[0]); ++i) {
        int expected = 0;
        if (g_scratch[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_scratch[i].path, path.c_str(), path.size() + 1);
            g_scratch[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void OnCleanupSignal(int signal)
{
    for (ScratchSlot& slot : g_scratch)
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlink(slot.path);
    if (g_lastWords)
        g_lastWords(signal);
    ::_exit(128 + signal);
}

// Keeps the cleanup signals away from this thread while a scratch file is
// made and entered in the table, so none is made that the handler misses.
class CSignalsHeld {
public:
    CSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int s : kCleanupSignals)
            sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~CSignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    CSignalsHeld(const CSignalsHeld&) = delete;
    CSignalsHeld& operator=(const CSignalsHeld&) = delete;

private:
    sigset_t m_before;
};

// The scratch names that process pid makes for target (a path that is no
// link) begin with this: ".NAME-PID-", then six random characters.
std::string ScratchPrefix(const std::string& target, long pid)
{
    std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    // Room for the dot and the suffix within a file name's 255 bytes,
    // cut where no UTF-8 sequence is split.
    size_t keep = std::min(base.size(), size_t(200));
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
        --keep;
    return FolderOf(target) + "/." + base.substr(0, keep) + "-" + std::to_string(pid) + "-";
}

constexpr size_t kScratchRandom = 6;

class Scratch {
public:
    explicit Scratch(const std::string& target)
    {
        m_path = ScratchPrefix(target, long(::getpid())) + std::string(kScratchRandom, 'X');
        CSignalsHeld held;
        int fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        if (fd < 0) {
            m_path.clear();
            return;
        }
        ::close(fd);
        m_slot = TrackScratch(m_path);
    }
    ~Scratch()
    {
        const int error = errno;
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        Forget();
        errno = error;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& Path() const { return m_path; }
    void Keep()
    {
        m_path.clear();
        Forget();
    }

private:
    void Forget()
    {
        if (m_slot >= 0)
            g_scratch[m_slot].state.store(0, std::memory_order_release);
        m_slot = -1;
    }
    std::string m_path;
    int m_slot = -1;
};

// Puts from in place as to; with keepExisting only when to is not there.
bool PutInPlace(const std::string& from, const std::string& to, bool keepExisting)
{
    if (!keepExisting)
        return ::rename(from.c_str(), to.c_str()) == 0;
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without that rename: a link fails as well when to is there.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// A folder that takes no new file, or a sticky folder that keeps another
// user's file from being replaced, leaves writing the file itself.
bool OnlyInPlace(const std::string& folder, const struct stat& old, int scratchError)
{
    if (scratchError == EACCES || scratchError == EPERM)
        return true;
    struct stat dir;
    return scratchError == 0 && ::geteuid() != 0 && ::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
           old.st_uid != ::geteuid() && dir.st_uid != ::geteuid();
}
} // namespace

bool WriteFileAtomically(const std::string& target, const std::function<bool(const std::string& path)>& write,
                         EAtomicTarget existing)
{
    const bool keepExisting = existing == EAtomicTarget::kKeepExisting;
    if (target.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat old;
    bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && keepExisting) {
        errno = EEXIST;
        return false;
    }
    if (exists && !S_ISREG(old.st_mode))
        return write(target);
    bool magic = false;
    const std::string path = FollowLinks(target, magic);
    if (path.empty())
        return false;
    if (magic)
        return write(target);
    if (exists && ::access(path.c_str(), W_OK) != 0)
        return false;

    Scratch scratch(path);
    const int scratchError = scratch.Path().empty() ? errno : 0;
    if (exists && OnlyInPlace(FolderOf(path), old, scratchError))
        return write(path);
    if (scratch.Path().empty()) {
        errno = scratchError;
        return false;
    }
    if (!write(scratch.Path()) || !SyncToDisk(scratch.Path()))
        return false;
    if (exists) {
        // Owner and group as before where this process may set them.
        if (::chown(scratch.Path().c_str(), old.st_uid, old.st_gid) != 0) {}
        if (::chmod(scratch.Path().c_str(), old.st_mode & 07777) != 0)
            return false;
    } else if (::chmod(scratch.Path().c_str(), 0666 & ~CurrentUmask()) != 0) {
        return false;
    }
    if (!PutInPlace(scratch.Path(), path, keepExisting))
        return false;
    scratch.Keep();
    return true;
}

void RemoveScratchFilesOnSignal(void (*last)(int signal))
{
    g_lastWords = last;
    struct sigaction action = {};
    action.sa_handler = OnCleanupSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kCleanupSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : kCleanupSignals)
        sigaction(s, &action, nullptr);
}

void RemoveScratchFilesOf(const std::string& target, long pid)
{
    bool magic = false;
    const std::string path = FollowLinks(target, magic);
    if (path.empty() || magic)
        return;
    const std::string prefix = ScratchPrefix(path, pid);
    const std::string folder = FolderOf(path);
    const std::string start = prefix.substr(prefix.rfind('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == start.size() + kScratchRandom && name.compare(0, start.size(), start) == 0)
            ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}
