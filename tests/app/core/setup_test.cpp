/*
 * Follows setup_app from an empty or prepared data folder to a running application. It opens the
 * store, reads the stored account, puts the state in place, then runs the interrupted-work step,
 * the desktop step and at last the background tasks. A failure while the store or account is read
 * leaves no state; a failing desktop step comes later, so the state stays but no task starts.
 * Tests prepare the folder before calling setup_app and pass only the steps they watch.
 */
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/setup.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "support/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using vensilor::core::App;
using vensilor::core::setup_app;
using vensilor::core::SetupSteps;
using vensilor::platform::Wake;
using vensilor::records::Account;
using vensilor::records::AppError;
using vensilor::records::Result;
using vensilor::testing::TestApp;

Account const ada{"https://acme.vensilor.com", "0b6f5c1e-2f7a-4c55-9a51-7d9b8e4f1a21",
                  "5d0e9b8a-11c2-4e3f-8a6b-2c4d6e8f0a1b", "Ada Lovelace", "Acme"};

// Writes a row as raw SQL, so a test can store payloads that the typed save functions would not
// produce. The store is initialised first so that the settings table exists. A failed ASSERT here
// leaves only this helper, not the calling test.
void store_setting(std::filesystem::path const& data_dir, char const* sql)
{
    auto store = vensilor::store::init_store(data_dir);
    ASSERT_TRUE(store) << store.error().debug_text();
    auto connection = vensilor::store::open_store(*store);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(sql));
}

TEST(SetupApp, FirstStartCreatesTheDataFolderAndStartsSignedOut)
{
    TestApp test;
    // TestApp only names the folder; setup itself has to create it.
    ASSERT_FALSE(std::filesystem::exists(test.data_dir()));
    ASSERT_TRUE(setup_app(test.app(), {}));

    EXPECT_TRUE(std::filesystem::is_directory(test.data_dir() / "spool"));
    EXPECT_TRUE(std::filesystem::is_regular_file(test.data_dir() / "queue.sqlite"));
    auto& state = test.app().state();
    EXPECT_EQ(state.store.data_dir, test.data_dir());
    EXPECT_EQ(*state.signed_in.read(), std::nullopt);
    EXPECT_EQ(*state.pending_sign_in.lock(), std::nullopt);
    EXPECT_TRUE(state.dropped_paths.lock()->empty());
    EXPECT_EQ(*state.pending_update.lock(), std::nullopt);
}

TEST(SetupApp, StoredAccountIsSignedInAndStoredNullIsSignedOut)
{
    {
        TestApp test;
        auto store = vensilor::store::init_store(test.data_dir());
        ASSERT_TRUE(store);
        // Saved through a store opened before setup, so this also shows that setup keeps the data
        // of an existing folder.
        ASSERT_TRUE(vensilor::store::save_active_account(*store, ada));
        ASSERT_TRUE(setup_app(test.app(), {}));
        EXPECT_EQ(*test.app().state().signed_in.read(), ada);
    }
    {
        TestApp test;
        // A JSON null is a row that is present, unlike the first start where there is none; both
        // must read as signed out.
        store_setting(test.data_dir(), "INSERT INTO settings (key, payload) VALUES ('active_account', 'null')");
        ASSERT_TRUE(setup_app(test.app(), {}));
        EXPECT_EQ(*test.app().state().signed_in.read(), std::nullopt);
    }
}

TEST(SetupApp, FailuresEndStartUpWithTheirDisplayTextAndNoState)
{
    struct Case {
        char const* what;
        // Runs before setup_app and brings about the failure.
        std::function<void(TestApp&)> arrange;
        char const* text;
    };
    Case const cases[] = {
        {"an unreadable active_account",
         [](TestApp& test) {
             // The payload is well-formed JSON, but its origin is a number where an account has
             // text, so it is refused rather than taken as signed out.
             store_setting(test.data_dir(),
                           "INSERT INTO settings (key, payload) VALUES ('active_account', '{\"origin\":1}')");
         },
         "Saved data is invalid"},
        {"a data folder that is a file", [](TestApp& test) { std::ofstream(test.data_dir()) << "not a folder"; },
         "Local storage is unavailable"},
        {"an unresolved data folder", [](TestApp& test) { test.platform().paths->set_local_data_dir(std::nullopt); },
         "Local storage is unavailable"},
    };
    for (auto const& c : cases) {
        TestApp test;
        c.arrange(test);
        std::atomic<bool> started{false};
        SetupSteps steps;
        steps.worker = [&](App) { started = true; };
        auto result = setup_app(test.app(), steps);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().display_text(), c.text) << c.what;
        EXPECT_FALSE(test.app().has_state()) << c.what;
        EXPECT_FALSE(started) << c.what;
    }
}

TEST(SetupApp, InterruptedWorkThenDesktopStepsRunWithTheStateAndTheBackgroundTasksStartLast)
{
    TestApp test;
    // The steps note their progress from setup and from the background loops, which run on other
    // threads.
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    SetupSteps steps{
        .desktop = [&](App const& app) -> Result<void> {
            // Records whether the state was there at the moment the step ran, not merely
            // afterwards.
            note(app.has_state() ? "desktop with state" : "desktop without state");
            return vensilor::records::ok();
        },
        .finish_interrupted = [&](App const& app) { note(app.has_state() ? "interrupted with state" : "interrupted"); },
        .worker =
            [&](App app) {
                note("worker");
                while (app.run_time().sleep_for(2s) == Wake::Elapsed)
                    note("worker pass");
            },
        .update_checks =
            [&](App app) {
                note("updates");
                while (app.run_time().sleep_for(60s) == Wake::Elapsed)
                    note("update check");
            },
    };
    ASSERT_TRUE(setup_app(test.app(), steps));
    auto& clock = *test.platform().clock;
    // Both loops asleep means both have noted their start.
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    // Long enough for the worker's 2 s sleep, far too short for the 60 s of the update checks.
    clock.advance(2s);
    // The worker notes its pass before it sleeps again, so two sleepers mean the note is in.
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    {
        std::lock_guard lock(mutex);
        // The five are the two steps, the two task starts and one worker pass. The task starts
        // have no fixed order between them, so only the first two places are checked.
        ASSERT_EQ(order.size(), 5u);
        EXPECT_EQ(order[0], "interrupted with state") << "before any command can act on the store";
        EXPECT_EQ(order[1], "desktop with state");
        EXPECT_EQ(std::count(order.begin(), order.end(), "worker pass"), 1);
        EXPECT_EQ(std::count(order.begin(), order.end(), "update check"), 0);
    }
    // Both loops end when the program stops.
    EXPECT_TRUE(test.app().stop(10s));
}

TEST(SetupApp, FailedDesktopStepFailsSetupWithTheStateInPlaceAndNoTasks)
{
    TestApp test;
    std::atomic<bool> started{false};
    SetupSteps steps;
    steps.desktop = [](App const&) -> Result<void> { return AppError::invalid("The tray icon could not be built"); };
    steps.worker = [&](App) { started = true; };
    auto result = setup_app(test.app(), steps);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display_text(), "The tray icon could not be built");
    // Unlike the failures above, this one comes after the state was put in place, and it is not
    // taken back.
    EXPECT_TRUE(test.app().has_state());
    // Stopping first lets a wrongly started worker finish before started is read.
    EXPECT_TRUE(test.app().stop(10s));
    EXPECT_FALSE(started);
}

} // namespace
