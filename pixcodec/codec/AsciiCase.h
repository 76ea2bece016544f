#pragma once
// Case folding of ASCII letters only: file names and extensions are bytes,
// whatever the locale says of the others.
#include <string_view>

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// text equals upper (given in capitals) with the case of its letters ignored.
inline bool EqualsUpperAscii(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (AsciiUpper(text[i]) != upper[i])
            return false;
    return true;
}
