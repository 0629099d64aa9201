#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/shell/command_adapter.hpp"
#include "records/result.hpp"

// Commands that hand one request to the desktop or a service and return: opening a page of the
// workspace, a PDF of the "To file" list, dismissing one, and installing the waiting update.
namespace vensilor::commands {

inline constexpr char link_unavailable[] = "This link is unavailable";
inline constexpr char link_outside_workspace[] = "This link is outside your workspace";
inline constexpr char browser_failed[] = "The browser could not open";
inline constexpr char no_longer_waiting[] = "This file is no longer waiting to be filed";
inline constexpr char no_app_for_type[] = "No app on this computer opens this file type";

// The link as the URL parser writes it, when it is an absolute URL on the workspace's own origin
// without a user name or password. Only this text, never the page's own, is given to the opener.
records::Result<std::string> check_workspace_link(std::string_view origin, std::string_view link);

// Opens a local file or folder with its default application, without waiting for it.
records::Result<void> open_with_default_app(core::App const& app, std::filesystem::path const& path);

// `open_web`, `open_watched`, `dismiss_watched` and `install_update`, which answers only when
// nothing was installed: a handed-over update restarts the program instead.
std::vector<shell::Command> link_commands();

} // namespace vensilor::commands
