#pragma once

#include <string>
#include <string_view>

#include "records/result.hpp"

// The link the browser comes back with: "vensilor-desktop://login/exchange?code=…&state=…",
// nothing else. It decides nothing by itself: the state is then matched to the pending sign-in.
namespace vensilor::identity {

inline constexpr char start_from_app[] = "Start sign-in from the desktop app";
inline constexpr char start_again[] = "Start sign-in again";

struct SignInLink {
    std::string code;
    std::string state;

    bool operator==(SignInLink const&) const = default;
};

records::Result<SignInLink> check_sign_in_link(std::string_view text);

} // namespace vensilor::identity
