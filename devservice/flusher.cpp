/*
 * Folds many wakes into few runs: wake raises a flag and a count, the thread clears the flag and
 * works unlocked, and a waiter sleeps until a finished run covers the count it saw.
 */
#include "devservice/flusher.hpp"

#include <utility>

namespace vensilor::devservice {

Flusher::Flusher(std::function<void()> work)
    : m_work(std::move(work))
    , m_thread([this] { run(); })
{
}

Flusher::~Flusher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_woken.notify_one();
    m_thread.join();
}

void Flusher::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = true;
        ++m_wakes;
    }
    m_woken.notify_one();
}

void Flusher::wait_for_runs()
{
    std::unique_lock lock(m_mutex);
    std::uint64_t const asked = m_wakes;
    m_ran.wait(lock, [&] { return m_wakes_run >= asked; });
}

void Flusher::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_woken.wait(lock, [&] { return m_pending || m_stopping; });
        bool const last = m_stopping;
        m_pending = false;
        // Counted before the work starts, so a wake that comes during m_work is not taken as
        // covered.
        std::uint64_t const taken = m_wakes;
        lock.unlock();
        m_work();
        lock.lock();
        m_wakes_run = taken;
        m_ran.notify_all();
        // A stop that arrives during the work leaves last false, so one more run follows.
        if (last && !m_pending)
            return;
    }
}

} // namespace vensilor::devservice
