#include "app/core/run_time.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>

namespace vensilor::core {

RunTime::RunTime(std::shared_ptr<platform::Clock> clock, RunTimeOptions options)
    : m_clock(std::move(clock))
    , m_tasks(std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, options.task_threads)))
    , m_blocking(std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, options.blocking_threads)))
{
}

RunTime::~RunTime()
{
    stop();
}

void RunTime::end_work()
{
    std::lock_guard lock(m_mutex);
    --m_busy;
    m_changed.notify_all();
}

bool RunTime::begin_work()
{
    std::lock_guard lock(m_mutex);
    if (m_stop.stop_requested())
        return false;
    ++m_busy;
    return true;
}

void RunTime::spawn(std::function<void()> task)
{
    if (!begin_work())
        return;
    asio::post(*m_tasks, [this, task = std::move(task)] {
        if (!stopping()) {
            try {
                task();
            } catch (...) {
                // A task that throws ends alone; the locks it held are marked poisoned.
            }
        }
        end_work();
    });
}

void RunTime::post_blocking(std::function<void()> job)
{
    if (!begin_work())
        return; // the caller's future reports a broken promise
    asio::post(*m_blocking, [this, job = std::move(job)] {
        if (!stopping())
            job();
        end_work();
    });
}

void RunTime::spawn_loop(std::function<void()> loop)
{
    std::lock_guard lock(m_mutex);
    if (m_stop.stop_requested())
        return;
    ++m_looping;
    m_loops.emplace_back([this, loop = std::move(loop)] {
        try {
            loop();
        } catch (...) {
        }
        std::lock_guard done(m_mutex);
        --m_looping;
        m_changed.notify_all();
    });
}

platform::Wake RunTime::sleep_for(std::chrono::milliseconds duration)
{
    return m_clock->sleep_for(duration, m_stop.get_token());
}

bool RunTime::wait_until_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_busy == 0; });
}

bool RunTime::stop(std::chrono::milliseconds grace)
{
    std::unique_lock lock(m_mutex);
    m_stop.request_stop();
    if (m_stopped)
        return true;
    bool const ended = m_changed.wait_for(lock, grace, [this] { return m_busy == 0 && m_looping == 0; });
    // Never join from one of our own threads: the last handle can be dropped inside a task.
    bool const inside = m_tasks->get_executor().running_in_this_thread()
                        || m_blocking->get_executor().running_in_this_thread()
                        || std::any_of(m_loops.begin(), m_loops.end(),
                                       [](std::thread const& t) { return t.get_id() == std::this_thread::get_id(); });
    if (!ended || inside) {
        // What still runs keeps using these; they go with the process.
        for (auto& loop : m_loops)
            if (loop.joinable())
                loop.detach();
        (void)m_tasks.release();
        (void)m_blocking.release();
        m_stopped = true;
        return false;
    }
    std::vector<std::thread> loops = std::move(m_loops);
    m_stopped = true;
    lock.unlock();
    for (auto& loop : loops)
        loop.join();
    m_tasks->join();
    m_blocking->join();
    return true;
}

} // namespace vensilor::core
