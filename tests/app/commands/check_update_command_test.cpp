/*
 * Drives the check_update command through the program's own dispatcher against a dev service
 * running in the test, and checks the answer text, the page events and the update shown in a
 * snapshot. SetUp builds an app whose server settings come from the service and gives it a state
 * over a scratch store with no account in it. A test publishes a release or scripts a fault, then
 * call() dispatches, waits for the run time to go idle and flattens the outcome to one string. The
 * app and its event list live through a whole test, so later checks build on what earlier calls
 * left behind.
 */
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/network/dev_service_fixture.hpp"
#include "app/shell/command_dispatcher.hpp"

namespace vensilor::testing {
namespace {

// The program as a development build would make it, updating from the dev service.
class CheckUpdateCommandTest : public DevServiceTest {
protected:
    void SetUp() override
    {
        DevServiceTest::SetUp();
        auto info = test_info();
        info.server = m_config;
        m_app = core::App::create(m_platform.platform(), info);
        m_app->manage(std::make_unique<core::AppState>(store::Store{m_data.path()}));
        m_dispatcher = shell::build_command_dispatcher();
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a SetUp that failed, so the app may not have been
        // created yet. It is stopped before the base takes the service down.
        if (m_app)
            m_app->stop();
        DevServiceTest::TearDown();
    }

    std::string call(std::string const& name)
    {
        // Empty until the answer arrives, which lets the sink notice a second one. The sink may
        // run on another thread, hence the mutex around it.
        std::optional<platform::CommandOutcome> outcome;
        std::mutex mutex;
        m_dispatcher.dispatch(*m_app, {name, "{}"}, [&](platform::CommandOutcome answer) {
            std::lock_guard lock(mutex);
            EXPECT_FALSE(outcome) << "answered twice";
            outcome = std::move(answer);
        });
        EXPECT_TRUE(m_app->run_time().wait_until_idle(std::chrono::seconds(60)));
        std::lock_guard lock(mutex);
        if (!outcome)
            return "no answer";
        return (outcome->ok ? "result " : "message ") + outcome->text();
    }

    void publish(std::string const& version)
    {
        devservice::Release release;
        release.version = version;
        release.package = "#!/bin/sh\necho updated\n";
        m_service->publish_release(release);
    }

    std::size_t changed_events()
    {
        std::size_t count = 0;
        // The comparison adds 1 for a match and 0 otherwise, so events with other names don't
        // count.
        for (auto const& event : m_platform.page_events->events())
            count += event.name == "desktop:changed";
        return count;
    }

    ScratchDir m_data;
    MemoryPlatform m_platform;
    std::optional<core::App> m_app;
    shell::CommandDispatcher m_dispatcher;
};

TEST_F(CheckUpdateCommandTest, AnswersTheReadyVersionOrNullWhileSignedOut)
{
    // Nobody is signed in in this program: the check runs all the same.
    EXPECT_EQ(call("check_update"), "result null");
    EXPECT_EQ(changed_events(), 0u);

    publish("0.2.0");
    EXPECT_EQ(call("check_update"), R"(result "0.2.0")");
    EXPECT_EQ(changed_events(), 1u);
    EXPECT_NE(call("snapshot").find(R"("version":"0.1.11","update":"0.2.0"})"), std::string::npos);

    // Once one is ready: its version at once, with no request and no event.
    m_service->clear_requests();
    publish("0.3.0");
    EXPECT_EQ(call("check_update"), R"(result "0.2.0")");
    // The requests were cleared first, so an empty list shows that the newer 0.3.0 wasn't even
    // looked for.
    EXPECT_TRUE(m_service->requests().empty());
    EXPECT_EQ(changed_events(), 1u);
}

TEST_F(CheckUpdateCommandTest, FailuresAnswerTheirTexts)
{
    publish("0.2.0");
    devservice::FaultScript fault;
    fault.path = "/desktop/stable/latest.json";
    fault.status = 500;
    m_service->add_fault(fault);
    EXPECT_EQ(call("check_update"), "message Updates could not be checked. Retry later");

    m_service->clear_faults();
    // With the first fault cleared the manifest is served again, so the check gets as far as the
    // package. Its body then differs from the published one and the download is refused despite
    // status 200.
    fault.path = "/desktop/stable/packages/*/*";
    fault.status = 200;
    fault.body = "not the package";
    m_service->add_fault(fault);
    EXPECT_EQ(call("check_update"), "message The update could not be downloaded. Retry later");
    EXPECT_EQ(changed_events(), 0u);
    EXPECT_TRUE(call("snapshot").ends_with(R"(,"update":null})"));
}

} // namespace
} // namespace vensilor::testing
