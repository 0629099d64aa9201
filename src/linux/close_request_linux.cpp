/*
 * Connects a GTK window's delete-event to a heap copy of the caller's function, which the signal
 * connection owns.
 */
#include "linux/close_request_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return TRUE; // the window stays, and with it the application
}

void free_handler(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

} // namespace

void keep_open_on_close(GtkWindow* window, std::function<void()> on_close)
{
    // The closure frees the copy through free_handler once the handler is disconnected, at the
    // latest when the window is destroyed.
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), new std::function<void()>(std::move(on_close)),
                          free_handler, GConnectFlags{});
}

} // namespace vensilor::platform::linux_desktop
