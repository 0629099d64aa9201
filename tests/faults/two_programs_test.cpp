// Two launches on one data folder where the session bus cannot hand the second over to the first:
// the second ends with an error before it opens the store, and only the first uploads.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults/faults_fixture.hpp"

namespace vensilor::testing {
namespace {

using records::QueueItemState;

class TwoProgramsTest : public FaultsTest { };

TEST_F(TwoProgramsTest, ALaunchThatCannotHandOverEndsWithoutOpeningTheStore)
{
    struct Case {
        char const* name;
        std::string executable;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    std::vector<Case> const cases = {
        {"no session bus",
         VENSILOR_BINARY_DIR "/vensilor",
         {"--background"},
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (m_home / "no-bus").string()}},
        {"a session bus of its own",
         "/usr/bin/dbus-run-session",
         {"--", VENSILOR_BINARY_DIR "/vensilor", "--background"},
         {}},
    };
    sign_in();
    ProgramProcess first(m_home, {"--background"});
    ASSERT_TRUE(first.started());
    // A first upload shows the first program running on the store.
    auto const before = queue("before.pdf", random_bytes(3000, 1));
    ASSERT_TRUE(eventually([&] { return ended(before.id); }, std::chrono::seconds(30))) << first.errors();

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramProcess second(m_home, c.arguments, c.executable, c.environment);
        ASSERT_TRUE(second.started());
        ASSERT_TRUE(eventually([&] { return second.status().has_value(); })) << "a second program runs on the store\n"
                                                                             << second.errors();
        EXPECT_EQ(second.status(), 1);
        EXPECT_NE(second.errors().find("Vensilor could not start: Vensilor is already running for this data folder"),
                  std::string::npos)
            << second.errors();
        EXPECT_FALSE(first.status()) << first.errors();
    }

    // The first goes on alone: each file reaches the service once.
    auto const after = queue("after.pdf", random_bytes(3000, 2));
    ASSERT_TRUE(eventually([&] { return ended(after.id); }, std::chrono::seconds(30))) << first.errors();
    EXPECT_EQ(item(after.id)->state, QueueItemState::Completed);
    EXPECT_EQ(m_service->files_named("before.pdf").size(), 1u);
    EXPECT_EQ(m_service->files_named("after.pdf").size(), 1u);
}

} // namespace
} // namespace vensilor::testing
