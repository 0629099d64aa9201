/*
 * Runs real threads against RunTime and GrowingPool to check that work is waited for, that
 * failures stay contained, that waiting work does not hold up other work, and that stopping ends
 * it. Time spent in run_time.sleep_for follows a ManualClock, which moves only when a test
 * advances it; the other waits use real time. Much of the work refers to locals of its test, so
 * the tests wait for it before those locals go. AllStarted is the meeting point that shows how
 * many pieces of work run at once.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/core/growing_pool.hpp"
#include "app/core/run_time.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using vensilor::core::RunTime;
using vensilor::platform::Wake;
using vensilor::testing::ManualClock;

class RunTimeTest : public ::testing::Test {
protected:
    // Must stay above run_time, whose initializer reads it; members are built in order of
    // declaration.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RunTime run_time{clock, {.task_threads = 2, .blocking_threads = 2}};
};

TEST_F(RunTimeTest, TestsWaitForEverySpawnedTask)
{
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i)
        run_time.spawn([&] {
            std::this_thread::sleep_for(1ms);
            ++done;
        });
    // The tasks write to done by reference, so this wait also keeps it alive long enough.
    ASSERT_TRUE(run_time.wait_until_idle(10s));
    EXPECT_EQ(done, 50);
}

TEST_F(RunTimeTest, ThrowingTaskEndsAloneAndThePoolGoesOn)
{
    run_time.spawn([] { throw std::runtime_error("a task failed"); });
    std::atomic<bool> later{false};
    run_time.spawn([&] { later = true; });
    ASSERT_TRUE(run_time.wait_until_idle(10s));
    EXPECT_TRUE(later);
}

TEST_F(RunTimeTest, BlockingWorkGivesItsValueOrNoneWhenItEndsWithoutOne)
{
    std::promise<std::optional<std::string>> given;
    std::promise<std::optional<int>> thrown;
    run_time.spawn([&] {
        given.set_value(run_time.run_blocking([] { return std::string("copied"); }));
        // The return type is spelled out because a body that only throws would be deduced as void,
        // and there would be no value type to be missing.
        thrown.set_value(run_time.run_blocking([]() -> int { throw std::runtime_error("dialog failed"); }));
    });
    EXPECT_EQ(given.get_future().get(), "copied");
    EXPECT_EQ(thrown.get_future().get(), std::nullopt);
}

TEST_F(RunTimeTest, HandedOverBlockingWorkLeavesTheTaskThreadsFree)
{
    RunTime one{clock, {.task_threads = 1, .blocking_threads = 2}};
    std::string reported;
    one.set_failure_report([&](std::string_view label, std::string_view what) {
        reported = std::string(label) + ": " + std::string(what);
    });
    std::promise<void> released;
    std::atomic<bool> finished{false};
    // The first task's job waits for the second task: had the first task waited for its job,
    // the one task thread would be held and the second task would never run.
    one.spawn([&] {
        one.spawn_blocking("dialog", [&] {
            released.get_future().wait();
            finished = true;
        });
    });
    // The jobs depend on each other across tasks: the copy job sets the promise that the dialog
    // job waits for.
    one.spawn([&] { one.spawn_blocking("copy", [&] { released.set_value(); }); });
    ASSERT_TRUE(one.wait_until_idle(10s));
    EXPECT_TRUE(finished);

    one.spawn_blocking("dialog", [] { throw std::runtime_error("no display"); });
    // The report runs as part of the failing job, so reported is read only after the wait.
    ASSERT_TRUE(one.wait_until_idle(10s));
    EXPECT_EQ(reported, "dialog: no display");
}

// Work that waits until all of it has started: it ends only if none of it queues behind the rest.
class AllStarted {
public:
    explicit AllStarted(int count)
        : m_count(count)
    {
    }
    // Each arrival wakes the others to count again; the last one needed finds the count reached
    // and does not wait at all.
    void arrive_and_wait()
    {
        std::unique_lock lock(m_mutex);
        ++m_started;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_started >= m_count || m_given_up; });
    }
    // Returns whether all arrived in time, and in either case lets the waiting work go.
    bool wait_for_all(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        // Leaves m_given_up out of the condition, so the answer tells of arrivals only.
        bool const all = m_changed.wait_for(lock, timeout, [&] { return m_started >= m_count; });
        // Without this, work still waiting after a timeout would hold its threads for good. Later
        // arrivals also pass straight through.
        m_given_up = true;
        m_changed.notify_all();
        return all;
    }

private:
    int const m_count;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Never goes down, so work that has already left still counts.
    int m_started = 0;
    bool m_given_up = false;
};

TEST_F(RunTimeTest, WaitingTasksAndJobsNeverQueueBehindEachOther)
{
    // Far above the 2 threads configured for each kind, so the test passes only if more threads
    // are added while the others wait.
    constexpr int waiting = 24;
    for (bool blocking : {false, true}) {
        AllStarted all(waiting);
        for (int i = 0; i < waiting; ++i) {
            if (blocking)
                run_time.spawn_blocking("copy", [&] { all.arrive_and_wait(); });
            else
                run_time.spawn([&] { all.arrive_and_wait(); });
        }
        EXPECT_TRUE(all.wait_for_all(20s)) << (blocking ? "blocking jobs" : "tasks") << " waited for a free thread";
        // The work refers to all, which ends with this round of the loop.
        ASSERT_TRUE(run_time.wait_until_idle(20s));
    }
}

TEST(GrowingPoolTest, ThreadsBeyondThoseKeptEndOnceIdle)
{
    vensilor::core::GrowingPool pool({.kept = 2, .most = 8, .idle_end = 20ms});
    AllStarted all(12);
    std::atomic<int> done{0};
    for (int i = 0; i < 12; ++i)
        pool.post([&] {
            all.arrive_and_wait();
            ++done;
        });
    // At most 8 run at once; the other 4 wait for them and so never meet the rest.
    EXPECT_FALSE(all.wait_for_all(200ms));
    // Surplus threads end in their own time after 20 ms idle, so the test polls, with a limit that
    // keeps a failure from hanging.
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while ((done < 12 || pool.threads() > 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done, 12);
    EXPECT_EQ(pool.threads(), 2u);
    // Ends the 2 kept threads too, which idling alone does not.
    pool.join();
    EXPECT_EQ(pool.threads(), 0u);
}

TEST_F(RunTimeTest, LoopRunsOneCycleForEachAdvanceOfTheClock)
{
    std::atomic<int> passes{0};
    run_time.spawn_loop([&] {
        for (;;) {
            ++passes;
            // Returning on Stopped also keeps the loop from touching passes again, which is local
            // to the test while the run time belongs to the fixture.
            if (run_time.sleep_for(2s) == Wake::Stopped)
                return;
        }
    });
    for (int cycle = 1; cycle <= 3; ++cycle) {
        // The loop must be asleep before the clock moves, or the advance would be over before its
        // 2 seconds began.
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        EXPECT_EQ(passes, cycle);
        clock->advance(1999ms);
        EXPECT_EQ(clock->sleepers(), 1u) << "woke before its 2 seconds";
        clock->advance(1ms);
    }
    // Three full advances wake the loop three times; with the first pass that makes 4 passes, each
    // followed by a sleep of 2 s.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::milliseconds>(4, 2s));
}

TEST_F(RunTimeTest, StopWakesTimersEndsLoopsAndDropsNewWork)
{
    std::atomic<bool> returned{false};
    run_time.spawn_loop([&] {
        while (run_time.sleep_for(21600s) == Wake::Elapsed) { }
        returned = true;
    });
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // Nobody advances the clock, so the six-hour sleep can end only because stop wakes it.
    EXPECT_TRUE(run_time.stop(10s));
    EXPECT_TRUE(returned);

    std::atomic<bool> ran{false};
    run_time.spawn([&] { ran = true; });
    EXPECT_EQ(run_time.run_blocking([&] { return 1; }), std::nullopt);
    EXPECT_TRUE(run_time.wait_until_idle(1s));
    EXPECT_FALSE(ran);
}

TEST_F(RunTimeTest, StopGivesUpOnWorkThatOutlivesTheGrace)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> began;
    std::atomic<bool> finished{false};
    run_time.spawn([released, &began, &finished] {
        began.set_value();
        released.wait();
        finished = true;
    });
    // Makes sure the task is already running when stop is called; otherwise it might be dropped
    // unstarted.
    began.get_future().wait();
    EXPECT_FALSE(run_time.stop(50ms));
    // The stuck task still ends safely after the run time has given up on it.
    release.set_value();
    // Waits up to 5 s in steps of 10 ms, since the run time no longer waits for this task, which
    // still writes to finished.
    for (int i = 0; i < 500 && !finished; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(finished);
}

} // namespace
