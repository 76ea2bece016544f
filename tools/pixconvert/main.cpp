// pixconvert: converts a picture file into another format, chosen by the
// output name's extension, prints a picture's size and depth, or converts
// many pictures into a folder at once.
//
//   pixconvert IN OUT [--flags WORD] [--quality Q] [--dither none|fs]
//   pixconvert --info IN
//   (each form also takes --max-pixels N)
//   pixconvert -o DIR --to EXT [-j N] [--overwrite] [--quality Q] [--dither none|fs] FILE|FOLDER...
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

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AtomicWrite.h"
#include "Exceptions.h"
#include "JpegFormat.h"
#include "Pixcodec.h"
#include "UiServices.h"

namespace {
const char* const kUsage =
    "usage: pixconvert IN OUT [--flags WORD] | pixconvert --info IN | "
    "pixconvert -o DIR --to EXT FILE... (see --help)";

const char* const kHelp =
    "usage:\n"
    "  pixconvert IN OUT [--flags WORD] [--quality Q] [--dither none|fs]\n"
    "      converts IN into OUT, replacing OUT; the extension of OUT picks the format\n"
    "  pixconvert --info IN\n"
    "      prints WIDTH HEIGHT BPP COLORS\n"
    "  pixconvert -o DIR --to EXT [options] FILE|FOLDER...\n"
    "      converts every FILE, and every picture file in each FOLDER, into DIR as NAME.EXT\n"
    "\n"
    "options:\n"
    "  --flags WORD      the writer's flags word, decimal or 0x-hexadecimal\n"
    "  --quality Q       JPEG and WebP quality 1-100 (WebP without it is lossless)\n"
    "  --dither none|fs  Floyd-Steinberg dithering where colours are reduced (.gif, .pbm);\n"
    "                    default fs\n"
    "  -j N              batch: N conversions at once (default: the number of processors)\n"
    "  --overwrite       batch: replace outputs that exist (otherwise they are skipped)\n"
    "  --max-pixels N    refuse pictures of more than N pixels (width x height) before\n"
    "                    anything is allocated for them; default 2^28\n"
    "  --help            this text\n"
    "\n"
    "Input files are recognised by their content whatever their names. The exit status is 0\n"
    "when everything was converted, otherwise 1 with a line on standard error for each failure.\n";

int Fail(const std::string& message)
{
    std::fprintf(stderr, "pixconvert: %s\n", message.c_str());
    return 1;
}

// Decimal or 0x-hexadecimal, at most max.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long& value)
{
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    if (!*digits || *digits == '-' || *digits == '+' || std::isspace(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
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

bool ParseCount(const std::string& text, long low, long high, long& value)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !errno && !*end && value >= low && value <= high;
}

// The codec for a name's extension; null when the name has none or no codec
// reads and writes it.
std::unique_ptr<CRasterFormat> CodecFor(const std::string& name, DWORD* flags = nullptr)
{
    const char* dot = std::strrchr(name.c_str(), '.');
    if (!dot || std::strchr(dot, '/'))
        return nullptr;
    DWORD unused;
    return std::unique_ptr<CRasterFormat>(CRasterFormat::CreateCodec(dot + 1, flags ? *flags : unused));
}

std::string Reason(const std::exception& e) { return e.what(); }
std::string Reason(const CException& e)
{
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
        const std::string why = GetRasterLastError();
        return why.empty() ? what : what + ": " + why;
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
    bool Default() const { return !haveFlags && quality < 0 && dither; }
};

// What a conversion does with the picture's EXIF orientation and metadata.
struct ReadOptions {
    bool rotate = true; // turn the pixels upright; the written tag says 1
    bool strip = false; // write no profile, EXIF or XMP
};

// The picture upright unless told otherwise, with the metadata it goes on with.
std::string Load(CRaster& raster, CRasterMetadata& meta, const std::string& in, const ReadOptions& reading)
{
    // Only regular files: a pipe or a device would block or never end.
    struct stat st;
    if (::stat(in.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return "cannot read " + in + ": not a regular file";
    std::string e = Guarded("cannot read " + in, [&] {
        return reading.rotate ? LoadUprightRaster(raster, in.c_str(), &meta) : LoadRaster(raster, in.c_str(), meta);
    });
    if (reading.strip)
        meta.Clear();
    return e;
}

// Writes raster with meta into out, which the caller has checked names a codec.
std::string Save(CRaster& raster, const CRasterMetadata& meta, const std::string& out, const WriteOptions& options)
{
    return Guarded("cannot write " + out, [&] {
        if (options.Default())
            return SaveRaster(raster, out.c_str(), meta);
        DWORD flags = 0;
        std::unique_ptr<CRasterFormat> writer = CodecFor(out, &flags);
        if (options.haveFlags)
            flags = options.flags;
        else if (options.quality >= 0 &&
                 (dynamic_cast<CJpegFormat*>(writer.get()) || dynamic_cast<CWebpFormat*>(writer.get())))
            flags = DWORD(options.quality);
        CRaster scratch;
        CRaster* what = RasterForName(raster, std::strrchr(out.c_str(), '.') + 1, scratch, options.dither);
        if (!what)
            return 0;
        // Written beside out and put in place only when complete.
        return WriteFileAtomically(out,
                                   [&](const std::string& path) {
                                       CRasterFile file(path);
                                       return WriteRaster(*writer, &file, *what, flags, meta) != 0;
                                   })
                   ? 1
                   : 0;
    });
}

// ---- batch mode

bool IsPictureName(const std::string& name) { return name[0] != '.' && CodecFor(name) != nullptr; }

// The files named, with the picture files of each folder named, in order.
bool Inputs(const std::vector<std::string>& names, std::vector<std::string>& files, std::string& error)
{
    for (const std::string& name : names) {
        std::error_code ec;
        if (std::filesystem::is_directory(name, ec)) {
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::directory_iterator(name, ec)) {
                const std::string leaf = entry.path().filename().string();
                if (entry.is_regular_file(ec) && IsPictureName(leaf))
                    found.push_back(entry.path().string());
            }
            if (ec) {
                error = "cannot list " + name + ": " + ec.message();
                return false;
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(name);
        }
    }
    return true;
}

std::string OutputName(const std::string& dir, const std::string& in, const std::string& ext)
{
    std::string stem = std::filesystem::path(in).filename().string();
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    return (std::filesystem::path(dir) / (stem + "." + ext)).string();
}

enum Outcome { kConverted = 0, kFailed = 1, kSkipped = 2 };

// One conversion of the batch. The output is written beside its final name
// and linked into place, so it appears whole or not at all and an output that
// appeared meanwhile is not replaced without --overwrite.
Outcome ConvertOne(const std::string& in, const std::string& out, const ReadOptions& reading,
                   const WriteOptions& options, bool overwrite, std::string& message)
{
    std::error_code ec;
    if (!overwrite && std::filesystem::exists(out, ec)) {
        message = "skipped " + in + ": " + out + " exists";
        return kSkipped;
    }
    CRaster raster;
    CRasterMetadata meta;
    message = Load(raster, meta, in, reading);
    if (!message.empty())
        return kFailed;
    const std::string ext = out.substr(out.rfind('.'));
    std::string temp = out.substr(0, out.size() - ext.size()) + ".pixconvert-XXXXXX" + ext;
    const int fd = mkstemps(temp.data(), int(ext.size()));
    if (fd < 0) {
        message = "cannot write " + out + ": " + std::strerror(errno);
        return kFailed;
    }
    close(fd);
    message = Save(raster, meta, temp, options);
    if (!message.empty()) {
        std::remove(temp.c_str());
        message = "cannot write " + out + message.substr(std::string("cannot write " + temp).size());
        return kFailed;
    }
    if (overwrite ? std::rename(temp.c_str(), out.c_str()) != 0 : link(temp.c_str(), out.c_str()) != 0) {
        const int error = errno;
        std::remove(temp.c_str());
        if (error == EEXIST) {
            message = "skipped " + in + ": " + out + " exists";
            return kSkipped;
        }
        message = "cannot write " + out + ": " + std::strerror(error);
        return kFailed;
    }
    if (!overwrite)
        std::remove(temp.c_str());
    return kConverted;
}

// Progress on a terminal: one line redrawn in place.
class CProgress {
public:
    CProgress(size_t total, bool terminal) : m_total(total), m_terminal(terminal) {}
    void Message(const std::string& line)
    {
        Clear();
        std::fprintf(stderr, "%s\n", line.c_str());
        Draw();
    }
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
        if (m_terminal)
            std::fprintf(stderr, "\r\033[K");
    }
    void Draw()
    {
        if (!m_terminal)
            return;
        const int width = 40;
        const int filled = m_total ? int(m_done * size_t(width) / m_total) : width;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), ' ').c_str(), m_done, m_total);
        std::fflush(stderr);
    }
    size_t m_total;
    size_t m_done = 0;
    bool m_terminal;
};

// Each conversion runs in a child process of its own, at most workers at a
// time: a picture that upsets a decoder costs its own conversion only, and
// no codec state is shared between conversions.
int RunBatch(const std::vector<std::string>& files, const std::string& dir, const std::string& ext, long workers,
             const ReadOptions& reading, const WriteOptions& options, bool overwrite)
{
    struct Child {
        size_t index;
        int pipe;
    };
    CProgress progress(files.size(), isatty(STDERR_FILENO) != 0);
    std::map<pid_t, Child> running;
    size_t next = 0, converted = 0, skipped = 0, failed = 0;
    auto collect = [&](pid_t pid, int status) {
        const Child child = running[pid];
        running.erase(pid);
        std::string message;
        char buffer[4096];
        ssize_t n;
        while ((n = read(child.pipe, buffer, sizeof buffer)) > 0)
            message.append(buffer, size_t(n));
        close(child.pipe);
        const std::string& in = files[child.index];
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == kConverted) {
            ++converted;
            progress.Done(in);
            return;
        }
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
    while (next < files.size() || !running.empty()) {
        while (next < files.size() && long(running.size()) < workers) {
            int fds[2];
            if (pipe(fds) != 0)
                return Fail(std::string("cannot start a conversion: ") + std::strerror(errno));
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
                const std::string& in = files[next];
                std::string message;
                const Outcome outcome = ConvertOne(in, OutputName(dir, in, ext), reading, options, overwrite, message);
                if (outcome == kFailed && message.find(": ") == std::string::npos && !boxes.m_first.empty())
                    message += " (" + boxes.m_first + ")";
                if (!message.empty() && write(fds[1], message.data(), message.size()) < 0)
                    _exit(kFailed);
                _exit(outcome);
            }
            close(fds[1]);
            running[pid] = Child{next++, fds[0]};
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid > 0 && running.count(pid))
            collect(pid, status);
    }
    progress.Finish();
    std::fprintf(stderr, "pixconvert: %zu converted, %zu skipped, %zu failed\n", converted, skipped, failed);
    return failed ? 1 : 0;
}

