/*
 * Checks the hex, Base64, SHA-256 and UUID helpers against fixed expected results, and the two
 * decoders also against input they must refuse. The tests share no state and can run in any order.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"

namespace {

using namespace vensilor::base;
using namespace std::string_literals;

TEST(Hex, DigitsBothWaysAndRefusals)
{
    // The s suffix keeps the literal's full length; as a plain C string it would end at its
    // leading zero byte.
    EXPECT_EQ(to_hex("\x00\x01\x7f\x80\xff"s), "00017f80ff");
    EXPECT_EQ(to_hex(""), "");
    EXPECT_EQ(hex_value('a'), 10);
    EXPECT_EQ(hex_value('F'), 15);
    EXPECT_EQ(hex_value('g'), -1);
    EXPECT_EQ(from_hex("00ff7F"), "\x00\xff\x7f"s);
    // An odd length, a letter past f, blanks and a 0x prefix each refuse the whole text.
    for (std::string_view bad : {"0", "0g", "  ", "0x00"})
        EXPECT_FALSE(from_hex(bad)) << bad;
}

TEST(Base64, Rfc4648Vectors)
{
    struct Case {
        std::string bytes;
        std::string standard;
        std::string url;
    };
    // The last row's 24 bits split into 62, 63, 62, 63, the two values whose characters differ
    // between the alphabets.
    std::vector<Case> const cases{
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(to_base64(c.bytes), c.standard);
        EXPECT_EQ(to_base64url(c.bytes), c.url);
        EXPECT_EQ(from_base64(c.standard), c.bytes) << c.standard;
    }
}

TEST(Base64, DecodingRefusesWhatIsNotCanonical)
{
    // Zh== and Zm9= have the right length but leave set bits after their last whole byte.
    for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zm9v=", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9v", "-_-_", "Zg=a"})
        EXPECT_FALSE(from_base64(bad)) << bad;
    EXPECT_EQ(from_base64("Zm9v\r\nYmFy\n", Whitespace::Skip), "foobar");
    EXPECT_EQ(from_base64(" Zg= =", Whitespace::Skip), "f");
    // Skipping the line break does not let a second text follow the padding.
    EXPECT_FALSE(from_base64("Zg==\nZg==", Whitespace::Skip));
}

TEST(Sha256, OneShotAndPiecewiseAgree)
{
    EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256Hasher hasher;
    hasher.update("a");
    hasher.update("bc");
    EXPECT_EQ(hasher.finish(), sha256("abc"));
    // The hasher starts over after a digest.
    hasher.update("abc");
    EXPECT_EQ(hasher.finish(), sha256("abc"));
}

TEST(Uuid, RandomVersionFourInCanonicalForm)
{
    // The fixed 4 is the version, and 8, 9, a or b carries the variant bits.
    std::regex const form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto const id = new_uuid();
        ASSERT_TRUE(id);
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
