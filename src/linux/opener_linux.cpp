#include "linux/opener_linux.hpp"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "linux/main_thread_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

constexpr char file_manager_name[] = "org.freedesktop.FileManager1";
constexpr char file_manager_path[] = "/org/freedesktop/FileManager1";
// Long enough for a file manager that the bus starts on demand.
constexpr int file_manager_timeout_ms = 10'000;
constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char open_uri_interface[] = "org.freedesktop.portal.OpenURI";

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
using LaunchContext = std::unique_ptr<GAppLaunchContext, GObjectUnref>;
using AppInfo = std::unique_ptr<GAppInfo, GObjectUnref>;

// An existing path, absolute, as a file URI; none when there is no such path.
std::optional<std::string> existing_file_uri(std::filesystem::path const& path)
{
    std::error_code error;
    auto const absolute = std::filesystem::absolute(path, error);
    if (error || !std::filesystem::exists(absolute, error))
        return std::nullopt;
    GText uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
    if (!uri)
        return std::nullopt;
    return std::string(uri.get());
}

// The desktop grants the front only to a launch that carries the user's action: GDK's context
// gets an xdg-activation token from the compositor on Wayland and a startup id stamped with the
// user's last event on X11. None without a display. GTK thread only.
LaunchContext user_launch_context()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return nullptr;
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
    // No event in hand (a call from the page) leaves GDK the time of the user's last one.
    gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
    return LaunchContext(G_APP_LAUNCH_CONTEXT(context));
}

// A launch context that hands the child one token, asked of GDK's context before the launch.
// GLib 2.74 hands the startup id only as DESKTOP_STARTUP_ID (and in a D-Bus activated program's
// platform data), but Firefox on Wayland reads only XDG_ACTIVATION_TOKEN; and GLib makes the
// child's environment before it asks for the id. Known first, the id goes in both, as GLib does
// from 2.76 on. The display and the end of a failed launch are GDK's context's; the
// environment is the process's, as GDK's context leaves it.
struct HandingContext {
    GAppLaunchContext parent;
    GAppLaunchContext* desktop; // GDK's, owned
    char* startup_id;           // owned; none when the handler announces no startup
    gboolean failure_told;
};

GAppLaunchContextClass* handing_parent_class = nullptr;

HandingContext* handing(GAppLaunchContext* context) { return reinterpret_cast<HandingContext*>(context); }

char* handing_display(GAppLaunchContext* context, GAppInfo* info, GList* files)
{
    return g_app_launch_context_get_display(handing(context)->desktop, info, files);
}

char* handing_startup_id(GAppLaunchContext* context, GAppInfo*, GList*)
{
    return g_strdup(handing(context)->startup_id);
}

// GDK ends the startup it began for the id (on X11, the busy pointer).
void handing_launch_failed(GAppLaunchContext* context, char const* startup_id)
{
    handing(context)->failure_told = TRUE;
    g_app_launch_context_launch_failed(handing(context)->desktop, startup_id);
}

void handing_finalize(GObject* object)
{
    auto* context = handing(G_APP_LAUNCH_CONTEXT(object));
    g_object_unref(context->desktop);
    g_free(context->startup_id);
    G_OBJECT_CLASS(handing_parent_class)->finalize(object);
}

void init_handing_class(gpointer klass, gpointer)
{
    handing_parent_class = G_APP_LAUNCH_CONTEXT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = handing_finalize;
    auto* launch = G_APP_LAUNCH_CONTEXT_CLASS(klass);
    launch->get_display = handing_display;
    launch->get_startup_notify_id = handing_startup_id;
    launch->launch_failed = handing_launch_failed;
}

GType handing_context_type()
{
    static GType const type = g_type_register_static_simple(G_TYPE_APP_LAUNCH_CONTEXT, "VensilorHandingLaunchContext",
                                                            sizeof(GAppLaunchContextClass), init_handing_class,
                                                            sizeof(HandingContext), nullptr, GTypeFlags{});
    return type;
}

bool wayland_display()
{
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    return false;
#endif
}

