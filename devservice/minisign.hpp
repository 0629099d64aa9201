#pragma once

#include <string>
#include <string_view>

#include "devservice/result.hpp"

// Update signing in minisign's own file formats, so that `minisign -V` checks what we sign.
namespace vensilor::devservice {

enum class SignatureKind {
    prehashed, // "ED": Ed25519 over the BLAKE2b-512 of the file, minisign's default
    legacy,    // "Ed": Ed25519 over the file itself (minisign -l)
};

struct MinisignKey {
    std::string key_id;     // 8 bytes
    std::string public_key; // 32 bytes
    std::string secret_key; // 64 bytes (seed and public key)
};

MinisignKey make_minisign_key();

// The two-line public key file and the unencrypted secret key file.
std::string public_key_file(const MinisignKey& key);
std::string secret_key_file(const MinisignKey& key);
Result<MinisignKey> read_secret_key_file(std::string_view text);

// The four-line .minisig text.
std::string sign_file(const MinisignKey& key, std::string_view bytes, SignatureKind kind,
                      std::string_view trusted_comment);

} // namespace vensilor::devservice
