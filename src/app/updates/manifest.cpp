/*
 * Reads a release manifest from JSON text into a version, a package address and a signature. The
 * checks run in order and the first failure ends the reading with a fixed message. The package
 * comes from the `platforms` entry of the first key that matches, or from the top level when the
 * manifest has no `platforms`. platform_keys builds those keys for the processor the program is
 * compiled for.
 */
#include "app/updates/manifest.hpp"

#include "app/network/url.hpp"
#include "app/updates/rfc3339.hpp"
#include "records/json_value.hpp"

namespace vensilor::updates {

namespace {

records::AppError invalid_manifest(char const* why) { return records::AppError::network(why); }

// An absent key and a key holding another type, null included, both give false.
bool is_text(records::JsonValue const& object, char const* key)
{
    auto const found = object.find(key);
    return found != object.end() && found->is_string();
}

} // namespace

std::vector<std::string> platform_keys(std::string_view installer_kind)
{
#if defined(__aarch64__)
    std::string const base = "linux-aarch64";
#else
    // Every target other than 64-bit ARM gets this name. With the kind "deb" the result is
    // "linux-x86_64-deb", then "linux-x86_64".
    std::string const base = "linux-x86_64";
#endif
    return {base + "-" + std::string(installer_kind), base};
}

records::Result<Release> read_manifest(std::string_view body, std::vector<std::string> const& keys)
{
    auto value = records::parse_json_value(body);
    if (!value || !value->is_object())
        return invalid_manifest("the manifest is not a JSON object");
    auto const& manifest = *value;
    if (!is_text(manifest, "version"))
        return invalid_manifest("the manifest has no version");
    auto version = parse_version(manifest["version"].get<std::string>());
    if (!version)
        return invalid_manifest("the manifest's version is not a semantic version");
    // Notes and publication date may be absent or null. They are checked but not carried into the
    // Release.
    if (manifest.contains("notes") && !manifest["notes"].is_string() && !manifest["notes"].is_null())
        return invalid_manifest("the manifest's notes are not text");
    if (manifest.contains("pub_date") && !manifest["pub_date"].is_null()
        && (!manifest["pub_date"].is_string() || !is_rfc3339_date_time(manifest["pub_date"].get<std::string>())))
        return invalid_manifest("the manifest's publication date is not an RFC 3339 date-time");

    records::JsonValue const* entry = nullptr;
    if (manifest.contains("platforms")) {
        auto const& platforms = manifest["platforms"];
        if (!platforms.is_object())
            return invalid_manifest("the manifest's platforms are not an object");
        // Runs over all platforms before the lookup, so an incomplete entry for another platform
        // rejects the manifest even when this platform's entry is complete.
        for (auto const& [name, candidate] : platforms.items()) {
            if (!candidate.is_object() || !is_text(candidate, "url") || !is_text(candidate, "signature"))
                return invalid_manifest("a platform entry of the manifest is incomplete");
        }
        // The order of `keys` decides, not the order in the manifest, so the more specific package
        // wins when both are listed.
        for (auto const& key : keys) {
            if (platforms.contains(key)) {
                entry = &platforms[key];
                break;
            }
        }
        if (!entry)
            return invalid_manifest("the manifest has no entry for this platform");
    } else {
        if (!is_text(manifest, "url") || !is_text(manifest, "signature"))
            return invalid_manifest("the manifest has no package");
        entry = &manifest;
    }
    Release release{std::move(*version), (*entry)["url"].get<std::string>(), (*entry)["signature"].get<std::string>()};
    // Parsed only as a test: the release keeps the address as text, and the download parses it
    // again.
    if (!network::parse_url(release.url))
        return invalid_manifest("the manifest's package address is not a URL");
    return release;
}

} // namespace vensilor::updates
