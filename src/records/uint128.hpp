#pragma once

#include <optional>
#include <string>
#include <string_view>

// The last-write time of a watched file is nanoseconds since 1970 in 128 bits. libstdc++ has no
// to_chars / from_chars for it in strict C++20, so the decimal forms are done here.
namespace vensilor::records {

__extension__ typedef unsigned __int128 UInt128;

std::string uint128_to_string(UInt128 value);

// Plain decimal digits only (no sign, fraction or exponent); none when empty or beyond 2^128 - 1.
std::optional<UInt128> parse_uint128(std::string_view digits);

} // namespace vensilor::records
