#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "devservice/flusher.hpp"

namespace vensilor::devservice::testing {
namespace {

// Wakes that come while the work runs make one more run, not one each, and it comes while the
// flusher is there, not only as it goes; and none is lost: what was woken for before the flusher
// goes has run by the time it is gone.
TEST(FlusherTest, WakesDuringARunMakeOneMoreRunAndNoneIsLostAtTheEnd)
{
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    bool running = false;
    bool released = false;
    {
        Flusher flusher([&] {
            std::unique_lock lock(mutex);
            ++runs;
            running = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            running = false;
            changed.notify_all();
        });
        flusher.wake();
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return running; });
        }
        for (int i = 0; i < 5; ++i)
            flusher.wake();
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return runs >= 2 && !running; }))
                << "the wakes that came during the first run made no run of their own";
        }
    }
    // The first run, one for the five wakes, and the last one as the flusher went.
    EXPECT_EQ(runs, 3);
}

} // namespace
} // namespace vensilor::devservice::testing
