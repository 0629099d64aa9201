#include "app/core/system_clock.hpp"

#include <condition_variable>
#include <mutex>

namespace vensilor::core {

std::chrono::system_clock::time_point SystemClock::wall_now() { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point SystemClock::monotonic_now() { return std::chrono::steady_clock::now(); }

platform::Wake SystemClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing but the stop wakes it early; spurious wake-ups are absorbed by the deadline.
    woken.wait_for(lock, stop, duration, [] { return false; });
    return stop.stop_requested() ? platform::Wake::Stopped : platform::Wake::Elapsed;
}

} // namespace vensilor::core
