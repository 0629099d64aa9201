// The opener against stub handlers registered for this process's own XDG folders (so GIO picks
// them as the defaults), and reveal against a file manager stand-in on a private session bus.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/opener_linux.hpp"
#include "linux/start_at_login_linux.hpp"
#include "support/program_process.hpp"
#include "support/staying_handlers.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

fs::path scratch_folder(char const* name)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A handler's desktop entry in the folder `applications`: `command`, then the field code `field`,
// for `types`; `more` adds lines.
void write_handler(fs::path const& applications, std::string const& name, std::vector<std::string> const& command,
                   char const* field, char const* types, std::string const& more = {})
{
    auto exec = desktop_exec_line(command);
    ASSERT_TRUE(exec);
    std::ofstream(applications / name) << "[Desktop Entry]\nType=Application\nName=Stub\nExec=" << *exec << " " << field
                                       << "\nMimeType=" << types << "\nNoDisplay=true\nStartupNotify=true\n"
                                       << more;
}

// GLib reads the XDG folders once per process, so they are set before any test runs.
class StubHandlers : public ::testing::Environment {
public:
    void SetUp() override
    {
        root = scratch_folder("vensilor-opener");
        records = root / "records";
        fs::create_directories(records);
        fs::create_directories(root / "data" / "applications");
        fs::create_directories(root / "config");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");

        // Each start leaves one record: its arguments, one a line, then the startup id it was
        // given, if any.
        fs::path const stub = root / "stub handler";
        std::ofstream(stub) << "#!/bin/sh\nrecord=\"" << records.string()
                            << "/$$\"\nprintf '%s\\n' \"$@\" > \"$record.part\"\n"
                               "[ -z \"$DESKTOP_STARTUP_ID\" ] || printf 'startup id %s\\n' \"$DESKTOP_STARTUP_ID\" >> "
                               "\"$record.part\"\nmv \"$record.part\" \"$record\"\n";
        fs::permissions(stub, fs::perms::owner_all);
        fs::path const applications = root / "data" / "applications";
        write_handler(applications, "vensilor-test-file.desktop", {stub.string(), "file"}, "%f",
                      "text/plain;inode/directory;");
        write_handler(applications, "vensilor-test-url.desktop", {stub.string(), "url"}, "%u",
                      "x-scheme-handler/vensilor-test;");
        // Found, but it cannot be started: its working folder is not there.
        write_handler(applications, "vensilor-test-broken.desktop", {stub.string(), "broken"}, "%u",
                      "x-scheme-handler/vensilor-broken;text/csv;", "Path=" + (root / "gone").string() + "\n");
        std::string const registered = "xdg-mime default vensilor-test-file.desktop text/plain inode/directory"
                                       " && xdg-mime default vensilor-test-url.desktop x-scheme-handler/vensilor-test"
                                       " && xdg-mime default vensilor-test-broken.desktop"
                                       " x-scheme-handler/vensilor-broken text/csv";
        ASSERT_EQ(std::system(registered.c_str()), 0);
    }
    void TearDown() override { fs::remove_all(root); }

    static inline fs::path root;
    static inline fs::path records;
};

auto* const stub_handlers = ::testing::AddGlobalTestEnvironment(new StubHandlers);

// The arguments of the next start of a stub handler.
std::optional<std::vector<std::string>> next_start()
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto const& entry : fs::directory_iterator(StubHandlers::records)) {
            if (entry.path().extension() == ".part")
                continue;
            std::ifstream in(entry.path());
            std::vector<std::string> arguments;
            for (std::string line; std::getline(in, line);)
                arguments.push_back(line);
            fs::remove(entry.path());
            return arguments;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

bool no_start_recorded() { return fs::is_empty(StubHandlers::records); }

// Reveals and turns the main loop, where the file manager's answer arrives, until it is reported.
std::optional<bool> reveal_and_wait(LinuxOpener& opener, fs::path const& path)
{
    std::optional<bool> shown;
    opener.reveal(path, [&](bool result) { shown = result; });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shown && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(std::chrono::milliseconds(5)), true);
    return shown;
}

class LinuxOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = scratch_folder("vensilor-opened");
        for (auto const& entry : fs::directory_iterator(StubHandlers::records))
            fs::remove(entry.path());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path m_folder;
    LinuxOpener m_opener;
};

