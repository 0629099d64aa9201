#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

// Small wrappers over OpenSSL EVP and libsodium, byte strings in std::string.
namespace vensilor::devservice::crypto {

std::string sha256(std::string_view bytes);
// The SHA-256 of bytes that come in pieces.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    std::string finish(); // the raw digest

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_ctx;
};
std::string hex(std::string_view bytes); // lower case
std::string md5_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string blake2b_512(std::string_view bytes);

std::string base64(std::string_view bytes);
std::string base64url(std::string_view bytes); // no padding
std::optional<std::string> from_base64(std::string_view text);

std::string random_bytes(std::size_t count);
std::string random_token(); // 32 random bytes, base64url
std::string new_uuid();     // version 4, lower-case, hyphenated

// The canonical lower-case hyphenated form of any of the four UUID text forms, or none.
std::optional<std::string> canonical_uuid(std::string_view text);

bool equal_in_constant_time(std::string_view a, std::string_view b);

} // namespace vensilor::devservice::crypto
