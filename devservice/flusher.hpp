#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Runs a piece of work on a thread of its own each time it is woken, so that whoever wakes it
// does not wait for it: wakes that come while it runs make one more run, not one each. The work
// runs a last time, for what is left, before the flusher goes.
namespace vensilor::devservice {

class Flusher {
public:
    explicit Flusher(std::function<void()> work);
    ~Flusher();
    Flusher(Flusher const&) = delete;
    Flusher& operator=(Flusher const&) = delete;

    void wake();
    // Returns once a run that began after every wake before it has ended. Not beside the
    // flusher's going.
    void wait_for_runs();

private:
    void run();

    std::function<void()> m_work;
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_pending = false;
    bool m_stopping = false;
    std::uint64_t m_wakes = 0;
    std::uint64_t m_wakes_run = 0; // the wakes before the last ended run began
    std::condition_variable m_ran;
    std::thread m_thread;
};

} // namespace vensilor::devservice
