// pixconvert: converts a picture file into another format, chosen by the
// output name's extension, prints a picture's size and depth, or converts
// many pictures into a folder at once.
//
//   pixconvert IN OUT [--flags WORD] [--quality Q] [--dither none|fs] [--strip] [--no-rotate]
//              [--background COLOR]
//   pixconvert --info IN
//   (each form also takes --max-pixels N and --accept-truncated)
//   pixconvert -o DIR --to EXT [-j N] [--overwrite] [--in-place] [--quality Q] [--dither none|fs]
//              FILE|FOLDER...
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AtomicWrite.h"
#include "CommandLine.h"
#include "Exceptions.h"
#include "JpegFormat.h"
#include "Pixcodec.h"
#include "UiServices.h"

namespace {
// This stays a single line because Fail prints it as the one error line; the long text below goes
// to standard output.
const char* const kUsage =
    "usage: pixconvert IN OUT [--flags WORD] | pixconvert --info IN | "
    "pixconvert -o DIR --to EXT FILE... (see --help)";

const char* const kHelpHead =
    "usage:\n"
    "  pixconvert IN OUT [options]\n"
    "      converts IN into OUT, replacing OUT; the extension of OUT picks the format\n"
    "  pixconvert --info IN\n"
    "      prints WIDTH HEIGHT BPP COLORS\n"
    "  pixconvert -o DIR --to EXT [options] FILE|FOLDER...\n"
    "      converts every FILE, and every picture file in each FOLDER (hidden files left\n"
    "      out), into DIR as NAME.EXT\n"
    "\n"
    "options:\n";

const char* const kHelpTail =
    "\n"
    "Input files are recognised by their content whatever their names; every argument after\n"
    "-- is a name, one that begins with '-' too. Inputs of a batch that would meet on one\n"
    "output are not converted. The exit status is 0 when everything was converted,\n"
    "otherwise 1 with a line on standard error for each failure; after SIGINT, SIGTERM or\n"
    "SIGHUP, 128 + the signal, with no scratch file left behind.\n";

int Fail(const std::string& message) { return cmdline::Fail("pixconvert", message); }

// Decimal or 0x-hexadecimal, at most max.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long& value)
{
    // Base 10 is used unless 0x is given, so a leading zero does not mean octal: "010" is 10.
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    // strtoull would itself skip spaces and accept a sign, turning "-1" into a huge number, so the
    // first character is checked beforehand. A bare "0x" has no digits and is refused too.
    if (!*digits || *digits == '-' || *digits == '+' || std::isspace(static_cast<unsigned char>(*digits)))
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    // A character left at end means trailing text, as in "12k". The caller's value is not touched
    // unless the whole text is accepted.
    if (errno || *end || v > max)
        return false;
    value = v;
    return true;
}

bool ParseFlags(const char* text, DWORD& flags)
{
    unsigned long long v = 0;
    if (!ParseNumber(text, 0xFFFFFFFFull, v))
        return false;
    flags = DWORD(v);
    return true;
}

// The codec for a name's extension; null when the name has none or no codec
// reads and writes it.
std::unique_ptr<CRasterFormat> CodecFor(const std::string& name, DWORD* flags = nullptr)
{
    const char* dot = std::strrchr(name.c_str(), '.');
    // A slash after the last dot means the dot belongs to a folder, as in "my.dir/file", which has
    // no extension.
    if (!dot || std::strchr(dot, '/'))
        return nullptr;
    DWORD unused;
    return std::unique_ptr<CRasterFormat>(CRasterFormat::CreateCodec(dot + 1, flags ? *flags : unused));
}

std::string Reason(const std::exception& e) { return e.what(); }
std::string Reason(const CException& e)
{
    // The system's text for the error number tells more than the exception's own, so it goes
    // first; zero means no number was recorded.
    if (auto* f = dynamic_cast<const CFileException*>(&e); f && f->m_lOsError)
        return std::strerror(f->m_lOsError);
    return e.what();
}

// Runs one step of the tool; whatever the library raises becomes a message.
// Returns the empty text on success.
template <class Step>
std::string Guarded(const std::string& what, Step step)
{
    try {
        ClearRasterLastError();
        if (step())
            return "";
        // The library's text may already say what failed on which file.
        const std::string why = GetRasterLastError();
        if (why.empty() || why.compare(0, what.size(), what) == 0)
            return why.empty() ? what : why;
        return what + ": " + why;
    } catch (const std::exception& e) {
        return what + ": " + Reason(e);
    } catch (const CException& e) {
        return what + ": " + Reason(e);
    } catch (...) {
        return what + ": unexpected error";
    }
}

struct WriteOptions {
    bool haveFlags = false;
    DWORD flags = 0;
    long quality = -1; // -1: none given
    bool dither = true;
    bool rotate = true; // turn the picture upright; the EXIF written says orientation 1
    bool strip = false; // write no profile, EXIF or XMP
};

// #RRGGBB (or without the #) or R,G,B in decimal.
bool ParseColor(const std::string& text, RasterBackground& colour)
{
    unsigned r = 0, g = 0, b = 0;
    const std::string hex = text.substr(!text.empty() && text[0] == '#' ? 1 : 0);
    const bool isHex = hex.size() == 6 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
                       std::sscanf(hex.c_str(), "%2x%2x%2x", &r, &g, &b) == 3;
    char extra = 0;
    const bool isTriple = !isHex && text.find_first_not_of("0123456789,") == std::string::npos &&
                          std::sscanf(text.c_str(), "%u,%u,%u%c", &r, &g, &b, &extra) == 3;
    if ((!isHex && !isTriple) || r > 255 || g > 255 || b > 255)
        return false;
    colour = RasterBackground{uint8_t(r), uint8_t(g), uint8_t(b)};
    return true;
}

// Other writers than the table's quality ones would ignore it.
bool TakesQuality(const std::string& name)
{
    const RasterCodecEntry* row = FindRasterCodec(name.c_str());
    return row && row->takesQuality;
}

bool g_acceptTruncated = false;

// The picture, turned upright unless options say not to, and the metadata
// that goes on with it.
std::string Load(CRaster& raster, CRasterMetadata& meta, const std::string& in, const WriteOptions& options)
{
    // Only regular files: a pipe or a device would block or never end.
    struct stat st;
    if (::stat(in.c_str(), &st) != 0)
        return "cannot read " + in + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "cannot read " + in + ": not a regular file";
    std::string message = Guarded("cannot read " + in, [&] {
        return options.rotate ? LoadUprightRaster(raster, in.c_str(), &meta) : LoadRaster(raster, in.c_str(), meta);
    });
    if (options.strip)
        meta.Clear();
    // A reader keeps what a file cut short has; that is a failure unless asked for.
    const std::string warning = GetRasterReadWarning();
    if (message.empty() && !warning.empty() && !g_acceptTruncated)
        message = "cannot read " + in + ": " + warning + " (--accept-truncated converts what there is)";
    return message;
}

// Writes raster into out, which the caller has checked names a codec, as
// SaveRaster does: the writer, the kind of picture and the defaults come from
// out's name, and the file is written beside out and put in place only when
// complete. With kKeepExisting, an out that exists or appears meanwhile stays
// and existed is set.
std::string Save(CRaster& raster, const CRasterMetadata& meta, const std::string& out, const WriteOptions& options,
                 EAtomicTarget existing = EAtomicTarget::kReplace, bool* existed = nullptr)
{
    bool called = false, wrote = false;
    int error = 0;
    std::string message = Guarded("cannot write " + out, [&] {
        DWORD flags = 0;
        std::unique_ptr<CRasterFormat> writer = CodecFor(out, &flags);
        if (options.haveFlags)
            flags = options.flags;
        else if (options.quality >= 0 && TakesQuality(out))
            flags = DWORD(options.quality);
        CRaster scratch;
        CRaster* what = RasterForName(raster, std::strrchr(out.c_str(), '.') + 1, scratch, options.dither);
        if (!what)
            return false;
        const bool done = WriteFileAtomically(
            out,
            [&](const std::string& path) {
                called = true;
                CRasterStandInFile file(out, path);
                errno = 0;
                return wrote = WriteRaster(*writer, &file, *what, flags, meta) != 0;
            },
            existing);
        error = errno;
        // A failure of the write itself has the codec's reason (or the
        // system's, when the codec gives none); one before or after it, the
        // system's.
        if (!done && error && (!called || wrote || !*GetRasterLastError()))
            SetRasterSystemError("cannot write", out, error);
        return done;
    });
    if (existed)
        *existed = !message.empty() && error == EEXIST && existing == EAtomicTarget::kKeepExisting;
    return message;
}

// ---- batch mode

bool IsPictureName(const std::string& name) { return name[0] != '.' && CodecFor(name) != nullptr; }

// An input of the batch; error, when set, is why it cannot be read at all.
struct Input {
    std::string path;
    std::string error;
};

// The files named, with the picture files of each folder named, in order.
// Hidden files are left out; an entry that cannot be followed (a dangling
// link, a loop) and a folder that cannot be listed are inputs with an error.
std::vector<Input> Inputs(const std::vector<std::string>& names)
{
    std::vector<Input> inputs;
    for (const std::string& name : names) {
        struct stat st;
        if (::stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            inputs.push_back({name, ""});
            continue;
        }
        DIR* dir = ::opendir(name.c_str());
        if (!dir) {
            inputs.push_back({name, "cannot list " + name + ": " + std::strerror(errno)});
            continue;
        }
        std::vector<Input> found;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string leaf = entry->d_name;
            if (!IsPictureName(leaf))
                continue;
            const std::string path = (std::filesystem::path(name) / leaf).string();
            if (::stat(path.c_str(), &st) != 0)
                found.push_back({path, "cannot read " + path + ": " + std::strerror(errno)});
            else if (S_ISREG(st.st_mode))
                found.push_back({path, ""});
            errno = 0;
        }
        const int listError = errno;
        ::closedir(dir);
        std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
        inputs.insert(inputs.end(), found.begin(), found.end());
        if (listError)
            inputs.push_back({name, "cannot list " + name + ": " + std::strerror(listError)});
    }
    return inputs;
}

