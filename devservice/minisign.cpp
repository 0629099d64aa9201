/*
 * Makes Ed25519 keys and signatures with libsodium and puts them into minisign's text formats. A
 * MinisignKey carries raw bytes, filled either by make_minisign_key or by read_secret_key_file,
 * which parses what secret_key_file writes; those two must keep the same byte layout. sign_file
 * then uses the key for two detached signatures, one over the data and one that binds the trusted
 * comment to the first.
 */
#include "devservice/minisign.hpp"

#include <cstdio>

#include <sodium.h>

#include "devservice/crypto.hpp"

namespace vensilor::devservice {

namespace {

// Comes to 54 bytes, so in the decoded blob the key id starts at 54, the secret key at 62 and the
// checksum at 126, and the whole is 158 bytes long.
constexpr std::size_t header_size = 2 + 2 + 2 + 32 + 8 + 8; // algorithm, kdf, checksum kind, salt, limits

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// An unkeyed 32-byte BLAKE2b hash over the algorithm mark, key id and secret key, in that order;
// both writing and reading the secret key file depend on it.
std::string key_checksum(const MinisignKey& key)
{
    std::string input = "Ed" + key.key_id + key.secret_key;
    std::string out(32, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(), bytes_of(input), input.size(), nullptr,
                       0);
    return out;
}

// minisign prints the key id as the little-endian number in upper-case hex.
std::string key_id_text(const MinisignKey& key)
{
    std::string text;
    char digits[3];
    // Walks from the last byte to the first, so bytes 01 02 .. 08 print as 0807060504030201.
    // Testing before the decrement keeps the unsigned index from wrapping at zero.
    for (std::size_t i = key.key_id.size(); i-- > 0;) {
        // The cast stops a byte of 0x80 or more from being sign-extended, which would print FF in
        // place of its own digits.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(key.key_id[i]));
        text += digits;
    }
    return text;
}

std::string detached(const MinisignKey& key, std::string_view message)
{
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         bytes_of(key.secret_key));
    return sig;
}

// Counts lines from zero and returns a view into text, so text must outlive the result. A missing
// line gives an empty view.
std::string_view line(std::string_view text, std::size_t index)
{
    for (std::size_t i = 0; i < index; ++i) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return {};
        text.remove_prefix(end + 1);
    }
    auto end = text.find('\n');
    std::string_view found = text.substr(0, end);
    if (found.ends_with('\r'))
        found.remove_suffix(1);
    return found;
}

} // namespace

MinisignKey make_minisign_key()
{
    crypto::random_bytes(0); // makes sure libsodium is ready
    MinisignKey key;
    key.public_key.assign(crypto_sign_PUBLICKEYBYTES, '\0');
    key.secret_key.assign(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(key.public_key.data()),
                        reinterpret_cast<unsigned char*>(key.secret_key.data()));
    key.key_id = crypto::random_bytes(8);
    return key;
}

std::string public_key_file(const MinisignKey& key)
{
    return "untrusted comment: minisign public key " + key_id_text(key) + "\n"
        + crypto::base64("Ed" + key.key_id + key.public_key) + "\n";
}

std::string secret_key_file(const MinisignKey& key)
{
    std::string blob = "Ed";
    blob += std::string(2, '\0'); // no key derivation: the file is not encrypted
    blob += "B2";
    blob += std::string(32 + 8 + 8, '\0');
    blob += key.key_id + key.secret_key + key_checksum(key);
    return "untrusted comment: minisign secret key " + key_id_text(key) + " (dev service, unencrypted)\n"
        + crypto::base64(blob) + "\n";
}

Result<MinisignKey> read_secret_key_file(std::string_view text)
{
    const auto blob = crypto::from_base64(line(text, 1));
    if (!blob || blob->size() != header_size + 8 + 64 + 32)
        return Failure{"the minisign secret key file is malformed"};
    if (blob->compare(0, 2, "Ed") != 0 || blob->compare(4, 2, "B2") != 0)
        return Failure{"the minisign secret key file has an unknown algorithm"};
    if ((*blob)[2] != '\0' || (*blob)[3] != '\0')
        return Failure{"the minisign secret key is encrypted; make it with minisign -G -W"};
    MinisignKey key;
    key.key_id = blob->substr(header_size, 8);
    key.secret_key = blob->substr(header_size + 8, 64);
    // libsodium's secret key is the 32-byte seed followed by the public key, so the second half is
    // the public key.
    key.public_key = key.secret_key.substr(32);
    const std::string checksum = blob->substr(header_size + 8 + 64);
    if (checksum != std::string(32, '\0') && checksum != key_checksum(key))
        return Failure{"the minisign secret key's checksum does not match"};
    return key;
}

std::string sign_file(const MinisignKey& key, std::string_view bytes, SignatureKind kind,
                      std::string_view trusted_comment)
{
    const bool prehashed = kind == SignatureKind::prehashed;
    const std::string signature = prehashed ? detached(key, crypto::blake2b_512(bytes)) : detached(key, bytes);
    // Covers the 64 raw signature bytes followed by the comment, so neither can be swapped without
    // breaking this second signature.
    const std::string global = detached(key, signature + std::string(trusted_comment));
    return "untrusted comment: signature from the Vensilor dev service\n"
        + crypto::base64(std::string(prehashed ? "ED" : "Ed") + key.key_id + signature) + "\n"
        + "trusted comment: " + std::string(trusted_comment) + "\n" + crypto::base64(global) + "\n";
}

} // namespace vensilor::devservice
