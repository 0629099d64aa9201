#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/config/app_icons.hpp"

namespace vensilor::platform::linux_desktop {

// The program's icon, decoded from the images in the executable. Loaded once at start; the
// window takes every size, the tray the image at the default size.
class AppIcon {
public:
    static AppIcon load(std::span<config::IconImage const> images);
    ~AppIcon();
    AppIcon(AppIcon&& other) noexcept;
    AppIcon& operator=(AppIcon&&) = delete;
    AppIcon(AppIcon const&) = delete;
    AppIcon& operator=(AppIcon const&) = delete;

    bool loaded() const { return m_default_png.has_value(); }
    // Why the icon could not be loaded; empty when it was.
    std::string const& failure() const { return m_failure; }
    // The PNG of the default size, for the tray; none when the icon could not be loaded.
    std::optional<std::vector<unsigned char>> const& default_png() const { return m_default_png; }

    // On the GTK thread; a window of a program without an icon keeps the desktop's default.
    void apply(GtkWindow* window) const;

private:
    AppIcon() = default;

    GList* m_images = nullptr; // GdkPixbuf, each our own reference
    std::optional<std::vector<unsigned char>> m_default_png;
    std::string m_failure;
};

} // namespace vensilor::platform::linux_desktop
