/*
 * Keeps wall and monotonic time as plain values that move when a test calls advance, and parks
 * sleeping threads until their deadline or a stop request. One mutex guards both times, the
 * sleepers and the log of durations. One condition variable serves both directions: it wakes
 * sleepers, and it tells a waiting test that the number of sleepers changed.
 */
#include "support/manual_clock.hpp"

#include <algorithm>

namespace vensilor::testing {

ManualClock::ManualClock(std::chrono::system_clock::time_point wall)
    : m_wall(wall)
    , m_monotonic(std::chrono::steady_clock::time_point(std::chrono::hours(1)))
{
}

std::chrono::system_clock::time_point ManualClock::wall_now()
{
    std::lock_guard lock(m_mutex);
    return m_wall;
}

std::chrono::steady_clock::time_point ManualClock::monotonic_now()
{
    std::lock_guard lock(m_mutex);
    return m_monotonic;
}

platform::Wake ManualClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    // Logged before the early returns, so stopped and zero-length sleeps show up in sleeps() too.
    m_sleeps.push_back(duration);
    if (stop.stop_requested())
        return platform::Wake::Stopped;
    if (duration <= std::chrono::milliseconds::zero())
        return platform::Wake::Elapsed;
    // A list keeps this iterator valid while other threads add and erase their own sleepers.
    auto sleeper = m_sleepers.insert(m_sleepers.end(), Sleeper{m_monotonic + duration});
    m_changed.notify_all();
    // Yields the predicate's value, so a sleeper already woken reports Elapsed even if a stop
    // arrives as well.
    bool const woken = m_changed.wait(lock, stop, [&] { return sleeper->woken; });
    m_sleepers.erase(sleeper);
    m_changed.notify_all();
    return woken ? platform::Wake::Elapsed : platform::Wake::Stopped;
}

void ManualClock::set_wall(std::chrono::system_clock::time_point wall)
{
    // Changes wall time alone; deadlines are monotonic, so no sleeper wakes.
    std::lock_guard lock(m_mutex);
    m_wall = wall;
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_wall += duration;
    m_monotonic += duration;
    // Marked here under the lock, not by the sleeping thread, so the count drops before that
    // thread runs. A 2 s sleep survives an advance of 1500 ms and is woken by another 500 ms.
    for (auto& sleeper : m_sleepers)
        if (sleeper.deadline <= m_monotonic)
            sleeper.woken = true;
    m_changed.notify_all();
}

std::size_t ManualClock::sleepers()
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_sleepers.begin(), m_sleepers.end(), [](Sleeper const& s) { return !s.woken; }));
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(m_sleepers.begin(), m_sleepers.end(), [](Sleeper const& s) { return !s.woken; }))
            >= count;
    });
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps()
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

} // namespace vensilor::testing
