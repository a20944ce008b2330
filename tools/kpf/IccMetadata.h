#pragma once

// What a .kpf display profile holds and ICC has no tag for, kept by "kpf icc export" in the ICC
// profile's metadata dictionary so that importing the export gives the same .kpf back.

#include <string_view>

namespace kpf::icc_metadata {

// The three gammas the .kpf carries (the tone curves hold the 2.2 the conversions use), with
// four decimals: "2.2000 1.8000 2.2000".
inline constexpr std::wstring_view kGammas = L"dezirir.gammas";
// The 32-bit user value, in decimal.
inline constexpr std::wstring_view kUserValue = L"dezirir.userValue";

} // namespace kpf::icc_metadata
