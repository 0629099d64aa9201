#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/credentials/account_key.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "support/test_app.hpp"

// The program's dispatcher over a real store file and the in-memory platform, signed in as one
// account: for the commands that work on local state only.
namespace vensilor::testing {

class LocalCommandTest : public ::testing::Test {
public:
    static records::Account account() { return demo_account(); }
    static std::string key() { return credentials::account_key(account()); }
    static std::string settings_key() { return store::settings_key(key()); }

protected:
    void SetUp() override
    {
        auto store = store::init_store(m_test.data_dir());
        ASSERT_TRUE(store) << store.error().debug_text();
        m_store = *store;
        m_test.manage_state(account());
        m_dispatcher = shell::build_command_dispatcher();
    }

    core::AppState& state() { return m_test.app().state(); }
    void sign_out() { state().signed_in.write()->reset(); }

    // The one answer of a call: "result <json>" or "message <text>". A task is waited for.
    std::string call(std::string const& name, std::string const& args = "{}")
    {
        std::vector<platform::CommandOutcome> outcomes;
        std::mutex mutex;
        m_dispatcher.dispatch(m_test.app(), {name, args}, [&](platform::CommandOutcome outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
        });
        EXPECT_TRUE(m_test.app().run_time().wait_until_idle(std::chrono::seconds(30)));
        std::lock_guard lock(mutex);
        EXPECT_EQ(outcomes.size(), 1u) << name << " " << args;
        if (outcomes.empty())
            return "no answer";
        return (outcomes.front().ok ? "result " : "message ") + outcomes.front().text();
    }

    // The names of the events sent to the page so far.
    std::vector<std::string> events()
    {
        std::vector<std::string> names;
        for (auto const& event : m_test.platform().page_events->events())
            names.push_back(event.name);
        return names;
    }

    TestApp m_test;
    store::Store m_store;
    shell::CommandDispatcher m_dispatcher;
};

} // namespace vensilor::testing
