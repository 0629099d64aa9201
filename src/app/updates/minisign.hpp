#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// minisign signatures, checked with libsodium: the legacy algorithm "Ed" (Ed25519 over the file)
// and the prehashed "ED" (Ed25519 over its BLAKE2b-512), with the key id and the global
// signature over the trusted comment.
namespace vensilor::updates {

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// From the Base64 of the public key file (comment line and key line).
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_of_file);

// `base64_of_signature` is the Base64 of the four-line .minisig file.
bool verify_minisign(MinisignPublicKey const& key, std::string_view base64_of_signature,
                     std::span<unsigned char const> bytes);

} // namespace vensilor::updates