// Only the last extension is replaced: "in/a.b.png" with "gif" becomes "DIR/a.b.gif". A leading
// dot is not an extension, so ".x" becomes ".x.gif".
std::string OutputName(const std::string& dir, const std::string& in, const std::string& ext)
{
    std::string stem = std::filesystem::path(in).filename().string();
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    return (std::filesystem::path(dir) / (stem + "." + ext)).string();
}

// These values are also the exit statuses of the child processes, where RunBatch reads them back,
// so they must fit an exit status.
enum Outcome { kConverted = 0, kFailed = 1, kSkipped = 2 };

// One conversion of the batch, from a plan that made sure no other input
// meets it on out. replace: out may be replaced (--overwrite, --in-place);
// otherwise an out that appears meanwhile stays.
Outcome ConvertOne(const std::string& in, const std::string& out, const WriteOptions& options, bool replace,
                   std::string& message)
{
    CRaster raster;
    CRasterMetadata meta;
    message = Load(raster, meta, in, options);
    if (!message.empty())
        return kFailed;
    bool existed = false;
    message = Save(raster, meta, out, options, replace ? EAtomicTarget::kReplace : EAtomicTarget::kKeepExisting,
                   &existed);
    if (existed) {
        message = "skipped " + in + ": " + out + " exists";
        return kSkipped;
    }
    return message.empty() ? kConverted : kFailed;
}

