// Preloaded into the program by tests: a session connection asked for without waiting
// (g_bus_get, as the tray's indicator does) is handed over a second after it is ready, as a loaded
// machine can leave the thread that makes it. The connection itself is GIO's.
#include <dlfcn.h>
#include <gio/gio.h>

namespace {

constexpr guint lateness_ms = 1000;

struct Late {
    GAsyncReadyCallback callback;
    gpointer data;
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;
};

gboolean hand_over(gpointer data)
{
    auto* late = static_cast<Late*>(data);
    late->callback(late->source, late->result, late->data);
    g_object_unref(late->result);
    delete late;
    return G_SOURCE_REMOVE;
}

void ready(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* late = static_cast<Late*>(data);
    late->source = source;
    late->result = G_ASYNC_RESULT(g_object_ref(result));
    GSource* timer = g_timeout_source_new(lateness_ms);
    g_source_set_callback(timer, hand_over, late, nullptr);
    g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
}

} // namespace

extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    using Get = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
    static Get const gio_get = reinterpret_cast<Get>(::dlsym(RTLD_NEXT, "g_bus_get"));
    gio_get(bus_type, cancellable, ready, new Late{callback, data});
}
