/*
 * Shows a desktop notice whose activation leads through on_notification_click to the main window.
 * The path of the running executable decides whether the notice carries the application's
 * identifier as its desktop entry.
 */
#include "app/core/notifications.hpp"

#include <vector>

#include "app/core/main_window.hpp"

namespace vensilor::core {

NoticeSender notice_sender(std::optional<std::filesystem::path> const& executable)
{
    // A bare file name has no folder to judge by and is treated like an unknown path.
    if (!executable || !executable->has_parent_path())
        return NoticeSender::BuildTree;
    std::vector<std::string> components;
    // The root and "." are left out, so the last two entries are folder names.
    // /home/u/target/debug/app ends in target, debug and gives BuildTree;
    // /home/u/target/debug/deps/app ends in debug, deps and gives Program.
    for (auto const& part : executable->parent_path())
        if (!part.empty() && part != "/" && part != ".")
            components.push_back(part.string());
    if (components.size() >= 2) {
        std::string const& kind = components.back();
        if (components[components.size() - 2] == "target" && (kind == "debug" || kind == "release"))
            return NoticeSender::BuildTree;
    }
    return NoticeSender::Program;
}

void on_notification_click(App const& app, platform::ActivationToken const& token) { show_main_window(app, token); }

void show_notification(App const& app, std::string title, std::string body)
{
    platform::Notice notice{std::move(title), std::move(body), std::nullopt};
    if (notice_sender(app.paths().executable_path()) == NoticeSender::Program)
        notice.desktop_entry = app.info().identifier;
    // The notice may be clicked long after the code that showed it has finished; it must not
    // keep the application alive on its own.
    (void)app.notices().show(std::move(notice), [weak = app.weak()](platform::ActivationToken const& token) {
        if (auto app = weak.lock())
            on_notification_click(*app, token);
    });
}

} // namespace vensilor::core
