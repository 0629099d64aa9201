#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

// URLs as the WHATWG URL Standard parses them, for every address the program takes from outside
// (workspace addresses, deep links, storage and download addresses). Only the serialisation
// (`href`) is ever handed to the HTTP client: giving it the raw text would let its own, different
// parser pick another host than the one that was checked.
namespace vensilor::network {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
    std::string scheme; // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host; // serialised: IPv6 in brackets, a domain in ASCII lower case
    HostKind host_kind = HostKind::Empty;
    std::optional<std::uint16_t> port; // none also when it is the scheme's default
    bool opaque_path = false;          // then `path` holds exactly one item, the opaque path
    std::vector<std::string> path;
    std::optional<std::string> query; // without "?"; empty but present for "…?"
    std::optional<std::string> fragment;

    bool is_special() const;
    std::string href() const;
    std::string pathname() const;
    // "host" or "host:port", empty without a host.
    std::string host_and_port() const;
    // The ASCII serialisation of the origin; "null" for an opaque origin.
    std::string origin() const;

    bool operator==(Url const&) const = default;
};

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The basic URL parser, without a state override. None on failure.
std::optional<Url> parse_url(std::string_view input, Url const* base = nullptr);

// Percent-encode sets of the standard, each including the ones before it where it says so.
enum class EncodeSet : std::uint8_t {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);
// Percent-encodes each byte of the UTF-8 text that is in the set (upper-case hex).
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);
// Bytes: "%XX" with two hex digits becomes the byte, anything else stays.
std::string percent_decode(std::string_view text);

// UTF-8 text with every ill-formed sequence replaced by U+FFFD, as decoding text from bytes does.
using base::to_scalar_values;

} // namespace vensilor::network
