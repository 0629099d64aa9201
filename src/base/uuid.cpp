/*
 * Makes a UUID from 16 random bytes, of which six bits are then fixed.
 */
#include "base/uuid.hpp"

#include <array>

#include <openssl/rand.h>

#include "base/hex.hpp"

namespace vensilor::base {

std::optional<std::string> new_uuid()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::nullopt;
    // The high half of byte 6 becomes the version digit 4, and the top two bits of byte 8 become
    // the variant 10: 0xAB turns into 0x4B, 0x1F into 0x9F.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string const hex = to_hex(bytes);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-'
        + hex.substr(20);
}

} // namespace vensilor::base
