// The rules every whole JSON text is read by, shown on small records.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "record_test_support.hpp"
#include "records/account.hpp"
#include "records/json_value.hpp"

namespace vensilor::records {
namespace {

using testing::read_error;
using namespace std::string_view_literals;

// A complete, valid record, so the whitespace test can put bytes before or after it and know that
// any refusal comes from those bytes.
constexpr std::string_view account
    = R"({"origin":"https://firm.example.com","user_uuid":"u","tenant_id":"t","name":"Ann","workspace_name":"Firm"})";

TEST(JsonText, WhitespaceAndTrailingCharacters)
{
    // Space, tab, carriage return and newline are the only whitespace JSON has; the form feed in
    // the table below is refused for that reason.
    for (auto const* tail : {"", " ", "\t\r\n", "  \n\n"})
        EXPECT_TRUE(from_json<Account>(std::string(account) + tail)) << tail;
    EXPECT_TRUE(from_json<Account>(std::string(" \n") + std::string(account)));

    struct Case {
        std::string text;
        std::string_view error;
    };
    // A byte order mark is not skipped either, and since it comes before the record the error is
    // about the missing value, not about trailing text. The rows with NUL are built from
    // std::string and a sized view, because a plain literal would be cut at the NUL before it
    // reached the reader.
    Case const cases[] = {
        {std::string(account) + "x", "trailing characters"},
        {std::string(account) + "{}", "trailing characters"},
        {std::string(account) + " null", "trailing characters"},
        {std::string(account) + "\f", "trailing characters"},
        {"\xEF\xBB\xBF" + std::string(account), "expected value"},
        // A NUL byte does not end the text.
        {std::string(account) + '\0', "trailing characters"},
        {std::string(account) + '\0' + std::string(account), "trailing characters"},
        {std::string(account) + std::string(" \0"sv), "trailing characters"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_error<Account>(c.text), c.error) << c.text;
    // The position of the NUL decides the message: after a complete value it is a trailing
    // character, while before or inside one, as in the next loop, it is a syntax error.
    for (std::string_view const text : {"[1]\0[2]"sv, "{\"id\":\"a\"}\0garbage"sv, "null\0"sv})
        EXPECT_EQ(read_error<JsonValue>(text), "trailing characters") << text;
    for (std::string_view const text : {"\0[1]"sv, "[1\0]"sv, "[1,\0 2]"sv, "{\0\"a\":1}"sv})
        EXPECT_TRUE(read_error<JsonValue>(text).starts_with("syntax error")) << text;
    // Truncated texts, trailing commas, single quotes and comments. Only the refusal is checked,
    // not the wording.
    for (auto const* text :
         {"", "   ", "{", R"({"name":)", R"({"name":"Ann",})", "nul", "[1,]", "'x'", "{\"a\":1 // c\n}"})
        EXPECT_FALSE(from_json<Account>(text)) << text;
}

// Numbers may be quoted in an error, as `5` is here, but strings may hold secrets and must not be.
TEST(JsonText, ErrorsCarryPositionsButNeverStringValues)
{
    auto const failed = from_json<Account>("{\n  \"user_uuid\": \"secret-token-value\",\n  \"name\": 5}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Json);
    EXPECT_EQ(failed.error().display_text(), "Saved data is invalid");
    auto const& text = failed.error().source()->text();
    EXPECT_EQ(text.substr(0, text.find(" at line ")), "invalid type: integer `5`, expected a string");
    EXPECT_NE(text.find(" at line 3 column "), std::string::npos) << text;

    // Neither the reader's own messages nor the syntax errors quote strings of the input.
    for (auto const* leak : {
             R"({"user_uuid":"secret-token-value","tenant_id":"t","name":"n","workspace_name":7})",
             R"({"user_uuid":"secret-token-value","tenant_id":"t","name":"n","workspace_name":"w"} secret-token-value)",
             "{\"user_uuid\":\"secret-token-value\n\"}",
             R"({"user_uuid":"secret-token-value\x"})",
             R"(["secret-token-value"])",
         }) {
        auto const result = from_json<Account>(leak);
        ASSERT_FALSE(result) << leak;
        EXPECT_EQ(result.error().source()->text().find("secret"), std::string::npos) << result.error().source()->text();
    }
}

// The prefix stops inside the still open name string, so each text added to it has to supply the
// rest of the string, its closing quote and the closing brace.
TEST(JsonText, Utf8AndEscapes)
{
    std::string const prefix = R"({"user_uuid":"u","tenant_id":"t","workspace_name":"w","name":")";
    // The two escapes are a surrogate pair for one character: 0xd83d gives 0x3d shifted left by
    // 10, 0xde00 adds 0x200, and with 0x10000 that makes U+1F600, four bytes in UTF-8.
    EXPECT_EQ(from_json<Account>(prefix + "\\ud83d\\ude00\"}")->name, "\xF0\x9F\x98\x80");
    EXPECT_EQ(from_json<Account>(prefix + "\xC3\xA9\"}")->name, "\xC3\xA9");
    EXPECT_EQ(from_json<Account>(prefix + R"(\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac)" + "\"}")->name,
              "\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC");
    // Covers surrogates that are alone or wrongly paired, a short and an unknown escape, and raw
    // control characters. Of the malformed bytes, C0 AF is an overlong form, ED A0 80 encodes a
    // surrogate, F4 90 80 80 lies above U+10FFFF and E2 82 is cut short.
    for (std::string_view const bad :
         {"\\ud800\"}"sv, "\\udc00\"}"sv, "\\ud800\\u0041\"}"sv, "\\u12\"}"sv, "\\x\"}"sv, "\xff\"}"sv, "\xC0\xAF\"}"sv,
          "\xED\xA0\x80\"}"sv, "\xF4\x90\x80\x80\"}"sv, "\xE2\x82\"}"sv, "\x01\"}"sv, "\0\"}"sv, "\x1f\"}"sv})
        EXPECT_FALSE(from_json<Account>(prefix + std::string(bad))) << bad;
    // An unknown key's value must be well-formed too.
    EXPECT_FALSE(
        from_json<Account>(R"({"x":"\ud800","user_uuid":"u","tenant_id":"t","name":"n","workspace_name":"w"})"));
}

TEST(JsonText, NestingDeeperThan128IsRefused)
{
    // The record itself is the first level, so depth - 1 arrays inside "x" give the wanted total.
    // The limit also holds for the value of an unknown key.
    auto const nested = [](std::size_t depth) {
        return R"({"user_uuid":"u","tenant_id":"t","name":"n","workspace_name":"w","x":)" + std::string(depth - 1, '[')
            + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(from_json<Account>(nested(128)));
    EXPECT_EQ(read_error<Account>(nested(129)), "recursion limit exceeded");
    // The text is also incomplete, but the depth limit is reached first, long before the end of
    // the input.
    EXPECT_EQ(read_error<JsonValue>(std::string(100000, '[')), "recursion limit exceeded");
    // Braces never get that deep: inside the first object a key must follow, so the second brace
    // is already a syntax error.
    EXPECT_EQ(read_error<JsonValue>(std::string(100000, '{')),
              "syntax error while parsing object key - unexpected '{'; "
              "expected string literal");
}

// Keys are ordered by byte value, which puts "B" before "z", and the later "b" replaces the 1. Its
// value is the largest unsigned 64-bit integer and is kept digit for digit, not turned into a
// double.
TEST(JsonValue, KeysSortedLastDuplicateKeptNumbersKept)
{
    auto const value = parse_json_value(R"({"b":1,"a":{"z":null,"B":[true,-2,1.5]},"b":18446744073709551615})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*write_json_value(*value), R"({"a":{"B":[true,-2,1.5],"z":null},"b":18446744073709551615})");
    EXPECT_EQ(*write_json_value(JsonValue("tab\there \x7f /")), "\"tab\\there \x7f /\"");
    EXPECT_FALSE(write_json_value(JsonValue("\xff")));
    EXPECT_EQ(read_error<JsonValue>("[1] [2]"), "trailing characters");
}

// LC_NUMERIC set to German, as GTK sets it from the environment of a German desktop; generated
// into a scratch folder when the system has not generated it. Back to "C" at the end.
class CommaDecimalLocale {
public:
    // Every failure here is silent; the caller has to ask active() whether the locale took effect.
    CommaDecimalLocale()
    {
        if (std::setlocale(LC_NUMERIC, name))
            return;
        // mkdtemp replaces the six X characters in place, so afterwards pattern holds the real
        // folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "vensilor-locale-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        // Recorded before localedef runs, so that the destructor removes the folder even if
        // generating the locale fails.
        m_generated = pattern;
        std::string const command = "localedef -i de_DE -f UTF-8 '" + pattern + "/" + name + "' >/dev/null 2>&1";
        // LOCPATH must be set before the second setlocale call, which otherwise would not look in
        // the scratch folder.
        if (std::system(command.c_str()) == 0 && ::setenv("LOCPATH", pattern.c_str(), 1) == 0)
            std::setlocale(LC_NUMERIC, name);
    }
    ~CommaDecimalLocale()
    {
        std::setlocale(LC_NUMERIC, "C");
        // When the system already had the locale there is no folder, and LOCPATH was not touched.
        if (m_generated) {
            ::unsetenv("LOCPATH");
            std::filesystem::remove_all(*m_generated);
        }
    }
    // A copy would reset the locale and delete the folder while the first object still needs them.
    CommaDecimalLocale(CommaDecimalLocale const&) = delete;
    CommaDecimalLocale& operator=(CommaDecimalLocale const&) = delete;

    // Asks the C library for the decimal point in effect, so it holds whichever way the locale was
    // found.
    bool active() const { return std::string_view(std::localeconv()->decimal_point) == ","; }

    // Serves as the locale name and as the name of the generated folder, which must match for the
    // lookup through LOCPATH to find it.
    static constexpr char name[] = "de_DE.UTF-8";

private:
    std::optional<std::filesystem::path> m_generated;
};

TEST(JsonValue, NumbersReadTheSameUnderACommaDecimalLocale)
{
    // Lives until the test returns, including through a skip or a failed ASSERT, so later tests
    // run under "C" again.
    CommaDecimalLocale const german;
    if (!german.active())
        GTEST_SKIP() << CommaDecimalLocale::name << " is not on this system and localedef could not make it";
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // A 1 after 400 zeros times 1e5 is about 1e-396, far below the smallest double. It is a named
    // variable because Case holds only a view of it.
    std::string const small_fraction = "0." + std::string(400, '0') + "1e5";
    // A reader that relied on the locale would stop at the point in 12.5, and such a writer would
    // put a comma there. The integer 18446744073709551616 is one too large for 64 bits and so
    // becomes a double, while 1e3 comes back as 1000.0 and stays recognisable as a floating-point
    // number.
    for (auto const& [text, written] : {
             Case{R"({"size":12.5})", R"({"size":12.5})"},
             Case{"[-0.25,1e3,2.5E-3,0.1]", "[-0.25,1000.0,0.0025,0.1]"},
             Case{"18446744073709551616", "1.8446744073709552e+19"},
             // Too small for a double: zero, its sign kept.
             Case{"[1e-400,-1e-400,1e-9999]", "[0.0,-0.0,0.0]"},
             Case{"[0.00001e-320,1e-99999999999999999999]", "[0.0,0.0]"},
             Case{small_fraction, "0.0"},
             Case{"[1e308,-1.7976931348623157e308,-0.0]", "[1e+308,-1.7976931348623157e+308,-0.0]"},
         }) {
        auto const value = parse_json_value(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(*write_json_value(*value), written) << text;
    }
}

TEST(JsonValue, ExponentsAtTheLimitsOfTheirTypeKeepTheirSide)
{
    // The mantissa's own power of ten added to an exponent near the largest one an integer holds:
    // "10e9223372036854775807" is ten times 1e9223372036854775807, still an infinity.
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // 0.01 contributes -2, so the true exponent is -9223372036854775809, one below what a signed
    // 64-bit integer holds. If the sum wrapped round, it would become hugely positive and the zero
    // would turn into an infinity.
    for (auto const& [text, written] : {
             Case{"0.01e-9223372036854775807", "0.0"},
             Case{"-0.001e-9223372036854775808", "-0.0"},
         }) {
        auto const value = parse_json_value(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(*write_json_value(*value), written) << text;
    }
    // The opposite side: 10 contributes +1 to the largest exponent, and a wrapped sum would give
    // zero instead of a refusal. In the last text the exponent alone has too many digits for an
    // integer, and the small mantissa must not rescue it.
    for (auto const* text :
         {"10e9223372036854775807", "-123e+9223372036854775807", "0.0000001e99999999999999999999999"})
        EXPECT_EQ(read_error<JsonValue>(text), "number too large for a double") << text;
}

TEST(JsonValue, ANumberTooLargeForADoubleIsRefusedWhereItIsKept)
{
    // An infinity has no JSON text: it would be written back as null. A value that is kept may
    // not hold one; a member that is skipped may.
    std::string const big_mantissa = "1" + std::string(400, '0') + "e-5";
    // Left without its closing brace so that the loop can append an unknown member with the number
    // under test.
    std::string const destination = R"({"client_uuid":"c","client_name":"n","folder_name":"f","destination":"d")";
    for (auto const& text : {std::string("[1.5e+9999]"), std::string("[-1e+9999]"), std::string(R"({"a":[1,1e400]})"),
                             std::string("1.8e308"), std::string("1e99999999999999999999"), big_mantissa}) {
        // The same number is tried both ways: kept in a generic value it is an error, under an
        // unknown key it is dropped and the record is still read. big_mantissa is 1e395 once its
        // exponent is applied, so the digits before the exponent count too.
        EXPECT_EQ(read_error<JsonValue>(text), "number too large for a double") << text;
        auto const skipped = from_json<Destination>(destination + R"(,"unknown":)" + text + "}");
        ASSERT_TRUE(skipped) << text << ": " << skipped.error().debug_text();
        EXPECT_EQ(skipped->folder_name, "f");
    }
    // The largest doubles, and numbers too small for one (zero, its sign kept), are still read.
    auto const edges = parse_json_value("[1e308,-1.7976931348623157e308,-0,-0.0,1e-9999,-1e-9999]");
    ASSERT_TRUE(edges);
    // -0 is read as an integer and loses its sign, while -0.0 is a double and keeps it.
    EXPECT_EQ(*write_json_value(*edges), "[1e+308,-1.7976931348623157e+308,0,-0.0,0.0,-0.0]");
}

// One element that is not a string, or that the predicate turns down, fails the whole list instead
// of being left out. An empty list is a success, not an error.
TEST(JsonValue, StringList)
{
    auto const is_url = [](std::string_view text) { return text.starts_with("vensilor-desktop://"); };
    auto const urls = parse_string_list(R"(["vensilor-desktop://a", "vensilor-desktop://b"])", is_url);
    ASSERT_TRUE(urls);
    EXPECT_EQ(*urls, (std::vector<std::string>{"vensilor-desktop://a", "vensilor-desktop://b"}));
    EXPECT_FALSE(parse_string_list(R"(["vensilor-desktop://a","not a url"])", is_url));
    EXPECT_FALSE(parse_string_list(R"(["vensilor-desktop://a",1])", is_url));
    EXPECT_FALSE(parse_string_list(R"("vensilor-desktop://a")", is_url));
    EXPECT_TRUE(parse_string_list("[]", is_url)->empty());
}

TEST(JsonText, StringsAreWrittenInTheOneEscapedForm)
{
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // DEL and valid UTF-8 are written as they are. A byte that is not valid UTF-8 becomes U+FFFD
    // here, whereas write_json_value above fails on it. The last row gives its length of 7 because
    // the view would otherwise end at the NUL.
    Case const cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\"\"", R"("\"\"")"},
        {"tab\there\n", R"("tab\there\n")"},
        {"\b\f\r", R"("\b\f\r")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"x\x7fy", "\"x\x7fy\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"bad\xff byte\xC3", "\"bad\xEF\xBF\xBD byte\xEF\xBF\xBD\""},
        {std::string_view("nul\0end", 7), R"("nul\u0000end")"},
    };
    for (auto const& c : cases) {
        // finish() is called on a moved writer and gives up its text, so each case needs a new
        // one.
        JsonWriter writer;
        writer.string(c.text);
        EXPECT_EQ(std::move(writer).finish().value(), c.written) << c.text;
    }
}

} // namespace
} // namespace vensilor::records
