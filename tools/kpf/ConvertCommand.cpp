// kpf convert: colours through a transform, from the command line or a stream.
#include "CommandLine.h"
#include "Commands.h"
#include "FileBytes.h"
#include "LibrarySession.h"
#include "ProfileDecoder.h"
#include "TextFormat.h"
#include "ToolError.h"
#include "Transform.h"
#include "dezirir.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace kpf {

const std::string_view kConvertUsage =
    R"(usage: kpf convert [-p FILE] [-k KIND] [--to-xyz | --to-device] [-n DECIMALS]
                   [--pure-black] [VALUE...]

Converts colours through a transform of the library: display (RGB and XYZ), printer (CMYK and
XYZ) or link (RGB to RGB through the link's corner cube). With -p the profile FILE is loaded
first, as the kind its header names unless -k says otherwise; without -p the transform uses the
built-in model of KIND (default display). The built-in printer model has no separation stage, so
converting to printer values needs a printer profile.

The values are the operands, or else standard input, one colour per line: numbers separated by
spaces or commas, "#" starting a comment. Each result is written on a line of its own. Lines
that arrive together are converted as one array; each line is answered as soon as nothing more
is waiting, so the command also works interactively.

  -p, --profile FILE    load FILE first
  -k, --kind KIND       display, printer or link
      --to-xyz          device values to XYZ; for a link, RGB to RGB (the default)
      --to-device       XYZ to device values
  -n, --precision N     decimals written, 0 to 17 (default 6)
      --pure-black      switch the library's pure-black option on first

Inputs: display RGB or XYZ, 3 numbers; printer CMYK (to XYZ) 4 numbers or XYZ 3; link RGB 3.
)";

namespace {

// Upper bound on the records ConvertStream gathers, so memory stays limited when input keeps
// coming.
constexpr std::size_t kBlock = 4096;
// Marks output the library has not written; ConvertAndWrite looks for it afterwards.
constexpr double kUnwritten = std::numeric_limits<double>::quiet_NaN();

// The defaults suit display and link, three numbers in and three out. RunConvert changes the
// counts for printers, whose device side has four.
struct Setup {
    ProfileKind kind = ProfileKind::Display;
    std::int32_t direction = CMS_DIRECTION_TO_XYZ;
    int precision = 6;
    std::size_t inputs = 3;
    std::size_t outputs = 3;
};

// Gives the record's named fields an index. Anything above 2 lands on c3, so callers keep i below
// 4.
double& Channel(ColorRecord& r, std::size_t i) {
    switch (i) {
    case 0:
        return r.c0;
    case 1:
        return r.c1;
    case 2:
        return r.c2;
    default:
        return r.c3;
    }
}

// Numbers separated by spaces, tabs or commas; false when something else is in the way.
bool ParseNumbers(std::string_view text, std::vector<double>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            ++i;
            continue;
        }
        double value = 0;
        const char* first = text.data() + i;
        if (*first == '+') ++first; // from_chars takes no plus sign
        auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
        if (error != std::errc()) return false;
        const std::size_t stop = static_cast<std::size_t>(end - text.data());
        // A number must be followed by a separator or the end: "1,2" gives two values, while
        // "1.5x" is refused.
        if (stop < text.size() && text[stop] != ' ' && text[stop] != '\t' && text[stop] != ',' &&
            text[stop] != '\r')
            return false;
        out.push_back(value);
        i = stop;
    }
    return true;
}

std::string FailureHint(const Setup& s) {
    // The direction is tested first, since a link cannot convert to device values even when its
    // cube is loaded.
    if (s.kind == ProfileKind::Link && s.direction != CMS_DIRECTION_TO_XYZ)
        return "a link transform converts only from RGB (--to-xyz)";
    if (s.kind == ProfileKind::Link)
        return "the link model has no corner cube; load a link profile";
    return "the library could not convert";
}

