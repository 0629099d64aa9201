#pragma once

#include <string_view>

#include "app/core/app.hpp"

namespace vensilor::core {

inline constexpr std::string_view main_window_label = "main";

// Brings the main window back: shown, restored when minimised, focused with the token of the
// user's action that asked for it, if there is one. Each step runs even when the one before it
// failed. Callable from any thread.
void show_main_window(App const& app, platform::ActivationToken const& token = std::nullopt);

} // namespace vensilor::core