// Progress on a terminal: one line redrawn in place.
class CProgress {
public:
    CProgress(size_t total, bool terminal) : m_total(total), m_terminal(terminal) {}
    // The bar is wiped first and drawn again afterwards, so the message takes its line and the bar
    // moves below it.
    void Message(const std::string& line)
    {
        Clear();
        std::fprintf(stderr, "%s\n", line.c_str());
        Draw();
    }
    // Counts finished files whatever their outcome. Without a terminal there is no bar, and the
    // plain line is printed in its place.
    void Done(const std::string& plain)
    {
        ++m_done;
        if (!m_terminal)
            std::fprintf(stderr, "%s\n", plain.c_str());
        Draw();
    }
    void Finish() { Clear(); }

private:
    void Clear()
    {
        // The carriage return goes back to the first column and the escape sequence erases from
        // there to the end of the line.
        if (m_terminal)
            std::fprintf(stderr, "\r\033[K");
    }
    void Draw()
    {
        if (!m_terminal)
            return;
        const int width = 40;
        // Multiplying before dividing keeps the fraction: 3 of 8 gives 120 / 8 = 15 marks. A total
        // of zero shows a full bar and avoids dividing by zero.
        const int filled = m_total ? int(m_done * size_t(width) / m_total) : width;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), ' ').c_str(), m_done, m_total);
        std::fflush(stderr);
    }
    size_t m_total;
    size_t m_done = 0;
    bool m_terminal;
};

