#include "linux/restart_linux.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gio/gio.h>
#include <unistd.h>

#include "linux/main_thread_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

int exec_program(std::filesystem::path const& executable, std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(executable.c_str(), argv.data());
    return errno;
}

} // namespace

void release_single_instance()
{
    GApplication* application = g_application_get_default();
    if (!application || !g_application_get_is_registered(application) || g_application_get_is_remote(application))
        return;
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    char const* name = g_application_get_application_id(application);
    if (!bus || !name)
        return;
    // Waits for the bus's reply: once it is in, the name is free for the next process.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

LinuxProcess::LinuxProcess(std::optional<std::filesystem::path> executable, std::vector<std::string> arguments,
                           ExecProgram exec)
    : m_executable(std::move(executable))
    , m_arguments(std::move(arguments))
    , m_exec(exec ? std::move(exec) : ExecProgram(exec_program))
{
    if (m_arguments.empty() && m_executable)
        m_arguments.push_back(m_executable->string());
}

void LinuxProcess::exit(int code)
{
    m_exit_code = code;
    run_on_main_thread([code] {
        // Outside a running loop (before it started or after it ended) nothing else would end
        // the process.
        GApplication* application = g_application_get_default();
        if (g_main_depth() > 0 && application) {
            g_application_quit(application);
            return;
        }
        std::fflush(nullptr);
        ::_exit(code);
    });
}

void LinuxProcess::restart()
{
    release_single_instance();
    // The path read at start: after an update, /proc/self/exe names the replaced, deleted file.
    auto executable = m_executable.value_or("/proc/self/exe");
    int const error = m_exec(executable, m_arguments);
    // The program goes on as it was: better than ending with nothing started in its place.
    std::fprintf(stderr, "Vensilor could not restart: %s\n", std::strerror(error));
}

std::optional<int> LinuxProcess::exit_code() const
{
    int const code = m_exit_code;
    if (code < 0)
        return std::nullopt;
    return code;
}

} // namespace vensilor::platform::linux_desktop
