#pragma once

#include <string_view>

namespace vensilor::platform::linux_desktop {

// Name of the script message handler the shim posts to.
inline constexpr std::string_view bridge_handler_name = "vensilor";

// The user script that defines `window.__vensilor` in the page's main frame before any page
// script runs. User scripts are outside the page's content-security policy.
std::string_view bridge_shim_script();

} // namespace vensilor::platform::linux_desktop
