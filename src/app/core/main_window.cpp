/*
 * Finds the main window by its label, then shows, unminimizes and focuses it; without one, nothing
 * happens.
 */
#include "app/core/main_window.hpp"

namespace vensilor::core {

void show_main_window(App const& app, platform::ActivationToken const& token)
{
    auto window = app.windows().find(main_window_label);
    if (!window)
        return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus(token);
}

} // namespace vensilor::core