struct BatchOptions {
    std::string dir, ext;
    long workers = 0; // 0: one per processor, as memory allows
    bool overwrite = false;
    bool inPlace = false;
    WriteOptions write;
};

// What the batch does with one input, decided before anything is written.
struct Job {
    std::string in, out;
    Outcome planned = kConverted; // kConverted: to be converted
    std::string message;          // why not, otherwise
    bool replace = false;
};

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

bool IdOf(const std::string& path, FileId& id)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// Every output name is fixed before the first conversion starts: inputs that
// would meet on one output are not converted, an output that is one of the
// inputs is not replaced unless --in-place allows it for its own input, and
// "exists" means it was there before the run.
std::vector<Job> Plan(const std::vector<Input>& inputs, const BatchOptions& options)
{
    std::vector<Job> jobs;
    std::map<FileId, size_t> inputIds; // each input file once
    std::vector<FileId> ids;
    for (const Input& input : inputs) {
        Job job;
        job.in = input.path;
        job.out = OutputName(options.dir, input.path, options.ext);
        if (!input.error.empty()) {
            job.planned = kFailed;
            job.message = input.error;
        }
        FileId id{};
        if (job.planned == kConverted && IdOf(input.path, id)) {
            auto [it, added] = inputIds.emplace(id, jobs.size());
            if (!added && jobs[it->second].out == job.out)
                continue; // the same file named twice
        }
        ids.push_back(id);
        jobs.push_back(job);
    }
    // Outputs by the file they would be: what exists by its identity, the
    // rest by the name the links end at.
    std::map<std::string, std::vector<size_t>> byOutput;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].planned != kConverted)
            continue;
        FileId out;
        std::error_code ec;
        const std::string key = IdOf(jobs[i].out, out) ? "#" + std::to_string(out.dev) + ":" + std::to_string(out.ino)
                                                       : std::filesystem::weakly_canonical(jobs[i].out, ec).string();
        byOutput[ec ? jobs[i].out : key].push_back(i);
    }
    for (const auto& [key, group] : byOutput) {
        if (group.size() < 2)
            continue;
        for (size_t i : group) {
            std::string others;
            for (size_t j : group)
                if (j != i)
                    others += (others.empty() ? "" : " and ") + jobs[j].in;
            jobs[i].planned = kFailed;
            jobs[i].message = "cannot convert " + jobs[i].in + ": " + others +
                              (group.size() > 2 ? " also become " : " also becomes ") + jobs[i].out;
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        FileId out;
        if (job.planned != kConverted || !IdOf(job.out, out))
            continue;
        if (auto it = inputIds.find(out); it != inputIds.end()) {
            if (options.inPlace && ids[i] == out) {
                job.replace = true;
                continue;
            }
            job.planned = kFailed;
            job.message = "cannot convert " + job.in + ": " + job.out + " is " +
                          (ids[i] == out ? "the input itself (--in-place replaces it)" : "another input of this run");
        } else if (!options.overwrite) {
            job.planned = kSkipped;
            job.message = "skipped " + job.in + ": " + job.out + " exists";
        }
    }
    for (Job& job : jobs)
        if (job.planned == kConverted && options.overwrite)
            job.replace = true;
    return jobs;
}

// The memory a conversion may take at its peak: the table's figure for the
// writer (whose extension was checked before the run), and a margin.
uint64_t Footprint(uint64_t pixels, const std::string& ext)
{
    const uint64_t perPixel = FindRasterCodec(("x." + ext).c_str())->writeMemory;
    const uint64_t margin = uint64_t(64) << 20;
    return pixels > (UINT64_MAX - margin) / perPixel ? UINT64_MAX : pixels * perPixel + margin;
}

