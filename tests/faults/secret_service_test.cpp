// The Secret Service going away, or locking, under a signed-in program: uploads fail with the
// credential store's own text, the program keeps running, and once the store is back the next
// upload goes through. The test runs a session bus and keyring of its own, so that stopping them
// touches no other test; the bus starts nothing on demand, so a stopped keyring stays away.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "faults/faults_fixture.hpp"

namespace vensilor::testing {
namespace {

using records::QueueItemState;

constexpr char store_unavailable[] = "The secure credential store is unavailable";

class SecretServiceTest : public FaultsTest {
protected:
    void SetUp() override
    {
        FaultsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto const config = m_home / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << m_home.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        std::istringstream started(
            run("dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1"));
        std::string address;
        std::getline(started, address);
        started >> m_bus_pid;
        ASSERT_FALSE(address.empty()) << "no session bus of the test's own";
        // This process and all it starts (the program, secret-tool) use that bus from here on.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        std::filesystem::create_directories(m_home / "keyring-data");
        std::filesystem::create_directories(m_home / "keyring-runtime");
        ::chmod((m_home / "keyring-runtime").c_str(), 0700);
        ASSERT_TRUE(start_keyring());
    }
    void TearDown() override
    {
        stop_keyring();
        if (m_bus_pid > 0)
            ::kill(m_bus_pid, SIGTERM);
        FaultsTest::TearDown();
    }

    static bool keyring_on_bus()
    {
        return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null")
                   .find("true")
            != std::string::npos;
    }

    // Unlocked with an empty password, on keyring files kept under the test's home.
    bool start_keyring()
    {
        std::ofstream(m_home / "password") << "\n";
        std::string const pid
            = run("HOME='" + m_home.string() + "' XDG_DATA_HOME='" + (m_home / "keyring-data").string()
                  + "' XDG_RUNTIME_DIR='" + (m_home / "keyring-runtime").string()
                  + "' gnome-keyring-daemon --foreground --unlock --components=secrets <'"
                  + (m_home / "password").string() + "' >/dev/null 2>&1 & echo $!");
        m_keyring_pid = std::atoi(pid.c_str());
        return m_keyring_pid > 0 && eventually(keyring_on_bus);
    }
    void stop_keyring()
    {
        if (m_keyring_pid <= 0)
            return;
        ::kill(m_keyring_pid, SIGTERM);
        m_keyring_pid = -1;
        EXPECT_TRUE(eventually([] { return !keyring_on_bus(); }));
    }

    // Queues a file and waits for its item to end; the item as it ended.
    records::QueueItem upload(std::string const& name, ProgramProcess& program)
    {
        auto const queued = queue(name, random_bytes(3000, static_cast<std::uint32_t>(name.size())));
        EXPECT_TRUE(eventually([&] { return ended(queued.id); }, std::chrono::seconds(30))) << name << " never ended\n"
                                                                                            << program.errors();
        return item(queued.id).value_or(queued);
    }

    pid_t m_bus_pid = -1;
    pid_t m_keyring_pid = -1;
};

TEST_F(SecretServiceTest, StoreAwayOrLockedFailsUploadsWithItsTextAndTheyGoOnceItIsBack)
{
    sign_in();
    ProgramProcess program(m_home, {"--background"});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(upload("before.pdf", program).state, QueueItemState::Completed);

    stop_keyring();
    auto const away = upload("while-away.pdf", program);
    EXPECT_EQ(away.state, QueueItemState::Failed);
    EXPECT_EQ(away.error, store_unavailable);
    EXPECT_TRUE(served("while-away.pdf").empty());
    EXPECT_TRUE(std::filesystem::exists(away.spool)) << "the failed item lost its copy";
    EXPECT_FALSE(program.status()) << program.errors();

    // Back, but locked: nobody is there to answer its unlock prompt.
    ASSERT_TRUE(start_keyring());
    run("secret-tool lock --collection=login 2>/dev/null");
    auto const locked = upload("while-locked.pdf", program);
    EXPECT_EQ(locked.state, QueueItemState::Failed);
    EXPECT_EQ(locked.error, store_unavailable);
    EXPECT_TRUE(served("while-locked.pdf").empty());
    EXPECT_FALSE(program.status()) << program.errors();

    // Unlocked again, as at the next login: the token is still there and works.
    stop_keyring();
    ASSERT_TRUE(start_keyring());
    auto const after = upload("after.pdf", program);
    EXPECT_EQ(after.state, QueueItemState::Completed) << after.error.value_or("");
    ASSERT_EQ(served("after.pdf").size(), 1u);
    EXPECT_FALSE(program.status()) << program.errors();
}

} // namespace
} // namespace vensilor::testing
