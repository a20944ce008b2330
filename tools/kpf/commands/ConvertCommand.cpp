// kpf convert: colours through a transform, from the command line or a stream.
#include "base/CommandLine.h"
#include "base/Diagnostics.h"
#include "base/FileBytes.h"
#include "base/StandardStreams.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "commands/Commands.h"
#include "commands/ProfileFiles.h"
#include "dezirir.h"
#include "format/ProfileDecoder.h"
#include "session/LibrarySession.h"
#include "session/Transform.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace kpf {

// The option names, ranges and defaults told here are set again in the option table and the
// parsing of RunConvert and in Setup's initial values; a change to one needs the others.
const std::string_view kConvertUsage =
    R"(usage: kpf convert [-p FILE] [-k KIND] [--to-xyz | --to-device] [-n DECIMALS]
                   [--scale N] [--pure-black] [--strict] [VALUE...]

Converts colours through a transform of the library: display (RGB and XYZ), printer (CMYK and
XYZ) or link (RGB to RGB through the link's corner cube). With -p the profile FILE is loaded
first, as the kind its header names unless -k says otherwise; without -p the transform uses the
built-in model of KIND (default display). The built-in display has the sRGB primaries and the
D65 white but a pure 2.2 power curve, not the sRGB curve. The built-in printer model has no
separation stage, so converting to printer values needs a printer profile.

XYZ is relative to the display's own white, which has Y 1 (D65 for the built-in display), not
to the D50 white of ICC tools.

The values are the operands, or else standard input, one colour per line: numbers separated by
spaces or commas, "#" starting a comment. Each colour line, converted or not, gives one line of
output; blank and comment lines give none. A channel whose result is not a number is written
"nan". A line that fails is reported on standard error with its number and the reason, and the
run goes on; the exit status is then 1. Lines that arrive together are converted as one array;
each line is answered as soon as nothing more is waiting, so the command also works
interactively.

  -p, --profile FILE    load FILE first
  -k, --kind KIND       display, printer or link
      --to-xyz          device values to XYZ; for a link, RGB to RGB (the default)
      --to-device       XYZ to device values
  -n, --precision N     decimals written, 0 to 17 (default 6)
      --scale N         device values (RGB, CMYK) run from 0 to N, in and out, rather than
                        0 to 1: 255 for 8-bit codes, 65535 for 16-bit ones
      --pure-black      switch the library's pure-black option on first
      --strict          stop at the first colour that fails

Inputs: display RGB or XYZ, 3 numbers; printer CMYK (to XYZ) 4 numbers or XYZ 3; link RGB 3.
Device values run from 0 to 1 (or 0 to N with --scale N); the first one above that range gets
a warning, since 0-255 codes given as they are convert as values up to 255 times too bright.
)";

namespace {

// The most lines ConvertStream gathers before it flushes, which bounds the memory held when input
// arrives faster than it is converted.
constexpr std::size_t kBlock = 4096;

// What the options come to, filled once by RunConvert and only read afterwards. The initial values
// describe the default run, a display from RGB to XYZ; inputs and outputs change only for a
// printer, whose device side has 4 channels.
struct Setup {
    ProfileKind kind = ProfileKind::Display;
    std::int32_t direction = CMS_DIRECTION_TO_XYZ;
    int precision = 6;
    std::size_t inputs = 3;
    std::size_t outputs = 3;
    bool strict = false;
    // Device values are given and written as fractions of this.
    double scale = 1;

