#include "printer/Measurements.h"

#include "base/FileBytes.h"
#include "base/ToolError.h"
#include "printer/LcmsHandles.h"

#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace kpf::printer {
namespace {

// The largest measurement files are a few thousand patches of a hundred bytes.
constexpr std::uintmax_t kMeasurementFileLimit = 16u << 20;

// Two measurements of one patch further apart than this (ΔE76) are not the same colour: two
// instruments, two sheets or two files run together.
constexpr double kDuplicateTolerance = 3.0;
// An ink counts as measured up to solid when some patch carries this much of it.
constexpr double kSolidShare = 0.9;
constexpr std::size_t kMinInkLevels = 3;
// Colours closer than this (ΔE76) are one colour to the instrument; an ink patch lighter than
// the paper by more than this in Y (of 1) is no ink.
constexpr double kSameColour = 1.0;
constexpr double kLighterThanPaper = 0.01;

struct It8Deleter {
    void operator()(void* h) const { cmsIT8Free(h); }
};

// Little CMS's CGATS reader sizes its table from NUMBER_OF_FIELDS × NUMBER_OF_SETS in 32 bits,
// and takes each at most this large.
constexpr std::uint64_t kMaxDeclared = 32766;
// The reader keeps the table and every value in blocks that double in size, from a context whose
// blocks are at most 32 MB (lcms::kMaxBlock), and fails badly when one is refused. The largest
// presses are a few thousand patches of a few dozen fields; these bounds keep what it holds of
// a file of 16 MB (kMeasurementFileLimit) well within those blocks: values a file may declare,
// and the longest word (a string grows tenfold at a time).
constexpr std::uint64_t kMaxValues = std::uint64_t{1} << 19;
constexpr std::size_t kMaxWord = 65536;
// Words outside the data: the reader looks each header keyword up in a list, so that many
// thousands take minutes. Real headers have a few dozen.
constexpr std::size_t kMaxHeaderWords = 4096;

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The words of a CGATS text as Little CMS's reader splits it: quoted strings (to the closing
// quote or the line's end), "#" comments to the line's end, and runs of other printable
// characters; anything else separates.
template <typename Visit> void ForEachWord(std::string_view text, Visit visit) {
    std::size_t at = 0;
    const auto lineEnd = [&](std::size_t from) {
        const std::size_t end = text.find_first_of("\r\n", from);
        return end == std::string_view::npos ? text.size() : end;
    };
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '#') {
            at = lineEnd(at);
        } else if (c == '"' || c == '\'') {
            const std::size_t end = std::min(text.find(static_cast<char>(c), at + 1), lineEnd(at));
            visit(text.substr(at + 1, std::min(end, text.size()) - at - 1), true);
            at = end + 1;
        } else if (c > 32 && c < 127) {
            std::size_t end = at;
            while (end < text.size() && text[end] > 32 && text[end] < 127 && text[end] != '#' &&
                   text[end] != '"' && text[end] != '\'')
                ++end;
            visit(text.substr(at, end - at), false);
            at = end;
        } else {
            ++at;
        }
    }
}