// The pixels of a picture as its header gives them, without decoding it:
// under a budget of one pixel every reader refuses it at its header and
// says its size. 0 when that cannot be learnt, and for a picture over the
// real budget, which is refused before anything is allocated for it.
uint64_t HeaderPixels(const std::string& in, uint64_t limit)
{
    struct stat st;
    if (::stat(in.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    SetRasterPixelLimit(1);
    uint64_t pixels = 1;
    try {
        ClearRasterLastError();
        CRaster raster;
        unsigned long long w = 0, h = 0;
        if (!LoadRaster(raster, in.c_str()))
            pixels = GetRasterLastReason() == ERasterReason::OverBudget &&
                             std::sscanf(GetRasterLastError(), "picture too large: %llu \xC3\x97 %llu", &w, &h) == 2
                         ? w * h
                         : 0;
    } catch (...) {
        pixels = 0;
    }
    SetRasterPixelLimit(limit);
    return pixels > GetRasterPixelLimit() ? 0 : pixels;
}

// Half of the memory the system has available, or 0 when it does not say.
uint64_t MemoryForWorkers()
{
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    std::fclose(f);
    return uint64_t(kib) * 1024 / 2;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

long Processors()
{
    // sysconf gives -1 when the number is unknown, and at least one worker is needed for the batch
    // to advance.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

volatile sig_atomic_t g_stopSignal = 0;
void OnStopSignal(int signal) { g_stopSignal = signal; }

// Each conversion runs in a child process of its own, at most workers at a
// time: a picture that upsets a decoder costs its own conversion only, and
// no codec state is shared between conversions. The parent reads what each
// worker says while it runs, so no message is too long for the pipe. On
// SIGINT, SIGTERM or SIGHUP it starts nothing more, ends the workers (each
// removes its scratch file), waits for them and gives the summary.
int RunBatch(const std::vector<Job>& jobs, const BatchOptions& options, uint64_t pixelLimit)
{
    struct Child {
        size_t index;
        int pipe;
        std::string message;
        uint64_t footprint;
    };
    CProgress progress(jobs.size(), isatty(STDERR_FILENO) != 0);
    size_t converted = 0, skipped = 0, failed = 0;
    std::vector<size_t> todo;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].planned == kConverted) {
            todo.push_back(i);
            continue;
        }
        (jobs[i].planned == kSkipped ? skipped : failed) += 1;
        progress.Message("pixconvert: " + jobs[i].message);
        progress.Done(jobs[i].in);
    }

    sigset_t stops, outside;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &outside);
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    sigset_t waiting = outside;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&waiting, s);

    const long workers = options.workers ? options.workers : Processors();
    const uint64_t memory = options.workers ? 0 : MemoryForWorkers();
    uint64_t inFlight = 0;
    std::vector<uint64_t> footprints(todo.size(), 0); // learnt when first needed
    const pid_t parent = getpid();
    std::map<pid_t, Child> running;
    size_t next = 0;
    auto finish = [&](pid_t pid, int status) {
        const Child child = running[pid];
        running.erase(pid);
        inFlight -= child.footprint;
        const std::string& in = jobs[child.index].in;
        // A worker that died in its write (a crash, the kernel's OOM kill)
        // had no chance to remove its scratch file.
        if (WIFSIGNALED(status))
            RemoveScratchFilesOf(jobs[child.index].out, long(pid));
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == kConverted) {
            ++converted;
            progress.Done(in);
            return;
        }
        if (g_stopSignal && child.message.empty())
            return; // ended by the stop, as it should
        std::string message = child.message;
        if (code == kSkipped) {
            ++skipped;
        } else {
            ++failed;
            if (message.empty())
                message = "cannot convert " + in +
                          (WIFSIGNALED(status) ? ": " + std::string(strsignal(WTERMSIG(status))) : "");
        }
        progress.Message("pixconvert: " + message);
        progress.Done(in);
    };
    bool stopSent = false;
    while ((next < todo.size() && !g_stopSignal) || !running.empty()) {
        while (!g_stopSignal && next < todo.size() && long(running.size()) < workers) {
            const Job& job = jobs[todo[next]];
            if (memory && !footprints[next])
                footprints[next] = Footprint(HeaderPixels(job.in, pixelLimit), options.ext);
            const uint64_t footprint = footprints[next];
            if (!running.empty() && (footprint > memory || inFlight > memory - footprint))
                break; // waits until enough memory is free again
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) {
                if (running.empty())
                    return Fail(std::string("cannot start a conversion: ") + std::strerror(errno));
                break;
            }
            std::fflush(stderr);
            const pid_t pid = fork();
            if (pid < 0) {
                close(fds[0]);
                close(fds[1]);
                if (running.empty())
                    return Fail(std::string("cannot start a conversion: ") + std::strerror(errno));
                break;
            }
            if (pid == 0) {
                // A worker ends with its parent, removing its scratch file.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() != parent)
                    _exit(kFailed);
                RemoveScratchFilesOnSignal();
                sigprocmask(SIG_SETMASK, &outside, nullptr);
                close(fds[0]);
                // Message boxes of the codecs become part of the one line.
                struct Boxes : CHeadlessUiServices {
                    int MessageBox(const char* text, const char* caption, UINT) override
                    {
                        if (m_first.empty())
                            m_first = std::string(caption) + ": " + text;
                        return IDOK;
                    }
                    std::string m_first;
                } boxes;
                SetUiServices(&boxes);
                std::string message;
                const Outcome outcome = ConvertOne(job.in, job.out, options.write, job.replace, message);
                if (outcome == kFailed && message.find(": ") == std::string::npos && !boxes.m_first.empty())
                    message += " (" + boxes.m_first + ")";
                for (size_t done = 0; done < message.size();) {
                    const ssize_t n = write(fds[1], message.data() + done, message.size() - done);
                    if (n <= 0)
                        _exit(kFailed);
                    done += size_t(n);
                }
                _exit(outcome);
            }
            close(fds[1]);
            running[pid] = Child{todo[next++], fds[0], "", footprint};
            inFlight += footprint;
        }
        if (g_stopSignal && !stopSent) {
            for (const auto& [pid, child] : running)
                kill(pid, SIGTERM);
            stopSent = true;
        }
        if (running.empty())
            continue;
        std::vector<pollfd> polls;
        std::vector<pid_t> pids;
        for (const auto& [pid, child] : running) {
            polls.push_back({child.pipe, POLLIN, 0});
            pids.push_back(pid);
        }
        if (ppoll(polls.data(), polls.size(), nullptr, &waiting) < 0)
            continue; // a stop signal: handled above
        for (size_t i = 0; i < polls.size(); ++i) {
            if (!polls[i].revents)
                continue;
            Child& child = running[pids[i]];
            char buffer[65536];
            const ssize_t n = read(child.pipe, buffer, sizeof buffer);
            if (n > 0) {
                child.message.append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The worker has said all and is ending.
            close(child.pipe);
            int status = 0;
            while (waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {}
            finish(pids[i], status);
        }
    }
    progress.Finish();
    if (g_stopSignal) {
        std::fprintf(stderr, "pixconvert: stopped by %s: %zu converted, %zu skipped, %zu failed, %zu not converted\n",
                     SignalName(g_stopSignal), converted, skipped, failed, jobs.size() - converted - skipped - failed);
        return 128 + g_stopSignal;
    }
    std::fprintf(stderr, "pixconvert: %zu converted, %zu skipped, %zu failed\n", converted, skipped, failed);
    return failed ? 1 : 0;
}

