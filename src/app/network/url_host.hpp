#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/network/url.hpp"

// The host parser of the URL Standard: IPv6 in brackets, opaque hosts of non-special schemes,
// and for special schemes domains (through IDNA for labels that need it) and IPv4 addresses.
namespace vensilor::network {

struct ParsedHost {
    std::string text; // serialised
    HostKind kind = HostKind::Domain;
};

enum class HostSyntax : std::uint8_t { Special, NotSpecial };

std::optional<ParsedHost> parse_host(std::string_view input, HostSyntax syntax);

// Domain to ASCII with beStrict false; none on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

} // namespace vensilor::network