// What Little CMS's reader would mishandle, refused before it sees the file: another file
// pulled in, counts whose table it sizes wrongly or that the file's bytes cannot hold, and a
// header it would take minutes over. Only this much is read here; the reader does the rest.
void RefuseWhatTheReaderMishandles(std::string_view text, const std::string& path) {
    if (text.empty()) throw ToolError(path, "an empty file, not a CGATS measurement file");
    enum class Part { Header, Format, Data } part = Part::Header;
    std::size_t headerWords = 0;
    const char* counting = nullptr; // the keyword whose count comes next
    constexpr const char* kFields = "NUMBER_OF_FIELDS";
    constexpr const char* kSets = "NUMBER_OF_SETS";
    std::uint64_t fields = 0, sets = 0, values = 0;
    ForEachWord(text, [&](std::string_view word, bool quoted) {
        if (word.size() > kMaxWord)
            throw ToolError(path, "a word of " + std::to_string(word.size()) +
                                      " characters; a measurement file's are at most " +
                                      std::to_string(kMaxWord));
        if (!quoted && SameWord(word, ".INCLUDE"))
            throw ToolError(path, ".INCLUDE: a measurement file is read on its own and never "
                                  "pulls in another file");
        if (counting != nullptr) {
            std::uint64_t n = 0;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
            if (error != std::errc() || end != word.data() + word.size())
                throw ToolError(path, std::string(counting) + " " + std::string(word) +
                                          " is not a count");
            if (n > kMaxDeclared)
                throw ToolError(path, std::string(counting) + " " + std::to_string(n) +
                                          ": a measurement file holds at most " +
                                          std::to_string(kMaxDeclared) +
                                          (counting == kSets ? " patches" : " fields") +
                                          " (Little CMS's CGATS reader)");
            (counting == kSets ? sets : fields) = n;
            counting = nullptr;
            return;
        }
        if (quoted) {
            if (part == Part::Header) ++headerWords;
        } else if (SameWord(word, "BEGIN_DATA_FORMAT")) {
            part = Part::Format;
        } else if (SameWord(word, "BEGIN_DATA")) {
            part = Part::Data;
            values += fields * sets;
        } else if (SameWord(word, "END_DATA") || SameWord(word, "END_DATA_FORMAT")) {
            part = Part::Header;
        } else if (part == Part::Header) {
            ++headerWords;
            if (SameWord(word, kFields)) counting = kFields;
            if (SameWord(word, kSets)) counting = kSets;
        }
        if (headerWords > kMaxHeaderWords)
            throw ToolError(path, "more than " + std::to_string(kMaxHeaderWords) +
                                      " words of header; a measurement file has a few dozen");
    });
    // Each value takes a character and a separator at least.
    if (values > kMaxValues || values > text.size() / 2)
        throw ToolError(
            path, "declares " + std::to_string(values) +
                      " values (NUMBER_OF_FIELDS × NUMBER_OF_SETS), more than " +
                      (values > kMaxValues
                           ? "the " + std::to_string(kMaxValues) + " a measurement file may hold"
                           : "its " + std::to_string(text.size()) + " bytes hold"));
}

