/*
 * Builds the ServerConfig from values fixed at compile time. Release settings are written first;
 * with VENSILOR_DEV_CONFIG on, development values then overwrite some.
 */
#include "app/network/server_config.hpp"

#include "base/product.hpp"

#if VENSILOR_DEV_CONFIG
#include "app/network/dev_service_trust.hpp"
#endif

namespace vensilor::network {

namespace {

// The object-storage provider's public domain (S3).
constexpr char const* release_storage_suffix = ".amazonaws.com";

std::optional<std::string> setting(char const* value)
{
    // An empty setting becomes an absent optional, so absence has one form.
    return value[0] == '\0' ? std::nullopt : std::optional<std::string>(value);
}

} // namespace

ServerConfig build_server_config()
{
    ServerConfig config;
    config.http.user_agent = "VensilorDesktop/" + std::string(base::version) + " (linux)";
    config.storage_suffix = release_storage_suffix;
    config.updates.manifest_url = setting(VENSILOR_UPDATE_MANIFEST_URL);
    config.updates.public_key = setting(VENSILOR_UPDATE_PUBLIC_KEY);
#if VENSILOR_DEV_CONFIG
    // These assignments must stay after the release ones to win; the user agent is the one field
    // set above that they leave alone.
    config.http.extra_ca_pem = std::string(dev_trust::ca_pem);
    config.storage_suffix = ".storage.localhost";
    config.updates.manifest_url = "https://workspace.localhost:8443/desktop/stable/latest.json";
    config.updates.public_key = std::string(dev_trust::update_public_key);
#endif
    return config;
}

} // namespace vensilor::network
