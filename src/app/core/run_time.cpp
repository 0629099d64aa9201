/*
 * Runs tasks and blocking jobs on two growing pools and loops on threads of their own, and stops
 * them together. A piece of pool work counts in busy from before it is queued until its captures
 * are gone, and a loop counts in looping until it returns; stop waits for both counts,
 * wait_until_idle for busy alone. The closures hold Shared by shared_ptr, so it outlives the
 * RunTime when threads are left running. Once a stop is requested, new work is refused and queued
 * work is dropped without being run.
 */
#include "app/core/run_time.hpp"

#include <algorithm>
#include <exception>

namespace vensilor::core {

// The check and the count happen under the mutex that stop holds while it requests the stop, so
// work is either refused or already counted when stop starts to wait.
bool RunTime::Shared::begin_work()
{
    std::lock_guard lock(mutex);
    if (stop.stop_requested())
        return false;
    ++busy;
    return true;
}

void RunTime::Shared::end_work()
{
    std::lock_guard lock(mutex);
    --busy;
    changed.notify_all();
}

void RunTime::Shared::run_reporting(std::string_view label, std::function<void()>& work) const
{
    std::string what;
    try {
        work();
        return;
    } catch (std::exception const& error) {
        what = error.what();
    } catch (...) {
        what = "an exception that is not a std::exception";
    }
    if (!report)
        return;
    try {
        report(label, what);
    } catch (...) {
        // Reporting is a convenience; a failure of it ends nothing further.
    }
}

// most_threads limits each pool separately, not the two together.
RunTime::RunTime(std::shared_ptr<platform::Clock> clock, RunTimeOptions options)
    : m_shared(std::make_shared<Shared>())
    , m_tasks(std::make_unique<GrowingPool>(PoolSize{options.task_threads, options.most_threads, options.idle_end}))
    , m_blocking(
          std::make_unique<GrowingPool>(PoolSize{options.blocking_threads, options.most_threads, options.idle_end}))
{
    m_shared->clock = std::move(clock);
}

RunTime::~RunTime() { stop(); }

void RunTime::spawn(std::string label, std::function<void()> task)
{
    if (!m_shared->begin_work())
        return;
    m_tasks->post([shared = m_shared, label = std::move(label), task = std::move(task)]() mutable {
        // A task that throws ends alone; the locks it held are marked poisoned.
        if (!shared->stop.stop_requested())
            shared->run_reporting(label, task);
        // What the task captured goes before it counts as ended.
        task = nullptr;
        shared->end_work();
    });
}

void RunTime::spawn_blocking(std::string label, std::function<void()> job)
{
    if (!m_shared->begin_work())
        return;
    m_blocking->post([shared = m_shared, label = std::move(label), job = std::move(job)]() mutable {
        // A job still queued when the stop comes is not run, but it must still be destroyed and
        // counted down, or stop would wait out its whole grace.
        if (!shared->stop.stop_requested())
            shared->run_reporting(label, job);
        job = nullptr;
        shared->end_work();
    });
}

void RunTime::post_blocking(std::function<void()> job)
{
    if (!m_shared->begin_work())
        return; // the caller's future reports a broken promise
    // Nothing here catches an exception: one that left job would leave the pool's thread too and
    // end the process, so job has to keep its own.
    m_blocking->post([shared = m_shared, job = std::move(job)]() mutable {
        if (!shared->stop.stop_requested())
            job();
        job = nullptr;
        shared->end_work();
    });
}

void RunTime::spawn_loop(std::string label, std::function<void()> loop)
{
    // Held until the thread is in m_loops, so that stop either prevents the loop or finds it there
    // to join.
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stop.stop_requested())
        return;
    ++m_shared->looping;
    m_loops.emplace_back([shared = m_shared, label = std::move(label), loop = std::move(loop)]() mutable {
        // The loop gets no stop check from here and has to return by itself once a stop is
        // requested.
        shared->run_reporting(label, loop);
        loop = nullptr;
        std::lock_guard done(shared->mutex);
        --shared->looping;
        shared->changed.notify_all();
    });
}

platform::Wake RunTime::sleep_for(std::chrono::milliseconds duration)
{
    return m_shared->clock->sleep_for(duration, m_shared->stop.get_token());
}

bool RunTime::wait_until_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, timeout, [this] { return m_shared->busy == 0; });
}

bool RunTime::stop(std::chrono::milliseconds grace)
{
    Shared& shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    shared.stop.request_stop();
    // A later call, the destructor's included, ends here, before it can touch pools that the first
    // call may have released.
    if (shared.stopped)
        return true;
    shared.stopped = true;
    // Never wait for or join our own thread: the last handle can be dropped inside a task.
    bool const inside = m_tasks->running_in_this_thread() || m_blocking->running_in_this_thread()
        || std::any_of(m_loops.begin(), m_loops.end(),
                       [](std::thread const& t) { return t.get_id() == std::this_thread::get_id(); });
    // The wait gives up the mutex, which running work needs to count itself down.
    bool const ended
        = !inside && shared.changed.wait_for(lock, grace, [&] { return shared.busy == 0 && shared.looping == 0; });
    std::vector<std::thread> loops = std::move(m_loops);
    lock.unlock();
    // The pools are released instead of destroyed because their destructor joins, which would wait
    // for the very work that outlasted the grace.
    if (!ended) {
        // What still runs keeps its threads; they end with the process.
        for (auto& loop : loops)
            loop.detach();
        (void)m_tasks.release();
        (void)m_blocking.release();
        return false;
    }
    for (auto& loop : loops)
        loop.join();
    // Both counts are zero by now, so these joins only wait for idle threads to finish.
    m_tasks->join();
    m_blocking->join();
    return true;
}

} // namespace vensilor::core
