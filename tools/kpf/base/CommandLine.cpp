/*
 * Splits arguments into operands and options, and turns mistakes into usage errors. The
 * constructor does all the parsing and files each option under its long name, however it was
 * spelled, so Has and Value are asked by long name. An unknown option is compared with the known
 * names to offer the nearest one. ParseInteger checks numeric text separately, once a caller has
 * it.
 */
#include "base/CommandLine.h"

#include "base/ToolError.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kpf {
namespace {

// Lets negative numbers such as -5 or -.5 pass as operands; a digit therefore cannot serve as a
// short option's letter.
bool LooksNumeric(const std::string& arg) {
    return arg.size() >= 2 && arg[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(arg[1])) != 0 || arg[1] == '.');
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b, so the first
    // row and column are plain insertions or deletions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap costs one edit instead of two substitutions: "heigth" against "height" takes
            // d[4][4] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::string NearestSuggestion(std::string_view given, std::span<const std::string_view> names) {
    std::string_view best;
    std::size_t bestDistance = 0;
    for (const std::string_view name : names) {
        const std::size_t distance = EditDistance(given, name);
        // On a tie the earlier name stays.
        if (best.empty() || distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    // A third of the name may be wrong, at least one letter and at most three.
    const std::size_t allowed = std::clamp<std::size_t>(best.size() / 3, 1, 3);
    // A name of 2 letters allows 1 edit, one of 6 allows 2, and one of 12 is capped at 3.
    if (best.empty() || bestDistance > allowed) return {};
    return "; did you mean " + std::string(best) + "?";
}

CommandLine::CommandLine(std::span<const std::string> args, std::span<const Option> options) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an operand too, being shorter than two characters.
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
            // Without "=" the count is huge and substr stops at the end of the argument;
            // "--name=x" gives 6 - 2 = 4 letters.
            const std::string_view name = std::string_view(arg).substr(2, equals - 2);
            for (const Option& o : options)
                if (o.name == name) found = &o;
            if (found != nullptr && equals != std::string::npos) {
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        } else {
            for (const Option& o : options)
                if (o.letter != 0 && o.letter == arg[1]) found = &o;
            // -n4: the rest of the argument is the value of a short option that takes one.
            if (found != nullptr && arg.size() > 2) {
                // Short options cannot be bundled: extra letters after one without a value make
                // the whole argument unknown.
                if (!found->takesValue)
                    found = nullptr;
                else {
                    value = arg.substr(2);
                    hasValue = true;
                }
            }
        }
        if (found == nullptr) {
            std::vector<std::string_view> names;
            for (const Option& o : options)
                names.push_back(o.name);
            const std::string_view given = arg[1] == '-'
                                               ? std::string_view(arg).substr(2, arg.find('=') - 2)
                                               : std::string_view(arg).substr(1);
            std::string suggestion = NearestSuggestion(given, names);
            // The name follows the last space, so the dashes go there: "did you mean --name?".
            if (!suggestion.empty()) suggestion.insert(suggestion.rfind(' ') + 1, "--");
            throw ToolError("unknown option " + arg + suggestion, kExitUsage);
        }
        if (!found->takesValue && hasValue)
            throw ToolError("option --" + std::string(found->name) + " takes no value", kExitUsage);
        if (found->takesValue && !hasValue) {
            if (i + 1 >= args.size())
                throw ToolError("option " + arg + " needs a value", kExitUsage);
            // The next argument is taken whatever it looks like, even with a leading dash, and the
            // loop skips it.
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
    // from_chars accepts neither leading spaces nor a plus sign and reports overflow as an error;
    // comparing `stop` with `end` rejects trailing text such as "12x".
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < low || value > high)
        throw ToolError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                            " to " + std::to_string(high) + ", not \"" + text + "\"",
                        kExitUsage);
    return value;
}

} // namespace kpf
