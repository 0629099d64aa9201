#pragma once

#include <string_view>

namespace vensilor::platform::linux_desktop {

// Name of the script message handler the shim posts to.
inline constexpr std::string_view bridge_handler_name = "vensilor";

// The window's own events to the page, under names the shim listens to for its drag adapter.
inline constexpr std::string_view drag_drop_event = "window:drag-drop";
inline constexpr std::string_view scale_changed_event = "window:scale-changed";

// The user script that defines `window.__vensilor` in the page's main frame before any page
// script runs. User scripts are outside the page's content-security policy.
std::string_view bridge_shim_script();

} // namespace vensilor::platform::linux_desktop
