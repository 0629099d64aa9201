#include "app/core/main_window.hpp"

namespace vensilor::core {

void show_main_window(App const& app)
{
    auto window = app.windows().find(main_window_label);
    if (!window)
        return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus();
}

} // namespace vensilor::core
