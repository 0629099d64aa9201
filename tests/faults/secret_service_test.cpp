// The Secret Service going away, or locking, under a signed-in program: uploads fail with the
// credential store's own text, the program keeps running, and once the store is back the next
// upload goes through.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "faults/faults_fixture.hpp"
#include "support/own_secret_service.hpp"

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
        m_secrets.emplace(m_home);
        ASSERT_TRUE(m_secrets->bus_started()) << "no session bus of the test's own";
        ASSERT_TRUE(start_keyring());
    }
    void TearDown() override
    {
        m_secrets.reset();
        FaultsTest::TearDown();
    }

    bool start_keyring() { return m_secrets->start(); }
    void stop_keyring() { EXPECT_TRUE(m_secrets->stop()); }

    // Queues a file and waits for its item to end; the item as it ended.
    records::QueueItem upload(std::string const& name, ProgramProcess& program)
    {
        auto const queued = queue(name, random_bytes(3000, static_cast<std::uint32_t>(name.size())));
        EXPECT_TRUE(eventually([&] { return ended(queued.id); }, std::chrono::seconds(30))) << name << " never ended\n"
                                                                                            << program.errors();
        return item(queued.id).value_or(queued);
    }

    std::optional<OwnSecretService> m_secrets;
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
    EXPECT_TRUE(m_service->files_named("while-away.pdf").empty());
    EXPECT_TRUE(std::filesystem::exists(away.spool)) << "the failed item lost its copy";
    EXPECT_FALSE(program.status()) << program.errors();

    // Back, but locked: nobody is there to answer its unlock prompt.
    ASSERT_TRUE(start_keyring());
    OwnSecretService::lock();
    auto const locked = upload("while-locked.pdf", program);
    EXPECT_EQ(locked.state, QueueItemState::Failed);
    EXPECT_EQ(locked.error, store_unavailable);
    EXPECT_TRUE(m_service->files_named("while-locked.pdf").empty());
    EXPECT_FALSE(program.status()) << program.errors();

    // Unlocked again, as at the next login: the token is still there and works.
    stop_keyring();
    ASSERT_TRUE(start_keyring());
    auto const after = upload("after.pdf", program);
    EXPECT_EQ(after.state, QueueItemState::Completed) << after.error.value_or("");
    ASSERT_EQ(m_service->files_named("after.pdf").size(), 1u);
    EXPECT_FALSE(program.status()) << program.errors();
}

} // namespace
} // namespace vensilor::testing
