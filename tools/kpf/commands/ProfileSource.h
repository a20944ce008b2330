#pragma once

// The profiles of one run. Each file named is read once; an ICC profile is imported once (an
// RGB one as a display, a CMYK one as a printer fitted to samples of it) and kept; whatever a
// transform needs is then loaded into the engine from memory, as often as it is needed, with
// no file written. The original bytes stay at hand for what embeds them.

#include "icc/IccImport.h"
#include "icc/IccImportCost.h"
#include "printer/PrinterBuild.h"
#include "session/LibrarySession.h"
#include "session/ProfileKind.h"

#include "dezirir.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kpf {

// An ICC display profile as the library takes it, and what importing it costs in colour.
struct ImportedDisplay {
    DisplaySettings settings{}; // at the profile's own white
    IccToneCurves curves;       // its own, for pictures, which apply them around the library's
    ImportCost cost;
};

// One thread at a time: transforms are made between pictures, not during them.
class ProfileSource {
public:
    // `printerFit`: how CMYK ICC profiles are fitted (held-out figure included or not).
    explicit ProfileSource(LibrarySession& session, printer::PrinterSettings printerFit = {});
    ProfileSource(const ProfileSource&) = delete;
    ProfileSource& operator=(const ProfileSource&) = delete;

    // The kind of profile in the file: from a .kpf's header, or from an ICC profile's colour
    // space (CMYK a printer, else a display, which the import then judges); none when neither
    // says. Pictures are refused with what they are.
    std::optional<ProfileKind> KindOf(const std::string& path);

    // Loads the file as `kind` into the engine: a .kpf as it is, an ICC profile as imported,
    // with the import's warnings and figures as notes the first time. Throws a ToolError naming
    // the file when it is not of that kind or the library refuses it.
    void Load(ProfileKind kind, const std::string& path);

    // An ICC profile as the display of pictures: an RGB matrix/TRC one as imported, or a grey
    // one as the built-in display's primaries and white with its grey curve; imported once for
    // each distinct profile (by its bytes, a picture's own), its warnings given under
    // `shownName` each time. Throws the import's ToolError, worded without a subject.
    const ImportedDisplay& PictureDisplay(std::span<const std::uint8_t> icc,
                                          const std::string& shownName);
    // The same of an ICC file; throws a ToolError naming the file.
    const ImportedDisplay& PictureDisplay(const std::string& path);

    // Loads a CMYK ICC profile given by its bytes (a picture's own) as the engine's printer:
    // the .kpf it carries (kKpfProfileTag) as it is, else fitted once for each distinct
    // profile, with the fit's figures as notes under `shownName` the first time. Throws a
    // ToolError naming `shownName` when it is no CMYK output profile or the library refuses it.
    void LoadIccPrinter(std::span<const std::uint8_t> icc, const std::string& shownName);

    // Whether the file is an ICC profile (by its signature).
    bool IsIcc(const std::string& path);

    // The imports themselves, for the command that writes them. Throws a ToolError naming the
    // file when it is no ICC profile of that kind.
    const ImportedDisplay& IccDisplay(const std::string& path);
    const printer::PrinterProfile& IccPrinter(const std::string& path);

    // The file's bytes as read (a .kpf, or the ICC profile before its import).
    std::span<const std::uint8_t> Bytes(const std::string& path);

private:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        bool icc = false, cmyk = false;
        std::optional<ImportedDisplay> display;
        std::optional<ImportedDisplay> pictureDisplay;
        std::optional<printer::PrinterProfile> printer;
        std::vector<std::uint8_t> carried; // the .kpf a CMYK ICC profile of kpf's carries
        bool noted = false;
    };
    Entry& Read(const std::string& path);
    ImportedDisplay& ImportDisplay(Entry& entry, const std::string& path);
    printer::PrinterProfile& ImportPrinter(Entry& entry, const std::string& path);

    LibrarySession& session_;
    printer::PrinterSettings printerFit_;
    // By the file's identity (device, inode): one file named two ways is read once.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> files_;
    struct EmbeddedDisplay {
        ImportedDisplay display;
        std::vector<std::string> warnings;
    };
    EmbeddedDisplay ImportPictureDisplay(std::span<const std::uint8_t> icc,
                                         const std::string& shownName);
    std::map<std::string, EmbeddedDisplay> embedded_; // by the profile's bytes
    // Pictures' CMYK ICC profiles: the .kpf they carry, or their fit; by the profile's bytes.
    std::map<std::string, std::vector<std::uint8_t>> printers_;
};

} // namespace kpf
