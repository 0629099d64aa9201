/*
 * Parses an address, then tests scheme, host, credentials and fragment in turn, giving one and the
 * same error for each refusal.
 */
#include "app/network/storage_url.hpp"

namespace vensilor::network {

records::Result<Url> check_storage_url(std::string_view text, ServerConfig const& config)
{
    auto const refused = records::AppError::invalid(upload_address_invalid);
    auto url = parse_url(text);
    if (!url || url->scheme != "https" || !url->host || url->host_kind != HostKind::Domain)
        return refused;
    std::string_view const host = *url->host;
    // ends_with holds for every host when the suffix is empty, so without its own test an unset
    // suffix would accept them all.
    std::string_view const suffix = config.storage_suffix;
    // The suffix begins with ".", so the bare domain itself never passes.
    if (suffix.empty() || host.size() <= suffix.size() || !host.ends_with(suffix))
        return refused;
    if (!url->username.empty() || !url->password.empty() || url->fragment)
        return refused;
    return std::move(*url);
}

} // namespace vensilor::network
