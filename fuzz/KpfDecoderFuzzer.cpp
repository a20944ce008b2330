// kpf's own decoder of .kpf files (what "kpf info" shows) on the input's bytes: every step is
// bounds-checked and it never stops early, so any input must decode without a fault, and what
// it reports stays within a small multiple of the file (an entry repeated a million times is
// decoded once).
#include "format/ProfileDecoder.h"
#include "fuzz/Checks.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kpf::ProfileReport report = kpf::DecodeProfile({data, size});
    FUZZ_REQUIRE(report.fileSize == size, "a size of %ju for %zu bytes", report.fileSize, size);
    std::size_t shown = 0;
    for (const kpf::TagReport& tag : report.tags) {
        for (const kpf::Field& field : tag.fields)
            shown +=
                field.text.size() +
                field.json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
        for (const std::string& note : tag.notes)
            shown += note.size();
        for (const std::string& problem : tag.problems)
            shown += problem.size();
    }
    FUZZ_REQUIRE(report.tags.size() <= report.directory.size(), "more tags than entries");
    FUZZ_REQUIRE(shown <= 64 * size + 65536, "%zu bytes of report for %zu bytes", shown, size);
    return 0;
}
