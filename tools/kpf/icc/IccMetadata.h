#pragma once

// What a .kpf display profile holds and ICC has no tag for, kept by "kpf icc export" so that
// importing the export gives the same .kpf back: v4 keeps it in the metadata dictionary (meta),
// v2, which has none, in the device model description (dmdd) as "key=value; key=value".

#include <string_view>

namespace kpf::icc_metadata {

// The three gammas the .kpf carries (the tone curves hold the 2.2 the conversions use), with
// four decimals: "2.2000 1.8000 2.2000".
inline constexpr std::string_view kGammas = "dezirir.gammas";
// The 32-bit user value, in decimal.
inline constexpr std::string_view kUserValue = "dezirir.userValue";
inline constexpr std::string_view kSeparator = "; ";

} // namespace kpf::icc_metadata
