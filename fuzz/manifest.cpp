// The update manifest, read for this machine's platform keys. A release that is read has a
// version whose canonical text reads back as the same version, and a package address that is
// a URL.
#include "app/updates/manifest.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/network/url.hpp"
#include "require.hpp"

namespace {

using namespace vensilor;
using fuzz::require;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static auto const keys = updates::platform_keys("appimage");
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const release = updates::read_manifest(text, keys);
    if (!release)
        return 0;
    auto const canonical = release->version.text();
    auto const again = updates::parse_version(canonical);
    require(again.has_value(), "a release's version text reads back");
    require(updates::compare(*again, release->version) == std::strong_ordering::equal && again->text() == canonical,
            "a release's version text reads back as the same version");
    require(network::parse_url(release->url).has_value(), "a release's package address is a URL");
    return 0;
}
