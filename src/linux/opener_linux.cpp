#include "linux/opener_linux.hpp"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "linux/main_thread_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

constexpr char file_manager_name[] = "org.freedesktop.FileManager1";
constexpr char file_manager_path[] = "/org/freedesktop/FileManager1";
// Long enough for a file manager that the bus starts on demand.
constexpr int file_manager_timeout_ms = 10'000;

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

// The handler gets the address as one argument of its own command line; nothing goes through a
// shell.
bool launch_default(char const* uri, GAppLaunchContext* context)
{
    GError* error = nullptr;
    gboolean const launched = g_app_info_launch_default_for_uri(uri, context, &error);
    if (error)
        g_error_free(error);
    return launched;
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
