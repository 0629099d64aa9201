/*
 * Checks the JSON form of the watch records: texts are read into a record and written again,
 * malformed texts are matched against their exact error, and records built in code are written
 * directly. A round trip given one text expects that text back; given two, it expects the second,
 * the normal form of the first. Many WatchedFile cases start from one sample text and swap a
 * single value in it, so what they prove rests on that value alone.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/watched.hpp"

namespace vensilor::records {
namespace {

using testing::expect_round_trip;
using testing::read_error;

TEST(WatchedFolder, ExistingNoneEmptyAndMerged)
{
    expect_round_trip<WatchedFolder>(R"({"path":"/home/u/Scans","since":1700000000})");
    // Absent and null both read as no value and are left out on writing, while an empty list stays
    // a list; the two states must not be folded into one.
    expect_round_trip<WatchedFolder>(R"({"path":"/s","since":1,"existing":null})", R"({"path":"/s","since":1})");
    expect_round_trip<WatchedFolder>(R"({"path":"/s","since":1,"existing":[]})");
    EXPECT_FALSE(from_json<WatchedFolder>(R"({"path":"/s","since":1})")->existing.has_value());
    EXPECT_TRUE(from_json<WatchedFolder>(R"({"path":"/s","since":1,"existing":[]})")->existing->empty());
    // The list comes back sorted with duplicates merged: four names become three, and B.pdf leads
    // because B (0x42) sorts before a (0x61).
    expect_round_trip<WatchedFolder>(R"({"path":"/s","since":1,"existing":["b.pdf","a.pdf","b.pdf","B.pdf"]})",
                                     R"({"path":"/s","since":1,"existing":["B.pdf","a.pdf","b.pdf"]})");
    // Ascending byte order: bytes above 0x7f sort after ASCII.
    expect_round_trip<WatchedFolder>("{\"path\":\"/s\",\"since\":1,\"existing\":[\"\xC3\xA9.pdf\",\"z.pdf\"]}",
                                     "{\"path\":\"/s\",\"since\":1,\"existing\":[\"z.pdf\",\"\xC3\xA9.pdf\"]}");
    expect_round_trip<WatchedFolder>(R"(["/s",1])", R"({"path":"/s","since":1})");
    expect_round_trip<WatchedFolder>(R"(["/s",1,["a"]])", R"({"path":"/s","since":1,"existing":["a"]})");

    // The array form may leave out the trailing existing but not since, and the message still
    // counts all 3 fields.
    EXPECT_EQ(read_error<WatchedFolder>(R"(["/s"])"),
              "invalid length 1, expected struct WatchedFolder with 3 elements");
    EXPECT_EQ(read_error<WatchedFolder>(R"("/s")"), "invalid type: string, expected struct WatchedFolder");
    EXPECT_EQ(read_error<WatchedFolder>(R"({"path":"/s","since":1,"existing":[1]})"),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(to_json(WatchedFolder{.path = "/\xff", .since = 1, .existing = {}}).error().source()->text(),
              "path contains invalid UTF-8 characters");
}

constexpr std::string_view file_text
    = R"({"id":"w1","account":"acct","path":"/in/a.pdf","file_name":"a.pdf","file_size":10,)"
      R"("modified":1700000000123456789,"detected_at":1700000001,"state":"to_file","queue_item":null})";

std::string file_with(std::string_view key, std::string_view value)
{
    std::string text(file_text);
    // Skips the key, its two quotes and the colon: 8 + 3 = 11 characters for modified. The key
    // must be in file_text, and its old value ends at the first comma or brace.
    auto const start = text.find("\"" + std::string(key) + "\":") + key.size() + 3;
    return text.replace(start, text.find_first_of(",}", start) - start, value);
}

TEST(WatchedFile, ModifiedUpTo128Bits)
{
    expect_round_trip<WatchedFile>(file_text);
    // 2^64 is the first value beyond 64 bits, and 2^128 - 1 the largest that fits.
    for (auto const* value : {"18446744073709551616", "340282366920938463463374607431768211455", "0"})
        expect_round_trip<WatchedFile>(file_with("modified", value));
    EXPECT_EQ(from_json<WatchedFile>(file_with("modified", "18446744073709551616"))->modified, UInt128(1) << 64);

    struct Case {
        std::string text;
        std::string_view error;
    };
    // 2^128 is one too large. -2^64 lies below the signed 64-bit range and is reported as floating
    // point; 1e2 is refused for its spelling, though its value is whole.
    Case const cases[] = {
        {file_with("modified", "340282366920938463463374607431768211456"),
         "invalid value: integer `340282366920938463463374607431768211456`, expected u128"},
        {file_with("modified", "-1"), "invalid value: integer `-1`, expected u128"},
        {file_with("modified", "-18446744073709551616"),
         "invalid type: floating point `-18446744073709551616`, expected u128"},
        {file_with("modified", "1.0"), "invalid type: floating point `1.0`, expected u128"},
        {file_with("modified", "1e2"), "invalid type: floating point `1e2`, expected u128"},
        {file_with("modified", "\"5\""), "invalid type: string, expected u128"},
        {file_with("state", "\"Filed\""), "unknown variant, expected one of `to_file`, `filing`, `filed`, `dismissed`"},
        {R"(["w1","acct","/in/a.pdf","a.pdf",10,5,6,"filed"])",
         "invalid length 8, expected struct WatchedFile with 9 elements"},
        {"[]", "invalid length 0, expected struct WatchedFile with 9 elements"},
        {"true", "invalid type: boolean `true`, expected struct WatchedFile"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_error<WatchedFile>(c.text), c.error) << c.text;

    EXPECT_EQ(from_json<WatchedFile>(file_with("state", R"({"filed":null})"))->state, WatchedFileState::Filed);
    std::string without_item(file_text);
    // Erasing to the end takes the closing brace too, so it is put back. Unlike existing, a
    // missing queue_item is written out as null.
    without_item.erase(without_item.find(R"(,"queue_item")"));
    without_item += "}";
    expect_round_trip<WatchedFile>(without_item, file_text);
    expect_round_trip<WatchedFile>(
        R"(["w1","acct","/in/a.pdf","a.pdf",10,1700000000123456789,1700000001,"to_file",null])", file_text);
}

TEST(WatchSuggestion, Written)
{
    EXPECT_EQ(*to_json(WatchSuggestion{.path = "/home/u/Downloads", .label = "Downloads"}),
              R"({"path":"/home/u/Downloads","label":"Downloads"})");
    EXPECT_FALSE(to_json(WatchSuggestion{.path = "/home/\xff", .label = "x"}));
}

} // namespace
} // namespace vensilor::records
