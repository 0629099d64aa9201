/*
 * Takes names on the session bus and swallows the method calls sent to them, so that callers are
 * left waiting. The constructor starts a thread that opens a private connection, installs a
 * message filter, requests the names and reports back before the constructor returns. The filter
 * then records and keeps each call under the mutex and signals the condition variable that
 * wait_for_calls sleeps on. The destructor stops the loop, joins the thread and only then frees
 * what it used.
 */
#include "support/linux/hung_bus_peer.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace vensilor::testing {

// Shared by the thread that owns the peer, the serving thread and GDBus's worker. The mutex guards
// calls and held while messages come in; names is filled before the thread starts and owned is set
// once it has reported.
struct HungBusPeer::State {
    std::vector<std::string> names;
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    bool owned = false;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> calls;
    // Kept unanswered until the peer goes, so that no caller is told of an error.
    std::vector<GDBusMessage*> held;
};

namespace {

bool request_name(GDBusConnection* connection, std::string const& name)
{
    // With this flag the bus refuses a name that is already taken instead of queueing the peer for
    // it. Only reply code 1, primary owner, counts as success; result starts at 0, so a failed
    // call gives false too.
    constexpr guint32 do_not_queue = 4;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), do_not_queue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    return result == 1;
}

// Runs on GDBus's own thread: every call to the peer is taken here and never reaches a handler
// that could answer it.
GDBusMessage* take_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
{
    // Outgoing messages, signals and replies must pass. If replies were held as well, request_name
    // would never see the bus's answer to its own call.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    auto* state = static_cast<HungBusPeer::State*>(data);
    char const* interface = g_dbus_message_get_interface(message);
    char const* member = g_dbus_message_get_member(message);
    std::lock_guard lock(state->mutex);
    // D-Bus lets a method call omit its interface, and the record then starts with the dot, as in
    // ".Ping".
    state->calls.push_back(std::string(interface ? interface : "") + "." + (member ? member : ""));
    // A filter owns the message it is given. Returning null ends its delivery, and the reference
    // passes to this list until the destructor drops it.
    state->held.push_back(message);
    state->changed.notify_all();
    return nullptr;
}

void serve(HungBusPeer::State* state, std::promise<bool>* owned)
{
    g_main_context_push_thread_default(state->context);
    // A connection of its own, not the process's shared one, because the filter would otherwise
    // swallow calls meant for other users of that connection. It also lets code under test in the
    // same process call the peer through the shared one.
    GDBusConnection* connection
        = g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                      | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
    bool ok = connection != nullptr;
    guint filter = 0;
    if (ok) {
        // Installed before the names are requested, so a call that arrives as soon as a name is
        // owned is already caught.
        filter = g_dbus_connection_add_filter(connection, take_calls, state, nullptr);
        // Stops requesting at the first refusal. With no names, a working connection is enough for
        // success.
        for (auto const& name : state->names)
            ok = ok && request_name(connection, name);
    }
    // The promise lives on the constructor's stack and the constructor returns once it has the
    // value, so it must not be touched after this.
    owned->set_value(ok);
    g_main_loop_run(state->loop);
    if (connection) {
        g_dbus_connection_remove_filter(connection, filter);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_main_context_pop_thread_default(state->context);
}

} // namespace

HungBusPeer::HungBusPeer(std::vector<std::string> names)
    : m_state(std::make_shared<State>())
{
    m_state->names = std::move(names);
    m_state->context = g_main_context_new();
    m_state->loop = g_main_loop_new(m_state->context, FALSE);
    std::promise<bool> owned;
    auto ready = owned.get_future();
    m_state->thread = std::thread(serve, m_state.get(), &owned);
    m_state->owned = ready.get();
}

HungBusPeer::~HungBusPeer()
{
    g_main_context_invoke(
        m_state->context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_state->loop);
    // The thread uses the loop and the context until it ends, so both are released only after the
    // join.
    m_state->thread.join();
    for (GDBusMessage* message : m_state->held)
        g_object_unref(message);
    g_main_loop_unref(m_state->loop);
    g_main_context_unref(m_state->context);
}

bool HungBusPeer::ready() const { return m_state->owned; }

std::vector<std::string> HungBusPeer::calls() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}

bool HungBusPeer::wait_for_calls(std::vector<std::string> const& calls, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    // The condition is tested before the first sleep, so calls taken earlier count. Order doesn't
    // matter, one call may satisfy several entries, and an empty list succeeds at once.
    return m_state->changed.wait_for(lock, timeout, [&] {
        return std::all_of(calls.begin(), calls.end(), [&](std::string const& member) {
            return std::any_of(m_state->calls.begin(), m_state->calls.end(),
                               [&](std::string const& call) { return call.starts_with(member); });
        });
    });
}

std::vector<std::string> HungBusPeer::desktop_calls()
{
    // The second entry ends at the dot, so any member of that interface matches it, for example
    // "org.freedesktop.Notifications.Notify".
    return {"org.freedesktop.FileManager1.ShowItems", "org.freedesktop.Notifications.",
            "org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem"};
}

std::vector<std::string> desktop_service_names()
{
    return {"org.freedesktop.FileManager1", "org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher"};
}

} // namespace vensilor::testing
