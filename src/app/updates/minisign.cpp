/*
 * Parses a minisign public key and verifies a signature file against bytes in memory. Both inputs
 * are Base64 of a text file whose key or signature lines are Base64 themselves, hence the two
 * rounds of decoding. Verification goes from the layout to the key id, the signature over the
 * bytes and last the signature over the trusted comment; a failure at any step gives false without
 * a reason.
 */
#include "app/updates/minisign.hpp"

#include <cstring>
#include <mutex>
#include <vector>

#include <sodium.h>

#include "base/base64.hpp"

namespace vensilor::updates {

namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

// call_once lets concurrent callers share one initialisation. sodium_init returns 1 when the
// library was already initialised, so 0 and 1 both count as ready; a failure is remembered and not
// retried.
bool sodium_ready()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::optional<std::string> decode_base64(std::string_view text)
{
    return base::from_base64(text, base::Whitespace::Skip);
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_of_file)
{
    auto const file = decode_base64(base64_of_file);
    if (!file)
        return std::nullopt;
    auto const lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return std::nullopt;
    auto const raw = decode_base64(lines[1]);
    // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The size check
    // keeps the copies below in bounds.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

bool verify_minisign(MinisignPublicKey const& key, std::string_view base64_of_signature,
                     std::span<unsigned char const> bytes)
{
    if (!sodium_ready())
        return false;
    auto const file = decode_base64(base64_of_signature);
    if (!file)
        return false;
    auto const lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
        return false;
    auto const signature = decode_base64(lines[1]);
    auto const global = decode_base64(lines[3]);
    // 74 bytes are algorithm (2), key id (8) and signature (64); the global signature is a bare
    // 64.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return false;
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
        return false;
    auto const* sig = reinterpret_cast<unsigned char const*>(signature->data() + 10);

    bool signed_ok = false;
    // The two tags differ only in case. The digest has to be the full 64 bytes, unkeyed, to match
    // what was signed. With any other tag `signed_ok` stays false.
    if (signature->compare(0, 2, "ED") == 0) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        if (crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0) != 0)
            return false;
        signed_ok = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data()) == 0;
    } else if (signature->compare(0, 2, "Ed") == 0) {
        signed_ok = crypto_sign_verify_detached(sig, bytes.data(), bytes.size(), key.key.data()) == 0;
    }
    if (!signed_ok)
        return false;

    // The global signature binds the trusted comment to this signature.
    std::string const comment(lines[2].substr(trusted_prefix.size()));
    // The signed message is the 64 signature bytes followed by the comment without its prefix or
    // line ending; a single extra byte would make the check fail.
    std::vector<unsigned char> signed_comment(sig, sig + 64);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    return crypto_sign_verify_detached(reinterpret_cast<unsigned char const*>(global->data()), signed_comment.data(),
                                       signed_comment.size(), key.key.data())
        == 0;
}

} // namespace vensilor::updates
