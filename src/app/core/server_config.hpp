#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// Whom the program talks to and trusts. The program builds it once at start from what the build
// compiled in (nothing read at run time changes it) and keeps it in the application handle;
// every request takes it from there or from its caller. Tests that run a service in process
// hand their own.
namespace vensilor::core {

struct HttpClientConfig {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{15'000};
    // From the start of the connection to the end of the answer's body: API requests.
    std::chrono::milliseconds request_timeout{90'000};
    // No byte sent or received for this long: storage transfers and update downloads.
    std::chrono::milliseconds stall_limit{90'000};
    // PEM certificates trusted in addition to the system's store; empty in a release build.
    std::string extra_ca_pem;
    // A 2xx answer of the API is read into memory; a larger one is refused.
    std::size_t api_body_limit = 32u << 20;
};

struct UpdateConfig {
    std::optional<std::string> manifest_url;
    // Base64 of the minisign public key file (its comment line and its key line).
    std::optional<std::string> public_key;
    std::string installer_kind = "appimage";
    std::size_t package_limit = 512u << 20;
};

struct ServerConfig {
    HttpClientConfig http;
    // Storage addresses must have a host under this domain.
    std::string storage_suffix;
    UpdateConfig updates;
};

} // namespace vensilor::core
