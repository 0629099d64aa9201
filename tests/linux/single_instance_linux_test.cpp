// The hand-over of a later launch on the test session's bus: this test holds the instance, and
// each later launch is a process of its own that hands its arguments over and ends.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/single_instance_linux.hpp"

// Plays the primary instance inside the test process and starts probe processes under the same
// identifier, whose launches then arrive in the second callback. The order matters: the instance
// registers first so that it owns the name, then the probes are spawned, and then run() takes in
// what they sent. The first callback puts a hold on the application, and the second releases it
// once the expected number of launches has arrived, which ends the loop. Results are compared
// after that, without relying on the order of arrival. The token test in between needs no bus and
// only looks at the environment.
extern char** environ;

namespace vensilor::platform::linux_desktop {
namespace {

constexpr char probe[] = VENSILOR_BINARY_DIR "/vensilor_single_instance_probe";

// A later launch with these arguments after the program path, and these "NAME=value" entries in
// its environment; its pid, or -1.
pid_t launch_later(std::string const& identifier, std::vector<std::string> arguments,
                   std::vector<std::string> const& variables = {})
{
    // The probe's path becomes argv[0] and is handed over with the rest, so handed-over arguments
    // start with it.
    arguments.insert(arguments.begin(), probe);
    // These pointers lead into the strings' own buffers, so arguments must not change between here
    // and the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The chosen entries go ahead of the inherited ones. Where a name occurs twice, getenv finds
    // the first, so a token set by the test wins over one from the test's own environment.
    std::vector<std::string> environment{"VENSILOR_PROBE_IDENTIFIER=" + identifier};
    environment.insert(environment.end(), variables.begin(), variables.end());
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    // Filled only once environment is complete, because a growing vector moves its strings and
    // would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. On success the probe runs on
    // its own, and the caller has to reap it through exit_status.
    if (posix_spawn(&pid, probe, nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

int exit_status(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // A death by signal is reported as a shell would: signal 9 gives 128 + 9 = 137, which cannot
    // pass for a clean 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsExactlyAsItGotThem)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "needs a display and a session bus (run through scripts/test)";
    // Options of GLib's own, and of nobody's, among them: each reaches the program untouched.
    std::vector<std::vector<std::string>> const launches = {
        {"--", "vensilor-desktop://login/exchange?code=a&state=b"},
        {"--gapplication-service"},
        {"--background", "-x", "", "+", "--gapplication-app-id=com.example.other", "--help"},
        {},
    };
    // The process id keeps parallel test runs apart on one bus, and the letter before it keeps
    // this name apart from the one in the token test.
    std::string const identifier = "com.vensilor.probe.p" + std::to_string(::getpid());

    std::vector<std::vector<std::string>> handed_over;
    std::vector<std::string> first;
    // The callbacks need the instance, which does not exist yet while they are being passed to its
    // constructor. They reach it through this pointer, which is set before registration.
    SingleInstance* holder = nullptr;
    SingleInstance instance(
        identifier,
        [&](Launch launch) {
            first = std::move(launch.arguments);
            // No window keeps the application alive here, so without this hold the loop could end
            // before the later launches arrive.
            g_application_hold(G_APPLICATION(holder->application()));
        },
        [&](Launch launch) {
            handed_over.push_back(std::move(launch.arguments));
            // With four launches, the fourth hand-over drops the hold and lets run() return.
            if (handed_over.size() == launches.size())
                g_application_release(G_APPLICATION(holder->application()));
        },
        [] {});
    holder = &instance;
    auto const role = instance.register_instance();
    // The other alternative of the variant is a text, printed when registration fails.
    ASSERT_TRUE(std::holds_alternative<InstanceRole>(role)) << std::get<std::string>(role);
    ASSERT_EQ(std::get<InstanceRole>(role), InstanceRole::Primary);

    std::vector<pid_t> later;
    for (auto const& arguments : launches) {
        // The name is already owned at this point, so no probe can become the primary, even though
        // the loop is not running yet.
        later.push_back(launch_later(identifier, arguments));
        ASSERT_GT(later.back(), 0);
    }
    // Ends once every later launch has been handed over, or when a launch never arrives.
    guint const limit = g_timeout_add_seconds(
        120,
        [](gpointer app) -> gboolean {
            g_application_quit(G_APPLICATION(app));
            return G_SOURCE_REMOVE;
        },
        instance.application());
    std::string own = "vensilor";
    char* own_argv[] = {own.data(), nullptr};
    EXPECT_EQ(instance.run(1, own_argv), 0);
    // A full count means the loop ended through the release, with the timer still pending. Once
    // fired, the timer has removed itself and its id must not be removed again.
    if (handed_over.size() == launches.size())
        g_source_remove(limit);

    // Reaped only after the loop: waiting earlier would block the very thread that takes the
    // hand-overs in.
    for (pid_t pid : later)
        EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(first, std::vector<std::string>{"vensilor"});
    std::vector<std::vector<std::string>> expected;
    // Taken by value, so each copy can get the probe's path in front and then be moved away while
    // launches stays as it is.
    for (auto arguments : launches) {
        arguments.insert(arguments.begin(), probe);
        expected.push_back(std::move(arguments));
    }
    // The later launches run side by side and arrive in any order.
    std::sort(expected.begin(), expected.end());
    std::sort(handed_over.begin(), handed_over.end());
    EXPECT_EQ(handed_over, expected);
}

TEST(SingleInstance, TheLaunchersTokensAreTakenOutOfTheEnvironment)
{
    ::setenv("XDG_ACTIVATION_TOKEN", "wayland-token", 1);
    ::setenv("DESKTOP_STARTUP_ID", "", 1);
    auto const tokens = take_launch_tokens();
    EXPECT_EQ(tokens.xdg_activation_token, "wayland-token");
    EXPECT_EQ(tokens.desktop_startup_id, std::nullopt); // empty is none
    // Both variables are gone, the empty one too, so a program started later from here does not
    // inherit a used token.
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
}

TEST(SingleInstance, EachLaunchCarriesItsLaunchersTokenTheXdgOneFirst)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "needs a display and a session bus (run through scripts/test)";
    // The name travels as the launch's only argument and tells the callback which case has
    // arrived.
    struct Case {
        std::string name;
        std::vector<std::string> variables;
        ActivationToken token;
    };
    // With both variables set the XDG token wins, and variables that are set but empty count as no
    // token.
    std::vector<Case> const cases = {
        {"xdg", {"XDG_ACTIVATION_TOKEN=wayland-token"}, "wayland-token"},
        {"startup", {"DESKTOP_STARTUP_ID=launcher-1_TIME42"}, "launcher-1_TIME42"},
        {"both", {"XDG_ACTIVATION_TOKEN=wayland-token", "DESKTOP_STARTUP_ID=launcher-1_TIME42"}, "wayland-token"},
        {"empty", {"XDG_ACTIVATION_TOKEN=", "DESKTOP_STARTUP_ID="}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    std::string const identifier = "com.vensilor.probe.t" + std::to_string(::getpid());

    std::map<std::string, ActivationToken> handed_over;
    ActivationToken first;
    SingleInstance* holder = nullptr;
    SingleInstance instance(
        identifier,
        [&](Launch launch) {
            first = launch.activation_token;
            g_application_hold(G_APPLICATION(holder->application()));
        },
        [&](Launch launch) {
            // Argument 0 is the probe's path, so the case name is at 1. Keying by name makes the
            // order of arrival irrelevant, and the map's size counts the distinct cases seen.
            handed_over[launch.arguments.at(1)] = launch.activation_token;
            if (handed_over.size() == cases.size())
                g_application_release(G_APPLICATION(holder->application()));
        },
        [] {});
    holder = &instance;
    auto const role = instance.register_instance();
    ASSERT_TRUE(std::holds_alternative<InstanceRole>(role)) << std::get<std::string>(role);
    ASSERT_EQ(std::get<InstanceRole>(role), InstanceRole::Primary);
    std::vector<pid_t> later;
    for (auto const& c : cases) {
        later.push_back(launch_later(identifier, {c.name}, c.variables));
        ASSERT_GT(later.back(), 0);
    }
    guint const limit = g_timeout_add_seconds(
        120,
        [](gpointer app) -> gboolean {
            g_application_quit(G_APPLICATION(app));
            return G_SOURCE_REMOVE;
        },
        instance.application());
    std::string own = "vensilor";
    char* own_argv[] = {own.data(), nullptr};
    // The primary's own tokens come in as an argument to run(), not from the environment. With no
    // XDG token, the startup id is the one its first launch carries.
    EXPECT_EQ(instance.run(1, own_argv, {.xdg_activation_token = std::nullopt, .desktop_startup_id = "own-launch"}), 0);
    if (handed_over.size() == cases.size())
        g_source_remove(limit);
    for (pid_t pid : later)
        EXPECT_EQ(exit_status(pid), 0);

    EXPECT_EQ(first, "own-launch");
    for (auto const& c : cases) {
        // Checked before the lookup, because operator[] would insert an empty token for a missing
        // case, and that would match what "empty" and "none" expect.
        ASSERT_TRUE(handed_over.contains(c.name)) << c.name << " was not handed over";
        EXPECT_EQ(handed_over[c.name], c.token) << c.name;
    }
}

} // namespace
} // namespace vensilor::platform::linux_desktop
