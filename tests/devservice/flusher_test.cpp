#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "devservice/flusher.hpp"

namespace vensilor::devservice::testing {
namespace {

// Wakes that come while the work runs make one more run, not one each, and none is lost: what
// was woken for before the flusher goes has run by the time it is gone.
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
    }
    // The first run, one for the five wakes, and at most a last one as the flusher went.
    EXPECT_GE(runs, 2);
    EXPECT_LE(runs, 3);
}

} // namespace
} // namespace vensilor::devservice::testing
