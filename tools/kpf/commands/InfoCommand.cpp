// kpf info: the tool's own decoding of each file, then the library's verdict on it.
#include "base/CommandLine.h"
#include "base/Diagnostics.h"
#include "base/FileBytes.h"
#include "base/StatusNames.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "commands/Commands.h"
#include "commands/ProfileFiles.h"
#include "dezirir.h"
#include "format/ProfileDecoder.h"
#include "icc/IccImport.h"
#include "session/LibrarySession.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace kpf {

// Decodes each named file twice over, once with the tool's own reader and once by having the
// library load it by path, and prints both results as text or JSON. RunInfo takes the operands in
// order and turns each into a report plus a verdict, which go to a formatter for the chosen
// output. A file that cannot be read, or that belongs to another format, gets a shorter entry and
// never reaches the library. One library session serves the whole run, and a failure on one file
// raises the exit status without stopping the loop.
const std::string_view kInfoUsage =
    R"(usage: kpf info [--json] [--kind display|printer|link] FILE...

Shows each profile file: its header, its tag directory (tag, size, offset) and every tag its
kind's reader knows, decoded; then the status the library gives when it loads the file, with
its CMS_E_ name. A damaged file is shown as far as it can be read, with what is wrong with it.

  --json         one JSON array with an object per file
  --kind KIND    load the files as KIND (default: the kind the header names, else display)

Exit status: 0 when the library loads every file, 1 when it refuses one, 2 on a usage error.
)";

