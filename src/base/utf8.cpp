/*
 * Checks, walks, cuts, repairs and writes UTF-8 text. The reading functions rest on one routine
 * that measures the sequence at a position and tells whether it is valid, so they agree on where a
 * sequence ends. Its rules come from the lead byte, which fixes the length and the range of the
 * second byte.
 */
#include "base/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vensilor::base {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Only the second byte has bounds that depend on the lead; later ones are always 0x80 to 0xBF.
struct Lead {
    std::size_t length = 0;  // 0: not a lead byte of a valid sequence
    std::uint8_t low = 0x80; // bounds of the second byte
    std::uint8_t high = 0xBF;
};

// 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up lie beyond U+10FFFF. The narrowed
// second bytes refuse overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and values above
// U+10FFFF after 0xF4.
Lead lead_of(std::uint8_t byte)
{
    if (byte < 0x80)
        return {1};
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2};
    if (byte >= 0xE0 && byte <= 0xEF)
        return {3, std::uint8_t(byte == 0xE0 ? 0xA0 : 0x80), std::uint8_t(byte == 0xED ? 0x9F : 0xBF)};
    if (byte >= 0xF0 && byte <= 0xF4)
        return {4, std::uint8_t(byte == 0xF0 ? 0x90 : 0x80), std::uint8_t(byte == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

// How many bytes from `at` belong to the sequence: all of it when valid, else its maximal
// subpart (at least 1).
std::size_t taken_at(std::string_view text, std::size_t at, bool& valid)
{
    auto const byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    Lead const lead = lead_of(byte(at));
    valid = false;
    if (lead.length == 0)
        return 1;
    std::size_t taken = 1;
    for (; taken < lead.length; ++taken) {
        if (at + taken >= text.size())
            return taken;
        std::uint8_t const next = byte(at + taken);
        std::uint8_t const low = taken == 1 ? lead.low : 0x80;
        std::uint8_t const high = taken == 1 ? lead.high : 0xBF;
        // The offending byte is not taken, as it may start a sequence itself: E2 82 41 takes two
        // bytes and leaves the 'A'. ED A0 80 fails at its second byte, so each of its bytes is
        // taken alone.
        if (next < low || next > high)
            return taken;
    }
    valid = true;
    return taken;
}

} // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return 0;
    bool valid = false;
    std::size_t const taken = taken_at(text, at, valid);
    return valid ? taken : 0;
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at)
{
    std::size_t const length = utf8_sequence_length(text, at);
    if (length == 0)
        return std::nullopt;
    auto const byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    // Indexed by sequence length; the mask keeps the payload bits of the lead byte. E2 82 AC gives
    // 0x2, then 0x82, then 0x20AC.
    static constexpr std::uint8_t lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = byte(0) & lead_mask[length];
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (byte(i) & 0x3F);
    at += length;
    return code;
}

std::string_view utf8_prefix(std::string_view text, std::size_t most)
{
    std::size_t end = 0;
    while (end < text.size()) {
        // A malformed byte has length 0 and counts as 1, so the loop always moves on. With "a" and
        // a three-byte sequence, a limit of 3 gives just "a".
        std::size_t const length = std::max<std::size_t>(1, utf8_sequence_length(text, end));
        if (end + length > most)
            break;
        end += length;
    }
    return text.substr(0, end);
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // Most text is ASCII: eight bytes at a time while none has its high bit set.
        while (text.size() - at >= 8) {
            // memcpy reads the word at any alignment, and the mask is the same in each byte, so
            // byte order does not matter.
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, 8);
            if ((word & 0x8080808080808080ull) != 0)
                break;
            at += 8;
        }
        if (at == text.size())
            break;
        if (static_cast<std::uint8_t>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t const length = utf8_sequence_length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string to_scalar_values(std::string_view bytes)
{
    std::string out;
    // A guess only: one bad byte becomes three, so the result can outgrow it.
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        bool valid = false;
        std::size_t const taken = taken_at(bytes, at, valid);
        if (valid)
            out.append(bytes.substr(at, taken));
        else
            out += replacement;
        at += taken;
    }
    return out;
}

// The thresholds pick the shortest form, the only valid one: 0x20AC falls below 0x10000 and gives
// E2 82 AC.
void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

} // namespace vensilor::base
