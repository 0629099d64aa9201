// Ending and restarting: the command line the restart executes (behind the exec step), a real
// exec in a child process, the unique name given up on a private bus, and exit through the loop.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/restart_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Drives LinuxProcess through its two ways of ending the program, restart() and exit(). Where the
// test process has to survive a restart, the third constructor argument replaces the exec step; it
// notes what it sees and returns ENOENT, so restart() comes back to the test. Where the real
// effect is wanted, the call runs in a forked child and the parent judges it by the wait status.
// exit() is checked on both of its routes: with a running GApplication the loop ends and the code
// is kept in exit_code(), and without one the process itself ends with that code.
struct Executed {
    fs::path executable;
    std::vector<std::string> arguments;
};

TEST(LinuxProcess, RestartExecutesTheSameExecutableWithTheSameArguments)
{
    struct Case {
        std::optional<fs::path> executable;
        std::vector<std::string> arguments;
        Executed expected;
    };
    // An empty argument list still yields an argv[0]: in the last case the executable's path fills
    // it, so one argument is expected. The space and the $(id) in the first case must come through
    // unsplit and unexpanded.
    Case const cases[] = {
        {"/opt/vensilor/vensilor",
         {"vensilor", "--background", "a b", "$(id)"},
         {"/opt/vensilor/vensilor", {"vensilor", "--background", "a b", "$(id)"}}},
        // No path read at start: the running image.
        {std::nullopt, {"./vensilor"}, {"/proc/self/exe", {"./vensilor"}}},
        {"/opt/vensilor/vensilor", {}, {"/opt/vensilor/vensilor", {"/opt/vensilor/vensilor"}}},
    };
    for (auto const& c : cases) {
        std::vector<Executed> executed;
        LinuxProcess process(c.executable, c.arguments, [&](fs::path const& executable, auto const& arguments) {
            executed.push_back({executable, arguments});
            return ENOENT;
        });
        // A failed exec returns and leaves the program running.
        process.restart();
        ASSERT_EQ(executed.size(), 1u);
        EXPECT_EQ(executed[0].executable, c.expected.executable);
        EXPECT_EQ(executed[0].arguments, c.expected.arguments);
        // A failed restart must not look like a requested exit, so no code may be set.
        EXPECT_EQ(process.exit_code(), std::nullopt);
    }
}

TEST(LinuxProcess, RestartReplacesTheProcess)
{
    std::string scratch = (fs::temp_directory_path() / "vensilor-restart-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in place, so from here on scratch
    // names the real folder.
    ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
    fs::path const record = fs::path(scratch) / "arguments";
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // For sh -c the word after the script becomes $0 and the rest become $@. The record file
        // is therefore $0, and "a b" and "--background" are written to it one per line.
        LinuxProcess process(
            fs::path("/bin/sh"),
            {"sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"; exit 7", record.string(), "a b", "--background"});
        // Comes back only if the exec failed. _exit(99) then ends the child at once, so it does
        // not go on running the parent's tests, and 99 cannot be confused with the script's 7.
        process.restart();
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    // The shell wrote "a b" on one line, so it arrived as a single argument.
    EXPECT_EQ(text.str(), "a b\n--background\n");
    fs::remove_all(scratch);
}

TEST(LinuxProcess, RestartGivesUpTheUniqueName)
{
    char const* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because g_test_dbus_up points the variable at the private bus, and the pointer from
    // getenv need not outlive that change.
    std::string const saved = session ? session : "";
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    {
        std::string const id = "com.vensilor.test.restart" + std::to_string(::getpid());
        GApplication* application = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        ASSERT_TRUE(g_application_register(application, nullptr, nullptr));
        // LinuxProcess is not handed the application, so it is made the one that can be found
        // process-wide.
        g_application_set_default(application);
        GDBusConnection* connection = g_application_get_dbus_connection(application);
        // Asks the bus itself who owns the name, not the application's own state. A call that
        // fails leaves owned at FALSE.
        auto has_owner = [&] {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            gboolean owned = FALSE;
            if (reply) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            return owned == TRUE;
        };
        EXPECT_TRUE(has_owner());

        std::vector<std::string> executed;
        LinuxProcess process(fs::path("/opt/vensilor/vensilor"), {"vensilor"}, [&](fs::path const&, auto const&) {
            // This runs at the moment the image would be replaced. The name has to be free by
            // then, or the restarted program could find it still taken.
            executed.push_back(has_owner() ? "held" : "released");
            return ENOENT;
        });
        process.restart();
        EXPECT_EQ(executed, std::vector<std::string>{"released"});

        // The default application is held without a reference, so it is cleared before the object
        // goes.
        g_application_set_default(nullptr);
        g_object_unref(application);
    }
    // Waits for the shared session connection to be freed, which is why the application is
    // released first.
    g_test_dbus_down(bus);
    g_object_unref(bus);
    if (session)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

TEST(LinuxProcess, ExitEndsTheRunningLoopWithItsCode)
{
    // Without an id no name is claimed on a bus. The application becomes the default on creation,
    // as none is set at this point.
    GApplication* application = g_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    LinuxProcess process(fs::path("/opt/vensilor/vensilor"), {"vensilor"});
    std::thread asker;
    // Without the hold, run would return right after activation, before the other thread has asked
    // for anything.
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication* app, gpointer) { g_application_hold(app); }),
                     nullptr);
    // Asked from another thread, as a task of the run time would.
    g_idle_add_once(
        [](gpointer data) {
            auto* p = static_cast<std::pair<LinuxProcess*, std::thread*>*>(data);
            *p->second = std::thread([process = p->first] { process->exit(3); });
        },
        new std::pair<LinuxProcess*, std::thread*>(&process, &asker));
    int const status = g_application_run(application, 0, nullptr);
    // The loop may end while the thread is still inside exit(). Joining makes exit_code()
    // readable, and a thread still joinable at its destruction would terminate the program.
    asker.join();
    // The loop's own status stays 0; the requested 3 is found only in exit_code().
    EXPECT_EQ(status, 0);
    EXPECT_EQ(process.exit_code(), 3);
    g_object_unref(application);
}

TEST(LinuxProcess, ExitOutsideTheLoopEndsTheProcess)
{
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No application loop runs in this child, so exit(5) has to end the process itself. A
        // status of 99 would mean that it returned.
        LinuxProcess process(fs::path("/opt/vensilor/vensilor"), {"vensilor"});
        process.exit(5);
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

} // namespace
} // namespace vensilor::platform::linux_desktop
