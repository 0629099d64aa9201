#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions as the release manifest writes them. Order: major, minor, patch, then a
// release above its own pre-releases, then build metadata as the last tie-break (so 0.1.11+1
// ranks above 0.1.11, unlike SemVer 2.0, which ignores build metadata).
namespace vensilor::updates {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    std::string text() const; // canonical, without "v"
};

// Leading "v" letters are dropped; none for anything that is not a semantic version.
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare(Version const& a, Version const& b);

} // namespace vensilor::updates
