/*
 * Reads and writes mosaic points as text and recognises such files by name. Reading goes line by
 * line and stops at the first bad one; writing builds the whole text in memory before the file is
 * touched.
 */
#include "PointFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "AtomicWrite.h"

// One "x y" pair per line; blank lines are skipped.
bool ReadPointFile(const std::string& path, std::vector<MosaicPoint>& points, std::string& error)
{
    // A folder opens as a stream that reads nothing: it would pass for a
    // file without points.
    struct stat st;
    std::ifstream in;
    // A folder is never opened, so errno is set by hand for the message below.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        errno = EISDIR;
    else
        in.open(path);
    if (!in.is_open()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The byte order mark that some editors put before UTF-8 text.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF"))
            line.erase(0, 3);
        std::istringstream fields(line);
        long long x, y;
        std::string rest;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // Reading into long long lets 3000000000 parse and then fail the range check. A leftover
        // word fails too: "3 4.5" leaves ".5" in rest. A trailing carriage return is whitespace
        // and passes.
        if (!(fields >> x >> y) || (fields >> rest) || x < INT32_MIN || x > INT32_MAX || y < INT32_MIN ||
            y > INT32_MAX) {
            error = path + ":" + std::to_string(number) + ": expected \"x y\"";
            return false;
        }
        // Appended without clearing: after a bad line, the points read before it remain in the
        // vector.
        points.push_back(MosaicPoint{int32_t(x), int32_t(y)});
    }
    return true;
}

bool WritePointFile(const std::string& path, const std::vector<MosaicPoint>& points)
{
    std::string text;
    text.reserve(points.size() * 12);
    for (const MosaicPoint& p : points)
        text += std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
    return WriteTextFile(path, text);
}

bool WriteTextFile(const std::string& path, const std::string& text)
{
    return WriteFileAtomically(path, [&](const std::string& scratch) {
        FILE* f = std::fopen(scratch.c_str(), "wb");
        if (!f)
            return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose comes first so that the file is closed even after a short write; its result
        // counts because buffered bytes may fail only then.
        return std::fclose(f) == 0 && ok;
    });
}

bool IsPointFileName(const std::string& name)
{
    if (name.size() < 4)
        return false;
    // "A.TXT" gives ".TXT", lowered to ".txt"; a bare ".txt" passes too.
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".txt";
}
