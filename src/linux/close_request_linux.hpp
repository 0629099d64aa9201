#pragma once

#include <functional>

#include <gtk/gtk.h>

namespace vensilor::platform::linux_desktop {

// Keeps the window from closing when the user closes it, and tells `on_close` instead, on the
// GTK thread. `on_close` lives as long as the window.
void keep_open_on_close(GtkWindow* window, std::function<void()> on_close);

} // namespace vensilor::platform::linux_desktop
