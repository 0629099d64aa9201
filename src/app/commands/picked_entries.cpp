/*
 * Turns a dialog's pick into a local path, taking plain paths unchanged and decoding "file:" URLs
 * segment by segment after checking that they name this computer.
 */
#include "app/commands/picked_entries.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "app/network/url.hpp"

namespace vensilor::commands {
namespace {

// A decoded "/" or NUL would make the path name something the URL did not.
std::optional<std::filesystem::path> local_file_url_path(std::string_view text)
{
    auto const url = network::parse_url(text);
    if (!url || url->scheme != "file" || url->opaque_path || url->query || url->fragment)
        return std::nullopt;
    if (url->host && !url->host->empty() && *url->host != "localhost")
        return std::nullopt;
    std::string path;
    for (auto const& segment : url->path) {
        std::string const decoded = network::percent_decode(segment);
        if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos)
            return std::nullopt;
        path += '/';
        path += decoded;
    }
    if (path.empty())
        return std::nullopt;
    return std::filesystem::path(std::move(path));
}

} // namespace

std::optional<std::filesystem::path> local_path(platform::PickedEntry const& entry)
{
    if (entry.kind == platform::PickedKind::Url)
        return local_file_url_path(entry.value);
    if (entry.value.empty() || entry.value.find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(entry.value);
}

} // namespace vensilor::commands