    // Device values in: to XYZ, and a link's RGB. Device values out: to the device, and a link.
    bool DeviceIn() const { return direction == CMS_DIRECTION_TO_XYZ; }
    // A link gives RGB on both sides, so both DeviceIn and DeviceOut hold for it in its default
    // direction and the scale applies twice: divided out on the way in, multiplied back on the way
    // out.
    bool DeviceOut() const {
        return direction != CMS_DIRECTION_TO_XYZ || kind == ProfileKind::Link;
    }
};

// Lets loops run over the named fields of a record. Any index above 2 gives c3, so callers keep i
// below the 4 channels a record has.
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
    // Separators may repeat or stand at either end, so "1,,2" gives two numbers and empty text
    // gives none and still succeeds. Numbers are appended to `out`, and those before a bad one
    // stay there after a false return; the callers then throw or clear the vector.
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
        // Also reached for a number outside the range of a double, such as 1e999, not only for
        // text that is no number.
        if (error != std::errc()) return false;
        // A number must end at a separator or at the end of the text. For "1.5x" from_chars stops
        // at the x, having read 1.5, and the whole text is refused rather than split there.
        const std::size_t stop = static_cast<std::size_t>(end - text.data());
        if (stop < text.size() && text[stop] != ' ' && text[stop] != '\t' && text[stop] != ',' &&
            text[stop] != '\r')
            return false;
        out.push_back(value);
        i = stop;
    }
    return true;
}

// The likeliest cause, judged from kind and direction alone, since a conversion call that fails
// returns just 0. The direction is tested first: for a link asked for device values, loading
// another profile would not be the advice to give.
std::string FailureHint(const Setup& s) {
    if (s.kind == ProfileKind::Link && s.direction != CMS_DIRECTION_TO_XYZ)
        return "a link transform converts only from RGB (--to-xyz)";
    if (s.kind == ProfileKind::Link)
        return "the link model has no corner cube; load a link profile";
    return "the library could not convert";
}

// Whether the transform converts in this direction at all, found once before any colour: a
// printer model without a separation stage, for one, accepts colours for printer values and
// writes nothing. Two different fillings that both come back unchanged were not written.
void CheckTransformConverts(const Setup& s, std::int32_t handle, bool fromProfile) {
    // All zeros is a colour in every kind and direction, and the unused channels are harmless. The
    // output fillings are far outside any plausible result.
    const ColorRecord in{0, 0, 0, 0};
    ColorRecord first{1e300, 1e300, 1e300, 1e300};
    ColorRecord second{-1e300, -1e300, -1e300, -1e300};
    if (CmsConvertColor(handle, s.direction, &in, &first) == 0 ||
        CmsConvertColor(handle, s.direction, &in, &second) == 0)
        throw ToolError(FailureHint(s));
    // One changed channel is enough to show that the stage writes. Both fillings are compared
    // because a single one could by chance equal a real result, while no result can equal both
    // 1e300 and -1e300. Only the channels of this direction count; the fourth may stay untouched
    // in a three-channel result.
    for (std::size_t c = 0; c < s.outputs; ++c)
        if (Channel(first, c) != 1e300 || Channel(second, c) != -1e300) return;
    throw ToolError("the " + std::string(KindName(s.kind)) +
                    " model has no stage for this direction" +
                    (fromProfile ? std::string(" (the profile gives it none)")
                                 : "; load a printer profile with -p"));
}

// Converts colours in blocks and writes one line for each colour line of the input, in order:
// the result, or "nan" for a channel that is not a number. A line that cannot be converted is
// reported on standard error with its place and the reason; the run goes on unless it is strict.
class BatchWriter {
public:
    BatchWriter(const Setup& setup, std::int32_t handle, std::string source)
        : setup_(setup), handle_(handle), source_(std::move(source)) {}

    // Queues one colour; nothing is converted or written before Flush. Device values are brought
    // to 0 to 1 here, so records_ holds what the library takes, while XYZ input passes unscaled.
    void Add(std::size_t place, ColorRecord record) {
        if (setup_.DeviceIn()) {
            for (std::size_t c = 0; c < setup_.inputs; ++c) {
                double& v = Channel(record, c);
                // Tested before the division, so that the warning shows the number as the user
                // typed it. It comes once for each writer; the value is converted all the same.
                // NaN compares false and gives no warning.
                if (v > setup_.scale && !warnedRange_) {
                    warnedRange_ = true;
                    char shown[32];
                    const auto end = std::to_chars(shown, shown + sizeof shown, v).ptr;
                    Warn(source_ + " " + std::to_string(place),
                         std::string(shown, end) + " is above " + Fixed(setup_.scale, 0) +
                             ", where device values end" +
                             (setup_.scale == 1 ? std::string("; give --scale 255 for 0-255 codes")
                                                : std::string()));
                }
                // With --scale 255, an input of 128 becomes about 0.502.
                v /= setup_.scale;
            }
        }
        // The index is taken before the push, so it is that of the record added next.
        lines_.push_back({place, records_.size(), {}});
        records_.push_back(record);
    }
    // Takes its place among the lines without adding a record, so that its "nan" output and its
    // message appear in input order.
    void AddFailure(std::size_t place, std::string problem) {
        lines_.push_back({place, kNoRecord, std::move(problem)});
    }
    // Counts failed lines as well as colours, so that a long run of unreadable lines also fills a
    // block.
    std::size_t size() const { return lines_.size(); }
    bool failed() const { return failed_; }

