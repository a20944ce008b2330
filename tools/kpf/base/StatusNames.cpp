/*
 * Looks statuses up in a table built from the library's header. A code without a row gets an empty
 * name and a stock meaning, so callers need no check of their own.
 */
#include "base/StatusNames.h"

#include "dezirir.h"

namespace kpf {
namespace {

struct StatusInfo {
    std::int32_t code;
    std::string_view name;
    std::string_view meaning;
};

// One row a status, made from the comments of dezirir.h (see base/CMakeLists.txt).
constexpr StatusInfo kStatuses[] = {
#include "StatusTable.inc"
};

// The pointer leads into a constant table, so the views taken from it stay valid for the whole
// run.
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
    // An unknown code gives the bare number, without a trailing space.
    if (!name.empty()) {
        label += ' ';
        label += name;
    }
    return label;
}

} // namespace kpf
