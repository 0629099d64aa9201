/*
 * Converts 128-bit integers to and from decimal text, digit by digit.
 */
#include "records/uint128.hpp"

#include <algorithm>

namespace vensilor::records {

std::string uint128_to_string(UInt128 value)
{
    // The loop below would give zero no digits at all.
    if (value == 0)
        return "0";
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::optional<UInt128> parse_uint128(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    UInt128 constexpr max = ~UInt128(0);
    UInt128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = static_cast<unsigned>(c - '0');
        // Tests value * 10 + digit > max without overflowing: max ends in 5, so at value = max /
        // 10 a 5 fits and a 6 is refused.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace vensilor::records