    // Converts the queued records in one call, then walks the lines in order and joins each with
    // its result. A call the library refuses ends the run with an exception, whereas a result that
    // is not a number is a problem of its own line only. Both queues are empty after a normal
    // return, and the writer can be used again.
    void Flush() {
        if (lines_.empty()) return;
        // Same length and order as records_, so that Line::record indexes both.
        results_.resize(records_.size());
        if (!records_.empty()) {
            const std::int32_t ok =
                records_.size() == 1
                    ? CmsConvertColor(handle_, setup_.direction, records_.data(), results_.data())
                    : CmsConvertColors(handle_, setup_.direction,
                                       static_cast<std::int32_t>(records_.size()), records_.data(),
                                       results_.data());
            if (ok == 0) throw ToolError(FailureHint(setup_));
        }
        // Undoes the scaling of Add for device results: 0.502 with --scale 255 is written as about
        // 128. XYZ results are never scaled.
        const double outScale = setup_.DeviceOut() ? setup_.scale : 1.0;
        std::string text;
        for (Line& line : lines_) {
            const bool parsed = line.record != kNoRecord;
            // Lines that did not parse already carry their problem from AddFailure.
            if (parsed) line.problem = ResultProblem(records_[line.record], results_[line.record]);
            // Strict mode still writes the results before the failing line, but gives that line no
            // output of its own. Lines after it are dropped, though the library has converted them
            // already.
            if (!line.problem.empty() && setup_.strict) {
                std::cout << text << std::flush;
                throw ToolError(source_ + " " + std::to_string(line.place) + ": " + line.problem);
            }
            for (std::size_t c = 0; c < setup_.outputs; ++c) {
                if (c != 0) text += ' ';
                // A line without a record still gets its full count of channels, each "nan", so
                // that output lines keep matching the colour lines of the input one to one.
                const double v =
                    parsed ? Channel(results_[line.record], c) * outScale : kNotANumber;
                text += std::isnan(v) ? std::string("nan") : Fixed(v, setup_.precision);
            }
            text += '\n';
            if (!line.problem.empty()) {
                // The lines before it first, so that a terminal shows the two streams in order.
                std::cout << text << std::flush;
                // Already written above; left in place, these lines would be written again with
                // the next failure or at the end.
                text.clear();
                ReportError(source_ + " " + std::to_string(line.place) + ": " + line.problem);
                failed_ = true;
            }
        }
        std::cout << text;
        // A batch of lines from a pipe may go on for ever: it stops at the first failed write.
        CheckStandardOutput();
        // The lines index into records_, so the two are emptied together. Otherwise the next block
        // would repeat this one.
        lines_.clear();
        records_.clear();
    }

private:
    // No real index can reach this value, so it marks a line without a colour.
    static constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
    static constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
    struct Line {
        std::size_t place;  // line or colour number, for messages
        std::size_t record; // index into records_, or kNoRecord when it did not parse
        std::string problem;
    };

