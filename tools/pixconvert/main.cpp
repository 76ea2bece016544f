// pixconvert: converts a picture file into another format, chosen by the
// output name's extension, or prints a picture's size and depth.
//
//   pixconvert IN OUT [--flags WORD] [--max-pixels N]
//   pixconvert --info IN [--max-pixels N]
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "AtomicWrite.h"
#include "Exceptions.h"
#include "Pixcodec.h"

namespace {
const char* const kUsage =
    "usage: pixconvert IN OUT [--flags WORD] [--max-pixels N] | pixconvert --info IN [--max-pixels N]";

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

// The codec for a name's extension; null when the name has none or no codec
// reads and writes it.
std::unique_ptr<CRasterFormat> CodecFor(const std::string& name)
{
    const char* dot = std::strrchr(name.c_str(), '.');
    if (!dot)
        return nullptr;
    return std::unique_ptr<CRasterFormat>(CRasterFormat::CreateCodec(dot + 1));
}

std::string Reason(const std::exception& e) { return e.what(); }
std::string Reason(const CException& e)
{
    if (auto* f = dynamic_cast<const CFileException*>(&e); f && f->m_lOsError)
        return std::strerror(f->m_lOsError);
    return e.what();
}

// Runs one step of the tool; whatever the library raises becomes a message,
// and a failure says why when the library recorded a reason.
template <class Step>
int Guarded(const std::string& what, Step step)
{
    try {
        ClearRasterLastError();
        if (step())
            return 0;
        const std::string reason = GetRasterLastError();
        return Fail(reason.empty() ? what : what + ": " + reason);
    } catch (const std::exception& e) {
        return Fail(what + ": " + Reason(e));
    } catch (const CException& e) {
        return Fail(what + ": " + Reason(e));
    } catch (...) {
        return Fail(what + ": unexpected error");
    }
}

int Load(CRaster& raster, const std::string& in)
{
    if (!CodecFor(in))
        return Fail("unknown extension: " + in);
    // Only regular files: a pipe or a device would block or never end.
    struct stat st;
    if (::stat(in.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Fail("cannot read " + in + ": not a regular file");
    return Guarded("cannot read " + in, [&] { return LoadRaster(raster, in.c_str()); });
}
} // namespace

int main(int argc, char** argv)
{
    // The codecs' message boxes would be extra lines on standard error; their
    // reasons come out as the one line of a failure.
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
    if (!args.empty() && args[0] == "--info") {
        if (args.size() != 2)
            return Fail(kUsage);
        CRaster raster;
        if (int status = Load(raster, args[1]))
            return status;
        std::printf("%d %d %d %d\n", int(raster.m_nWidth), int(raster.m_nHeight), raster.m_nBitCount,
                    raster.m_nColors);
        return 0;
    }

    std::vector<std::string> names;
    bool haveFlags = false;
    DWORD flags = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--flags") {
            if (haveFlags || i + 1 >= args.size())
                return Fail(kUsage);
            if (!ParseFlags(args[++i].c_str(), flags))
                return Fail("bad flags word: " + args[i]);
            haveFlags = true;
        } else {
            names.push_back(args[i]);
        }
    }
    if (names.size() != 2)
        return Fail(kUsage);
    const std::string& in = names[0];
    const std::string& out = names[1];

    std::unique_ptr<CRasterFormat> writer = CodecFor(out);
    if (!writer)
        return Fail("unknown extension: " + out);
    CRaster raster;
    if (int status = Load(raster, in))
        return status;
    return Guarded("cannot write " + out, [&] {
        if (!haveFlags)
            return SaveRaster(raster, out.c_str());
        return WriteFileAtomically(out, [&](const std::string& path) {
                   CRasterFile file(path);
                   return writer->Write(&file, raster, flags) != 0;
               })
                   ? 1
                   : 0;
    });
}
