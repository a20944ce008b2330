/*
 * Sorts a command's arguments into operands and options, guided by the command's own option table.
 * Options are stored under their long name in the order given, whichever spelling was used, so Has
 * and Value search by long name only. ParseInteger then turns an option's text into a number
 * within bounds. Bad input ends in a ToolError with the usage exit code.
 */
#include "CommandLine.h"

#include "ToolError.h"

#include <cctype>
#include <charconv>

namespace kpf {
namespace {

// Keeps negative numbers as operands: "-5" and "-.5" pass, "-n" does not. A digit can therefore
// not serve as an option letter.
bool LooksNumeric(const std::string& arg) {
    return arg.size() >= 2 && arg[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(arg[1])) != 0 || arg[1] == '.');
}

} // namespace

CommandLine::CommandLine(std::string_view command, std::span<const std::string> args,
                         std::span<const Option> options) {
    const std::string prefix = std::string(command) + ": ";
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and counts as an operand.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || LooksNumeric(arg)) {
            operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const Option* found = nullptr;
        std::string value;
        bool hasValue = false;
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            // For "--kind=link" the equals sign is at 6, so four characters from position 2 give
            // "kind". Without one, the count is huge and substr stops at the end.
            const std::string_view name = std::string_view(arg).substr(2, equals - 2);
            for (const Option& o : options)
                if (o.name == name) found = &o;
            if (found != nullptr && equals != std::string::npos) {
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        } else if (arg.size() == 2) {
            for (const Option& o : options)
                if (o.letter != 0 && o.letter == arg[1]) found = &o;
        }
        if (found == nullptr) throw ToolError(prefix + "unknown option " + arg, kExitUsage);
        if (!found->takesValue && hasValue)
            throw ToolError(prefix + "option --" + std::string(found->name) + " takes no value",
                            kExitUsage);
        if (found->takesValue && !hasValue) {
            if (i + 1 >= args.size())
                throw ToolError(prefix + "option " + arg + " needs a value", kExitUsage);
            // The next argument is taken whatever it looks like, even with a leading dash.
            value = args[++i];
        }
        given_.emplace_back(found->name, value);
    }
}

bool CommandLine::Has(std::string_view name) const {
    for (const auto& [given, value] : given_)
        if (given == name) return true;
    return false;
}

// When an option is repeated, the last value wins.
std::optional<std::string> CommandLine::Value(std::string_view name) const {
    std::optional<std::string> last;
    for (const auto& [given, value] : given_)
        if (given == name) last = value;
    return last;
}

long ParseInteger(const std::string& text, long low, long high, std::string_view what) {
    long value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // The stop test refuses trailing text such as "6x"; empty text and overflow arrive as errors.
    if (error != std::errc() || stop != end || value < low || value > high)
        throw ToolError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                            " to " + std::to_string(high) + ", not \"" + text + "\"",
                        kExitUsage);
    return value;
}

} // namespace kpf
