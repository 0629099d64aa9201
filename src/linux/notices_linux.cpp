#include "linux/notices_linux.hpp"

#include <charconv>
#include <map>
#include <memory>
#include <string_view>

#include <gio/gio.h>

#include "linux/main_thread_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

constexpr char service_name[] = "org.freedesktop.Notifications";
constexpr char service_path[] = "/org/freedesktop/Notifications";
// The service's own default: a hung service is given up on, and its notice dropped, after it.
constexpr int service_timeout_ms = 25'000;

} // namespace

// Every call is made without waiting: the replies and the service's signals arrive on the GTK
// main loop, which never waits for the service.
struct LinuxNotices::Shared {
    std::string application_name;
    std::string icon_name;
    GDBusConnection* bus = nullptr;
    guint action_signal = 0;
    guint closed_signal = 0;
    guint token_signal = 0;
    // What each shown notice runs when activated, by the id the service gave it.
    std::map<guint32, std::function<void(ActivationToken const&)>> shown;
    // The token the service sent just before a notice's action, by the notice's id.
    std::map<guint32, std::string> tokens;

    ~Shared()
    {
        if (!bus)
            return;
        g_dbus_connection_signal_unsubscribe(bus, action_signal);
        g_dbus_connection_signal_unsubscribe(bus, closed_signal);
        g_dbus_connection_signal_unsubscribe(bus, token_signal);
        g_object_unref(bus);
    }
};

namespace {

using Shared = LinuxNotices::Shared;

// One notice on its way to the service, holding the notices' state alive until its last reply.
struct Sending {
    std::shared_ptr<Shared> shared;
    Notice notice;
    std::function<void(ActivationToken const&)> on_activate;
    bool markup = false;
};

void on_signal(GDBusConnection*, char const*, char const*, char const*, char const* signal, GVariant* parameters,
               gpointer data)
{
    auto& shared = *static_cast<Shared*>(data);
    guint32 id = 0;
    if (g_strcmp0(signal, "ActionInvoked") == 0) {
        char const* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto const found = shared.shown.find(id);
        if (found == shared.shown.end() || g_strcmp0(action, "default") != 0)
            return;
        // Once: the service closes the notice after its action, and a second one is not expected.
        auto activate = std::move(found->second);
        shared.shown.erase(found);
        ActivationToken token;
        if (auto const given = shared.tokens.find(id); given != shared.tokens.end()) {
            token = std::move(given->second);
            shared.tokens.erase(given);
        }
        if (activate)
            activate(token);
    } else if (g_strcmp0(signal, "ActivationToken") == 0) {
        char const* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        if (shared.shown.contains(id))
            shared.tokens[id] = token;
    } else if (g_strcmp0(signal, "NotificationClosed") == 0) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        shared.shown.erase(id);
        shared.tokens.erase(id);
    }
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply)
        return; // dropped, as every failure of a notice is
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    sending->shared->shown[id] = std::move(sending->on_activate);
}

void on_server_information(GObject* source, GAsyncResult* result, gpointer data);

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply)
        return;
    bool markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    for (char const* cap = nullptr; g_variant_iter_next(caps, "&s", &cap);)
        markup = markup || g_strcmp0(cap, "body-markup") == 0;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    sending->markup = markup;
    GDBusConnection* bus = sending->shared->bus;
    g_dbus_connection_call(bus, service_name, service_path, service_name, "GetServerInformation", nullptr,
                           G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, service_timeout_ms, nullptr,
                           on_server_information, sending.release());
}

void on_server_information(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply)
        return;
    char const* name = nullptr;
    char const* version = nullptr;
    g_variant_get(reply, "(&s&s&s&s)", &name, nullptr, &version, nullptr);
    bool const server_opens = notice_server_opens_the_program(name, version);
    g_variant_unref(reply);

    auto const& notice = sending->notice;
    std::string const body = notice_body_text(notice.body, sending->markup);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Such a server brings a program forward for a notice without this action itself, by the
    // desktop entry, which it can do and the program cannot.
    if (!(server_opens && notice.desktop_entry)) {
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (notice.desktop_entry)
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notice.desktop_entry->c_str()));
    GVariant* parameters
        = g_variant_new("(susssasa{sv}i)", sending->shared->application_name.c_str(), 0u,
                        sending->shared->icon_name.c_str(), notice.title.c_str(), body.c_str(), &actions, &hints, -1);
    GDBusConnection* bus = sending->shared->bus;
    g_dbus_connection_call(bus, service_name, service_path, service_name, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, service_timeout_ms, nullptr, on_notified, sending.release());
}

void ask_capabilities(std::unique_ptr<Sending> sending)
{
    GDBusConnection* bus = sending->shared->bus;
    g_dbus_connection_call(bus, service_name, service_path, service_name, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, service_timeout_ms, nullptr, on_capabilities,
                           sending.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus)
        return;
    Shared& shared = *sending->shared;
    if (shared.bus) {
        g_object_unref(bus);
    } else {
        shared.bus = bus;
        for (auto [signal, id] :
             {std::pair{"ActionInvoked", &shared.action_signal}, std::pair{"NotificationClosed", &shared.closed_signal},
              std::pair{"ActivationToken", &shared.token_signal}})
            *id = g_dbus_connection_signal_subscribe(bus, service_name, service_name, signal, service_path, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &shared, nullptr);
    }
    ask_capabilities(std::move(sending));
}

} // namespace

std::string notice_body_text(std::string const& body, bool service_reads_markup)
{
    if (!service_reads_markup)
        return body;
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    std::string text = escaped;
    g_free(escaped);
    return text;
}

bool notice_server_opens_the_program(std::string_view name, std::string_view version)
{
    if (name != "gnome-shell")
        return false;
    int major = 0;
    auto const [end, failure] = std::from_chars(version.data(), version.data() + version.size(), major);
    // From 46 on it sends an activation token with the action instead.
    return failure == std::errc() && major < 46;
}

LinuxNotices::LinuxNotices(std::string application_name, std::string icon_name)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->application_name = std::move(application_name);
    m_shared->icon_name = std::move(icon_name);
}

LinuxNotices::~LinuxNotices() = default;

bool LinuxNotices::show(Notice notice, std::function<void(ActivationToken const&)> on_activate)
{
    // The replies and signals are handled on the GTK main loop, where the state is kept.
    auto sending = std::make_unique<Sending>(Sending{m_shared, std::move(notice), std::move(on_activate)});
    run_on_main_thread([sending = std::shared_ptr<Sending>(std::move(sending))]() mutable {
        auto owned = std::make_unique<Sending>(std::move(*sending));
        if (owned->shared->bus)
            ask_capabilities(std::move(owned));
        else
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, owned.release());
    });
    return true;
}

} // namespace vensilor::platform::linux_desktop
