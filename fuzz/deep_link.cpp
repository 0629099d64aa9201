// The sign-in link the browser comes back with. The running program is handed the link's
// serialisation inside a JSON list, so the raw text, its serialisation and the list read back
// must all be judged alike; and a link made again from what it carried checks to the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/identity/sign_in_link.hpp"
#include "app/network/form_urlencoded.hpp"
#include "app/network/url.hpp"
#include "records/json_value.hpp"
#include "records/json_writer.hpp"
#include "require.hpp"

namespace {

using namespace vensilor;
using fuzz::require;

bool same(records::Result<identity::SignInLink> const& a, records::Result<identity::SignInLink> const& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return a ? *a == *b : a.error().display_text() == b.error().display_text();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const checked = identity::check_sign_in_link(text);
    auto const url = network::parse_url(text);
    if (!url) {
        require(!checked, "a link that is not a URL is refused");
        return 0;
    }
    auto const href = url->href();
    require(same(identity::check_sign_in_link(href), checked), "a link and its serialisation check alike");

    records::JsonWriter writer;
    writer.begin_array();
    writer.string(href);
    writer.end_array();
    auto const payload = std::move(writer).finish();
    require(payload.has_value(), "a serialised URL can be written");
    auto const urls
        = records::parse_string_list(*payload, [](std::string_view t) { return network::parse_url(t).has_value(); });
    require(urls.has_value() && urls->size() == 1 && urls->front() == href, "the list holds the serialised URL");

    if (checked) {
        auto const remade = "vensilor-desktop://login/exchange?code=" + network::form_urlencode(checked->code)
            + "&state=" + network::form_urlencode(checked->state);
        require(same(identity::check_sign_in_link(remade), checked),
                "a link made from its code and state checks the same");
    }
    return 0;
}
