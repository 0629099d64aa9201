#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "records/json_reader.hpp"

// A broken promise ends the run as a crash, so libFuzzer keeps the input that showed it.
namespace vensilor::fuzz {

inline void require(bool holds, char const* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

// A reader's error names kinds, numbers and positions only: never a string of the input, whose
// bytes would otherwise reach the error log. Its position is a line and column of the text.
inline void require_plain_error(records::JsonError const& error, std::string_view text)
{
    require(std::all_of(error.message.begin(), error.message.end(), [](char c) { return c >= 0x20 && c < 0x7f; }),
            "an error text is printable ASCII");
    auto const lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    require(error.line >= 1 && error.line <= lines && error.column >= 1, "an error has a position in the text");
}

// Whether the text is one well-formed JSON value, whatever numbers it holds: skipped whole, as
// a reader skips an unknown key's value.
inline bool well_formed(std::string_view text)
{
    records::JsonReader reader(text);
    reader.skip_value();
    return reader.finish();
}

// The generic reader keeps every number, so it alone refuses one that no double holds.
inline bool beyond_a_double(records::JsonError const& error)
{
    return error.message == "number too large for a double";
}

} // namespace vensilor::fuzz
