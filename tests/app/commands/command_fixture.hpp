#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/network/dev_service_fixture.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"

// The program's own dispatcher over a real store file and the in-memory platform, with the dev
// service in process and a server configuration that trusts it.
namespace vensilor::testing {

class CommandTest : public DevServiceTest {
protected:
    void SetUp() override
    {
        DevServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        auto info = test_info();
        info.server = m_config;
        m_test = std::make_unique<TestApp>(std::move(info));
        auto store = store::init_store(m_test->data_dir());
        ASSERT_TRUE(store) << store.error().debug_text();
    }

    void TearDown() override
    {
        m_test.reset();
        DevServiceTest::TearDown();
    }

    core::App const& app() const { return m_test->app(); }
    MemoryPlatform& platform() { return m_test->platform(); }
    core::AppState& state() { return m_test->app().state(); }

    // Signed in as the service's seeded account, as a finished sign-in leaves things: the
    // account stored and in the slot, its token in the credential store.
    std::string sign_in()
    {
        auto const token = m_service->issue_token();
        EXPECT_TRUE(store::save_active_account(store::Store{m_test->data_dir()}, account()));
        m_test->manage_state(account());
        platform().credentials->write(credentials::credential_service, credentials::account_key(account()), token);
        return token;
    }

    // Nobody in the signed-in slot, as after a sign-out.
    void sign_out_locally()
    {
        if (!app().has_state())
            m_test->manage_state(std::nullopt);
        else
            state().signed_in.write()->reset();
    }

    // Serves one call and gives its one answer, "result <json>" or "message <text>"; a task is
    // waited for through the run time.
    std::string call(std::string const& name, std::string const& args = "{}")
    {
        auto answers = std::make_shared<Answers>();
        auto sink = [answers](platform::CommandOutcome outcome) {
            std::lock_guard lock(answers->mutex);
            answers->outcomes.push_back(std::move(outcome));
        };
        EXPECT_TRUE(m_dispatcher.dispatch(app(), {name, args}, sink)) << name;
        EXPECT_TRUE(app().run_time().wait_until_idle(std::chrono::seconds(30)));
        std::lock_guard lock(answers->mutex);
        EXPECT_LE(answers->outcomes.size(), 1u) << name << " " << args;
        if (answers->outcomes.empty())
            return "no answer";
        auto const& outcome = answers->outcomes.front();
        return (outcome.ok ? "result " : "message ") + outcome.text();
    }

    std::vector<EmittedEvent> events() { return platform().page_events->events(); }
    static EmittedEvent changed() { return {"desktop:changed", "null"}; }

    // The error log's lines, each without its time and version.
    std::vector<std::string> log_lines() const
    {
        std::ifstream in(m_test->data_dir() / "logs" / "vensilor.log", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            auto const second_space = line.find(' ', line.find(' ') + 1);
            lines.push_back(line.substr(second_space + 1));
        }
        return lines;
    }

    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (auto const& request : m_service->requests())
            out.push_back(request.method + " " + request.target);
        return out;
    }

    struct Answers {
        std::mutex mutex;
        std::vector<platform::CommandOutcome> outcomes;
    };

    std::unique_ptr<TestApp> m_test;
    shell::CommandDispatcher m_dispatcher = shell::build_command_dispatcher();
};

} // namespace vensilor::testing
