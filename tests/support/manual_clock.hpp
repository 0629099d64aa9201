#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace vensilor::testing {

// A clock that moves only when the test says so. Sleepers wake when `advance` reaches their
// deadline, so a loop runs one cycle per advance:
//
//     clock.wait_for_sleepers(1);   // the loop finished a pass and waits
//     clock.advance(2s);            // ... now it runs the next one
class ManualClock final : public platform::Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point wall
                         = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000)));

    std::chrono::system_clock::time_point wall_now() override;
    std::chrono::steady_clock::time_point monotonic_now() override;
    platform::Wake sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;

    void set_wall(std::chrono::system_clock::time_point wall);
    // Moves wall and monotonic time on together and wakes every sleeper whose deadline passed.
    // A woken sleeper no longer counts as sleeping once this returns.
    void advance(std::chrono::milliseconds duration);

    // Waits (in real time, up to `timeout`) until at least `count` threads sleep on this clock.
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::size_t sleepers();
    // Every duration asked of sleep_for, in order.
    std::vector<std::chrono::milliseconds> sleeps();

private:
    struct Sleeper {
        std::chrono::steady_clock::time_point deadline;
        bool woken = false;
    };

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::chrono::system_clock::time_point m_wall;
    std::chrono::steady_clock::time_point m_monotonic;
    std::list<Sleeper> m_sleepers;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

} // namespace vensilor::testing
