#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Hexadecimal digits: read in either case, written in lower case.
namespace vensilor::base {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The digit's value, 0 to 15; -1 for a character that is no hex digit.
constexpr int hex_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string to_hex(std::span<unsigned char const> bytes);
std::string to_hex(std::string_view bytes);

// The bytes of an even-length hex text; none for any other character or an odd length.
std::optional<std::string> from_hex(std::string_view text);

} // namespace vensilor::base
