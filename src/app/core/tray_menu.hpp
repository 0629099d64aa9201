#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "records/result.hpp"

// The tray icon "vensilor" and its menu: Open, Settings, Quit.
namespace vensilor::core {

inline constexpr std::string_view tray_id = "vensilor";
inline constexpr std::string_view tray_tooltip = "Vensilor";
inline constexpr std::string_view open_entry = "open";
inline constexpr std::string_view settings_entry = "settings";
inline constexpr std::string_view quit_entry = "quit";

// A setup step: builds the tray icon with the program's icon (PNG). Without an icon the program
// stops at once with "The application icon is bundled"; a tray that cannot be made fails the step.
records::Result<void> setup_tray(App const& app, std::optional<std::vector<unsigned char>> icon_png);

// What a chosen menu entry does, by its id compared exactly; another id does nothing. The token
// is the tray host's for the click.
void on_tray_menu(App const& app, std::string_view entry_id, platform::ActivationToken const& token = std::nullopt);

} // namespace vensilor::core