TEST_F(LinuxOpenerTest, FileReachesItsDefaultAppAsOneArgument)
{
    fs::path const file = m_folder / "Client a b $(touch pwned) 'q' \"d\" ;&|`id`*.txt";
    std::ofstream(file) << "plain text\n";
    ASSERT_TRUE(m_opener.open_path(file));
    EXPECT_EQ(next_start(), (std::vector<std::string>{"file", file.string()}));
    EXPECT_FALSE(fs::exists(m_folder / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // A folder opens in the file manager, which here is the stub.
    ASSERT_TRUE(m_opener.open_path(m_folder));
    EXPECT_EQ(next_start(), (std::vector<std::string>{"file", m_folder.string()}));
}

TEST_F(LinuxOpenerTest, AddressReachesTheHandlerOfItsScheme)
{
    std::string const url = "vensilor-test://ws.example/a%20b?c=$(id)&d='e';f`g`#h";
    ASSERT_TRUE(m_opener.open_url(url));
    EXPECT_EQ(next_start(), (std::vector<std::string>{"url", url}));
}

TEST_F(LinuxOpenerTest, NothingToOpenIsRefused)
{
    EXPECT_FALSE(m_opener.open_path(m_folder / "missing.txt"));
    EXPECT_FALSE(m_opener.open_url(""));
    EXPECT_FALSE(m_opener.open_url("not an address"));
    EXPECT_FALSE(m_opener.open_url("-v"));
    // No application for the scheme.
    EXPECT_FALSE(m_opener.open_url("vensilor-nothing-handles-this://x"));
    EXPECT_EQ(reveal_and_wait(m_opener, m_folder / "missing.txt"), false);
    EXPECT_TRUE(no_start_recorded());
}

// A desktop service on its own connection and thread: it holds its name on the session bus and
// answers the calls to its one object there.
class BusStandIn {
public:
    using Answer = std::function<void(char const* method, GVariant* parameters, GDBusMethodInvocation*)>;

    BusStandIn(char const* name, char const* path, char const* interface_xml, Answer answer)
        : m_answer(std::move(answer))
    {
        std::promise<bool> claimed;
        auto ready = claimed.get_future();
        m_thread = std::thread([&] { serve(name, path, interface_xml, claimed); });
        m_owned = ready.get();
    }
    ~BusStandIn()
    {
        g_main_context_invoke(
            m_context,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }

    bool owned() const { return m_owned; }

private:
    void serve(char const* name, char const* path, char const* interface_xml, std::promise<bool>& owned)
    {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
        static GDBusInterfaceVTable const vtable{
            +[](GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
                GDBusMethodInvocation* invocation,
                gpointer data) { static_cast<BusStandIn*>(data)->m_answer(method, parameters, invocation); },
            nullptr,
            nullptr,
            {}};
        bool ok = connection
            && g_dbus_connection_register_object(connection, path, node->interfaces[0], &vtable, this, nullptr, nullptr)
                > 0;
        if (ok) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            ok = result == 1;
        }
        owned.set_value(ok);
        g_main_loop_run(m_loop);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_dbus_node_info_unref(node);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    Answer m_answer;
    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    bool m_owned = false;
};

// org.freedesktop.FileManager1, recording ShowItems.
class FileManagerStandIn {
public:
    enum class Answer { Shows, Fails };

    explicit FileManagerStandIn(Answer answer)
        : m_answer(answer)
        , m_service("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                    "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                    "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
                    "</method></interface></node>",
                    [this](char const*, GVariant* parameters, GDBusMethodInvocation* invocation) {
                        show_items(parameters, invocation);
                    })
    {
    }

    bool owned() const { return m_service.owned(); }
    std::vector<std::pair<std::vector<std::string>, std::string>> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void show_items(GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        GVariantIter* uris = nullptr;
        char const* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        std::vector<std::string> list;
        for (char const* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);)
            list.emplace_back(uri);
        g_variant_iter_free(uris);
        {
            std::lock_guard lock(m_mutex);
            m_calls.emplace_back(std::move(list), startup);
        }
        if (m_answer == Answer::Shows)
            g_dbus_method_invocation_return_value(invocation, nullptr);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "cannot show");
    }

    Answer m_answer;
    std::mutex m_mutex;
    std::vector<std::pair<std::vector<std::string>, std::string>> m_calls;
    BusStandIn m_service; // last: it answers on its thread until it goes
};

// The desktop's OpenURI portal, recording what it is asked to open: the address, or the path of
// the file whose descriptor it is handed.
class PortalStandIn {
public:
    enum class Answer { Takes, Refuses };

    explicit PortalStandIn(Answer answer)
        : m_answer(answer)
        , m_service("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                    "<node><interface name='org.freedesktop.portal.OpenURI'>"
                    "<method name='OpenURI'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
                    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='h' direction='in'/>"
                    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
                    "</interface></node>",
                    [this](char const* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                        open(method, parameters, invocation);
                    })
    {
    }

    bool owned() const { return m_service.owned(); }
    // Each call's method and what it was to open.
    std::vector<std::pair<std::string, std::string>> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void open(std::string const& method, GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        std::string opened;
        if (method == "OpenURI") {
            char const* uri = nullptr;
            g_variant_get(parameters, "(&s&s@a{sv})", nullptr, &uri, nullptr);
            opened = uri;
        } else {
            gint32 handle = -1;
            g_variant_get(parameters, "(&sh@a{sv})", nullptr, &handle, nullptr);
            GUnixFDList* descriptors
                = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
            int const descriptor = descriptors ? g_unix_fd_list_get(descriptors, handle, nullptr) : -1;
            std::error_code error;
            if (descriptor >= 0) {
                opened = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error).string();
                ::close(descriptor);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_calls.emplace_back(method, opened);
        }
        if (m_answer == Answer::Takes)
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t"));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                       "cannot open");
    }

    Answer m_answer;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_calls;
    BusStandIn m_service; // last: it answers on its thread until it goes
};

// GIO's launches keep the shared session connection until their replies are dispatched; it
// must be gone before the private bus comes up, or calls would still go to the old bus.
bool forget_session_bus()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return true;
    gpointer alive = bus;
    g_object_add_weak_pointer(G_OBJECT(bus), &alive);
    g_object_unref(bus);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (alive && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(std::chrono::milliseconds(5)), true);
    if (alive)
        g_object_remove_weak_pointer(G_OBJECT(alive), &alive);
    return alive == nullptr;
}