// The line that a stop of a single conversion leaves, made before it starts.
char g_stopLine[3][64];
void OnStopSingle(int signal)
{
    const int i = signal == SIGINT ? 0 : signal == SIGTERM ? 1 : 2;
    if (write(STDERR_FILENO, g_stopLine[i], std::strlen(g_stopLine[i])) < 0) {}
}

// What the arguments ask for.
struct Arguments {
    std::vector<std::string> names;
    BatchOptions batch;
    std::string to;
    bool haveLimit = false;
    uint64_t pixelLimit = 0;
};

using Option = cmdline::Option<Arguments>;

std::string Value(const std::string* value) { return value ? *value : std::string(); }

// Every option, in the order of --help. The early ones are taken out of the
// arguments before anything else, so every form takes them.
const Option kEarlyOptions[] = {
    {"--accept-truncated", "--accept-truncated",
     "convert a picture whose file ends early as far as it goes\n"
     "(otherwise it fails with the reader's warning; --info tells the\n"
     "warning and goes on)",
     false,
     [](Arguments&, const std::string*) {
         g_acceptTruncated = true;
         return std::string();
     }},
    {"--max-pixels", "--max-pixels N",
     "refuse pictures of more than N pixels (width x height) before\n"
     "anything is allocated for them; default 2^28",
     true,
     [](Arguments& a, const std::string* value) {
         unsigned long long limit = 0;
         if (a.haveLimit || !value)
             return std::string(kUsage);
         if (!ParseNumber(value->c_str(), ~0ull, limit) || limit == 0)
             return "bad pixel limit: " + *value;
         SetRasterPixelLimit(limit);
         a.pixelLimit = limit;
         a.haveLimit = true;
         return std::string();
     }},
    {"--help", "--help", "this text", false, nullptr},
};

