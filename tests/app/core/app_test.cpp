/*
 * Checks the life of the `App` handle: copies share one state and one platform, and the last copy
 * may be dropped inside a task of its own run time. Asking for the state before it is managed, or
 * for a facility the platform lacks, ends the program with a message.
 */
#include <gtest/gtest.h>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "support/test_app.hpp"

namespace {

using vensilor::core::App;
using vensilor::core::app_state;
using vensilor::testing::MemoryPlatform;
using vensilor::testing::test_info;
using vensilor::testing::TestApp;

TEST(AppHandle, CopiesShareTheOneStateAndThePlatform)
{
    TestApp test;
    // Copied before the state exists, yet it finds the state managed later, because the copies
    // share it.
    App copy = test.app();
    auto& state = test.manage_state();
    EXPECT_EQ(&app_state(copy), &state);
    EXPECT_EQ(&copy.notices(), test.platform().notices.get());
    EXPECT_EQ(copy.info().version, "0.1.11");
}

TEST(AppHandleDeathTest, StateBeforeSetupStopsTheProgram)
{
    // This style runs the test program afresh for the child instead of only forking, which matters
    // where threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child makes no scratch folder: it could not remove one.
    EXPECT_DEATH(
        {
            MemoryPlatform platform;
            auto app = App::create(platform.platform(), test_info());
            (void)app_state(app);
        },
        "state\\(\\) called before manage\\(\\) for vensilor_desktop::app::AppState\n");
}

TEST(AppHandleDeathTest, MissingFacilityStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MemoryPlatform memory;
            auto platform = memory.platform();
            platform.opener.reset();
            auto app = App::create(platform, test_info());
            (void)app.opener();
        },
        "the opener is not part of this program's platform");
}

TEST(AppHandle, LastHandleDroppedInsideATaskEndsSafely)
{
    vensilor::testing::MemoryPlatform platform;
    std::atomic<bool> ran{false};
    {
        auto app = App::create(platform.platform(), {"com.vensilor.desktop", "0.1.11", {}, {}});
        app.run_time().spawn([copy = app, &ran]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ran = true;
        });
    }
    // The task's copy was the last: the run time is ended from its own thread without a join.
    for (int i = 0; i < 200 && !ran; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // `ran` is set inside the task, before its copy of the handle is destroyed, so the test waits
    // a little longer for that last drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ran);
}

} // namespace
