#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "support/shell_command.hpp"

namespace vensilor::testing {

// A session bus and a keyring of the test's own, so that stopping or locking the keyring touches
// no other test. The bus starts nothing on demand: a stopped keyring stays away, and a locked one
// finds no prompter to unlock it. While this lives, the test's process and all it starts (the
// program, secret-tool) use that bus.
class OwnSecretService {
public:
    // Starts the bus; the keyring waits for `start`. Its files are kept under `folder`.
    explicit OwnSecretService(std::filesystem::path folder)
        : m_folder(std::move(folder))
    {
        if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            m_previous_address = address;
        std::filesystem::create_directories(m_folder / "keyring-data");
        std::filesystem::create_directories(m_folder / "keyring-runtime");
        ::chmod((m_folder / "keyring-runtime").c_str(), 0700);
        auto const config = m_folder / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << m_folder.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        std::istringstream started(
            run("dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1"));
        std::string address;
        std::getline(started, address);
        started >> m_bus_pid;
        if (!address.empty())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~OwnSecretService()
    {
        stop();
        if (m_bus_pid > 0)
            ::kill(m_bus_pid, SIGTERM);
        if (m_previous_address)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", m_previous_address->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    OwnSecretService(OwnSecretService const&) = delete;
    OwnSecretService& operator=(OwnSecretService const&) = delete;

    bool bus_started() const { return m_bus_pid > 0; }

    static bool on_bus()
    {
        return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null")
                   .find("true")
            != std::string::npos;
    }

    // The keyring, unlocked with an empty password, on the files of earlier starts; whether it
    // came onto the bus.
    bool start()
    {
        std::ofstream(m_folder / "password") << "\n";
        std::string const pid
            = run("HOME='" + m_folder.string() + "' XDG_DATA_HOME='" + (m_folder / "keyring-data").string()
                  + "' XDG_RUNTIME_DIR='" + (m_folder / "keyring-runtime").string()
                  + "' gnome-keyring-daemon --foreground --unlock --components=secrets <'"
                  + (m_folder / "password").string() + "' >/dev/null 2>&1 & echo $!");
        m_keyring_pid = std::atoi(pid.c_str());
        return m_keyring_pid > 0 && eventually(on_bus);
    }
    // Whether the keyring has left the bus.
    bool stop()
    {
        if (m_keyring_pid <= 0)
            return true;
        ::kill(m_keyring_pid, SIGTERM);
        m_keyring_pid = -1;
        return eventually([] { return !on_bus(); });
    }
    // Locked as a screen lock leaves it; nobody is there to answer its unlock prompt.
    static void lock() { run("secret-tool lock --collection=login 2>/dev/null"); }

    // The secret stored for the program's entry of this account key; empty when there is none.
    static std::string lookup(std::string const& account_key)
    {
        return run("secret-tool lookup service com.vensilor.desktop account " + account_key + " 2>/dev/null");
    }

private:
    std::filesystem::path m_folder;
    std::optional<std::string> m_previous_address;
    pid_t m_bus_pid = -1;
    pid_t m_keyring_pid = -1;
};

} // namespace vensilor::testing
