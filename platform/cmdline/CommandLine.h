#pragma once
// What the command-line programs share: the failure line, the count rule and
// an option table that both parses the arguments and lists them for --help,
// so an option is declared once with its help text.
#include <span>
#include <string>

namespace cmdline {

// Prints "PROGRAM: MESSAGE" on standard error; returns 1, a failure's exit status.
int Fail(const char* program, const std::string& message);

// A count written in decimal digits only (no sign, space, suffix or other
// base), from low to high.
bool ParseCount(const std::string& text, unsigned long long low, unsigned long long high, unsigned long long& value);
bool ParseCount(const std::string& text, long low, long high, long& value);

// One option of a program whose parsed arguments are a State.
template <class State>
struct Option {
    const char* name;
    // The option with its value as --help lists it; null: not listed.
    const char* label;
    // Its help, lines separated by '\n'.
    const char* help;
    // Takes the next argument as its value.
    bool takesValue;
    // Records the option in state; value is null when the option wants one
    // and none follows. Returns "" or the message to fail with. Null for an
    // option only listed here and handled before the others (--help).
    std::string (*take)(State& state, const std::string* value);
};

// "  LABEL  HELP": the label padded to 16 columns and two spaces, the help's
// further lines indented to 20 columns.
std::string HelpEntry(const char* label, const char* help);

template <class State>
std::string OptionHelp(std::span<const Option<State>> options)
{
    std::string text;
    for (const Option<State>& o : options)
        if (o.label)
            text += HelpEntry(o.label, o.help);
    return text;
}

// The option called name that takes arguments; null when there is none.
template <class State>
const Option<State>* FindOption(std::span<const Option<State>> options, const std::string& name)
{
    for (const Option<State>& o : options)
        if (o.take && name == o.name)
            return &o;
    return nullptr;
}

// Takes the option at args[i] (moving i past its value) when it is one of
// options; false when it is none of them. On a failure message is set.
template <class State, class Args>
bool TakeOption(std::span<const Option<State>> options, const Args& args, size_t& i, State& state, std::string& message)
{
    const Option<State>* o = FindOption(options, std::string(args[i]));
    if (!o)
        return false;
    std::string value;
    const bool hasValue = o->takesValue && i + 1 < size_t(std::size(args));
    if (hasValue)
        value = args[++i];
    message = o->take(state, hasValue ? &value : nullptr);
    return true;
}

} // namespace cmdline
