#include "AtomicWrite.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// The name a chain of symbolic links ends at (which need not exist yet); the
// path itself when it is no link. Empty for a loop.
std::string FollowLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string to(size_t(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0)
            return path;
        to.resize(size_t(n));
        path = (!to.empty() && to[0] == '/') ? to : FolderOf(path) + "/" + to;
    }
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

class Scratch {
public:
    explicit Scratch(const std::string& target)
    {
        std::string folder = FolderOf(target);
        std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
        size_t dot = base.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
        m_path = folder + "/." + base + "-XXXXXX" + ext;
        int fd = ::mkstemps(m_path.data(), int(ext.size()));
        if (fd < 0) {
            m_path.clear();
            return;
        }
        ::close(fd);
    }
    ~Scratch()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& Path() const { return m_path; }
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};
} // namespace

bool WriteFileAtomically(const std::string& target, const std::function<bool(const std::string& path)>& write)
{
    if (target.empty())
        return false;
    const std::string path = FollowLinks(target);
    if (path.empty())
        return false;
    struct stat old;
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return write(path);
    if (exists && ::access(path.c_str(), W_OK) != 0)
        return false;

    Scratch scratch(path);
    if (scratch.Path().empty())
        return false;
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
    if (::rename(scratch.Path().c_str(), path.c_str()) != 0)
        return false;
    scratch.Keep();
    return true;
}