namespace {

using Json = nlohmann::ordered_json;

// Files above this are not examined at all; the library takes at most 64 KB anyway.
constexpr std::uintmax_t kReadLimit = 16u << 20;
// Values start this many columns after the indent, so "size" is followed by eight spaces. A label
// of 12 or more characters is not cut and would touch its value.
constexpr int kLabelWidth = 12;

// The kind here is the one the library was asked to load, which --kind can make different from the
// one in the header. The last error is shown in JSON only; the text report leaves it out.
struct LibraryVerdict {
    ProfileKind kind;
    std::int32_t status;
    std::uint32_t lastError;
};

// The JSON array of the reports, written one file at a time as `dump(2)` of the whole array
// would write it, so that only one file's report is held at once.
class JsonArrayWriter {
public:
    // Only a reference to the stream is kept, so the stream must outlive the writer.
    explicit JsonArrayWriter(std::ostream& out) : out_(out) {}
    void Add(const Json& element) {
        // The replace handler matters because paths and strings taken from a damaged file may not
        // be valid UTF-8; the default handler would throw, while this one writes a replacement
        // character.
        const std::string text = element.dump(2, ' ', false, Json::error_handler_t::replace);
        // The separator goes before an element, not after it, since the writer cannot know whether
        // another will follow. The element's last line is left without a line break, which the
        // next Add or Finish supplies.
        out_ << (count_++ == 0 ? "[\n" : ",\n");
        // Indented one level; a JSON string holds no raw line break, so every one is structure.
        std::size_t from = 0;
        while (from < text.size()) {
            // Each pass takes one line with its break. For a 12-character text with breaks at 1
            // and 10, end becomes 2, then 11; the last search finds nothing, npos is clamped to 11
            // and end is 12, which ends the loop.
            const std::size_t end = std::min(text.find('\n', from), text.size() - 1) + 1;
            out_ << "  ";
            out_.write(text.data() + from, static_cast<std::streamsize>(end - from));
            from = end;
        }
    }
    // Call once, after the last Add. With nothing added no bracket has been opened yet, so the
    // whole empty array is written here.
    void Finish() { out_ << (count_ == 0 ? "[]\n" : "\n]\n"); }

private:
    std::ostream& out_;
    std::size_t count_ = 0;
};

// Fills on the right for left-aligned columns. Text already at or over the width comes back whole,
// so a long value shifts its row instead of losing characters.
std::string Pad(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string RightAligned(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

void Line(std::string& out, int indent, const std::string& label, const std::string& text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += Pad(label, kLabelWidth);
    out += text;
    out += '\n';
}

std::string HeaderText(const ProfileReport& r) {
    std::string text = "magic \"" + r.magic + "\", version " + std::to_string(r.version);
    if (r.kind) text += " (" + std::string(KindName(*r.kind)) + ")";
    return text + ", directory at " + std::to_string(r.directoryOffset) + ", " +
           std::to_string(r.tagCount) + (r.tagCount == 1 ? " entry" : " entries");
}

// Gives an empty cell when the header names no known kind, as a tag's meaning depends on the kind,
// and "(not read)" when the kind is known but has no name for this tag.
std::string TagHolds(const ProfileReport& r, const DirectoryEntry& e) {
    if (!r.kind) return {};
    const std::string_view name = TagName(*r.kind, e.tag);
    return name.empty() ? "(not read)" : std::string(name);
}

std::string VerdictText(const LibraryVerdict& v) {
    std::string text =
        "CmsLoadProfile(" + std::string(KindName(v.kind)) + "): " + StatusLabel(v.status);
    if (v.status != CMS_OK) text += ", " + std::string(StatusMeaning(v.status));
    return text;
}

// Problems come right after the header so that they are seen even when no directory could be read.
// The library line closes the report whatever the decoding found.
std::string TextReport(const std::string& path, const ProfileReport& r, const LibraryVerdict& v) {
    std::string out;
    Line(out, 0, "file", path);
    Line(out, 0, "size", std::to_string(r.fileSize) + " bytes");
    if (r.headerComplete) Line(out, 0, "header", HeaderText(r));
    for (const std::string& p : r.problems)
        Line(out, 0, "problem", p);
    if (!r.directory.empty()) {
        // The heading is spaced by hand to match the rows below: 3 columns for the index, 2
        // blanks, 6 for the tag, 10 for the size, 12 for the offset and 2 blanks. Change the
        // widths and this string together.
        Line(out, 0, "directory", "  #  tag         size      offset  holds");
        for (std::size_t i = 0; i < r.directory.size(); ++i) {
            const DirectoryEntry& e = r.directory[i];
            Line(out, 0, "",
                 RightAligned(std::to_string(i), 3) + "  " + Pad(Hex(e.tag), 6) +
                     RightAligned(std::to_string(e.size), 10) +
                     RightAligned(std::to_string(e.offset), 12) + "  " + TagHolds(r, e));
        }
    }
    for (std::size_t i = 0; i < r.tags.size(); ++i) {
        const TagReport& t = r.tags[i];
        // An entry without a name has no decoded section; it still has its row in the directory
        // table.
        if (t.name.empty()) continue;
        // Appended piece by piece: GCC 12 misreads a chain starting "[" + ... (-Wrestrict).
        out += '[';
        out += std::to_string(t.index);
        if (t.sameAs) {
            // A run of repeats of one entry takes two lines, however long it is.
            std::size_t last = i;
            // Only neighbours that repeat the same entry are joined. If entries 5, 6 and 7 all
            // repeat 2, last stops at 7 and the heading reads "[5-7]", with "[2]" on the line
            // below; a repeat of another entry starts its own section.
            while (last + 1 < r.tags.size() && r.tags[last + 1].sameAs == t.sameAs)
                ++last;
            if (last != i) {
                out += '-';
                out += std::to_string(r.tags[last].index);
            }
            out += "] ";
            out += Hex(t.entry.tag) + " " + t.name + "\n";
            std::string same = "tag, offset and size as [";
            same += std::to_string(*t.sameAs);
            same += "], read the same way";
            Line(out, 4, "same", same);
            // Skips the entries just covered; the loop's own increment then moves to the one after
            // the run.
            i = last;
            continue;
        }
        out += "] ";
        out += Hex(t.entry.tag) + " " + t.name + "\n";
        // Text and JSON forms of a field are filtered separately: an empty text hides it here, a
        // null value hides it in JsonReport, so a field may appear in just one of the outputs. The
        // key stands in for a missing label.
        for (const Field& f : t.fields)
            if (!f.text.empty()) Line(out, 4, f.label.empty() ? f.key : f.label, f.text);
        for (const std::string& n : t.notes)
            Line(out, 4, "note", n);
        for (const std::string& p : t.problems)
            Line(out, 4, "problem", p);
    }
    Line(out, 0, "library", VerdictText(v));
    return out;
}

// The JSON type keeps insertion order, so the order of the assignments below is the order of the
// members in the output.
Json JsonReport(const std::string& path, const ProfileReport& r, const LibraryVerdict& v) {
    Json json;
    json["file"] = path;
    json["size"] = r.fileSize;
    if (r.headerComplete) {
        json["header"] = {{"magic", r.magic},
                          {"magicValid", r.magicValid},
                          {"version", r.version},
                          {"kind", r.kind ? Json(KindName(*r.kind)) : Json(nullptr)},
                          {"directoryOffset", r.directoryOffset},
                          {"tagCount", r.tagCount}};
    }
    Json directory = Json::array();
    for (std::size_t i = 0; i < r.directory.size(); ++i) {
        const DirectoryEntry& e = r.directory[i];
        Json entry = {{"tag", Hex(e.tag)}, {"size", e.size}, {"offset", e.offset}};
        if (r.kind) {
            const std::string_view name = TagName(*r.kind, e.tag);
            // Null means the kind is known but the tag is not. When the kind itself is unknown the
            // member is left out altogether.
            entry["holds"] = name.empty() ? Json(nullptr) : Json(name);
        }
        // A repeat is decoded once: its entry names the one under "tags".
        if (i < r.tags.size() && r.tags[i].sameAs) entry["sameAs"] = *r.tags[i].sameAs;
        directory.push_back(std::move(entry));
    }
    json["directory"] = std::move(directory);
    Json tags = Json::array();
    for (const TagReport& t : r.tags) {
        if (t.name.empty() || t.sameAs) continue;
        Json tag = {{"index", t.index}, {"tag", Hex(t.entry.tag)}, {"name", t.name}};
        // Field keys become members beside "index", "tag" and "name", so a field using one of
        // those keys would overwrite it.
        for (const Field& f : t.fields)
            if (!f.json.is_null()) tag[f.key] = f.json;
        if (!t.notes.empty()) tag["notes"] = t.notes;
        if (!t.problems.empty()) tag["problems"] = t.problems;
        tags.push_back(std::move(tag));
    }
    json["tags"] = std::move(tags);
    // Written even when empty, unlike the per-tag lists, which appear only when they hold
    // something.
    json["problems"] = r.problems;
    json["library"] = {{"kind", KindName(v.kind)},
                       {"status", v.status},
                       {"name", StatusName(v.status)},
                       {"meaning", StatusMeaning(v.status)},
                       {"lastError", v.lastError}};
    return json;
}

} // namespace

int RunInfo(std::span<const std::string> args) {
    static constexpr CommandLine::Option kOptions[] = {
        {"json", 0, false}, {"kind", 'k', true}, {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    // Tested before the operands, so that asking for help works without naming a file.
    if (line.Has("help")) {
        std::cout << kInfoUsage;
        return 0;
    }
    if (line.Operands().empty()) throw ToolError("no file given", kExitUsage);
    std::optional<ProfileKind> forcedKind;
    if (const auto kind = line.Value("kind")) {
        forcedKind = KindFromName(*kind);
        if (!forcedKind) throw ToolError("--kind takes display, printer or link", kExitUsage);
    }
    const bool json = line.Has("json");

    LibrarySession session;
    JsonArrayWriter all(std::cout);
    int exitStatus = 0;
    // Tracks whether a text entry has been printed, so that blank lines fall between entries and
    // not before the first. A read failure leaves it alone, having printed no text entry.
    bool first = true;
    for (const std::string& path : line.Operands()) {
        std::optional<FileContents> contents;
        try {
            contents = ReadFileBytes(path, kReadLimit);
        } catch (const ToolError& e) {
            ReportError(e.what());
            // A file that cannot be read still gets an object, which keeps the array at one
            // element per operand.
            if (json) all.Add({{"file", path}, {"error", e.reason()}});
            exitStatus = kExitFailure;
            continue;
        }
        // A file over the limit skips this test and goes on to the ordinary report.
        const std::optional<ForeignFile> foreign =
            contents->tooLarge ? std::nullopt : ForeignFileOf(contents->bytes);
        if (foreign) {
            // Not a damaged .kpf but another format: say which, and what takes it.
            const bool icc = HasIccSignature(contents->bytes);
            const std::string what = icc ? DescribeIccProfile(contents->bytes) : foreign->what;
            const std::string hint =
                icc ? "not a .kpf profile; \"kpf icc import " + path +
                          " -o FILE.kpf\" imports ICC RGB matrix/TRC display and CMYK output "
                          "profiles"
                    : "not a .kpf profile; \"kpf image " + path +
                          " -o OUT\" converts it through a profile";
            if (json) {
                all.Add(
                    {{"file", path}, {"size", contents->size}, {"format", what}, {"note", hint}});
            } else {
                if (!first) std::cout << '\n';
                std::string out;
                Line(out, 0, "file", path);
                Line(out, 0, "size", std::to_string(contents->size) + " bytes");
                Line(out, 0, "format", what);
                Line(out, 0, "note", hint);
                std::cout << out;
            }
            first = false;
            ReportError(path + ": " + foreign->what + ", not a .kpf profile (" + foreign->use +
                        ")");
            exitStatus = kExitFailure;
            continue;
        }
        ProfileReport report;
        // The report then carries just the size and this problem, but the library is still given
        // the path below, so the verdict comes from a real load attempt.
        if (contents->tooLarge) {
            report.fileSize = contents->size;
            report.problems.push_back("the file is far larger than a profile; not examined");
        } else {
            report = DecodeProfile(contents->bytes);
        }
        // --kind wins over the header, and the header over the display default: a printer profile
        // loads as printer, but as link under "--kind link". The decoding above is not affected by
        // --kind.
        const ProfileKind kind = forcedKind.value_or(report.kind.value_or(ProfileKind::Display));
        // Cleared before each load so that the value read straight afterwards cannot be left over
        // from an earlier file.
        CmsSetLastError(0);
        const std::int32_t status = session.Load(kind, path);
        const LibraryVerdict verdict{kind, status, CmsGetLastError()};
        if (json) {
            all.Add(JsonReport(path, report, verdict));
        } else {
            if (!first) std::cout << '\n';
            std::cout << TextReport(path, report, verdict);
        }
        first = false;
        // A refusal is reported on top of the printed verdict. The exit status is only ever
        // raised, so a later file that loads does not hide an earlier failure.
        if (status != CMS_OK) {
            ReportError(LoadRefusal(kind, path, status));
            exitStatus = kExitFailure;
        }
    }
    // Closes the array after the last file, including when some or all of them failed to read or
    // load.
    if (json) all.Finish();
    return exitStatus;
}

} // namespace kpf
