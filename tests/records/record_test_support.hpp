#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace vensilor::records::testing {

// The reader's message of a failed read, without its position.
template <typename T>
std::string read_error(std::string_view text)
{
    auto const result = from_json<T>(text);
    if (result)
        return "<read succeeded>";
    auto const* cause = result.error().source();
    if (!cause)
        return "<no cause>";
    auto const& message = cause->text();
    return message.substr(0, message.find(" at line "));
}

// Reads `text`, writes it back and expects `expected` (the text itself when empty), byte for byte,
// and a second round to give the same bytes again.
template <typename T>
void expect_round_trip(std::string_view text, std::string_view expected = {})
{
    auto const first = from_json<T>(text);
    ASSERT_TRUE(first) << text << ": " << first.error().source()->text();
    auto const written = to_json(*first);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, expected.empty() ? text : expected);
    auto const second = from_json<T>(*written);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second == *first);
    EXPECT_EQ(*to_json(*second), *written);
}

} // namespace vensilor::records::testing
