/*
 * Runs a piece of work on the thread of GLib's default main context, at once when the caller
 * already owns that context and otherwise from its main loop.
 */
#include "platform/linux/main_thread_linux.hpp"

#include <glib.h>

namespace vensilor::platform::linux_desktop {

void run_on_main_thread(std::function<void()> work)
{
    // Moved to the heap because the work may run after this call has returned; the destroy
    // callback below deletes it.
    auto* task = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Ends the source after one run; continuing would repeat the work.
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace vensilor::platform::linux_desktop