// The whole text must be one finite number. from_chars ignores the locale and stops at the first
// character it cannot use, so "12,5" ends at the comma and is refused, as are an empty cell and
// "nan".
std::optional<double> Number(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    double value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Adds no % sign and does no scaling: callers multiply shares by 100 first, and ΔE and L values
// pass through as they are.
std::string Percent(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

// Inks take light away from the paper: measurements where one changes nothing, or gives back
// more than the paper does, are of no press (a file of one colour, paper and inks swapped), and
// a fit to them would be a profile that prints nothing it is asked to.
void RefuseInksThatPrintNothing(const MeasurementSet& set, const std::string& source) {
    static const char* const kInks[] = {"cyan", "magenta", "yellow", "black"};
    const Vector3 paper = LabD50(set.patches.front().xyz);
    const double paperY = set.patches.front().xyz.y();
    double farthest = 0;
    for (const Patch& p : set.patches)
        farthest = std::max(farthest, (LabD50(p.xyz) - paper).norm());
    if (farthest < kSameColour)
        throw ToolError(source +
                        ": no ink changes the colour: every patch measures as the "
                        "paper (within " +
                        Percent(kSameColour) + " ΔE76)");
    for (int i = 0; i < 4; ++i) {
        // The patch of the most of this ink alone, where there is one.
        const Patch* solid = nullptr;
        for (const Patch& p : set.patches) {
            bool alone = p.device[i] > 0;
            for (int j = 0; j < 4; ++j)
                alone = alone && (j == i || p.device[j] == 0);
            if (alone && (solid == nullptr || p.device[i] > solid->device[i])) solid = &p;
        }
        if (solid == nullptr) continue;
        const std::string what =
            std::string(kInks[i]) + " at " + Percent(solid->device[i] * 100) + " %";
        if ((LabD50(solid->xyz) - paper).norm() < kSameColour)
            throw ToolError(source + ": " + kInks[i] + " changes no colour: " + what +
                            " measures as the paper");
        if (solid->xyz.y() > paperY + kLighterThanPaper)
            throw ToolError(source + ": " + what + " is lighter than the paper (Y " +
                            Percent(solid->xyz.y() * 100) + " against " + Percent(paperY * 100) +
                            "): an ink takes light away");
    }
}

// A field given twice is two readings of one thing: they must agree, or the file does not say
// which one the press printed or measured.
void RefuseDisagreeingFields(cmsHANDLE h, int rows, const std::string& path) {
    char** names = nullptr;
    const int count = cmsIT8EnumDataFormat(h, &names);
    std::map<std::string, int> first;
    for (int column = 0; column < count; ++column) {
        if (names[column] == nullptr) continue;
        std::string name = names[column];
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto [seen, added] = first.emplace(name, column);
        if (added) continue;
        for (int row = 0; row < rows; ++row) {
            const char* a = cmsIT8GetDataRowCol(h, row, seen->second);
            const char* b = cmsIT8GetDataRowCol(h, row, column);
            const std::optional<double> x = Number(a), y = Number(b);
            const bool same = x && y ? *x == *y : std::string_view(a ? a : "") == (b ? b : "");
            if (!same)
                throw ToolError(path, name + " is given twice (fields " +
                                          std::to_string(seen->second + 1) + " and " +
                                          std::to_string(column + 1) + ") and patch " +
                                          std::to_string(row + 1) + " has " + (a ? a : "") +
                                          " in one, " + (b ? b : "") + " in the other");
        }
    }
}

} // namespace

MeasurementSet ReadMeasurements(const std::string& path) {
    const FileContents file = ReadFileBytes(path, kMeasurementFileLimit);
    if (file.tooLarge)
        throw ToolError(path, std::to_string(file.size) +
                                  " bytes; a measurement file has at most " +
                                  std::to_string(kMeasurementFileLimit));
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()),
                                file.bytes.size());
    RefuseWhatTheReaderMishandles(text, path);
    const lcms::Context context;
    if (!context.get()) throw ToolError(path + ": Little CMS cannot start");
    const std::unique_ptr<void, It8Deleter> it8(cmsIT8LoadFromMem(
        context.get(), file.bytes.data(), static_cast<cmsUInt32Number>(file.bytes.size())));
    if (!it8)
        throw ToolError(path + ": not a CGATS measurement file" +
                        (context.lastError().empty() ? "" : " (" + context.lastError() + ")"));
    cmsHANDLE h = it8.get();

    const auto columns = [&](std::initializer_list<const char*> names) {
        std::vector<int> found;
        for (const char* name : names) {
            const int column = cmsIT8FindDataFormat(h, name);
            if (column < 0) return std::vector<int>{};
            found.push_back(column);
        }
        return found;
    };
    const std::vector<int> cmyk = columns({"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"});
    const std::vector<int> xyz = columns({"XYZ_X", "XYZ_Y", "XYZ_Z"});
    const std::vector<int> lab = columns({"LAB_L", "LAB_A", "LAB_B"});
    if (cmyk.empty())
        throw ToolError(path + ": no CMYK fields (CMYK_C, CMYK_M, CMYK_Y and CMYK_K)");
    if (xyz.empty() && lab.empty())
        throw ToolError(path + ": no measured colour: neither XYZ_X, XYZ_Y and XYZ_Z nor LAB_L, "
                               "LAB_A and LAB_B");
    const double sets = cmsIT8GetPropertyDbl(h, "NUMBER_OF_SETS");
    if (!(sets >= 1 && sets <= double(kMaxDeclared)))
        throw ToolError(path + ": no patches (NUMBER_OF_SETS)");
    const int rows = static_cast<int>(sets);
    RefuseDisagreeingFields(h, rows, path);

    // Grown row by row: the count is the file's claim, the rows are what it holds.
    std::vector<Patch> patches;
    for (int row = 0; row < rows; ++row) {
        const auto cell = [&](int column, const char* field) {
            const std::optional<double> v = Number(cmsIT8GetDataRowCol(h, row, column));
            if (!v)
                throw ToolError(path + ": patch " + std::to_string(row + 1) + ": " + field +
                                " is not a number");
            return *v;
        };
        Patch p{};
        static const char* const kInkFields[] = {"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"};
        for (int i = 0; i < 4; ++i)
            p.device[i] = cell(cmyk[i], kInkFields[i]) / 100.0;
        if (!xyz.empty()) {
            p.xyz = Vector3(cell(xyz[0], "XYZ_X"), cell(xyz[1], "XYZ_Y"), cell(xyz[2], "XYZ_Z")) /
                    100.0;
        } else {
            const cmsCIELab l{cell(lab[0], "LAB_L"), cell(lab[1], "LAB_A"), cell(lab[2], "LAB_B")};
            if (!(l.L >= 0 && l.L <= 100))
                throw ToolError(path + ": patch " + std::to_string(row + 1) + ": LAB_L " +
                                Percent(l.L) + " is outside 0-100");
            cmsCIEXYZ v{};
            cmsLab2XYZ(cmsD50_XYZ(), &v, &l);
            p.xyz = Vector3(v.X, v.Y, v.Z);
        }
        patches.push_back(p);
    }
    const char* descriptor = cmsIT8GetProperty(h, "DESCRIPTOR");
    MeasurementSet set = CheckMeasurements(
        descriptor != nullptr && *descriptor != 0 ? descriptor : path, patches, path);
    // The press's own total, where the file names one.
    if (cmsIT8GetProperty(h, "TOTAL_INK_LIMIT") != nullptr) {
        const double limit = cmsIT8GetPropertyDbl(h, "TOTAL_INK_LIMIT");
        if (!(limit >= 100 && limit <= 400))
            throw ToolError(path + ": TOTAL_INK_LIMIT " + Percent(limit) + " is outside 100-400 %");
        set.totalInkLimit = limit;
    }
    return set;
}

