#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
namespace vensilor::base {

// Length of the valid sequence that starts at `at` (1 to 4), or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at = 0);

// The code point of the valid sequence at `at`, advancing `at` past it; none when malformed,
// and `at` is left where it was.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

bool is_valid_utf8(std::string_view text);

// Appends the code point's UTF-8 form; the caller passes a scalar value (no surrogate, at most
// U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The longest start of `text` of at most `most` bytes that ends between two sequences; an
// ill-formed byte counts as a sequence of its own.
std::string_view utf8_prefix(std::string_view text, std::size_t most);

// Valid text unchanged; each maximal subpart of an ill-formed sequence becomes one U+FFFD.
std::string to_scalar_values(std::string_view bytes);

} // namespace vensilor::base