    // Empty when every output channel is a number. The records are copies because Channel hands
    // out references that can be written through. `in` holds the values after Add's division,
    // which changes neither their sign nor whether they are NaN.
    std::string ResultProblem(ColorRecord in, ColorRecord out) const {
        bool notANumber = false;
        for (std::size_t c = 0; c < setup_.outputs; ++c)
            notANumber = notANumber || std::isnan(Channel(out, c));
        if (!notANumber) return {};
        bool nanInput = false;
        bool negativeInput = false;
        for (std::size_t c = 0; c < setup_.inputs; ++c) {
            nanInput = nanInput || std::isnan(Channel(in, c));
            negativeInput = negativeInput || Channel(in, c) < 0;
        }
        // Asked first, since a NaN that came in explains the result whatever else the colour
        // holds. The input can hold one because from_chars reads "nan" as a number.
        if (nanInput) return "the colour holds a value that is not a number";
        // Raising a negative number to a fractional power such as 2.2 has no real result. This
        // cause is named only for display values going to XYZ; elsewhere the plain message below
        // stands.
        if (setup_.kind == ProfileKind::Display && setup_.direction == CMS_DIRECTION_TO_XYZ &&
            negativeInput)
            return "the result is not a number: a display value below 0 cannot be raised to its "
                   "gamma";
        return "the result is not a number";
    }

    const Setup& setup_;
    std::int32_t handle_;
    std::string source_;
    std::vector<Line> lines_;
    std::vector<ColorRecord> records_;
    std::vector<ColorRecord> results_;
    // Once set it stays set through later flushes, since it decides the exit status of the whole
    // run.
    bool failed_ = false;
    bool warnedRange_ = false;
};

// Colours from the operands, already checked to fill whole colours.
bool ConvertOperands(const Setup& setup, std::int32_t handle, const std::vector<double>& numbers) {
    // All operands go through one Flush whatever their number; kBlock applies to the stream only.
    BatchWriter writer(setup, handle, "colour");
    // With 3 inputs, numbers 0 to 2 make colour 1 and numbers 3 to 5 colour 2. Reading i + c stays
    // in range because RunConvert has refused a count that is no multiple of inputs.
    for (std::size_t i = 0; i < numbers.size(); i += setup.inputs) {
        ColorRecord record{0, 0, 0, 0};
        for (std::size_t c = 0; c < setup.inputs; ++c)
            Channel(record, c) = numbers[i + c];
        writer.Add(i / setup.inputs + 1, record);
    }
    writer.Flush();
    return !writer.failed();
}

// Colours from standard input. Blank and comment lines hold no colour and give no line.
bool ConvertStream(const Setup& setup, std::int32_t handle) {
    const std::size_t inputs = setup.inputs;
    BatchWriter writer(setup, handle, "standard input, line");
    std::vector<double> numbers;
    std::string text;
    std::size_t lineNumber = 0;
    while (std::getline(std::cin, text)) {
        // Blank and comment lines count too, so that messages give the line number an editor would
        // show.
        ++lineNumber;
        std::string_view content = text;
        // Without a "#", find returns npos and substr keeps the whole line.
        content = content.substr(0, content.find('#'));
        numbers.clear();
        if (!ParseNumbers(content, numbers)) {
            // A failure is queued like a colour rather than reported at once, which keeps the
            // error output in step with the results of the lines before it.
            writer.AddFailure(lineNumber, "not a list of numbers");
        } else if (!numbers.empty() && numbers.size() != inputs) {
            writer.AddFailure(lineNumber, std::to_string(numbers.size()) + " numbers, expected " +
                                              std::to_string(inputs));
        } else if (!numbers.empty()) {
            ColorRecord record{0, 0, 0, 0};
            for (std::size_t c = 0; c < inputs; ++c)
                Channel(record, c) = numbers[c];
            writer.Add(lineNumber, record);
        }
        // Answer now unless more input is already waiting.
        if (writer.size() >= kBlock || std::cin.rdbuf()->in_avail() <= 0) writer.Flush();
    }
    // Writes what the loop left queued when the input ended; if its last flush emptied the queue,
    // this does nothing.
    writer.Flush();
    return !writer.failed();
}

// Used only to decide on a note, so an unreadable report counts as having the table and the note
// is left out.
bool HasCornerTable(const std::string& path) {
    const std::optional<ProfileReport> report = PeekProfile(path);
    if (!report) return true; // the library has refused it already
    for (const DirectoryEntry& e : report->directory)
        if (e.tag == kTagCornerTable) return true;
    return false;
}

} // namespace

