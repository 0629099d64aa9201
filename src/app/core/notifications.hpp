#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/core/app.hpp"

namespace vensilor::core {

enum class NoticeSender { Program, BuildTree };

// Who a notice names as its sender. A program run from a build folder ending in
// "target/debug" or "target/release", or one whose path is unknown, is not the installed
// program and names no desktop entry; every other names the program's own.
NoticeSender notice_sender(std::optional<std::filesystem::path> const& executable);

// Shows a desktop notice; activating it brings the main window back. Runs on the caller's
// thread, does not wait for the notice and cannot fail: a notice that cannot be shown is dropped.
void show_notification(App const& app, std::string title, std::string body);

// What activating any notice does: the activation's arguments are of no interest, only the token
// the notice server gave for it.
void on_notification_click(App const& app, platform::ActivationToken const& token = std::nullopt);

} // namespace vensilor::core
