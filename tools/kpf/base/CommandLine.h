#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kpf {

// The options and operands of one subcommand: --name, --name=value, --name value, -n value,
// -nvalue. "--" ends the options; an argument that looks like a negative number is an operand.
class CommandLine {
public:
    struct Option {
        std::string_view name;
        char letter; // 0: no short form
        bool takesValue;
    };

    // Throws a usage ToolError for an unknown option or a missing value.
    CommandLine(std::span<const std::string> args, std::span<const Option> options);

    bool Has(std::string_view name) const;
    // The value given last.
    std::optional<std::string> Value(std::string_view name) const;
    const std::vector<std::string>& Operands() const { return operands_; }

private:
    std::vector<std::pair<std::string, std::string>> given_;
    std::vector<std::string> operands_;
};

// "; did you mean NAME?" for the candidate nearest to a mistyped `given`, or empty when none is
// near enough to be what was meant.
std::string NearestSuggestion(std::string_view given, std::span<const std::string_view> names);

// The argument as a whole number within [low, high], or a usage ToolError naming what.
long ParseInteger(const std::string& text, long low, long high, std::string_view what);

} // namespace kpf
