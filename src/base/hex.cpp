/*
 * Turns bytes into hexadecimal text and back, two digits for each byte with the high half first.
 */
#include "base/hex.hpp"

namespace vensilor::base {

std::string to_hex(std::span<unsigned char const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char const byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

std::string to_hex(std::string_view bytes)
{
    return to_hex(std::span(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()));
}

std::optional<std::string> from_hex(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // hex_value gives -1 for anything but a digit, so both halves are checked before they are
        // combined: "4f" gives 4 * 16 + 15 = 79. Empty text skips the loop and gives an empty
        // string.
        int const high = hex_value(text[i]);
        int const low = hex_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

} // namespace vensilor::base