long Processors()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The codecs' message boxes would be extra lines on standard error; their
    // reasons come out in the one line of a failure.
    CRasterQuietScope quiet;
    std::vector<std::string> args;
    bool haveLimit = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-pixels") != 0) {
            args.emplace_back(argv[i]);
            continue;
        }
        unsigned long long limit = 0;
        if (haveLimit || i + 1 >= argc)
            return Fail(kUsage);
        if (!ParseNumber(argv[++i], ~0ull, limit) || limit == 0)
            return Fail(std::string("bad pixel limit: ") + argv[i]);
        SetRasterPixelLimit(limit);
        haveLimit = true;
    }
    if (!args.empty() && args[0] == "--help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--info") {
        if (args.size() != 2)
            return Fail(kUsage);
        // The picture as stored.
        CRaster raster;
        CRasterMetadata meta;
        if (std::string e = Load(raster, meta, args[1], ReadOptions{false, true}); !e.empty())
            return Fail(e);
        std::printf("%d %d %d %d\n", int(raster.m_nWidth), int(raster.m_nHeight), raster.m_nBitCount, raster.m_nColors);
        return 0;
    }

    std::vector<std::string> names;
    ReadOptions reading;
    WriteOptions options;
    std::string outDir, to;
    long workers = 0;
    bool overwrite = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--flags") {
            if (options.haveFlags || !hasValue)
                return Fail(kUsage);
            if (!ParseFlags(args[++i].c_str(), options.flags))
                return Fail("bad flags word: " + args[i]);
            options.haveFlags = true;
        } else if (a == "--quality") {
            if (!hasValue || !ParseCount(args[++i], 1, 100, options.quality))
                return Fail("bad quality (1-100): " + (hasValue ? args[i] : std::string()));
        } else if (a == "--dither") {
            if (!hasValue || (args[i + 1] != "none" && args[i + 1] != "fs"))
                return Fail("bad dither (none or fs): " + (hasValue ? args[i + 1] : std::string()));
            options.dither = args[++i] == "fs";
        } else if (a == "-o") {
            if (!hasValue)
                return Fail(kUsage);
            outDir = args[++i];
        } else if (a == "--to") {
            if (!hasValue)
                return Fail(kUsage);
            to = args[++i];
            if (!to.empty() && to[0] == '.')
                to.erase(0, 1);
        } else if (a == "-j") {
            if (!hasValue || !ParseCount(args[++i], 1, 4096, workers))
                return Fail("bad worker count: " + (hasValue ? args[i] : std::string()));
        } else if (a == "--overwrite") {
            overwrite = true;
        } else {
            names.push_back(a);
        }
    }

    if (!outDir.empty() || !to.empty()) {
        if (outDir.empty() || to.empty() || names.empty())
            return Fail(kUsage);
        if (!CodecFor("x." + to))
            return Fail("unknown extension: " + to);
        std::error_code ec;
        if (!std::filesystem::is_directory(outDir, ec))
            return Fail("not a folder: " + outDir);
        std::vector<std::string> files;
        std::string error;
        if (!Inputs(names, files, error))
            return Fail(error);
        return RunBatch(files, outDir, to, workers ? workers : Processors(), reading, options, overwrite);
    }
    if (workers || overwrite)
        return Fail(kUsage);

    if (names.size() != 2)
        return Fail(kUsage);
    const std::string& in = names[0];
    const std::string& out = names[1];
    if (!CodecFor(out))
        return Fail("unknown extension: " + out);
    CRaster raster;
    CRasterMetadata meta;
    if (std::string e = Load(raster, meta, in, reading); !e.empty())
        return Fail(e);
    if (std::string e = Save(raster, meta, out, options); !e.empty())
        return Fail(e);
    return 0;
}