// The handler as g_app_info_launch_default_for_uri finds it: the scheme's, else the file's.
AppInfo default_handler(char const* uri)
{
    AppInfo handler;
    GText scheme(g_uri_parse_scheme(uri));
    if (scheme && *scheme)
        handler.reset(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler) {
        GFile* file = g_file_new_for_uri(uri);
        handler.reset(g_file_query_default_handler(file, nullptr, nullptr));
        g_object_unref(file);
    }
    return handler;
}

// GLib asks for a startup id only for a handler whose entry announces its startup.
bool announces_startup(GAppInfo* handler)
{
    return G_IS_DESKTOP_APP_INFO(handler)
        && g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(handler), G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY);
}

LaunchContext handing_context(GAppLaunchContext* desktop, GAppInfo* handler, char const* uri)
{
    LaunchContext context(G_APP_LAUNCH_CONTEXT(g_object_new(handing_context_type(), nullptr)));
    auto* state = handing(context.get());
    state->desktop = G_APP_LAUNCH_CONTEXT(g_object_ref(desktop));
    if (!announces_startup(handler))
        return context;
    GFile* opened = g_file_new_for_uri(uri);
    GList files{opened, nullptr, nullptr};
    state->startup_id = g_app_launch_context_get_startup_notify_id(desktop, handler, &files);
    g_object_unref(opened);
    if (state->startup_id && wayland_display())
        g_app_launch_context_setenv(context.get(), "XDG_ACTIVATION_TOKEN", state->startup_id);
    return context;
}

// What the opener starts is the user's, not the program's: in a session of its own it has no
// controlling terminal and a process group of its own, so that neither Ctrl-C nor the hang-up
// of the program's terminal reaches it, and the program's end leaves it running. Runs between
// fork and exec, where setsid is safe to call.
void leave_session(gpointer) { ::setsid(); }

// With the flags of GLib's own launch. A handler that the bus activates is started by the bus,
// which keeps it apart already.
bool launch_handler(GAppInfo* handler, GList* uris, GAppLaunchContext* context)
{
    if (!G_IS_DESKTOP_APP_INFO(handler))
        return g_app_info_launch_uris(handler, uris, context, nullptr);
    return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler), uris, context, G_SPAWN_SEARCH_PATH,
                                                     leave_session, nullptr, nullptr, nullptr, nullptr);
}

// GLib's test for its portal road (glib_should_use_portal, private to it): inside Flatpak, or
// when asked for.
bool portal_wanted()
{
    if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS))
        return true;
    char const* asked = g_getenv("GTK_USE_PORTAL");
    return asked && asked[0] == '1';
}