// A session bus of the test's own, so that no other test's file manager takes part.
class LinuxRevealTest : public LinuxOpenerTest {
protected:
    void SetUp() override
    {
        LinuxOpenerTest::SetUp();
        if (char const* session = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            m_saved_bus = session;
        ASSERT_TRUE(forget_session_bus());
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        m_file = m_folder / "Working copy a b $(id).pdf";
        std::ofstream(m_file) << "%PDF";
    }
    void TearDown() override
    {
        if (!m_bus)
            return; // skipped before it began
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
        if (m_saved_bus)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", m_saved_bus->c_str(), 1);
        LinuxOpenerTest::TearDown();
    }

    std::string file_uri() const
    {
        char* uri = g_filename_to_uri(m_file.c_str(), nullptr, nullptr);
        std::string text = uri;
        g_free(uri);
        return text;
    }

    GTestDBus* m_bus = nullptr;
    std::optional<std::string> m_saved_bus;
    fs::path m_file;
};

TEST_F(LinuxRevealTest, FileManagerShowsTheFileSelected)
{
    FileManagerStandIn file_manager(FileManagerStandIn::Answer::Shows);
    ASSERT_TRUE(file_manager.owned());
    EXPECT_EQ(reveal_and_wait(m_opener, m_file), true);
    using Calls = std::vector<std::pair<std::vector<std::string>, std::string>>;
    EXPECT_EQ(file_manager.calls(), (Calls{{{file_uri()}, ""}}));
    EXPECT_TRUE(no_start_recorded());
}

TEST_F(LinuxRevealTest, WithoutFileManagerTheFolderOpens)
{
    EXPECT_EQ(reveal_and_wait(m_opener, m_file), true);
    EXPECT_EQ(next_start(), (std::vector<std::string>{"file", m_folder.string()}));

    // A file manager that cannot show it is passed over the same way.
    FileManagerStandIn file_manager(FileManagerStandIn::Answer::Fails);
    ASSERT_TRUE(file_manager.owned());
    EXPECT_EQ(reveal_and_wait(m_opener, m_file), true);
    EXPECT_EQ(file_manager.calls().size(), 1u);
    EXPECT_EQ(next_start(), (std::vector<std::string>{"file", m_folder.string()}));
}

// Where GLib's own launch goes to the desktop's portal (in a sandbox, or asked for as here), a
// handler that is found but cannot be started leaves the launch to the portal too.
class LinuxPortalTest : public LinuxRevealTest {
protected:
    void TearDown() override
    {
        ::unsetenv("GTK_USE_PORTAL");
        LinuxRevealTest::TearDown();
    }

