// The tray icon and closing the window, through the real program. A small StatusNotifierWatcher
// on the test's session bus stands in for the desktop's tray host: it records the item that the
// program registers, and the test reads the item and its menu over D-Bus and clicks the entries
// as a host would.
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/program_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Asks the window to close, as a window manager does when its close button is pressed.
bool request_close(unsigned long window);

std::string run(std::string const& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// The X window titled "Vensilor" while it is shown; none while it is hidden.
std::optional<unsigned long> visible_window()
{
    std::string const found = run("xdotool search --onlyvisible --name '^Vensilor$' 2>/dev/null");
    if (found.empty())
        return std::nullopt;
    return std::stoul(found);
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Owns org.kde.StatusNotifierWatcher on the session bus, on a thread of its own.
class TrayHost {
public:
    TrayHost()
        : m_thread([this] { run(); })
    {
        m_ready = m_acquired.get_future().get();
    }
    ~TrayHost()
    {
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }
    TrayHost(TrayHost const&) = delete;
    TrayHost& operator=(TrayHost const&) = delete;

    bool ready() const { return m_ready; }

    // "bus-name/object/path" of each item registered so far.
    std::vector<std::string> items()
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

private:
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
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static GDBusInterfaceVTable const vtable{&TrayHost::on_call, &TrayHost::on_get, nullptr, {}};
        guint object = 0;
        guint name = 0;
        if (bus && node)
            object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
        if (object) {
            name = g_bus_own_name_on_connection(
                bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                [](GDBusConnection*, char const*, gpointer self) { static_cast<TrayHost*>(self)->answer(true); },
                [](GDBusConnection*, char const*, gpointer self) { static_cast<TrayHost*>(self)->answer(false); }, this,
                nullptr);
        } else {
            answer(false);
        }
        g_main_loop_run(m_loop);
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
        if (!m_answered.exchange(true))
            m_acquired.set_value(acquired);
    }

    static void on_call(GDBusConnection* bus, char const* sender, char const*, char const*, char const* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* host = static_cast<TrayHost*>(self);
        if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
            char const* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::string const item
                = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
            {
                std::lock_guard lock(host->m_mutex);
                host->m_items.push_back(item);
            }
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get(GDBusConnection*, char const*, char const*, char const*, char const* property, GError**,
                            gpointer self)
    {
        auto* host = static_cast<TrayHost*>(self);
        if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (std::strcmp(property, "ProtocolVersion") == 0)
            return g_variant_new_int32(0);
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
    std::thread m_thread;
};

// The item as a tray host sees it over D-Bus.
class TrayItem {
public:
    explicit TrayItem(std::string const& item)
        : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
        , m_name(item.substr(0, item.find('/')))
        , m_path(item.substr(item.find('/')))
    {
    }
    ~TrayItem() { g_object_unref(m_bus); }
    TrayItem(TrayItem const&) = delete;
    TrayItem& operator=(TrayItem const&) = delete;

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
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
            || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    struct Entry {
        int id;
        std::string label;
    };

    // The top level of the menu, in order.
    std::vector<Entry> menu() const
    {
        std::vector<Entry> entries;
        char const* names[] = {"label", nullptr};
        GVariant* reply = call(property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
        if (!reply)
            return entries;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            Entry entry{};
            GVariant* properties = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
            char const* label = nullptr;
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

private:
    GVariant* call(std::string const& path, char const* interface, char const* method, GVariant* parameters,
                   char const* reply_type) const
    {
        if (path.empty()) {
            g_variant_unref(g_variant_ref_sink(parameters));
            return nullptr;
        }
        return g_dbus_connection_call_sync(m_bus, m_name.c_str(), path.c_str(), interface, method, parameters,
                                           reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           5000, nullptr, nullptr);
    }

    GDBusConnection* m_bus;
    std::string m_name;
    std::string m_path;
};

// The notices in dunst's history (shown, then closed) with this summary.
std::vector<json> history_with_summary(std::string const& summary)
{
    std::vector<json> found;
    json history = json::parse(run("dunstctl history 2>/dev/null"), nullptr, false);
    if (!history.is_object() || !history.contains("data"))
        return found;
    for (auto const& group : history["data"])
        for (auto const& notice : group)
            if (notice.value("summary", json::object()).value("data", "") == summary)
                found.push_back(notice);
    return found;
}

// The program started directly, with a data folder of its own, until it ends or the test does.
class Program {
public:
    explicit Program(fs::path const& home, std::string const& executable = VENSILOR_BINARY_DIR "/vensilor")
        : m_errors(home / "stderr.txt")
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0)
                environment.emplace_back(*entry);
        environment.push_back("XDG_DATA_HOME=" + (home / "share").string());
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = executable;
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;

    bool started() const { return m_pid > 0; }

    // The exit status once the program has ended (128 + the signal when a signal ended it).
    std::optional<int> status()
    {
        int status = 0;
        if (!m_status && m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

    std::string errors() const { return read_file(m_errors); }

private:
    fs::path m_errors;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run through scripts/test)";
        m_home = fs::temp_directory_path() / ("vensilor-tray-" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home);
        m_host = std::make_unique<TrayHost>();
        ASSERT_TRUE(m_host->ready()) << "the test's tray host could not take its bus name";
    }
    void TearDown() override
    {
        m_host.reset();
        if (!m_home.empty())
            fs::remove_all(m_home);
    }

    // The one item the program registered, once it has.
    std::unique_ptr<TrayItem> wait_for_item()
    {
        if (!eventually([&] { return !m_host->items().empty(); }))
            return nullptr;
        EXPECT_EQ(m_host->items().size(), 1u);
        return std::make_unique<TrayItem>(m_host->items().front());
    }

    fs::path m_home;
    std::unique_ptr<TrayHost> m_host;
};

TEST_F(TrayTest, RegistersTheItemWithItsIconAndMenuAndQuitEndsTheProgram)
{
    Program program(m_home);
    ASSERT_TRUE(program.started());
    auto item = wait_for_item();
    ASSERT_TRUE(item) << "no item registered: " << program.errors();

    EXPECT_EQ(item->property("Id"), "vensilor");
    EXPECT_EQ(item->property("Title"), "Vensilor");
    EXPECT_EQ(item->property("Status"), "Active");
    std::vector<std::string> labels;
    for (auto const& entry : item->menu())
        labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Open", "Settings", "Quit"}));

    // The image the host is pointed at is the program's own 32 px icon, in a private file.
    fs::path const image = fs::path(item->property("IconThemePath")) / (item->property("IconName") + ".png");
    ASSERT_TRUE(fs::is_regular_file(image)) << image;
    EXPECT_EQ(read_file(image), read_file(VENSILOR_SOURCE_DIR "/resources/icons/icon-32.png"));
    EXPECT_EQ(fs::status(image).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(image.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    ASSERT_TRUE(item->click("Quit"));
    ASSERT_TRUE(eventually([&] { return program.status().has_value(); })) << "Quit did not end the program";
    EXPECT_EQ(program.status(), 0) << program.errors();
}

TEST_F(TrayTest, WindowHasTheIconAndClosingHidesItWithTheNoticeOnlyTheFirstTime)
{
    run("dunstctl close-all; dunstctl history-clear");
    Program program(m_home);
    ASSERT_TRUE(program.started());
    auto item = wait_for_item();
    ASSERT_TRUE(item) << "no item registered: " << program.errors();
    ASSERT_TRUE(eventually([] { return visible_window().has_value(); })) << "the window never showed";
    unsigned long const window = *visible_window();
    // The window carries the program's icon (X keeps the sizes up to 64 px of it).
    std::string const icons
        = run("xprop -id " + std::to_string(window) + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
    EXPECT_EQ(icons, "Icon (16 x 16)\nIcon (24 x 24)\nIcon (32 x 32)\nIcon (48 x 48)\nIcon (64 x 64)\n");

    ASSERT_TRUE(request_close(window));
    ASSERT_TRUE(eventually([] { return !visible_window(); })) << "closing did not hide the window";
    ASSERT_TRUE(eventually([] { return run("dunstctl count displayed").starts_with("1"); }))
        << "the daemon shows no notice";

    ASSERT_TRUE(item->click("Open"));
    ASSERT_TRUE(eventually([] { return visible_window().has_value(); })) << "Open did not show the window";
    ASSERT_TRUE(request_close(*visible_window()));
    ASSERT_TRUE(eventually([] { return !visible_window(); })) << "the second close did not hide the window";
    // The window coming back means the program has handled the second close entirely.
    ASSERT_TRUE(item->click("Open"));
    ASSERT_TRUE(eventually([] { return visible_window().has_value(); }));

    run("dunstctl close-all");
    ASSERT_TRUE(eventually([] { return !history_with_summary("Vensilor is still running").empty(); }));
    auto const notices = history_with_summary("Vensilor is still running");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["body"]["data"], "Uploads and edits keep saving. Open Vensilor from the system tray.");
    EXPECT_EQ(program.status(), std::nullopt) << "closing ended the program: " << program.errors();
}

TEST_F(TrayTest, WithoutItsIconTheProgramEndsAtStartWithItsText)
{
    Program program(m_home, VENSILOR_BINARY_DIR "/vensilor_without_icon");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return program.status().has_value(); })) << "the program kept running";
    EXPECT_NE(program.status(), 0);
    std::string const errors = program.errors();
    EXPECT_NE(errors.find("failed to load the default window icon from the application icon resource: "),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("The application icon is bundled"), std::string::npos) << errors;
    EXPECT_TRUE(m_host->items().empty()) << "the tray icon showed";
}

// Settings through the page: the program is driven by WebDriver so the test can listen there.
class TraySettingsTest : public vensilor::testing::ProgramFixture {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        s_host = std::make_unique<TrayHost>();
        ProgramFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ProgramFixture::TearDownTestSuite();
        s_host.reset();
    }

    static inline std::unique_ptr<TrayHost> s_host;
};

TEST_F(TraySettingsTest, SettingsBringsTheHiddenWindowBackAndTellsThePage)
{
    ASSERT_TRUE(s_host && s_host->ready());
    ASSERT_TRUE(eventually([] { return !s_host->items().empty(); })) << "no item registered";
    TrayItem item(s_host->items().front());
    ASSERT_TRUE(eventually([] { return visible_window().has_value(); })) << "the window never showed";

    json listening = s_program->execute_async(R"JS(
        const [done] = arguments;
        window.__settings = [];
        window.__vensilor.listen('desktop:settings', (payload) => window.__settings.push(payload))
            .then(() => window.__vensilor.invoke('automation_hide', {}))
            .then(() => done(true), (error) => done(String(error)));
    )JS");
    ASSERT_EQ(listening, true);
    ASSERT_TRUE(eventually([] { return !visible_window(); })) << "the window did not hide";

    ASSERT_TRUE(item.click("Settings"));
    EXPECT_TRUE(eventually([] { return visible_window().has_value(); })) << "Settings did not show the window";
    ASSERT_TRUE(s_program->wait_for("return window.__settings.length > 0", 20)) << "the page heard nothing";
    EXPECT_EQ(s_program->execute("return window.__settings"), json::array({nullptr}));
}

} // namespace

// Last, because Xlib's macros would clash with the code above.
#include <X11/Xlib.h>

namespace {

bool request_close(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    bool const sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

} // namespace
