// The URL parser, alone and against a base (the input split at its first NUL byte). A URL's
// serialisation is printable ASCII and parses back to the same URL, which serialises the same:
// the HTTP client only ever gets that text.
#include "app/network/url.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "require.hpp"

namespace {

using namespace vensilor::network;
using vensilor::fuzz::require;

void check(Url const& url)
{
    auto const href = url.href();
    for (char const c : href) {
        auto const byte = static_cast<unsigned char>(c);
        require((byte > 0x20 && byte < 0x7f) || (byte == ' ' && url.opaque_path),
                "a serialised URL is printable ASCII");
    }
    auto const again = parse_url(href);
    require(again.has_value(), "a serialised URL parses");
    require(*again == url, "a serialised URL parses to the same URL");
    require(again->href() == href, "a URL is serialised the same after parsing its serialisation");
    (void)url.origin();
    (void)url.host_and_port();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    if (auto const url = parse_url(text))
        check(*url);
    auto const split = text.find('\0');
    if (split == std::string_view::npos)
        return 0;
    auto const base = parse_url(text.substr(0, split));
    if (!base)
        return 0;
    if (auto const url = parse_url(text.substr(split + 1), &*base))
        check(*url);
    return 0;
}