// The URI handed to the desktop's OpenURI portal as GLib hands it: a local file as a
// descriptor, which a sandbox can pass out, anything else as it is. The portal's taking the
// request is the launch.
bool open_through_portal(char const* uri)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GFile* file = g_file_new_for_uri(uri);
    GVariant* reply = nullptr;
    if (!g_file_is_native(file)) {
        reply = g_dbus_connection_call_sync(bus, portal_name, portal_path, open_uri_interface, "OpenURI",
                                            g_variant_new("(ssa{sv})", "", uri, nullptr), G_VARIANT_TYPE("(o)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    } else if (GText path(g_file_get_path(file)); path) {
        int const opened = ::open(path.get(), O_PATH | O_CLOEXEC);
        if (opened >= 0) {
            GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&opened, 1);
            reply = g_dbus_connection_call_with_unix_fd_list_sync(
                bus, portal_name, portal_path, open_uri_interface, "OpenFile",
                g_variant_new("(sha{sv})", "", 0, nullptr), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                descriptors, nullptr, nullptr, nullptr);
            g_object_unref(descriptors);
        }
    }
    g_object_unref(file);
    g_object_unref(bus);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

// The handler gets the address as one argument of its own command line; nothing goes through a
// shell.
bool launch_default(char const* uri, GAppLaunchContext* desktop)
{
    AppInfo const handler = default_handler(uri);
    // None found here: GLib's own road, which in a sandbox is the portal's.
    if (!handler)
        return g_app_info_launch_default_for_uri(uri, desktop, nullptr);
    GList uris{const_cast<char*>(uri), nullptr, nullptr};
    bool launched = false;
    if (!desktop) {
        launched = launch_handler(handler.get(), &uris, nullptr);
    } else {
        auto const context = handing_context(desktop, handler.get(), uri);
        launched = launch_handler(handler.get(), &uris, context.get());
        auto const* state = handing(context.get());
        if (!launched && state->startup_id && !state->failure_told)
            g_app_launch_context_launch_failed(desktop, state->startup_id);
    }
    // A handler that could not be started leaves it to the portal where GLib's launch would.
    return launched || (portal_wanted() && open_through_portal(uri));
}

// GDK is the GTK thread's: a launch asked for elsewhere (a task's) runs there, and its caller
// waits for the outcome. The thread goes on with its loop meanwhile.
bool launch_for_user(std::string uri)
{
    auto outcome = std::make_shared<std::promise<bool>>();
    auto launched = outcome->get_future();
    run_on_main_thread([outcome, uri = std::move(uri)] {
        auto const context = user_launch_context();
        outcome->set_value(launch_default(uri.c_str(), context.get()));
    });
    return launched.get();
}

// The startup id that ShowItems hands the file manager, made as for a launch of the desktop's
// folder handler (a stand-in entry where it names none); empty without a display.
std::string file_manager_startup_id(GAppLaunchContext* context, std::string const& uri)
{
    if (!context)
        return {};
    AppInfo handler(g_app_info_get_default_for_type("inode/directory", FALSE));
    if (!handler)
        handler.reset(g_app_info_create_from_commandline("true", "File manager",
                                                         G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, nullptr));
    if (!handler)
        return {};
    GFile* shown = g_file_new_for_uri(uri.c_str());
    GList files{shown, nullptr, nullptr};
    GText id(g_app_launch_context_get_startup_notify_id(context, handler.get(), &files));
    g_object_unref(shown);
    return id ? std::string(id.get()) : std::string();
}

// A reveal on its way: the file manager's answer, else the folder opened in its place, with the
// launch context of the user's action either way.
struct Reveal {
    std::string uri;
    std::filesystem::path folder;
    std::function<void(bool)> done;
    LaunchContext context;
    std::string startup_id;
};

void open_folder_instead(std::unique_ptr<Reveal> reveal)
{
    // The file manager never took up the startup id it was given.
    if (reveal->context && !reveal->startup_id.empty())
        g_app_launch_context_launch_failed(reveal->context.get(), reveal->startup_id.c_str());
    auto const uri = existing_file_uri(reveal->folder);
    reveal->done(uri && launch_default(uri->c_str(), reveal->context.get()));
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) {
        open_folder_instead(std::move(reveal));
        return;
    }
    g_variant_unref(reply);
    reveal->done(true);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) {
        open_folder_instead(std::move(reveal));
        return;
    }
    char const* uris[] = {reveal->uri.c_str(), nullptr};
    GVariant* arguments = g_variant_new("(^ass)", uris, reveal->startup_id.c_str());
    g_dbus_connection_call(bus, file_manager_name, file_manager_path, file_manager_name, "ShowItems", arguments,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, on_shown,
                           reveal.release());
    g_object_unref(bus);
}

} // namespace

bool LinuxOpener::open_path(std::filesystem::path const& path)
{
    auto uri = existing_file_uri(path);
    return uri && launch_for_user(std::move(*uri));
}

bool LinuxOpener::open_url(std::string_view url)
{
    std::string text(url);
    // The handler would take a path-like text for a local file name.
    if (text.empty() || text.find('\0') != std::string::npos || !g_uri_peek_scheme(text.c_str()))
        return false;
    return launch_for_user(std::move(text));
}

void LinuxOpener::reveal(std::filesystem::path const& path, std::function<void(bool shown)> done)
{
    auto uri = existing_file_uri(path);
    std::error_code error;
    auto folder = std::filesystem::absolute(path, error).parent_path();
    if (!uri || error) {
        done(false);
        return;
    }
    run_on_main_thread([uri = std::move(*uri), folder = std::move(folder), done = std::move(done)]() mutable {
        auto context = user_launch_context();
        auto startup_id = file_manager_startup_id(context.get(), uri);
        // The file manager's answer comes back on this thread's main loop, which goes on meanwhile.
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr, on_bus,
            new Reveal{std::move(uri), std::move(folder), std::move(done), std::move(context), std::move(startup_id)});
    });
}

} // namespace vensilor::platform::linux_desktop
