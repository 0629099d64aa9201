#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/updates/semver.hpp"
#include "records/result.hpp"

// The release manifest the maker's server publishes.
namespace vensilor::updates {

struct Release {
    Version version;
    std::string url;       // the package address
    std::string signature; // Base64 of the .minisig file
};

// The platform names looked up, in order: "{os}-{arch}-{kind}", then "{os}-{arch}".
std::vector<std::string> platform_keys(std::string_view installer_kind);

// Fails (with a Network error that names no content) on anything that is not a valid manifest,
// an incomplete platform entry anywhere included, or when no entry fits this platform.
records::Result<Release> read_manifest(std::string_view body, std::vector<std::string> const& keys);

} // namespace vensilor::updates
