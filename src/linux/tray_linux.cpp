#include "linux/tray_linux.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.hpp"

namespace vensilor::platform::linux_desktop {

// The last token the host gave, until the click it came for takes it. The host sends the token
// just before the click on the same connection, so the click always finds its own.
struct LinuxTray::ClickToken {
    std::mutex mutex;
    ActivationToken token;

    void put(std::string value)
    {
        std::lock_guard lock(mutex);
        token = std::move(value);
    }
    ActivationToken take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(token, std::nullopt);
    }
};

namespace {

constexpr std::string_view icon_name = "vensilor-tray";
constexpr char item_interface[] = "org.kde.StatusNotifierItem";
constexpr char token_method[] = "ProvideXdgActivationToken";
// Where the indicator serves its item.
constexpr char item_path_prefix[] = "/org/ayatana/NotificationItem/";

bool is_token_call(GDBusMessage* message)
{
    char const* path = g_dbus_message_get_path(message);
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL
        && g_strcmp0(g_dbus_message_get_interface(message), item_interface) == 0
        && g_strcmp0(g_dbus_message_get_member(message), token_method) == 0 && path
        && g_str_has_prefix(path, item_path_prefix);
}

// Runs on GDBus's own thread for every message of the connection.
GDBusMessage* take_token_call(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data)
{
    if (!incoming || !is_token_call(message))
        return message;
    GVariant* body = g_dbus_message_get_body(message);
    // A call of another form goes on, to be refused as any unknown call is.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)")))
        return message;
    char const* token = nullptr;
    g_variant_get(body, "(&s)", &token);
    (*static_cast<std::shared_ptr<LinuxTray::ClickToken>*>(data))->put(token);
    if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(message);
        g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
    }
    g_object_unref(message);
    return nullptr;
}

void forget_click_token(gpointer data) { delete static_cast<std::shared_ptr<LinuxTray::ClickToken>*>(data); }

// The session connection that the tray holds, once it has one; the indicator gets the same.
std::atomic<GDBusConnection*> tray_bus{nullptr};

// A bus that other programs keep busy may refuse a connection and take the next one.
GDBusConnection* session_bus()
{
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
            return bus;
        if (attempt == attempts)
            return nullptr;
        g_usleep(G_USEC_PER_SEC / 10 << (attempt - 1));
    }
}

// Written beside its final name and renamed, so that the tray host never reads half a file.
bool write_icon(std::filesystem::path const& folder, std::vector<unsigned char> const& png)
{
    // The runtime folder may fall back to one that does not exist yet on a fresh account.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return false;
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    std::filesystem::path const target = folder / (std::string(icon_name) + ".png");
    // A name of its own: another program of this user may be writing its icon here at once.
    std::string temporary = (folder / (std::string(icon_name) + ".png.XXXXXX")).native();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    auto const* bytes = reinterpret_cast<std::byte const*>(png.data());
    bool const written = base::write_all(fd, std::span(bytes, png.size())) == 0;
    bool const closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

} // namespace vensilor::platform::linux_desktop

// The indicator asks for its session connection and, apart from it, watches the tray host's
// name; when the host's name is answered first (a loaded machine makes the connection's thread
// late), it makes its proxy of the host on no connection, fails, and never registers the item.
// The program exports this in place of GIO's (see src/CMakeLists.txt), so that such a proxy is
// made on the session connection that the indicator is about to get: the tray's own.
extern "C" void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info,
                                 gchar const* name, gchar const* object_path, gchar const* interface_name,
                                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
    using Make = void (*)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, gchar const*, gchar const*,
                          gchar const*, GCancellable*, GAsyncReadyCallback, gpointer);
    static Make const gio_make = reinterpret_cast<Make>(::dlsym(RTLD_NEXT, "g_dbus_proxy_new"));
    if (!connection)
        connection = vensilor::platform::linux_desktop::tray_bus.load();
    gio_make(connection, flags, info, name, object_path, interface_name, cancellable, callback, user_data);
}

namespace vensilor::platform::linux_desktop {

std::filesystem::path tray_icon_folder(std::string const& identifier)
{
    return std::filesystem::path(g_get_user_runtime_dir()) / identifier;
}

LinuxTray::LinuxTray(std::filesystem::path icon_folder)
    : m_folder(std::move(icon_folder))
    , m_click_token(std::make_shared<ClickToken>())
{
}

LinuxTray::~LinuxTray() { close(); }

void LinuxTray::close()
{
    if (m_bus) {
        g_dbus_connection_remove_filter(m_bus, m_filter);
        tray_bus.store(nullptr);
        g_object_unref(m_bus);
        m_bus = nullptr;
    }
    if (m_indicator) {
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_indicator);
        m_indicator = nullptr;
    }
    if (m_menu) {
        g_object_unref(m_menu);
        m_menu = nullptr;
    }
}

bool LinuxTray::show(TrayIcon icon)
{
    if (m_indicator || !write_icon(m_folder, icon.png))
        return false;
    // Without the session bus no tray host can ever reach the item.
    m_bus = session_bus();
    if (!m_bus)
        return false;
    tray_bus.store(m_bus);
    m_on_select = std::move(icon.on_select);

    m_menu = gtk_menu_new();
    g_object_ref_sink(m_menu);
    for (auto const& entry : icon.entries) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        g_object_set_data_full(G_OBJECT(item), "vensilor-entry", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
    }
    gtk_widget_show_all(m_menu);
    catch_activation_tokens();

    // A full path as the theme folder and a bare name: what every tray host understands.
    m_indicator
        = app_indicator_new(icon.id.c_str(), std::string(icon_name).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!m_indicator)
        return false;
    app_indicator_set_icon_theme_path(m_indicator, m_folder.c_str());
    app_indicator_set_icon_full(m_indicator, std::string(icon_name).c_str(), icon.tooltip.c_str());
    // The indicator has no tooltip of its own; its title is what hosts show for it.
    app_indicator_set_title(m_indicator, icon.tooltip.c_str());
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

// The indicator serves its item on the process's shared session connection: the filter goes on
// that one before the item is announced, so the host's first token is caught too.
void LinuxTray::catch_activation_tokens()
{
    m_filter = g_dbus_connection_add_filter(m_bus, take_token_call, new std::shared_ptr<ClickToken>(m_click_token),
                                            forget_click_token);
}

void LinuxTray::on_activate(GtkMenuItem* item, gpointer data)
{
    auto* tray = static_cast<LinuxTray*>(data);
    auto const* id = static_cast<char const*>(g_object_get_data(G_OBJECT(item), "vensilor-entry"));
    ActivationToken const token = tray->m_click_token->take();
    if (tray->m_on_select && id)
        tray->m_on_select(id, token);
}

} // namespace vensilor::platform::linux_desktop
