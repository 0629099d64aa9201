#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "platform/tray.hpp"

typedef struct _AppIndicator AppIndicator;

namespace vensilor::platform::linux_desktop {

// The tray icon as a StatusNotifierItem (Ayatana AppIndicator). The indicator takes an icon by
// name, so the image is written to a private folder that it is told to look in. The host's
// activation token for a click (ProvideXdgActivationToken, which the indicator itself does not
// answer) is caught on the session connection that serves the item and goes with that click.
// Without a session bus the item cannot be made, and `show` says so.
class LinuxTray final : public Tray {
public:
    // `icon_folder` is made with mode 0700 when missing.
    explicit LinuxTray(std::filesystem::path icon_folder);
    ~LinuxTray() override;
    LinuxTray(LinuxTray const&) = delete;
    LinuxTray& operator=(LinuxTray const&) = delete;

    bool show(TrayIcon icon) override;

    // On the GTK thread, before GTK goes: removes the icon from the tray.
    void close();

    struct ClickToken;

private:
    static void on_activate(GtkMenuItem* item, gpointer data);
    void catch_activation_tokens();

    std::filesystem::path m_folder;
    std::shared_ptr<ClickToken> m_click_token;
    GDBusConnection* m_bus = nullptr;
    guint m_filter = 0;
    std::function<void(std::string const&, ActivationToken const&)> m_on_select;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
};

// Where the tray's icon image is kept: the user's runtime folder, joined with the identifier.
std::filesystem::path tray_icon_folder(std::string const& identifier);

} // namespace vensilor::platform::linux_desktop
