#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kpf {

// "CMS_E_BAD_TAG" for 268, "CMS_OK" for 0; empty for a value that is no status.
std::string_view StatusName(std::int32_t status);
// A short sentence on what the status means, for error messages.
std::string_view StatusMeaning(std::int32_t status);
// "268 CMS_E_BAD_TAG".
std::string StatusLabel(std::int32_t status);

} // namespace kpf
