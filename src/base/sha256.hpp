#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// SHA-256 on OpenSSL's EVP interface.
namespace vensilor::base {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

// A running digest, for input that arrives in pieces.
class Sha256Hasher {
public:
    Sha256Hasher();
    Sha256Hasher(Sha256Hasher const&) = delete;
    Sha256Hasher& operator=(Sha256Hasher const&) = delete;
    ~Sha256Hasher();

    void update(std::span<std::byte const> bytes);
    void update(std::string_view bytes);
    // The digest of everything fed since the start; the hasher starts over afterwards.
    Sha256Digest finish();

private:
    void* m_context;
};

} // namespace vensilor::base
