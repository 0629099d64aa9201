/*
 * Hashes bytes with OpenSSL's one-shot SHA-256 and writes bytes as lowercase hex or unpadded
 * URL-safe Base64. The functions share no state, and a failed digest ends the process, so callers
 * have no error to handle.
 */
#include "app/identity/digest.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace vensilor::identity {

Sha256 sha256(std::string_view bytes)
{
    Sha256 digest{};
    unsigned int length = 0;
    // A one-shot digest with the default provider fails only without memory.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        std::abort();
    return digest;
}

std::string to_hex(Sha256 const& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    // The high half goes first and zeros are kept: 0x0A gives "0a".
    for (unsigned char byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::string to_base64url(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the other
    // bytes of the group.
    auto const at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned const n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One byte left over gives two characters, two give three: a lone 0xFF becomes "_w".
    std::size_t const rest = bytes.size() - i;
    if (rest == 1) {
        unsigned const n = at(i) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        unsigned const n = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

} // namespace vensilor::identity
