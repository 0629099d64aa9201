/*
 * Accepts a link of one exact shape and takes out its code and state, without judging either
 * value.
 */
#include "app/identity/sign_in_link.hpp"

#include <optional>

#include "app/network/form_urlencoded.hpp"
#include "app/network/url.hpp"

namespace vensilor::identity {

using records::AppError;
using records::Result;

Result<SignInLink> check_sign_in_link(std::string_view text)
{
    auto const url = network::parse_url(text);
    if (!url || url->scheme != "vensilor-desktop" || url->host != std::optional<std::string>("login")
        || url->opaque_path || url->pathname() != "/exchange" || !url->username.empty() || !url->password.empty()
        || url->fragment)
        return AppError::invalid(start_from_app);
    auto const pairs = network::parse_form_urlencoded(url->query.value_or(""));
    // A missing query counts as empty text and is refused here.
    if (pairs.size() != 2)
        return AppError::invalid(start_from_app);
    std::optional<std::string> code;
    std::optional<std::string> state;
    // The order is free, but each name counts once. With two codes and no state, the second code
    // matches neither branch, the state stays unset and the link is refused below; an unknown name
    // ends the same way.
    for (auto const& [name, value] : pairs) {
        if (name == "code" && !code)
            code = value;
        else if (name == "state" && !state)
            state = value;
    }
    if (!code || !state)
        return AppError::invalid(start_again);
    return SignInLink{std::move(*code), std::move(*state)};
}

} // namespace vensilor::identity