const Option kOptions[] = {
    {"--flags", "--flags WORD", "the writer's flags word, decimal or 0x-hexadecimal", true,
     [](Arguments& a, const std::string* value) {
         WriteOptions& options = a.batch.write;
         if (options.haveFlags || !value)
             return std::string(kUsage);
         if (!ParseFlags(value->c_str(), options.flags))
             return "bad flags word: " + *value;
         options.haveFlags = true;
         return std::string();
     }},
    {"--quality", "--quality Q",
     "JPEG, WebP, HEIC and AVIF quality 1-100 (WebP without it is\n"
     "lossless, HEIC and AVIF 50)",
     true,
     [](Arguments& a, const std::string* value) {
         if (!value || !cmdline::ParseCount(*value, 1L, 100L, a.batch.write.quality))
             return "bad quality (1-100): " + Value(value);
         return std::string();
     }},
    {"--dither", "--dither none|fs",
     "Floyd-Steinberg dithering where colours are reduced (.gif, .pbm);\n"
     "default fs",
     true,
     [](Arguments& a, const std::string* value) {
         if (!value || (*value != "none" && *value != "fs"))
             return "bad dither (none or fs): " + Value(value);
         a.batch.write.dither = *value == "fs";
         return std::string();
     }},
    {"--strip", "--strip",
     "write no colour profile, EXIF or XMP (by default they go into\n"
     "every output format that holds them)",
     false,
     [](Arguments& a, const std::string*) {
         a.batch.write.strip = true;
         return std::string();
     }},
    {"--no-rotate", "--no-rotate",
     "keep the stored pixels and the EXIF orientation (by default the\n"
     "picture is turned upright and its EXIF says orientation 1)",
     false,
     [](Arguments& a, const std::string*) {
         a.batch.write.rotate = false;
         return std::string();
     }},
    {"--background", "--background COLOR",
     "what transparent pixels are put over: #RRGGBB or R,G,B;\n"
     "default white",
     true,
     [](Arguments&, const std::string* value) {
         RasterBackground colour;
         if (!value || !ParseColor(*value, colour))
             return "bad background (#RRGGBB or R,G,B): " + Value(value);
         SetRasterBackground(colour);
         return std::string();
     }},
    {"-o", nullptr, nullptr, true,
     [](Arguments& a, const std::string* value) {
         if (!value)
             return std::string(kUsage);
         a.batch.dir = *value;
         return std::string();
     }},
    {"--to", nullptr, nullptr, true,
     [](Arguments& a, const std::string* value) {
         if (!value)
             return std::string(kUsage);
         a.to = *value;
         if (!a.to.empty() && a.to[0] == '.')
             a.to.erase(0, 1);
         // An extension names no folder: with a '/' an output would leave DIR.
         if (a.to.find('/') != std::string::npos)
             return "unknown extension: " + *value;
         return std::string();
     }},
    {"-j", "-j N",
     "batch: N conversions at once (default: one per processor, as long\n"
     "as the pictures under way fit in half the available memory)",
     true,
     [](Arguments& a, const std::string* value) {
         if (!value || !cmdline::ParseCount(*value, 1L, 4096L, a.batch.workers))
             return "bad worker count: " + Value(value);
         return std::string();
     }},
    {"--overwrite", "--overwrite", "batch: replace outputs that exist (otherwise they are skipped)", false,
     [](Arguments& a, const std::string*) {
         a.batch.overwrite = true;
         return std::string();
     }},
    {"--in-place", "--in-place",
     "batch: an output that is its own input (same name, same folder)\n"
     "replaces it; no other input is ever replaced",
     false,
     [](Arguments& a, const std::string*) {
         a.batch.inPlace = true;
         return std::string();
     }},
};

std::string HelpText()
{
    return kHelpHead + cmdline::OptionHelp<Arguments>(kOptions) + cmdline::OptionHelp<Arguments>(kEarlyOptions) +
           kHelpTail;
}

