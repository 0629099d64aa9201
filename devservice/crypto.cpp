/*
 * Wraps OpenSSL and libsodium in functions that take a string view and hand back an owned string.
 * The one-shot digests go through a shared helper, as do both base64 forms, while the piecewise
 * SHA-256 keeps an OpenSSL context from one call to the next. Whatever uses libsodium has it
 * initialised first, either directly or through a function it calls. Tokens and new UUIDs are
 * built from the same random source, and both UUID functions cut 32 hex digits into the same
 * 8-4-4-4-12 groups.
 */
#include "devservice/crypto.hpp"

#include <array>
#include <cctype>
#include <stdexcept>

#include <openssl/evp.h>
#include <sodium.h>

namespace vensilor::devservice::crypto {

namespace {

// The function-local static runs sodium_init once, on the first call, even when several threads
// arrive together.
void ensure_sodium()
{
    static int const ready = sodium_init();
    (void)ready;
}

std::string digest(char const* name, std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    bool const ok = md && EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) == 1;
    // Freed before the check, so that the throw leaks nothing; freeing null does nothing when the
    // fetch found no such algorithm.
    EVP_MD_free(md);
    if (!ok)
        throw std::runtime_error("digest unavailable");
    return std::string(reinterpret_cast<char const*>(out.data()), length);
}

std::string encode(std::string_view bytes, int variant)
{
    ensure_sodium();
    // The length libsodium gives counts the terminating NUL: 3 bytes need 5 characters, of which 4
    // are text.
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
                      variant);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

} // namespace

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Bytes are read as unsigned, since a negative one would give a negative index: 0xaf gives 10
    // and 15, so "af".
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string sha256(std::string_view bytes) { return digest("SHA256", bytes); }

// Defined here because the header only forward-declares the context type and so needs no OpenSSL
// include.
void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256()
    : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("digest unavailable");
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size()); }

// Ends the digest. The context is not started again afterwards, so call this once, after the last
// update.
std::string Sha256::finish()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx.get(), out.data(), &length);
    return std::string(reinterpret_cast<char const*>(out.data()), length);
}

std::string md5_hex(std::string_view bytes) { return hex(digest("MD5", bytes)); }

std::string hmac_sha256_hex(std::string_view key, std::string_view message)
{
    std::array<unsigned char, 32> out{};
    std::size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                   reinterpret_cast<unsigned char const*>(message.data()), message.size(), out.data(), out.size(),
                   &length))
        throw std::runtime_error("HMAC unavailable");
    return hex(std::string_view(reinterpret_cast<char const*>(out.data()), length));
}

std::string blake2b_512(std::string_view bytes)
{
    ensure_sodium();
    std::string out(crypto_generichash_BYTES_MAX, '\0');
    // The null key of length 0 makes this the plain, unkeyed hash, at its longest output of 64
    // bytes.
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                       reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), nullptr, 0);
    return out;
}

std::string base64(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string base64url(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::optional<std::string> from_base64(std::string_view text)
{
    ensure_sodium();
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    char const* end = nullptr;
    // Given an end pointer, the decoder can stop at a foreign character and still report success,
    // so the text is accepted only if end reached its last position.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string random_bytes(std::size_t count)
{
    ensure_sodium();
    std::string out(count, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

std::string random_token() { return base64url(random_bytes(32)); }

std::string new_uuid()
{
    std::string b = random_bytes(16);
    // Byte 6 keeps its low four bits below version 4, and byte 8 its low six below the variant
    // bits 10: 0xff becomes 0x4f and 0xbf.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    const std::string h = hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::optional<std::string> canonical_uuid(std::string_view text)
{
    // Set once a prefix or braces were taken off. What is left must then be the hyphenated form,
    // as 32 bare digits are accepted only on their own.
    bool wrapped = false;
    if (text.starts_with("urn:uuid:")) {
        text.remove_prefix(9);
        wrapped = true;
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
        wrapped = true;
    }
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bool const dash_place = i == 8 || i == 13 || i == 18 || i == 23;
            // A hyphen must stand at 8, 13, 18 and 23 and nowhere else, which leaves 36 - 4 = 32
            // digits for the cuts at the end.
            if (dash_place != (text[i] == '-'))
                return std::nullopt;
            if (!dash_place)
                digits += text[i];
        }
    } else if (text.size() == 32 && !wrapped) {
        digits = text;
    } else {
        return std::nullopt;
    }
    for (char& c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4)
        + "-" + digits.substr(20);
}

bool equal_in_constant_time(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered without leaving the loop early, so the time taken does not tell
    // where the first one lies.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace vensilor::devservice::crypto
