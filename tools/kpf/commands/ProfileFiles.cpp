#include "commands/ProfileFiles.h"

#include "base/Diagnostics.h"
#include "base/FileBytes.h"
#include "base/HostText.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "dezirir.h"
#include "format/ProfileDecoder.h"
#include "icc/IccImport.h"
#include "icc/IccImportCost.h"
#include "icc/IccPrinterImport.h"
#include "printer/LibraryConversion.h"
#include "printer/PrinterBuild.h"

#ifdef KPF_PICTURES
#include "picture/PictureFormats.h"
#endif

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace kpf {
namespace {

// ICC profiles run to megabytes when they hold tables; a larger file is left to the library's
// reader, which refuses it in its own words.
constexpr std::uintmax_t kReadLimit = 64u << 20;

} // namespace

std::optional<ForeignFile> ForeignFileOf(std::span<const std::uint8_t> head) {
    if (HasIccSignature(head)) return ForeignFile{"an ICC profile", "see kpf icc import"};
    const std::string_view picture = PictureFormatOf(head);
    if (!picture.empty())
        return ForeignFile{"a " + std::string(picture) + " picture", "kpf image converts pictures"};
    return std::nullopt;
}

std::string_view PictureFormatOf([[maybe_unused]] std::span<const std::uint8_t> head) {
#ifdef KPF_PICTURES
    const std::span<const std::uint8_t> sniffed = head.first(std::min(head.size(), kSniffedBytes));
    for (const PictureFormat& format : PictureFormats())
        if (format.sniff(sniffed)) return format.name;
#endif
    return {};
}

void RefuseForeignProfile(const std::string& path) {
    const FileContents contents = ReadFileBytes(path, kReadLimit);
    if (contents.tooLarge) return;
    if (const auto foreign = ForeignFileOf(contents.bytes))
        throw ToolError(path, foreign->what + ", not a .kpf profile (" + foreign->use + ")");
}

std::optional<ProfileKind> ProfileOrIccKind(const std::string& path) {
    const FileContents contents = ReadFileBytes(path, kReadLimit);
    if (!contents.tooLarge && HasIccSignature(contents.bytes)) {
        if (IsCmykIcc(contents.bytes)) return ProfileKind::Printer;
        // The display import judges the rest, and says what it refuses.
        return ProfileKind::Display;
    }
    if (const auto foreign = contents.tooLarge ? std::nullopt : ForeignFileOf(contents.bytes))
        throw ToolError(path, foreign->what + ", not a profile (" + foreign->use + ")");
    const std::optional<ProfileReport> report = PeekProfile(path);
    return report ? report->kind : std::nullopt;
}

std::optional<std::array<double, 3>> PrinterPaper(std::span<const std::uint8_t> file) {
    if (HasIccSignature(file)) {
        const std::vector<std::uint8_t> carried = CarriedKpfProfile(file);
        if (!carried.empty()) return PrinterPaper(carried);
        const std::optional<cmsCIEXYZ> white = IccMediaWhite(file);
        if (!white) return std::nullopt;
        return std::array<double, 3>{white->X, white->Y, white->Z};
    }
    constexpr std::uint32_t kInksTag = 0x1005;
    constexpr std::size_t kPaperInk = 7;
    const ProfileReport report = DecodeProfile(file);
    for (const TagReport& tag : report.tags) {
        if (tag.entry.tag != kInksTag || !tag.problems.empty()) continue;
        for (const Field& field : tag.fields) {
            if (field.key != "inks" || !field.json.is_array() || field.json.size() <= kPaperInk)
                continue;
            const auto& c = field.json[kPaperInk];
            // Inks are stated on the scale of percent reflectance.
            if (c.contains("X"))
                return std::array<double, 3>{c["X"].get<double>() / 100, c["Y"].get<double>() / 100,
                                             c["Z"].get<double>() / 100};
            const double x = c["x"].get<double>();
            const double y = c["y"].get<double>();
            const double Y = c["Y"].get<double>() / 100;
            if (!(y > 0)) return std::nullopt;
            return std::array<double, 3>{x / y * Y, Y, (1 - x - y) / y * Y};
        }
    }
    return std::nullopt;
}

std::optional<std::array<double, 3>> PrinterPaperOfFile(const std::string& path) {
    const FileContents contents = ReadFileBytes(path, kReadLimit);
    if (contents.tooLarge) return std::nullopt;
    return PrinterPaper(contents.bytes);
}

std::vector<std::uint8_t> KpfProfileBytes(const std::string& path) {
    FileContents contents = ReadFileBytes(path, kReadLimit);
    if (contents.tooLarge || HasIccSignature(contents.bytes)) return {};
    return std::move(contents.bytes);
}

void LoadIccPrinter(LibrarySession& session, std::span<const std::uint8_t> icc,
                    const std::string& name) {
    if (LoadCarriedPrinter(session, icc, name)) {
        Note(name + ": the printer profile its ICC profile carries, read as it is");
        return;
    }
    const printer::MeasurementSet set = SampleIccPrinter(icc, name);
    // The library loads profiles from files only: the fitted one goes to a scratch file that is
    // never put in place, and is gone once loaded.
    const std::string target =
        (std::filesystem::temp_directory_path() / "kpf-imported-printer.kpf").string();
    ReplacementFile file = ReplacementFile::Create(target);
    const ReplacementFile scratch = ReplacementFile::Create(target);
    const printer::PrinterProfile profile = printer::BuildPrinterProfile(
        set, printer::PrinterSettings{}, printer::ConvertThroughLibrary(scratch.path()));
    file.Write(profile.bytes);
    session.LoadOrThrow(ProfileKind::Printer, file.path());
    std::istringstream report(printer::ReportText(profile.report));
    Note(name + ": imported as a printer, as kpf icc import does:");
    for (std::string line; std::getline(report, line);)
        Note("  " + line);
}

bool LoadCarriedPrinter(LibrarySession& session, std::span<const std::uint8_t> icc,
                        const std::string& name) {
    const std::vector<std::uint8_t> carried = CarriedKpfProfile(icc);
    if (carried.empty()) return false;
    // The library loads profiles from files only: the carried one goes to a scratch file that
    // is never put in place, and is gone once loaded.
    const std::string target =
        (std::filesystem::temp_directory_path() / "kpf-carried-printer.kpf").string();
    ReplacementFile file = ReplacementFile::Create(target);
    file.Write(carried);
    try {
        session.LoadOrThrow(ProfileKind::Printer, file.path());
    } catch (const ToolError& e) {
        throw ToolError(name +
                        ": the printer profile its ICC profile carries is refused: " + e.what());
    }
    return true;
}

void LoadProfileOrIcc(LibrarySession& session, ProfileKind kind, const std::string& path) {
    const FileContents contents = ReadFileBytes(path, kReadLimit);
    if (contents.tooLarge || !HasIccSignature(contents.bytes)) {
        if (const auto foreign = contents.tooLarge ? std::nullopt : ForeignFileOf(contents.bytes))
            throw ToolError(path, foreign->what + ", not a profile (" + foreign->use + ")");
        return session.LoadOrThrow(kind, path);
    }
    const bool cmyk = IsCmykIcc(contents.bytes);
    if (kind == ProfileKind::Display && !cmyk) {
        DisplaySettings imported{};
        try {
            imported = ImportIccDisplay(contents.bytes, path);
        } catch (const ToolError& e) {
            throw ToolError(path, e.what());
        }
        if (CmsSetDisplaySettings(&imported) != CMS_OK)
            throw ToolError(path, "the library refuses the display of this ICC profile");
        const ImportCost cost = MeasureDisplayImportCost(contents.bytes);
        Note(path + ": imported as a display, as kpf icc import does: ΔE2000 mean " +
             Fixed(cost.meanDeltaE2000, 2) + ", max " + Fixed(cost.maxDeltaE2000, 2) +
             " against the ICC's own conversion");
        return;
    }
    if (kind == ProfileKind::Printer && cmyk) return LoadIccPrinter(session, contents.bytes, path);
    throw ToolError(path, std::string("an ICC profile of ") + (cmyk ? "CMYK" : "another kind") +
                              ", where a " + std::string(KindName(kind)) + " profile is needed");
}

} // namespace kpf
