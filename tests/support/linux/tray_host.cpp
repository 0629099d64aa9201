/*
 * Plays both ends of a tray on the session bus. TrayHost owns the watcher name on a thread with
 * its own main context, records the items that programs register and announces each with a signal.
 * TrayItem is the other side: given one recorded string, it splits it into bus name and object
 * path and makes blocking calls to read the item's properties, list its menu and click an entry. A
 * test therefore waits for an item to appear in items() and hands that string to a TrayItem.
 */
#include "support/linux/tray_host.hpp"

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace vensilor::testing {

// Runs on a thread of its own with its own main context.
struct TrayHost::State {
    // Blocks until the bus has granted or refused the name, or the setup has failed. run sets the
    // context and the loop before any answer, so the destructor can use them once this returns.
    State()
        : m_thread([this] { run(); })
    {
        m_ready = m_acquired.get_future().get();
    }
    ~State()
    {
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        // run releases the loop, the context and its registrations itself as it ends, so nothing
        // is left to free after the join.
        m_thread.join();
    }
    std::vector<std::string> items()
    {
        // The list grows on the host's thread while tests read it from theirs, so callers get a
        // copy made under the lock.
        std::lock_guard lock(m_mutex);
        return m_items;
    }

    // GDBus checks incoming calls against this description before on_call sees them, which is why
    // on_call can unpack its argument without testing the type.
    static constexpr char const* introspection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

    void run()
    {
        m_context = g_main_context_new();
        // Registrations made from here on deliver their callbacks to the context that is this
        // thread's default, so this has to come before the object is registered and the name
        // requested. Otherwise on_call, on_get and the name callbacks would wait on a loop that
        // this thread doesn't run.
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static GDBusInterfaceVTable const vtable{&State::on_call, &State::on_get, nullptr, {}};
        guint object = 0;
        guint name = 0;
        // The object is registered before the name is requested, so a program that sees the name
        // appear finds the object already there.
        if (bus && node)
            object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
        if (object) {
            // A name that is already owned is refused at once instead of queued for, and that
            // arrives as the lost callback, so the constructor gets false rather than waiting.
            name = g_bus_own_name_on_connection(
                bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                [](GDBusConnection*, char const*, gpointer self) { static_cast<State*>(self)->answer(true); },
                [](GDBusConnection*, char const*, gpointer self) { static_cast<State*>(self)->answer(false); }, this,
                nullptr);
        } else {
            // No name callback will come in this case, so the waiting constructor is answered
            // here.
            answer(false);
        }
        g_main_loop_run(m_loop);
        // Undone in the reverse order of setup: the name goes first, so no program is led to an
        // object that is already gone. The bus connection is shared, so it is only unreferenced.
        if (name)
            g_bus_unown_name(name);
        if (object)
            g_dbus_connection_unregister_object(bus, object);
        if (node)
            g_dbus_node_info_unref(node);
        if (bus)
            g_object_unref(bus);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    // Whether the name was taken; told once, the first time the bus says.
    void answer(bool acquired)
    {
        // The name can be acquired and lost later, which would call this twice, and setting a
        // promise a second time throws. The exchange lets only the first answer through, so
        // m_ready keeps the outcome of the start.
        if (!m_answered.exchange(true))
            m_acquired.set_value(acquired);
    }

    static void on_call(GDBusConnection* bus, char const* sender, char const*, char const*, char const* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* host = static_cast<State*>(self);
        if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
            char const* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // A program may register with an object path or with a bus name. With a path the
            // sender's unique name goes in front: ":1.7" and "/Item" give ":1.7/Item". With a name
            // the standard path is added: "org.example.App" gives
            // "org.example.App/StatusNotifierItem". Both forms contain a slash, which TrayItem
            // relies on to split them. Registering twice adds two entries.
            std::string const item
                = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
            {
                // Held only for the insertion, so the bus is not called under the lock.
                std::lock_guard lock(host->m_mutex);
                host->m_items.push_back(item);
            }
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
        }
        // A null value sends an empty reply. RegisterStatusNotifierHost gets just this, since the
        // host always reports itself as registered.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get(GDBusConnection*, char const*, char const*, char const*, char const* property, GError**,
                            gpointer self)
    {
        auto* host = static_cast<State*>(self);
        if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (std::strcmp(property, "ProtocolVersion") == 0)
            return g_variant_new_int32(0);
        // Only the item list is left of the three readable properties described above. It is read
        // through items(), which takes the lock itself, so this function must not hold it.
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (auto const& item : host->items())
            g_variant_builder_add(&items, "s", item.c_str());
        return g_variant_builder_end(&items);
    }

    std::promise<bool> m_acquired;
    std::atomic<bool> m_answered{false};
    bool m_ready = false;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_items;
    // Declared last so that it starts after every other member has been built; run uses the
    // promise, the context and the list at once.
    std::thread m_thread;
};

// Talks to one item through the process's shared session connection. The string must contain a
// slash: everything before the first one is the bus name and the rest, slash included, is the
// path, so ":1.7/Item" becomes ":1.7" and "/Item".
struct TrayItem::Connection {
    explicit Connection(std::string const& item)
        : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
        , m_name(item.substr(0, item.find('/')))
        , m_path(item.substr(item.find('/')))
    {
    }
    ~Connection() { g_object_unref(m_bus); }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // A text property of the item; empty when it has none.
    std::string property(char const* name) const
    {
        GVariant* reply = call(m_path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        if (!reply)
            return {};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string text;
        // Object paths are accepted beside strings because the Menu property is one, and menu()
        // and click() read it through here. A value of any other type gives an empty string.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
            || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    // The top level of the menu, in order.
    std::vector<Entry> menu() const
    {
        std::vector<Entry> entries;
        char const* names[] = {"label", nullptr};
        // Asks for the layout below entry 0, the menu's root, to full depth (-1) and with labels
        // only. When the item has no menu the path is empty, and call returns null without
        // reaching the bus.
        GVariant* reply = call(property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
        if (!reply)
            return entries;
        // The reply is a revision number followed by the root entry, and an entry is its id, its
        // properties and its children. Child 1 of the reply is thus the root, and child 2 of that
        // holds the top level.
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Each child comes wrapped in a variant that has to be opened before its fields can be
            // read. Every step returns a new reference, hence the releases at the end of the loop.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            Entry entry{};
            GVariant* properties = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
            char const* label = nullptr;
            // An entry without a label, as a separator may be, stays in the list with an empty
            // one, so positions match the menu. The label is borrowed from the properties and
            // copied before they are released.
            if (g_variant_lookup(properties, "label", "&s", &label))
                entry.label = label;
            entries.push_back(entry);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return entries;
    }

    // Clicks the entry with this label, as a tray host does.
    bool click(std::string const& label) const
    {
        // Reads the menu afresh on each click, so the id sent is the one the item currently gives.
        // Only the first entry with the label is clicked. The result is true when the item replied
        // to the event and false when no label matched, the call failed or it timed out.
        for (auto const& entry : menu()) {
            if (entry.label != label)
                continue;
            GVariant* reply = call(property("Menu"), "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_string(""), 0u), nullptr);
            if (reply)
                g_variant_unref(reply);
            return reply != nullptr;
        }
        return false;
    }

    GVariant* call(std::string const& path, char const* interface, char const* method, GVariant* parameters,
                   char const* reply_type) const
    {
        if (path.empty()) {
            // The parameters arrive as a floating reference that the D-Bus call would have
            // consumed. Without a call they must be sunk and released here, or they would leak.
            g_variant_unref(g_variant_ref_sink(parameters));
            return nullptr;
        }
        // Waits at most 5 seconds and gives null on an error or a timeout; otherwise the caller
        // owns the reply. A null reply_type accepts a reply of any shape, as click() needs only to
        // know that one came.
        return g_dbus_connection_call_sync(m_bus, m_name.c_str(), path.c_str(), interface, method, parameters,
                                           reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           5000, nullptr, nullptr);
    }

    GDBusConnection* m_bus;
    std::string m_name;
    std::string m_path;
};

TrayHost::TrayHost()
    : m_state(std::make_unique<State>())
{
}

TrayHost::~TrayHost() = default;

bool TrayHost::ready() const { return m_state->m_ready; }

std::vector<std::string> TrayHost::items() { return m_state->items(); }

TrayItem::TrayItem(std::string const& item)
    : m_connection(std::make_unique<Connection>(item))
{
}

TrayItem::~TrayItem() = default;

std::string TrayItem::property(char const* name) const { return m_connection->property(name); }

std::vector<TrayItem::Entry> TrayItem::menu() const { return m_connection->menu(); }

bool TrayItem::click(std::string const& label) const { return m_connection->click(label); }

} // namespace vensilor::testing