// Takes the early options out of argv; the other arguments are left in rest.
std::string TakeEarlyOptions(int argc, char** argv, Arguments& parsed, std::vector<std::string>& rest)
{
    std::string message;
    for (size_t i = 1; i < size_t(argc); ++i) {
        // "--" ends the options: what follows are names, "-x.png" among them.
        if (std::strcmp(argv[i], "--") == 0) {
            rest.insert(rest.end(), argv + i, argv + argc);
            break;
        }
        if (!cmdline::TakeOption<Arguments>(kEarlyOptions, std::span(argv, size_t(argc)), i, parsed, message))
            rest.emplace_back(argv[i]);
        else if (!message.empty())
            return message;
    }
    return "";
}

// --info IN: the picture as stored.
int PrintInfo(const std::string& in)
{
    CRaster raster;
    CRasterMetadata meta;
    WriteOptions stored;
    stored.rotate = false;
    // The header's facts hold for a file cut short too; the warning is told.
    g_acceptTruncated = true;
    if (std::string e = Load(raster, meta, in, stored); !e.empty())
        return Fail(e);
    std::printf("%d %d %d %d\n", int(raster.m_nWidth), int(raster.m_nHeight), raster.m_nBitCount, raster.m_nColors);
    if (*GetRasterReadWarning())
        std::fprintf(stderr, "pixconvert: %s: %s\n", in.c_str(), GetRasterReadWarning());
    return 0;
}

// One picture IN into OUT; stopped by a signal, no scratch file stays.
int ConvertOne(const std::string& in, const std::string& out, const WriteOptions& options)
{
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        const int i = s == SIGINT ? 0 : s == SIGTERM ? 1 : 2;
        std::snprintf(g_stopLine[i], sizeof g_stopLine[i], "pixconvert: stopped by %s\n", SignalName(s));
    }
    RemoveScratchFilesOnSignal(OnStopSingle);
    CRaster raster;
    CRasterMetadata meta;
    if (std::string e = Load(raster, meta, in, options); !e.empty())
        return Fail(e);
    // One picture: the writer may use every processor.
    SetRasterWriteThreads(0);
    if (std::string e = Save(raster, meta, out, options); !e.empty())
        return Fail(e);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The codecs' message boxes would be extra lines on standard error; their
    // reasons come out in the one line of a failure.
    CRasterQuietScope quiet;
    Arguments parsed;
    std::vector<std::string> args;
    if (std::string e = TakeEarlyOptions(argc, argv, parsed, args); !e.empty())
        return Fail(e);
    if (!args.empty() && args[0] == "--help") {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--info") {
        const size_t name = args.size() > 1 && args[1] == "--" ? 2 : 1;
        if (args.size() != name + 1)
            return Fail(kUsage);
        return PrintInfo(args[name]);
    }

    for (size_t i = 0; i < args.size(); ++i) {
        std::string message;
        if (args[i] == "--") {
            parsed.names.insert(parsed.names.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        if (!cmdline::TakeOption<Arguments>(kOptions, args, i, parsed, message))
            parsed.names.push_back(args[i]);
        else if (!message.empty())
            return Fail(message);
    }
    BatchOptions& batch = parsed.batch;
    WriteOptions& options = batch.write;
    const std::string& to = parsed.to;
    const std::vector<std::string>& names = parsed.names;
    const uint64_t pixelLimit = parsed.pixelLimit;

    const bool isBatch = !batch.dir.empty() || !to.empty();
    if (isBatch && (batch.dir.empty() || to.empty() || names.empty()))
        return Fail(kUsage);
    if (!isBatch && (batch.workers || batch.overwrite || batch.inPlace || names.size() != 2))
        return Fail(kUsage);
    const std::string out = isBatch ? "x." + to : names[1];
    std::unique_ptr<CRasterFormat> writer = CodecFor(out);
    if (!writer)
        return Fail("unknown extension: " + (isBatch ? to : out));
    if (options.quality >= 0 && (options.haveFlags || !TakesQuality(out)))
        std::fprintf(stderr, "pixconvert: --quality is ignored: %s\n",
                     options.haveFlags ? "--flags gives the whole flags word"
                                       : ("." + out.substr(out.rfind('.') + 1) + " has no quality").c_str());

    if (isBatch) {
        batch.ext = to;
        std::error_code ec;
        if (!std::filesystem::is_directory(batch.dir, ec))
            return Fail("not a folder: " + batch.dir);
        return RunBatch(Plan(Inputs(names), batch), batch, pixelLimit);
    }

    return ConvertOne(names[0], out, options);
}
