/*
 * Checks UTF-8 measuring, decoding, encoding, cutting, validation and repair, mostly at the edges
 * where a sequence turns from valid to malformed. Bytes are written as escapes, so the expected
 * results do not depend on the encoding of the source.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace {

using namespace vensilor::base;
using namespace std::string_literals;

struct Sequence {
    std::string text;
    std::size_t length; // of the sequence at the start, 0 when malformed
};

TEST(Utf8, SequenceLengthsAtTheEdgesOfEachForm)
{
    // The zero rows sit next to valid ones: E0 9F BF would be U+07FF, which fits in two bytes,
    // while E0 A0 80 is U+0800, the first code point that needs three.
    std::vector<Sequence> const cases{
        {"a", 1},
        {"\x7F", 1},
        {"\0"s, 1},
        {"\xC2\x80", 2},
        {"\xDF\xBF", 2},
        {"\xC1\xBF", 0},
        {"\xC2", 0},
        {"\xC2\x41", 0},
        {"\xE0\xA0\x80", 3},
        {"\xE0\x9F\xBF", 0}, // overlong
        {"\xED\x9F\xBF", 3},
        {"\xED\xA0\x80", 0}, // surrogate
        {"\xEF\xBF\xBF", 3},
        {"\xE1\x80", 0},
        {"\xF0\x90\x80\x80", 4},
        {"\xF0\x8F\xBF\xBF", 0}, // overlong
        {"\xF4\x8F\xBF\xBF", 4},
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\x80", 0},
        {"\xFF", 0},
    };
    for (auto const& c : cases)
        EXPECT_EQ(utf8_sequence_length(c.text), c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(utf8_sequence_length(""), 0u);
    // The second argument is where to start: at 1 the two-byte sequence after the letter is
    // measured.
    EXPECT_EQ(utf8_sequence_length("a\xC3\xA9", 1), 2u);
}

TEST(Utf8, NextCodePointDecodesAndStaysOnMalformedInput)
{
    std::string const text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3";
    std::size_t at = 0;
    std::vector<char32_t> codes;
    // The loop ends at the lone C3, which is not consumed: the text has 1 + 2 + 3 + 4 + 1 = 11
    // bytes, so the position stays at 10.
    while (auto code = next_code_point(text, at))
        codes.push_back(*code);
    EXPECT_EQ(codes, (std::vector<char32_t>{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
    EXPECT_EQ(at, text.size() - 1);
}

TEST(Utf8, EncodesEachLengthAndDecodesBack)
{
    for (char32_t const code :
         {U'\0', U'a', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        std::string text;
        append_utf8(text, code);
        std::size_t at = 0;
        EXPECT_EQ(next_code_point(text, at), code) << static_cast<std::uint32_t>(code);
        EXPECT_EQ(at, text.size());
    }
}

TEST(Utf8, PrefixEndsBetweenTwoSequences)
{
    struct Case {
        std::string_view text;
        std::size_t most;
        std::string_view prefix;
    };
    // The limit counts bytes, not characters, and the cut moves back to the start of a sequence
    // that does not fit.
    for (auto const& c : std::vector<Case>{
             {"abc", 5, "abc"},
             {"abc", 2, "ab"},
             {"a\xC3\xA9", 2, "a"}, // é is not split
             {"a\xC3\xA9", 3, "a\xC3\xA9"},
             {"\xF0\x9F\x98\x80z", 3, ""},  // nor a four-byte sequence
             {"a\xFF\xC3\xA9", 2, "a\xFF"}, // an ill-formed byte stands alone
             {"abc", 0, ""},
         })
        EXPECT_EQ(utf8_prefix(c.text, c.most), c.prefix) << testing::PrintToString(c.text) << " " << c.most;
}

TEST(Utf8, ValidityOfWholeTexts)
{
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("ends early \xE2\x82"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80 surrogate"));
}

TEST(Utf8, EachMaximalSubpartBecomesOneReplacement)
{
    // U+FFFD, the replacement character, in UTF-8.
    std::string const r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // ED cannot be followed by A0, so ED, A0 and 80 are replaced one by one. Literals are split
    // before a letter such as a, which the hex escape would otherwise take in as another digit.
    std::vector<Case> const cases{
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"\xE2\x82", r}, // a cut sequence is one subpart
        {"\xE2\x82"
         "a",
         r + "a"},
        {"\xF0\x80\x80", r + r + r}, // no valid second byte: each byte alone
        {"\xED\xA0\x80", r + r + r},
        {"\xC0\xAF", r + r},
        {"a\xFF"
         "b",
         "a" + r + "b"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_scalar_values(c.in), c.out) << testing::PrintToString(c.in);
}

} // namespace
