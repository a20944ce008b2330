/*
 * Reads profile files, imports ICC profiles when they are first needed, and loads the results into
 * the engine from memory. Methods that take a path go through Read, whose cached Entry the import
 * methods then fill in. Profiles that arrive as bytes are cached in separate maps, keyed by those
 * bytes. The engine's current display and printer are state outside these caches, so a cached
 * import must still be loaded again before use.
 */
#include "commands/ProfileSource.h"

#include "base/Diagnostics.h"
#include "base/FileBytes.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "commands/ProfileFiles.h"
#include "format/ProfileFormat.h"
#include "icc/IccImport.h"
#include "icc/IccPrinterImport.h"
#include "printer/PrinterOutput.h"

#include <sys/stat.h>

#include <sstream>

namespace kpf {
namespace {

// ICC profiles run to megabytes when they hold tables, a .kpf to 64 KiB: a larger file is
// refused by its size rather than taken for something that is no profile.
constexpr std::uintmax_t kReadLimit = 64u << 20;

[[noreturn]] void RefuseKind(const std::string& path, bool cmyk, ProfileKind kind) {
    throw ToolError(path, std::string("an ICC profile of ") + (cmyk ? "CMYK" : "another kind") +
                              ", where a " + std::string(KindName(kind)) + " profile is needed");
}

// A CMYK ICC fitted as a printer: the fit's report, as kpf icc import gives it.
void NoteImportedPrinter(const std::string& shown, const printer::PrinterReport& report) {
    std::istringstream lines(printer::ReportText(report));
    Note(shown + ": imported as a printer, as kpf icc import does:");
    for (std::string line; std::getline(lines, line);)
        Note("  " + line);
}

} // namespace

ProfileSource::ProfileSource(LibrarySession& session, printer::PrinterSettings printerFit)
    : session_(session), printerFit_(printerFit) {}

// Callers hold the returned reference while other files are added: map nodes do not move and no
// entry is erased. A hit skips the contents, so a file rewritten in place during the run keeps the
// bytes first read.
ProfileSource::Entry& ProfileSource::Read(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        const auto found = files_.find({info.st_dev, info.st_ino});
        if (found != files_.end()) return found->second;
    }
    FileContents contents = ReadFileBytes(path, kReadLimit);
    // Read first: it says why a file cannot be, in kpf's words.
    if (::stat(path.c_str(), &info) != 0) throw ToolError(path, "cannot be read");
    // The shift turns bytes into MiB: 67,108,864 >> 20 is 64.
    if (contents.tooLarge)
        throw ToolError(path, std::to_string(contents.size) +
                                  " bytes, over the size limit of a profile file (" +
                                  std::to_string(kReadLimit >> 20) +
                                  " MiB, ICC profiles included)");
    Entry entry;
    entry.bytes = std::move(contents.bytes);
    // Each fact depends on the one before: cmyk is set only for an ICC profile, and carried is
    // filled only for a CMYK one. Load counts on this when it tests carried alone.
    entry.icc = HasIccSignature(entry.bytes);
    entry.cmyk = entry.icc && IsCmykIcc(entry.bytes);
    if (entry.cmyk) entry.carried = CarriedKpfProfile(entry.bytes);
    // The ICC case is settled above, so only a picture can match here. Throwing before the entry
    // is stored leaves nothing cached for a refused file.
    if (!entry.icc)
        if (const auto foreign = ForeignFileOf(entry.bytes))
            throw ToolError(path, foreign->what + ", not a profile (" + foreign->use + ")");
    return files_
        .emplace(std::pair{std::uint64_t{info.st_dev}, std::uint64_t{info.st_ino}},
                 std::move(entry))
        .first->second;
}

std::optional<ProfileKind> ProfileSource::KindOf(const std::string& path) {
    const Entry& entry = Read(path);
    if (entry.icc) return entry.cmyk ? ProfileKind::Printer : ProfileKind::Display;
    return KindOfHeader(entry.bytes);
}

// The first successful call also leaves this display set in the engine, because the cost is
// measured there. Later calls return the cached import and do not touch the engine.
ImportedDisplay& ProfileSource::ImportDisplay(Entry& entry, const std::string& path) {
    // Bytes that are no ICC profile go to the import all the same, which says what they are.
    if (entry.cmyk) RefuseKind(path, entry.cmyk, ProfileKind::Display);
    if (!entry.display) {
        ImportedDisplay imported;
        try {
            imported.settings = ImportIccDisplay(entry.bytes, path);
        } catch (const ToolError& e) {
            // Thrown again under the path, so that the message names the file.
            throw ToolError(path, e.what());
        }
        // The cost is measured through the engine's display: the imported one.
        if (CmsSetDisplaySettings(&imported.settings) != CMS_OK)
            throw ToolError(path, "the library refuses the display of this ICC profile");
        imported.cost = MeasureDisplayImportCost(entry.bytes);
        // Stored last, so an import that fails at any step above leaves the entry empty and the
        // next call starts over.
        entry.display = imported;
    }
    return *entry.display;
}

// The fit is made once for each entry, with the settings given to the constructor. Loading its
// bytes is left to the caller.
printer::PrinterProfile& ProfileSource::ImportPrinter(Entry& entry, const std::string& path) {
    if (entry.icc && !entry.cmyk) RefuseKind(path, entry.cmyk, ProfileKind::Printer);
    if (!entry.printer)
        entry.printer =
            printer::FitPrinterProfile(SampleIccPrinter(entry.bytes, path), printerFit_);
    return *entry.printer;
}

