#pragma once

#include <array>
#include <string>
#include <string_view>

// SHA-256 and the two text forms the program writes digests in.
namespace vensilor::identity {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256(std::string_view bytes);
std::string to_hex(Sha256 const& digest);
// Base64 with the URL-safe alphabet and without padding.
std::string to_base64url(std::string_view bytes);

} // namespace vensilor::identity