// Converts the records through the transform and writes the results; throws when the library
// converts nothing. `out` is scratch space, kept between calls.
void ConvertAndWrite(const Setup& setup, std::int32_t handle, std::vector<ColorRecord>& in,
                     std::vector<ColorRecord>& out) {
    // The library can report success and still leave records unwritten when the model lacks a
    // stage. Filling them with NaN beforehand makes that visible.
    out.assign(in.size(), ColorRecord{kUnwritten, kUnwritten, kUnwritten, kUnwritten});
    // One record goes through the single-colour function and several through the array function.
    // Both callers make sure there is at least one.
    const std::int32_t ok =
        in.size() == 1
            ? CmsConvertColor(handle, setup.direction, in.data(), out.data())
            : CmsConvertColors(handle, setup.direction, static_cast<std::int32_t>(in.size()),
                               in.data(), out.data());
    if (ok == 0) throw ToolError("convert: " + FailureHint(setup));
    std::string text;
    for (std::size_t r = 0; r < in.size(); ++r) {
        // The first three channels are enough to tell, as both directions fill them. Results from
        // before this record are written out first, so they are not lost with the error.
        if (std::isnan(out[r].c0) && std::isnan(out[r].c1) && std::isnan(out[r].c2)) {
            std::cout << text << std::flush;
            throw ToolError("convert: the " + std::string(KindName(setup.kind)) +
                            " model has no stage for this direction; load a printer "
                            "profile with -p");
        }
        for (std::size_t c = 0; c < setup.outputs; ++c) {
            if (c != 0) text += ' ';
            text += Fixed(Channel(out[r], c), setup.precision);
        }
        text += '\n';
    }
    // Flushed at once so that someone typing, or a program on the other end of a pipe, gets the
    // answer without delay.
    std::cout << text << std::flush;
}

// Expects a count divisible by inputs, which RunConvert has checked. With three inputs, number 4
// goes to record 1, channel 1. Unused channels stay 0.
std::vector<ColorRecord> Records(const std::vector<double>& numbers, std::size_t inputs) {
    std::vector<ColorRecord> records(numbers.size() / inputs, ColorRecord{0, 0, 0, 0});
    for (std::size_t i = 0; i < numbers.size(); ++i)
        Channel(records[i / inputs], i % inputs) = numbers[i];
    return records;
}

// Gathers lines into a block and converts it when it is full or when no more input is waiting,
// which gives speed for files and prompt answers at a keyboard.
void ConvertStream(const Setup& setup, std::int32_t handle) {
    const std::size_t inputs = setup.inputs;
    std::vector<ColorRecord> block;
    std::vector<ColorRecord> out;
    std::vector<double> numbers;
    std::string text;
    std::size_t lineNumber = 0;
    // Does nothing on an empty block, so it can be called at any point, and the library is not
    // asked to convert zero colours.
    auto flush = [&] {
        if (!block.empty()) ConvertAndWrite(setup, handle, block, out);
        block.clear();
    };
    while (std::getline(std::cin, text)) {
        ++lineNumber;
        std::string_view content = text;
        // Cuts the line at "#"; without one, find returns npos and the whole line stays. Lines
        // with only a comment or blanks produce no record but still count in lineNumber.
        content = content.substr(0, content.find('#'));
        numbers.clear();
        if (!ParseNumbers(content, numbers)) {
            // Answers the good lines before reporting the bad one, so the output matches the input
            // up to the error.
            flush();
            throw ToolError("convert: standard input, line " + std::to_string(lineNumber) +
                            ": not a list of numbers");
        }
        if (!numbers.empty() && numbers.size() != inputs) {
            flush();
            throw ToolError("convert: standard input, line " + std::to_string(lineNumber) + ": " +
                            std::to_string(numbers.size()) + " numbers, expected " +
                            std::to_string(inputs));
        }
        if (!numbers.empty()) {
            ColorRecord record{0, 0, 0, 0};
            for (std::size_t c = 0; c < inputs; ++c)
                Channel(record, c) = numbers[c];
            block.push_back(record);
        }
        // Answer now unless more input is already waiting.
        if (block.size() >= kBlock || std::cin.rdbuf()->in_avail() <= 0) flush();
    }
    flush();
}

// Decides whether RunConvert prints its note. A file that cannot be read counts as having the
// table, so no misleading note appears.
bool HasCornerTable(const std::string& path) {
    const std::optional<FileContents> contents = ReadFileBytes(path, kMaxProfileLength);
    if (!contents || contents->tooLarge) return true; // the library has refused it already
    for (const DirectoryEntry& e : DecodeProfile(contents->bytes).directory)
        if (e.tag == kTagCornerTable) return true;
    return false;
}

} // namespace

