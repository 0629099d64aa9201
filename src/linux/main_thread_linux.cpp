#include "linux/main_thread_linux.hpp"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vensilor::platform::linux_desktop {

namespace {

// GTK runs on the process's first thread, the one `main` started on.
bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

} // namespace

void run_on_main_thread(std::function<void()> work)
{
    if (on_main_thread()) {
        work();
        return;
    }
    // Always queued: GLib's invoke would run it right here whenever the main thread happened to
    // be between two turns of its loop.
    auto* task = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace vensilor::platform::linux_desktop
