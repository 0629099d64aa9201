#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Base64 of RFC 4648: the standard alphabet with padding, and the URL-safe one without.
namespace vensilor::base {

std::string to_base64(std::span<unsigned char const> bytes);
std::string to_base64(std::string_view bytes);
std::string to_base64url(std::string_view bytes);

enum class Whitespace { Refuse, Skip };

// The bytes of standard, padded Base64; none for any other character, a missing or misplaced
// '=', or bits left over in the last character. With Skip, space, tab, CR and LF are passed over.
std::optional<std::string> from_base64(std::string_view text, Whitespace whitespace = Whitespace::Refuse);

} // namespace vensilor::base
