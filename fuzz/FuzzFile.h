#pragma once
// The readers under test take file names: each input is written to a
// scratch file of this process first.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline const std::string& FuzzFileName(const char* stem)
{
    static const std::string name = [stem] {
        const char* dir = std::getenv("TMPDIR");
        std::string n = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "." + std::to_string(getpid());
        return n;
    }();
    static const bool cleanup = [] {
        std::atexit([] { std::remove(name.c_str()); });
        return true;
    }();
    (void)cleanup;
    return name;
}

inline bool WriteFuzzFile(const std::string& name, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}
