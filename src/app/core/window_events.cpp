/*
 * Handles two window events: a close request hides the main window and may show a notice, and a
 * file drop records its paths in the shared state. Both reach that state through the application
 * handle, so setup must have stored it first.
 */
#include "app/core/window_events.hpp"

#include <string>

#include "app/core/app_state.hpp"
#include "app/core/main_window.hpp"
#include "app/core/notifications.hpp"
#include "store/settings_table.hpp"

namespace vensilor::core {
namespace {

std::string close_notice_text()
{
    // The body must contain "{}": without it find gives npos and replace throws. With it, the text
    // ends "from the system tray."
    std::string text(close_notice_body);
    text.replace(text.find("{}"), 2, close_notice_place);
    return text;
}

} // namespace

void on_close_requested(App const& app)
{
    if (auto window = app.windows().find(main_window_label))
        (void)window->hide();
    AppState& state = app_state(app);
    // A failed read counts as not shown: the notice comes again rather than never.
    auto shown = store::load_close_hint_shown(state.store);
    if (shown && shown->value_or(false))
        return;
    show_notification(app, std::string(close_notice_title), close_notice_text());
    (void)store::save_close_hint_shown(state.store, true);
}

} // namespace vensilor::core

namespace vensilor::core {

void on_files_dropped(App const& app, std::vector<std::filesystem::path> const& paths)
{
    auto dropped = app_state(app).dropped_paths.lock();
    if (dropped.poisoned())
        return;
    for (auto const& path : paths)
        dropped->add(path);
}

} // namespace vensilor::core
