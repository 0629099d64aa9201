#pragma once

#include "platform/clock.hpp"

// The real clock: the system's wall time, its monotonic time, and waits that end early when
// a stop is requested.
namespace vensilor::core {

class SystemClock final : public platform::Clock {
public:
    std::chrono::system_clock::time_point wall_now() override;
    std::chrono::steady_clock::time_point monotonic_now() override;
    platform::Wake sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
};

} // namespace vensilor::core
