#pragma once

#include <string_view>

#include "app/network/server_config.hpp"
#include "app/network/url.hpp"
#include "records/result.hpp"

// Addresses the service hands out for object storage. They receive file bytes without the
// service's token, so only HTTPS subdomains of the storage provider's domain are accepted.
namespace vensilor::network {

inline constexpr char upload_address_invalid[] = "The upload address is invalid";

// The parsed address (send exactly this), or "The upload address is invalid". The port and the
// query (which carries the presigned signature) are not looked at.
records::Result<Url> check_storage_url(std::string_view text, ServerConfig const& config);

} // namespace vensilor::network
