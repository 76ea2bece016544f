/*
 * Reports a program's failure, reads decimal counts within bounds and lays out help entries; the
 * signed ParseCount defers to the unsigned one.
 */
#include "CommandLine.h"

#include <cstdio>

namespace cmdline {

int Fail(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 1;
}

bool ParseCount(const std::string& text, unsigned long long low, unsigned long long high, unsigned long long& value)
{
    if (text.empty())
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        const unsigned digit = unsigned(static_cast<unsigned char>(c)) - '0';
        // The division comes before the multiplication so v * 10 can't overflow: with high 255 and
        // "256", v is 25, and 25 > (255 - 6) / 10 = 24 refuses the 6.
        if (digit > 9 || v > (high - digit) / 10 || v * 10 + digit > high)
            return false;
        v = v * 10 + digit;
    }
    if (v < low)
        return false;
    value = v;
    return true;
}

bool ParseCount(const std::string& text, long low, long high, long& value)
{
    unsigned long long v = 0;
    // A negative low would turn into a huge unsigned bound, so it's refused first.
    if (low < 0 || high < low || !ParseCount(text, (unsigned long long)low, (unsigned long long)high, v))
        return false;
    value = long(v);
    return true;
}

std::string HelpEntry(const char* label, const char* help)
{
    std::string text = std::string("  ") + label;
    // A label over 16 characters gets no padding.
    text.append(text.size() < 18 ? 18 - text.size() : 0, ' ');
    text += "  ";
    for (const char* p = help; *p; ++p) {
        text += *p;
        if (*p == '\n' && p[1])
            text.append(20, ' ');
    }
    if (text.back() != '\n')
        text += '\n';
    return text;
}

} // namespace cmdline
