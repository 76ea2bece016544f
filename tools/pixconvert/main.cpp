// pixconvert: converts a picture file into another format, chosen by the
// output name's extension, or prints a picture's size and depth.
//
//   pixconvert IN OUT [--flags WORD]
//   pixconvert --info IN
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Pixcodec.h"

namespace {
const char* const kUsage = "usage: pixconvert IN OUT [--flags WORD] | pixconvert --info IN";

int Fail(const std::string& message)
{
    std::fprintf(stderr, "pixconvert: %s\n", message.c_str());
    return 1;
}

// Decimal or 0x-hexadecimal, 32 bits.
bool ParseFlags(const char* text, DWORD& flags)
{
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    if (!*digits || *digits == '-' || *digits == '+' || std::isspace(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno || *end || v > 0xFFFFFFFFull)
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

// Runs one step of the tool; whatever the library raises becomes a message.
template <class Step>
int Guarded(const std::string& what, Step step)
{
    try {
        return step() ? 0 : Fail(what);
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
    return Guarded("cannot read " + in, [&] { return LoadRaster(raster, in.c_str()); });
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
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
        CRasterFile file(out);
        return writer->Write(&file, raster, flags);
    });
}
