/*
 * Converts bytes to Base64 text and back. Both written forms go through one routine that takes the
 * alphabet and whether to pad, so they differ only in those arguments. The decoder knows the
 * standard alphabet alone, through a table built at compile time from the encoder's own string,
 * and gathers four characters into a 24-bit group before it gives out bytes.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace vensilor::base {

namespace {

constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

enum class Padding { With, Without };

// Three bytes make a 24-bit number, cut from the top into four 6-bit indexes. Leftover bytes are
// filled up with zero bits: the single byte 0x4D gives indexes 19 and 16, so "TQ==" with padding
// and "TQ" without.
std::string encode(std::span<unsigned char const> bytes, char const* alphabet, Padding padding)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t const rest = bytes.size() - i;
    if (rest == 0)
        return out;
    std::uint32_t const n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2)
        out += alphabet[(n >> 6) & 63];
    if (padding == Padding::With)
        out.append(3 - rest, '=');
    return out;
}

std::span<unsigned char const> bytes_of(std::string_view text)
{
    return {reinterpret_cast<unsigned char const*>(text.data()), text.size()};
}

constexpr std::array<std::int8_t, 256> decoding_table()
{
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    // '-' and '_' keep their -1, so URL-safe text that uses them is refused.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(standard_alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

bool is_skipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string to_base64(std::span<unsigned char const> bytes) { return encode(bytes, standard_alphabet, Padding::With); }

std::string to_base64(std::string_view bytes) { return to_base64(bytes_of(bytes)); }

std::string to_base64url(std::string_view bytes) { return encode(bytes_of(bytes), url_alphabet, Padding::Without); }

std::optional<std::string> from_base64(std::string_view text, Whitespace whitespace)
{
    static constexpr auto table = decoding_table();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int in_group = 0; // characters of the current group of four, padding included
    int padding = 0;
    bool ended = false; // a padded group ends the text
    for (char const c : text) {
        if (whitespace == Whitespace::Skip && is_skipped(c))
            continue;
        // Blanks were passed over above, so with Skip a line end after the padding is still
        // accepted.
        if (ended)
            return std::nullopt;
        if (c == '=') {
            // Padding only in the last two places of a group.
            if (in_group < 2)
                return std::nullopt;
            ++padding;
        } else {
            std::int8_t const value = table[static_cast<unsigned char>(c)];
            if (value < 0 || padding > 0)
                return std::nullopt;
            // The first character fills bits 23 to 18, the fourth bits 5 to 0; a '=' leaves its
            // bits zero.
            group |= static_cast<std::uint32_t>(value) << (18 - 6 * in_group);
        }
        if (++in_group < 4)
            continue;
        // The bits the padding hides must be zero, so that each text has one decoding.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        // "TQ==" makes the group 0x4D0000 and gives the one byte 0x4D; "TR==" makes 0x4D1000 and
        // was refused above.
        for (int k = 0; k < 3 - padding; ++k)
            out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        ended = padding > 0;
        in_group = 0;
        group = 0;
    }
    // Text that stops inside a group is refused, while empty text gives an empty string.
    if (in_group != 0)
        return std::nullopt;
    return out;
}

} // namespace vensilor::base