    std::string const m_url = "vensilor-broken://ws.example/a%20b?c=$(id)";
};

TEST_F(LinuxPortalTest, AHandlerThatCannotStartLeavesTheLaunchToThePortal)
{
    PortalStandIn portal(PortalStandIn::Answer::Takes);
    ASSERT_TRUE(portal.owned());
    fs::path const table = m_folder / "Figures a b $(id).csv";
    std::ofstream(table) << "a,b\n";

    // Unasked, outside a sandbox: the failure stands.
    EXPECT_FALSE(m_opener.open_url(m_url));
    EXPECT_FALSE(m_opener.open_path(table));
    EXPECT_TRUE(portal.calls().empty());

    ::setenv("GTK_USE_PORTAL", "1", 1);
    EXPECT_TRUE(m_opener.open_url(m_url));
    EXPECT_TRUE(m_opener.open_path(table));
    // A handler that starts is not passed over.
    std::string const started = "vensilor-test://ws.example/";
    ASSERT_TRUE(m_opener.open_url(started));
    EXPECT_EQ(next_start(), (std::vector<std::string>{"url", started}));
    using Calls = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(portal.calls(), (Calls{{"OpenURI", m_url}, {"OpenFile", table.string()}}));
    EXPECT_TRUE(no_start_recorded());
}

TEST_F(LinuxPortalTest, APortalThatRefusesFailsTheLaunch)
{
    PortalStandIn portal(PortalStandIn::Answer::Refuses);
    ASSERT_TRUE(portal.owned());
    ::setenv("GTK_USE_PORTAL", "1", 1);
    EXPECT_FALSE(m_opener.open_url(m_url));
    EXPECT_EQ(portal.calls().size(), 1u);
}

// On a display, each launch goes with the desktop's launch context: on X11 a startup id stamped
// with the user's time, which the handler gets in its environment and the file manager as
// ShowItems's second argument; a launch that a task's thread asks for is made on this one.
class LinuxLaunchContextTest : public LinuxRevealTest {
protected:
    void SetUp() override
    {
        char const* display = std::getenv("DISPLAY");
        if (!display)
            GTEST_SKIP() << "needs an X display";
        std::string const saved = display;
        LinuxRevealTest::SetUp();
        // The private bus takes the display away, so that nothing starts a bus of X11's.
        ::setenv("DISPLAY", saved.c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK does not open the display";
    }

    // Whether this is the startup id of a launch made now for the user, as GDK writes it on X11.
    static bool is_startup_id(std::string const& text) { return text.find("_TIME") != std::string::npos; }

    // The opener asked from another thread while this one turns its loop, as a task asks it.
    bool open_from_task(fs::path const& path)
    {
        auto opened = std::async(std::launch::async, [&] { return m_opener.open_path(path); });
        while (opened.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            g_main_context_iteration(nullptr, FALSE)
                || (std::this_thread::sleep_for(std::chrono::milliseconds(5)), true);
        return opened.get();
    }
};

TEST_F(LinuxLaunchContextTest, EachLaunchCarriesAStartupId)
{
    std::ofstream(m_folder / "notes.txt") << "plain text\n";
    ASSERT_TRUE(open_from_task(m_folder / "notes.txt"));
    auto file = next_start();
    ASSERT_TRUE(file && file->size() == 3) << (file ? file->size() : 0);
    EXPECT_EQ((*file)[1], (m_folder / "notes.txt").string());
    EXPECT_TRUE((*file)[2].starts_with("startup id ") && is_startup_id((*file)[2])) << (*file)[2];

    std::string const url = "vensilor-test://ws.example/sign-in";
    ASSERT_TRUE(m_opener.open_url(url));
    auto address = next_start();
    ASSERT_TRUE(address && address->size() == 3);
    EXPECT_EQ((*address)[1], url);
    EXPECT_TRUE(is_startup_id((*address)[2])) << (*address)[2];

    FileManagerStandIn file_manager(FileManagerStandIn::Answer::Shows);
    ASSERT_TRUE(file_manager.owned());
    EXPECT_EQ(reveal_and_wait(m_opener, m_file), true);
    auto const calls = file_manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, std::vector<std::string>{file_uri()});
    EXPECT_TRUE(is_startup_id(calls[0].second)) << calls[0].second;
}

TEST_F(LinuxLaunchContextTest, TheFolderOpenedInsteadCarriesOneToo)
{
    FileManagerStandIn file_manager(FileManagerStandIn::Answer::Fails);
    ASSERT_TRUE(file_manager.owned());
    EXPECT_EQ(reveal_and_wait(m_opener, m_file), true);
    auto const folder = next_start();
    ASSERT_TRUE(folder && folder->size() == 3);
    EXPECT_EQ((*folder)[1], m_folder.string());
    EXPECT_TRUE(is_startup_id((*folder)[2])) << (*folder)[2];
}

// The opener's program ends from its terminal, as the demo does at Ctrl-C or when the terminal
// is closed: a probe on a pseudo-terminal of its own, the leader of its session there, opens an
// address and a file through stand-in handlers that write down where they run and then stay.
class LinuxOpenerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        m_root = scratch_folder("vensilor-session");
        fs::create_directories(m_root / "data" / "applications");
        fs::create_directories(m_root / "config");
        m_stand_ins.emplace(m_root / "stand-ins");
        struct Handler {
            char const* entry;
            char const* role;
            char const* field;
            char const* types;
        };
        for (Handler const handler :
             {Handler{"vensilor-stay-url.desktop", "address", "%u", "x-scheme-handler/vensilor-stay;"},
              Handler{"vensilor-stay-file.desktop", "file", "%f", "text/plain;"}})
            write_handler(m_root / "data" / "applications", handler.entry, {m_stand_ins->script(handler.role).string()},
                          handler.field, handler.types);
        std::ofstream(m_root / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/vensilor-stay=vensilor-stay-url.desktop\n"
               "text/plain=vensilor-stay-file.desktop\n";
        std::ofstream(m_root / "notes.txt") << "plain text\n";
    }
    void TearDown() override
    {
        if (m_probe > 0) {
            ::kill(-m_probe, SIGKILL);
            ::waitpid(m_probe, nullptr, 0);
        }
        if (m_terminal >= 0)
            ::close(m_terminal);
        m_stand_ins.reset();
        if (!m_root.empty())
            fs::remove_all(m_root);
    }

