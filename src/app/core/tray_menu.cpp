/*
 * Builds the tray icon and carries out what is chosen in its menu. Setup hands the tray a callback
 * that turns a selection into a call of on_tray_menu, which compares the entry's id with the same
 * constants the menu was built from.
 */
#include "app/core/tray_menu.hpp"

#include <cerrno>
#include <string>

#include "app/core/events.hpp"
#include "app/core/main_window.hpp"

namespace vensilor::core {

records::Result<void> setup_tray(App const& app, std::optional<std::vector<unsigned char>> icon_png)
{
    platform::TrayIcon icon;
    icon.id = tray_id;
    icon.tooltip = tray_tooltip;
    icon.entries = {
        {std::string(open_entry), "Open"},
        {std::string(settings_entry), "Settings"},
        {std::string(quit_entry), "Quit"},
    };
    if (!icon_png)
        fatal_error("The application icon is bundled");
    icon.png = std::move(*icon_png);
    // The icon lives as long as the program; its menu must not keep the application alive.
    icon.on_select = [weak = app.weak()](std::string const& entry_id, platform::ActivationToken const& token) {
        // Once the application is gone the lock gives nothing and the click is ignored.
        if (auto app = weak.lock())
            on_tray_menu(*app, entry_id, token);
    };
    if (!app.tray().show(std::move(icon)))
        return records::AppError::io_errno(EIO, "build the tray icon");
    return records::ok();
}

void on_tray_menu(App const& app, std::string_view entry_id, platform::ActivationToken const& token)
{
    // Settings does what Open does and then signals settings_event; a failed signal is dropped,
    // with the window already asked to show.
    if (entry_id == settings_entry) {
        show_main_window(app, token);
        (void)emit_signal(app, settings_event);
    } else if (entry_id == open_entry) {
        show_main_window(app, token);
    } else if (entry_id == quit_entry) {
        app.process().exit(0);
    }
}

} // namespace vensilor::core
