#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"

// What the program does when the user closes the main window: it keeps running in the tray.
namespace vensilor::core {

inline constexpr std::string_view close_notice_title = "Vensilor is still running";
inline constexpr std::string_view close_notice_body = "Uploads and edits keep saving. Open Vensilor from the {}.";
inline constexpr std::string_view close_notice_place = "system tray";

// The platform has already kept the window from closing. Hides it and, until a notice has been
// shown once on this computer, says where the program went. Every failure here is dropped.
void on_close_requested(App const& app);

// Files were dropped on the window: their paths are kept for `accept_drop`, each once. The page
// hears of the same drop from the web view and then calls `accept_drop` with the paths. A poisoned
// lock ignores the drop.
void on_files_dropped(App const& app, std::vector<std::filesystem::path> const& paths);

} // namespace vensilor::core
