#pragma once

#include <chrono>
#include <stop_token>

// Time, injected so that waits and timestamps can be driven by tests. The worker and the
// update loop wait only through `sleep_for`, so a test can run them one cycle at a time.
namespace vensilor::platform {

enum class Wake { Elapsed, Stopped };

class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time (may jump, may be before 1970).
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    // A monotonic instant, for measuring elapsed time.
    virtual std::chrono::steady_clock::time_point monotonic_now() = 0;

    // Blocks the calling thread until `duration` has passed on this clock's monotonic time, or
    // until `stop` is requested (then at once, also when it already was).
    virtual Wake sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

} // namespace vensilor::platform
