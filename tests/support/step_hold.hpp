#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>

#include "base/stop_points.hpp"

namespace vensilor::testing {

// Holds the first store commit made on one thread until let go: the store and disk are then as a
// stop right after that commit leaves them, while the test goes on beside it.
class StepHold {
public:
    StepHold()
    {
        m_watched = base::watch_durable_steps([this](std::string_view what) {
            if (what != "store commit" || std::this_thread::get_id() != m_thread.load() || m_taken.exchange(true))
                return;
            m_reached.set_value();
            m_go.get_future().wait();
        });
    }
    ~StepHold()
    {
        let_go();
        (void)base::watch_durable_steps({});
    }
    StepHold(StepHold const&) = delete;
    StepHold& operator=(StepHold const&) = delete;

    bool watched() const { return m_watched; }
    void hold(std::thread::id thread) { m_thread = thread; }
    bool wait_reached()
    {
        return m_reached.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    void let_go()
    {
        if (!m_let_go.exchange(true))
            m_go.set_value();
    }

private:
    bool m_watched = false;
    std::atomic<std::thread::id> m_thread{};
    std::atomic<bool> m_taken{false};
    std::atomic<bool> m_let_go{false};
    std::promise<void> m_reached;
    std::promise<void> m_go;
};

} // namespace vensilor::testing
