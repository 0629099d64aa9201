/*
 * Computes SHA-256 digests, either in one call or piece by piece through a hasher that owns an
 * OpenSSL context. A failing OpenSSL call ends the program, so callers have no error to handle.
 */
#include "base/sha256.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace vensilor::base {

namespace {

EVP_MD_CTX* context_of(void* context) { return static_cast<EVP_MD_CTX*>(context); }

} // namespace

// OpenSSL's default provider fails a digest only without memory, which nothing here survives.
Sha256Digest sha256(std::string_view bytes)
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        std::abort();
    return digest;
}

// Leaves a context that is allocated and ready for input, which update and finish rely on without
// checking again.
Sha256Hasher::Sha256Hasher()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(context_of(m_context), EVP_sha256(), nullptr) != 1)
        std::abort();
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(context_of(m_context)); }

void Sha256Hasher::update(std::span<std::byte const> bytes)
{
    if (EVP_DigestUpdate(context_of(m_context), bytes.data(), bytes.size()) != 1)
        std::abort();
}

void Sha256Hasher::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

// Finalizing closes the context to further input, so it is initialized again at once; the next
// update then begins a new digest.
Sha256Digest Sha256Hasher::finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_of(m_context), digest.data(), &length) != 1
        || EVP_DigestInit_ex(context_of(m_context), EVP_sha256(), nullptr) != 1)
        std::abort();
    return digest;
}

} // namespace vensilor::base