int RunConvert(std::span<const std::string> args) {
    // Name, short letter (0 for none) and whether the option takes a value.
    static constexpr CommandLine::Option kOptions[] = {
        {"profile", 'p', true},  {"kind", 'k', true},      {"to-xyz", 0, false},
        {"to-device", 0, false}, {"precision", 'n', true}, {"pure-black", 0, false},
        {"strict", 0, false},    {"scale", 0, true},       {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    if (line.Has("help")) {
        std::cout << kConvertUsage;
        return 0;
    }
    Setup setup;
    // The order from here matters: the kind and direction settle how many numbers make a colour,
    // and the operands can be checked only after that. Usage errors among them are thrown before
    // the library session starts.
    setup.strict = line.Has("strict");
    const std::optional<std::string> profile = line.Value("profile");
    bool kindGiven = false;
    if (const auto kind = line.Value("kind")) {
        const auto parsed = KindFromName(*kind);
        if (!parsed) throw ToolError("--kind takes display, printer or link", kExitUsage);
        setup.kind = *parsed;
        kindGiven = true;
    }
    if (profile) RefuseForeignProfile(*profile);
    // An explicit --kind wins over the profile's header. A header that names no kind leaves the
    // default, display.
    if (profile && !kindGiven) {
        const std::optional<ProfileReport> report = PeekProfile(*profile);
        if (report && report->kind) setup.kind = *report->kind;
    }
    if (line.Has("to-xyz") && line.Has("to-device"))
        throw ToolError("choose one of --to-xyz and --to-device", kExitUsage);
    if (line.Has("to-device")) setup.direction = CMS_DIRECTION_TO_DEVICE;
    if (const auto precision = line.Value("precision"))
        setup.precision = static_cast<int>(ParseInteger(*precision, 0, 17, "--precision"));
    if (const auto scale = line.Value("scale"))
        setup.scale = static_cast<double>(ParseInteger(*scale, 1, 65535, "--scale"));
    // A printer takes CMYK to XYZ, 4 numbers to 3, or the reverse. Display and link keep the 3 and
    // 3 that Setup starts with.
    const bool toDevice = setup.direction != CMS_DIRECTION_TO_XYZ;
    if (setup.kind == ProfileKind::Printer) {
        setup.inputs = toDevice ? 3 : 4;
        setup.outputs = toDevice ? 4 : 3;
    }

    // Operands are pooled into one list, so "0.1,0.2" followed by "0.3" is one RGB colour. Having
    // no numbers passes the check below, as 0 is a multiple of anything, and selects standard
    // input; 7 numbers for RGB leave a remainder of 1 and are refused.
    std::vector<double> numbers;
    for (const std::string& operand : line.Operands())
        if (!ParseNumbers(operand, numbers))
            throw ToolError("\"" + operand + "\" is not a number", kExitUsage);
    if (numbers.size() % setup.inputs != 0)
        throw ToolError(std::to_string(numbers.size()) + " numbers given; a " +
                            std::string(KindName(setup.kind)) + " colour has " +
                            std::to_string(setup.inputs) + " here",
                        kExitUsage);

    // Declared before the transform and therefore destroyed after it.
    LibrarySession session;
    if (line.Has("pure-black")) CmsSetPureBlack(1);
    // Loaded before the transform is made. HasCornerTable below also counts on this order, since a
    // profile the library refuses has thrown by then.
    if (profile) session.LoadOrThrow(setup.kind, *profile);
    if (setup.kind == ProfileKind::Printer && !toDevice && (!profile || !HasCornerTable(*profile)))
        Note("no corner table (tag 0x100F) in the printer model; every printer value converts to "
             "XYZ 0 0 0");
    const Transform transform(setup.kind);
    // Done before any colour is read, so that a direction the model lacks ends the run with one
    // message instead of output nobody computed.
    CheckTransformConverts(setup, transform.handle(), profile.has_value());
    const bool converted = !numbers.empty() ? ConvertOperands(setup, transform.handle(), numbers)
                                            : ConvertStream(setup, transform.handle());
    // False when any line failed, even if all the others were converted and written.
    return converted ? 0 : kExitFailure;
}

} // namespace kpf