void ProfileSource::Load(ProfileKind kind, const std::string& path) {
    Entry& entry = Read(path);
    if (!entry.icc) {
        return session_.LoadBytesOrThrow(kind, entry.bytes, path);
    }
    if (kind == ProfileKind::Display) {
        // Must be read before ImportDisplay fills the entry. A fresh import is already set in the
        // engine, while a cached one may have been replaced by another display since and is set
        // again below.
        const bool fresh = !entry.display;
        const ImportedDisplay& imported = ImportDisplay(entry, path);
        if (!fresh && CmsSetDisplaySettings(&imported.settings) != CMS_OK)
            throw ToolError(path, "the library refuses the display of this ICC profile");
        if (!entry.noted)
            Note(path + ": imported as a display, as kpf icc import does: ΔE2000 mean " +
                 Fixed(imported.cost.meanDeltaE2000, 2) + ", max " +
                 Fixed(imported.cost.maxDeltaE2000, 2) + " against the ICC's own conversion");
        entry.noted = true;
        return;
    }
    if (kind == ProfileKind::Printer && !entry.carried.empty()) {
        // kpf's own export: the printer it was made from, rather than a fit of its tables.
        session_.LoadBytesOrThrow(ProfileKind::Printer, entry.carried, path);
        if (!entry.noted) Note(path + ": the printer profile it carries, read as it is");
        entry.noted = true;
        return;
    }
    if (kind == ProfileKind::Printer) {
        const printer::PrinterProfile& profile = ImportPrinter(entry, path);
        session_.LoadBytesOrThrow(ProfileKind::Printer, profile.bytes, path);
        if (!entry.noted) NoteImportedPrinter(path, profile.report);
        entry.noted = true;
        return;
    }
    // What is left is an ICC profile asked for as a kind that is neither display nor printer, such
    // as a link.
    RefuseKind(path, entry.cmyk, kind);
}

ProfileSource::EmbeddedDisplay
ProfileSource::ImportPictureDisplay(std::span<const std::uint8_t> icc,
                                    const std::string& shownName) {
    // The collector is made before the import runs and read after it, so that the warnings can be
    // stored with the display and repeated for later pictures. The cost is not measured here and
    // keeps its default.
    const CollectedWarnings collected;
    EmbeddedDisplay imported;
    IccPictureDisplay display = ImportIccPictureDisplay(icc, shownName);
    imported.display.settings = display.settings;
    imported.display.curves = std::move(display.curves);
    imported.warnings = collected.texts();
    return imported;
}

const ImportedDisplay& ProfileSource::PictureDisplay(std::span<const std::uint8_t> icc,
                                                     const std::string& shownName) {
    // The whole profile is the key, so pictures with equal profile bytes share one import whatever
    // their names. If the import throws, nothing is stored.
    std::string key(icc.begin(), icc.end());
    auto found = embedded_.find(key);
    if (found == embedded_.end())
        found = embedded_.emplace(std::move(key), ImportPictureDisplay(icc, shownName)).first;
    // Each picture is told what its profile's import gives up.
    for (const std::string& w : found->second.warnings)
        Warn(shownName, w);
    return found->second.display;
}

const ImportedDisplay& ProfileSource::PictureDisplay(const std::string& path) {
    Entry& entry = Read(path);
    if (entry.cmyk) RefuseKind(path, entry.cmyk, ProfileKind::Display);
    // Kept apart from entry.display, which comes from a different import and has no curves filled
    // in. The warnings are not stored with it, so they are given only when the import is made.
    if (!entry.pictureDisplay) {
        try {
            EmbeddedDisplay imported = ImportPictureDisplay(entry.bytes, path);
            for (const std::string& w : imported.warnings)
                Warn(path, w);
            entry.pictureDisplay = std::move(imported.display);
        } catch (const ToolError& e) {
            throw ToolError(path, e.what());
        }
    }
    return *entry.pictureDisplay;
}

void ProfileSource::LoadIccPrinter(std::span<const std::uint8_t> icc,
                                   const std::string& shownName) {
    std::string key(icc.begin(), icc.end());
    auto found = printers_.find(key);
    // Only CMYK profiles enter the map, so a hit needs no second check. Either way the stored
    // value is .kpf bytes, and these are loaded on each call because another printer may be
    // current.
    if (found == printers_.end()) {
        if (!IsCmykIcc(icc))
            throw ToolError(shownName, "its ICC profile is not CMYK, where a printer is needed");
        std::vector<std::uint8_t> printer = CarriedKpfProfile(icc);
        if (printer.empty()) {
            const printer::PrinterProfile fitted =
                printer::FitPrinterProfile(SampleIccPrinter(icc, shownName), printerFit_);
            NoteImportedPrinter(shownName, fitted.report);
            printer = fitted.bytes;
        }
        found = printers_.emplace(std::move(key), std::move(printer)).first;
    }
    session_.LoadBytesOrThrow(ProfileKind::Printer, found->second, shownName);
}

const ImportedDisplay& ProfileSource::IccDisplay(const std::string& path) {
    return ImportDisplay(Read(path), path);
}

// This path fits the profile even when it carries a .kpf; the carried bytes are not consulted.
const printer::PrinterProfile& ProfileSource::IccPrinter(const std::string& path) {
    return ImportPrinter(Read(path), path);
}

bool ProfileSource::IsIcc(const std::string& path) {
    return Read(path).icc;
}

// The span views the cached entry and stays valid as long as this ProfileSource lives.
std::span<const std::uint8_t> ProfileSource::Bytes(const std::string& path) {
    return Read(path).bytes;
}

} // namespace kpf