// Options and operands are checked before the library starts, so usage errors come out first.
// Operands are converted as one array; without them the colours come from standard input.
int RunConvert(std::span<const std::string> args) {
    static constexpr CommandLine::Option kOptions[] = {
        {"profile", 'p', true},  {"kind", 'k', true},      {"to-xyz", 0, false},
        {"to-device", 0, false}, {"precision", 'n', true}, {"pure-black", 0, false},
        {"help", 'h', false}};
    const CommandLine line("convert", args, kOptions);
    if (line.Has("help")) {
        std::cout << kConvertUsage;
        return 0;
    }
    // Must come before the first read from cin. ConvertStream depends on the buffering this
    // allows.
    std::ios::sync_with_stdio(false);
    Setup setup;
    const std::optional<std::string> profile = line.Value("profile");
    bool kindGiven = false;
    if (const auto kind = line.Value("kind")) {
        const auto parsed = KindFromName(*kind);
        if (!parsed) throw ToolError("convert: --kind takes display, printer or link", kExitUsage);
        setup.kind = *parsed;
        kindGiven = true;
    }
    // Without -k the kind comes from the file. If the file cannot be read or names no kind, the
    // default stays and the load below reports the problem.
    if (profile && !kindGiven) {
        const std::optional<FileContents> contents = ReadFileBytes(*profile, kMaxProfileLength);
        if (contents && !contents->tooLarge) {
            const ProfileReport report = DecodeProfile(contents->bytes);
            if (report.kind) setup.kind = *report.kind;
        }
    }
    if (line.Has("to-xyz") && line.Has("to-device"))
        throw ToolError("convert: choose one of --to-xyz and --to-device", kExitUsage);
    if (line.Has("to-device")) setup.direction = CMS_DIRECTION_TO_DEVICE;
    if (const auto precision = line.Value("precision"))
        setup.precision = static_cast<int>(ParseInteger(*precision, 0, 17, "convert: --precision"));
    const bool toDevice = setup.direction != CMS_DIRECTION_TO_XYZ;
    // To XYZ a printer colour is four inks in and three numbers out; to device it is the reverse.
    if (setup.kind == ProfileKind::Printer) {
        setup.inputs = toDevice ? 3 : 4;
        setup.outputs = toDevice ? 4 : 3;
    }

    std::vector<double> numbers;
    // All operands are pooled, so "0.1,0.2" followed by "0.3" makes one display colour.
    for (const std::string& operand : line.Operands())
        if (!ParseNumbers(operand, numbers))
            throw ToolError("convert: \"" + operand + "\" is not a number", kExitUsage);
    // No operands at all also passes, since 0 divides evenly; that case leads to standard input.
    if (numbers.size() % setup.inputs != 0)
        throw ToolError("convert: " + std::to_string(numbers.size()) + " numbers given; a " +
                            std::string(KindName(setup.kind)) + " colour has " +
                            std::to_string(setup.inputs) + " here",
                        kExitUsage);

    // Declared before the transform, so C++ destroys the transform first, while the engine is
    // still running.
    LibrarySession session;
    // Set before the profile is loaded and the transform created, so both happen with the option
    // on.
    if (line.Has("pure-black")) CmsSetPureBlack(1);
    if (profile) session.LoadOrThrow(setup.kind, *profile, "convert");
    // Only a note, on standard error, so the results on standard output stay easy to parse. The
    // file is searched only if one was given.
    if (setup.kind == ProfileKind::Printer && !toDevice && (!profile || !HasCornerTable(*profile)))
        std::cerr << "kpf: convert: note: no corner table (tag 0x100F) in the printer model; "
                     "every printer value converts to XYZ 0 0 0\n";
    const Transform transform(setup.kind);
    if (!numbers.empty()) {
        std::vector<ColorRecord> records = Records(numbers, setup.inputs);
        std::vector<ColorRecord> out;
        ConvertAndWrite(setup, transform.handle(), records, out);
    } else {
        ConvertStream(setup, transform.handle());
    }
    return 0;
}

} // namespace kpf
