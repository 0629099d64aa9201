#include "linux/opener_linux.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <gio/gio.h>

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

// The handler gets the address as one argument of its own command line; nothing goes through a
// shell.
bool launch_default(char const* uri)
{
    GError* error = nullptr;
    gboolean const launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    if (error)
        g_error_free(error);
    return launched;
}

// A reveal on its way: the file manager's answer, else the folder opened in its place.
struct Reveal {
    std::string uri;
    std::filesystem::path folder;
    std::function<void(bool)> done;
};

void open_folder_instead(std::unique_ptr<Reveal> reveal)
{
    auto const uri = existing_file_uri(reveal->folder);
    reveal->done(uri && launch_default(uri->c_str()));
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
    g_dbus_connection_call(bus, file_manager_name, file_manager_path, file_manager_name, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms,
                           nullptr, on_shown, reveal.release());
    g_object_unref(bus);
}

} // namespace

bool LinuxOpener::open_path(std::filesystem::path const& path)
{
    auto uri = existing_file_uri(path);
    return uri && launch_default(uri->c_str());
}

bool LinuxOpener::open_url(std::string_view url)
{
    std::string const text(url);
    // The handler would take a path-like text for a local file name.
    if (text.empty() || text.find('\0') != std::string::npos || !g_uri_peek_scheme(text.c_str()))
        return false;
    return launch_default(text.c_str());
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
    // The file manager's answer comes back on this thread's main loop, which goes on meanwhile.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Reveal{std::move(*uri), std::move(folder), std::move(done)});
}

} // namespace vensilor::platform::linux_desktop
