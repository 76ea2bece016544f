// The count rule and the option table that pixconvert and trimosaic share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

TEST(CommandLine, ACountIsDecimalDigitsWithinItsBounds)
{
    struct Case {
        const char* text;
        bool ok;
        // Expected only when ok is true.
        unsigned long long value;
    };
    const Case cases[] = {
        {"1", true, 1},
        {"100", true, 100},
        {"0000000000000000000000042", true, 42},
        {"101", false, 0},
        {"0", false, 0},
        {"", false, 0},
        {"+5", false, 0},
        {"-5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"0x10", false, 0},
        {"1e2", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 7 is no case's expected value, so it shows that a refused text leaves the output
        // untouched.
        unsigned long long value = 7;
        EXPECT_EQ(c.ok, cmdline::ParseCount(c.text, 1ull, 100ull, value));
        EXPECT_EQ(c.ok ? c.value : 7, value);
    }
    unsigned long long all = 0;
    // The largest 64-bit value must pass, and one more must be refused: wrapped to 0 it would lie
    // within these bounds.
    EXPECT_TRUE(cmdline::ParseCount("18446744073709551615", 0ull, ~0ull, all));
    EXPECT_EQ(~0ull, all);
    EXPECT_FALSE(cmdline::ParseCount("18446744073709551616", 0ull, ~0ull, all));
    long n = 0;
    EXPECT_TRUE(cmdline::ParseCount("4096", 1L, 4096L, n));
    EXPECT_EQ(4096, n);
    EXPECT_FALSE(cmdline::ParseCount("4097", 1L, 4096L, n));
}

namespace {
struct Parsed {
    std::vector<std::string> seen;
};

using Option = cmdline::Option<Parsed>;

// A null heading, as for --hidden, keeps an option out of the help though it still parses; a null
// handler, as for --help, lists it without parsing it. A handler returns an error message, or an
// empty string if all went well.
const Option kOptions[] = {
    {"--size", "--size N", "the size\nin pixels", true,
     [](Parsed& p, const std::string* value) {
         // Null when the option is the last argument.
         if (!value)
             return std::string("--size wants a value");
         p.seen.push_back("size=" + *value);
         return std::string();
     }},
    {"--quiet", "--quiet", "say nothing", false,
     [](Parsed& p, const std::string*) {
         p.seen.push_back("quiet");
         return std::string();
     }},
    {"--hidden", nullptr, nullptr, false,
     [](Parsed& p, const std::string*) {
         p.seen.push_back("hidden");
         return std::string();
     }},
    {"--help", "--a-rather-long-one", "listed only", false, nullptr},
};
} // namespace

TEST(CommandLine, TheTableParsesAndListsItsOptions)
{
    // Descriptions start at column 20, and so do their continuation lines. The last heading
    // already takes 2 + 19 = 21 characters, so two spaces follow it instead.
    EXPECT_EQ(
        "  --size N          the size\n"
        "                    in pixels\n"
        "  --quiet           say nothing\n"
        "  --a-rather-long-one  listed only\n",
        cmdline::OptionHelp<Parsed>(kOptions));

    const std::vector<std::string> args = {"--size", "3", "name", "--quiet", "--hidden", "--help", "--size"};
    Parsed parsed;
    std::vector<std::string> rest, messages;
    // TakeOption moves i past a value it uses; otherwise "3" would turn up in rest. The final
    // --size has nothing after it and yields the message.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string message;
        if (!cmdline::TakeOption<Parsed>(kOptions, args, i, parsed, message))
            rest.push_back(args[i]);
        else if (!message.empty())
            messages.push_back(message);
    }
    EXPECT_EQ((std::vector<std::string>{"size=3", "quiet", "hidden"}), parsed.seen);
    // An option only listed is an argument like any other.
    EXPECT_EQ((std::vector<std::string>{"name", "--help"}), rest);
    EXPECT_EQ((std::vector<std::string>{"--size wants a value"}), messages);
}