    // The probe in a session of its own, whose controlling terminal is the pseudo-terminal.
    bool start_probe(std::string const& url, fs::path const& file)
    {
        std::vector<std::string> arguments{VENSILOR_BINARY_DIR "/vensilor_opener_probe", url, file.string()};
        auto environment = vensilor::testing::environment_with(
            {"XDG_DATA_HOME=" + (m_root / "data").string(), "XDG_CONFIG_HOME=" + (m_root / "config").string()},
            {"XDG_CURRENT_DESKTOP"});
        auto const argv = vensilor::testing::exec_list(arguments);
        auto const envp = vensilor::testing::exec_list(environment);
        m_probe = ::forkpty(&m_terminal, nullptr, nullptr, nullptr);
        if (m_probe == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return m_probe > 0;
    }

    // The probe's first line on its terminal.
    std::string probe_says()
    {
        std::string said;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{m_terminal, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char chunk[256];
            auto const count = ::read(m_terminal, chunk, sizeof chunk);
            if (count <= 0)
                break; // the probe ended
            said.append(chunk, static_cast<std::size_t>(count));
        }
        return said.substr(0, said.find_first_of("\r\n"));
    }

    // The probe's end, with the signal that ended it (0 for none); none while it runs on.
    std::optional<int> probe_ended()
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_probe, &status, WNOHANG) == m_probe) {
                m_probe = -1;
                return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    fs::path m_root;
    pid_t m_probe = -1;
    int m_terminal = -1;
    std::optional<vensilor::testing::StayingHandlers> m_stand_ins;
};

TEST_F(LinuxOpenerSessionTest, WhatItOpenedOutlivesCtrlCAndTheHangUpOfItsTerminal)
{
    std::string const url = "vensilor-stay://ws.example/sign-in";
    ASSERT_TRUE(start_probe(url, m_root / "notes.txt"));
    ASSERT_EQ(probe_says(), "opened");
    auto const probe = vensilor::testing::placement_of(m_probe);
    ASSERT_TRUE(probe && probe->session == m_probe && probe->group == m_probe && probe->terminal != 0)
        << "the probe is not on a terminal of its own";

    ASSERT_TRUE(m_stand_ins->started(2)) << m_stand_ins->starts().size();
    for (auto const& stand_in : m_stand_ins->starts()) {
        ASSERT_TRUE(stand_in.placement) << stand_in.role;
        EXPECT_TRUE(stand_in.placement->on_its_own())
            << stand_in.role << " is not on its own: " << stand_in.placement->text() << "; the probe's is "
            << probe->text();
    }

    // Ctrl-C in the terminal and its hang-up reach the probe's process group; then the
    // terminal goes.
    ASSERT_EQ(::kill(-m_probe, SIGINT), 0);
    ::kill(-m_probe, SIGHUP);
    ::close(std::exchange(m_terminal, -1));
    auto const ended = probe_ended();
    ASSERT_TRUE(ended) << "the probe runs on";
    EXPECT_TRUE(*ended == SIGINT || *ended == SIGHUP) << *ended;
    for (auto const& stand_in : m_stand_ins->starts())
        EXPECT_TRUE(m_stand_ins->answers(stand_in.placement->pid)) << stand_in.role << " ended with the probe";
}

} // namespace
} // namespace vensilor::platform::linux_desktop
