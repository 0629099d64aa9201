// The libsecret store against the session's real Secret Service (gnome-keyring, unlocked, in
// the test session that scripts/test makes), checked from outside with secret-tool.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "linux/credential_store_linux.hpp"
#include "support/shell_command.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

constexpr char service[] = "com.vensilor.desktop";
constexpr char child_marker[] = "VENSILOR_CREDENTIAL_CHILD";

using vensilor::testing::run;

bool has_session_bus()
{
    char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address
        && run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
               "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null")
               .find("true")
        != std::string::npos;
}

// A fresh account key per run, so runs never see each other's entries.
std::string fresh_account()
{
    std::random_device random;
    std::string key = "test-";
    for (int i = 0; i < 4; ++i)
        key += std::to_string(random());
    return key;
}

class LinuxCredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv(child_marker))
            GTEST_SKIP() << "runs only in the parent";
        if (!has_session_bus())
            GTEST_SKIP() << "needs the session bus and keyring of scripts/test";
    }
    void TearDown() override { (void)m_store.remove(service, m_account); }

    std::string lookup_from_outside()
    {
        return run("secret-tool lookup service " + std::string(service) + " account " + m_account + " 2>/dev/null");
    }

    LinuxCredentialStore m_store;
    std::string m_account = fresh_account();
};

TEST_F(LinuxCredentialStoreTest, WritesReadsReplacesAndRemoves)
{
    auto const missing = m_store.read(service, m_account);
    EXPECT_EQ(missing.status, CredentialStatus::NoEntry) << missing.detail;

    std::string const token = "t\xC3\xB6ken-\xE2\x82\xAC-1";
    auto const written = m_store.write(service, m_account, token);
    ASSERT_TRUE(written.ok()) << written.detail;
    EXPECT_EQ(lookup_from_outside(), token);
    auto const read = m_store.read(service, m_account);
    ASSERT_TRUE(read.ok()) << read.detail;
    EXPECT_EQ(read.secret, token);

    ASSERT_TRUE(m_store.write(service, m_account, "second").ok());
    EXPECT_EQ(lookup_from_outside(), "second");
    EXPECT_EQ(m_store.read(service, m_account).secret, "second");
    // One entry, replaced, with the schema's name and both attributes.
    auto const found
        = run("secret-tool search --all service " + std::string(service) + " account " + m_account + " 2>&1");
    EXPECT_NE(found.find("schema = com.vensilor.desktop"), std::string::npos) << found;
    EXPECT_NE(found.find("attribute.service = com.vensilor.desktop"), std::string::npos) << found;
    EXPECT_NE(found.find("attribute.account = " + m_account), std::string::npos) << found;
    EXPECT_EQ(found.find("[/"), found.rfind("[/")) << found;

    EXPECT_TRUE(m_store.remove(service, m_account).ok());
    EXPECT_EQ(lookup_from_outside(), "");
    EXPECT_EQ(m_store.remove(service, m_account).status, CredentialStatus::NoEntry);
    EXPECT_EQ(m_store.read(service, m_account).status, CredentialStatus::NoEntry);
}

// Secrets are kept by their length: none is cut at a NUL, on the way in or out.
TEST_F(LinuxCredentialStoreTest, KeepsEverySecretWhole)
{
    using namespace std::string_literals;
    for (std::string const& secret : {"abc\0def"s, "\0lead"s, "trail\0"s, "two\0\0nuls"s, "\xC3\xB6\0\xE2\x82\xAC"s}) {
        auto const written = m_store.write(service, m_account, secret);
        ASSERT_TRUE(written.ok()) << written.detail;
        EXPECT_EQ(lookup_from_outside(), secret);
        auto const read = m_store.read(service, m_account);
        ASSERT_TRUE(read.ok()) << read.detail;
        EXPECT_EQ(read.secret, secret);
        EXPECT_EQ(read.secret.size(), secret.size());
    }
}

TEST_F(LinuxCredentialStoreTest, ReadsWhatAnotherProgramStored)
{
    run("printf 'from-outside' | secret-tool store --label=x xdg:schema com.vensilor.desktop service "
        + std::string(service) + " account " + m_account);
    auto const read = m_store.read(service, m_account);
    ASSERT_TRUE(read.ok()) << read.detail;
    EXPECT_EQ(read.secret, "from-outside");
}

// Without a Secret Service on the bus the store is unavailable, never "no secret". libsecret
// keeps its connection for the process, so this runs in a child with a bus that is not there.
TEST(LinuxCredentialStoreWithoutService, IsUnavailable)
{
    if (std::getenv(child_marker)) {
        LinuxCredentialStore store;
        auto const read = store.read(service, "any");
        auto const write = store.write(service, "any", "secret");
        auto const removed = store.remove(service, "any");
        bool const unavailable = read.status == CredentialStatus::Unavailable
            && write.status == CredentialStatus::Unavailable && removed.status == CredentialStatus::Unavailable;
        std::_Exit(unavailable ? 0 : 1);
    }
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string const command = "env " + std::string(child_marker)
        + "=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" + self
        + "' --gtest_filter=LinuxCredentialStoreWithoutService.IsUnavailable > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
} // namespace vensilor::platform::linux_desktop