MeasurementSet CheckMeasurements(std::string name, std::span<const Patch> patches,
                                 const std::string& source) {
    static const char* const kInks[] = {"cyan", "magenta", "yellow", "black"};
    static const char* const kXyz[] = {"X", "Y", "Z"};
    for (std::size_t n = 0; n < patches.size(); ++n) {
        const Patch& p = patches[n];
        const std::string where = source + ": patch " + std::to_string(n + 1) + ": ";
        for (int i = 0; i < 4; ++i)
            if (!(p.device[i] >= 0 && p.device[i] <= 1))
                throw ToolError(where + kInks[i] + " " + Percent(p.device[i] * 100) +
                                " % is outside 0-100");
        for (int i = 0; i < 3; ++i)
            if (!(p.xyz[i] >= 0 && p.xyz[i] <= 1))
                throw ToolError(where + "XYZ " + kXyz[i] + " " + Percent(p.xyz[i] * 100) +
                                " is outside 0-100");
    }

    // Duplicates: the same four device values, to the file's hundredth of a percent. Sorted by
    // those values, then by place in the file, so that each run of equal keys is one patch.
    using Key = std::array<long, 4>;
    std::vector<std::pair<Key, std::size_t>> order(patches.size());
    for (std::size_t n = 0; n < patches.size(); ++n) {
        for (int i = 0; i < 4; ++i)
            order[n].first[i] = std::lround(patches[n].device[i] * 1e4);
        order[n].second = n;
    }
    std::sort(order.begin(), order.end());
    MeasurementSet set{std::move(name), source, {}, 0, std::nullopt};
    for (std::size_t run = 0, end = 0; run < order.size(); run = end) {
        while (end < order.size() && order[end].first == order[run].first)
            ++end;
        const std::size_t first = order[run].second;
        Patch mean = patches[first];
        if (end - run > 1) {
            mean.xyz = Vector3::Zero();
            const Vector3 firstLab = LabD50(patches[first].xyz);
            for (std::size_t k = run; k < end; ++k) {
                const std::size_t m = order[k].second;
                mean.xyz += patches[m].xyz;
                const double apart = (LabD50(patches[m].xyz) - firstLab).norm();
                if (apart > kDuplicateTolerance)
                    throw ToolError(source + ": patches " + std::to_string(first + 1) + " and " +
                                    std::to_string(m + 1) + " have the same CMYK but colours " +
                                    Percent(apart) + " ΔE76 apart");
            }
            mean.xyz /= double(end - run);
            set.duplicates += end - run - 1;
        }
        set.patches.push_back(mean);
    }
    if (set.patches.empty()) throw ToolError(source + ": no patches");
    // The sorted order puts (0, 0, 0, 0), the paper, first when it is there.
    const Patch& first = set.patches.front();
    if (first.device != std::array<double, 4>{0, 0, 0, 0})
        throw ToolError(source + ": no paper patch (CMYK 0 0 0 0): the paper is the white the "
                                 "print is seen relative to");
    if (!(first.xyz.y() > 0.05))
        throw ToolError(source + ": the paper patch is black (Y " + Percent(first.xyz.y() * 100) +
                        ")");
    for (int i = 0; i < 4; ++i) {
        std::vector<long> levels;
        double most = 0;
        for (const Patch& p : set.patches) {
            levels.push_back(std::lround(p.device[i] * 1e4));
            most = std::max(most, p.device[i]);
        }
        std::sort(levels.begin(), levels.end());
        const std::size_t distinct =
            static_cast<std::size_t>(std::unique(levels.begin(), levels.end()) - levels.begin());
        if (most < kSolidShare || distinct < kMinInkLevels)
            throw ToolError(source + ": the patches do not span " + kInks[i] + ": it reaches " +
                            Percent(most * 100) + " % in " + std::to_string(distinct) +
                            " levels; a fit needs it from 0 to at least " +
                            Percent(kSolidShare * 100) + " % in " + std::to_string(kMinInkLevels) +
                            " levels or more");
    }
    RefuseInksThatPrintNothing(set, source);
    return set;
}

} // namespace kpf::printer
