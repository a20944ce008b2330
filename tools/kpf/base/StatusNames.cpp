#include "base/StatusNames.h"

#include "dezirir.h"

#include <array>

namespace kpf {
namespace {

struct StatusInfo {
    std::int32_t code;
    std::string_view name;
    std::string_view meaning;
};

constexpr std::array kStatuses{
    StatusInfo{CMS_OK, "CMS_OK", "success"},
    StatusInfo{CMS_E_NO_PATH, "CMS_E_NO_PATH", "no file name was given"},
    StatusInfo{CMS_E_OPEN_FAILED, "CMS_E_OPEN_FAILED", "the file cannot be opened for reading"},
    StatusInfo{CMS_E_INVALID_CALL, "CMS_E_INVALID_CALL", "invalid call or unknown profile kind"},
    StatusInfo{CMS_E_UNSUPPORTED_KIND, "CMS_E_UNSUPPORTED_KIND", "profile kind 0 is not supported"},
    StatusInfo{CMS_E_NOT_PROFILE, "CMS_E_NOT_PROFILE",
               "not a profile: shorter than 12 bytes, longer than 65,536 bytes, or a wrong magic"},
    StatusInfo{CMS_E_NOT_DISPLAY_PROFILE, "CMS_E_NOT_DISPLAY_PROFILE",
               "the header's version is not 256 (display)"},
    StatusInfo{CMS_E_NO_TAGS, "CMS_E_NO_TAGS", "the tag directory has no entries"},
    StatusInfo{CMS_E_SEEK_FAILED, "CMS_E_SEEK_FAILED",
               "the file cannot be positioned at the tag directory"},
    StatusInfo{CMS_E_NO_MEMORY, "CMS_E_NO_MEMORY", "out of memory"},
    StatusInfo{CMS_E_BAD_DIRECTORY, "CMS_E_BAD_DIRECTORY",
               "the tag directory cannot be read in full"},
    StatusInfo{CMS_E_BAD_TAG, "CMS_E_BAD_TAG",
               "a tag is longer than 4096 bytes or its data cannot be read in full"},
    StatusInfo{CMS_E_BAD_WHITE, "CMS_E_BAD_WHITE", "the white point has an unknown encoding"},
    StatusInfo{CMS_E_BAD_TABLE, "CMS_E_BAD_TABLE", "a separation curve has an unknown encoding"},
    StatusInfo{CMS_E_BAD_COLORS, "CMS_E_BAD_COLORS",
               "the primaries or inks have an unknown encoding"},
    StatusInfo{CMS_E_BAD_STAGE, "CMS_E_BAD_STAGE",
               "a corner table or lookup cube has a size or layout the reader does not support"},
    StatusInfo{CMS_E_NOT_PRINTER_PROFILE, "CMS_E_NOT_PRINTER_PROFILE",
               "the header's version is not 257 (printer)"},
    StatusInfo{CMS_E_CREATE_FAILED, "CMS_E_CREATE_FAILED", "the file cannot be created"},
    StatusInfo{CMS_E_WRITE_FAILED, "CMS_E_WRITE_FAILED", "the file cannot be written"},
    StatusInfo{CMS_E_BAD_HEADER, "CMS_E_BAD_HEADER", "the 20-byte header cannot be read"},
    StatusInfo{CMS_E_NOT_LINK_PROFILE, "CMS_E_NOT_LINK_PROFILE",
               "the header's version is not 259 (link)"},
    StatusInfo{CMS_E_NO_STAGES, "CMS_E_NO_STAGES",
               "the printer profile has neither separation curves nor a lookup cube"},
};

const StatusInfo* Find(std::int32_t status) {
    for (const StatusInfo& info : kStatuses)
        if (info.code == status) return &info;
    return nullptr;
}

} // namespace

std::string_view StatusName(std::int32_t status) {
    const StatusInfo* info = Find(status);
    return info != nullptr ? info->name : std::string_view{};
}

std::string_view StatusMeaning(std::int32_t status) {
    const StatusInfo* info = Find(status);
    return info != nullptr ? info->meaning : std::string_view{"not a status code"};
}

std::string StatusLabel(std::int32_t status) {
    std::string label = std::to_string(status);
    const std::string_view name = StatusName(status);
    if (!name.empty()) {
        label += ' ';
        label += name;
    }
    return label;
}

} // namespace kpf
