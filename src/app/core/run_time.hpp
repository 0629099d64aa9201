#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/core/growing_pool.hpp"
#include "platform/clock.hpp"

// The asynchronous run time: a pool of task threads, a blocking pool for work that waits on
// the user or on the disk, long-running loops on threads of their own, and timers on the
// injected clock. Tests wait for what they started with `wait_until_idle`; the program ends
// it with `stop`, which wakes every timer and lets the loops return.
//
// A task holds its thread while it waits on the web service, so both pools grow while all of
// their threads are busy: a task never waits for another to end before it can start.
namespace vensilor::core {

struct RunTimeOptions {
    // Threads each pool keeps while idle.
    std::size_t task_threads = 4;
    std::size_t blocking_threads = 8;
    // How far each pool grows while all of its threads are busy; past it, work queues.
    std::size_t most_threads = 512;
    // How long a thread beyond those kept stays without work.
    std::chrono::milliseconds idle_end = std::chrono::seconds(10);
};

// Told of an exception that escaped a task or a loop: the work's label and the exception's text.
using TaskFailureReport = std::function<void(std::string_view label, std::string_view what)>;

class RunTime {
public:
    RunTime(std::shared_ptr<platform::Clock> clock, RunTimeOptions options = {});
    ~RunTime();
    RunTime(RunTime const&) = delete;
    RunTime& operator=(RunTime const&) = delete;

    // One task on the pool; nothing waits for it. An exception that escapes it ends only the
    // task and is reported under the task's label. Once the run time is stopping, new tasks are
    // dropped without running.
    void spawn(std::string label, std::function<void()> task);
    void spawn(std::function<void()> task) { spawn("task", std::move(task)); }

    // A loop that runs until the run time stops (the worker, the update checks). It gets a
    // thread of its own so that it never holds a pool thread, and should wait only through
    // `sleep_for`, whose `Stopped` tells it to return.
    void spawn_loop(std::string label, std::function<void()> loop);
    void spawn_loop(std::function<void()> loop) { spawn_loop("loop", std::move(loop)); }

    // Where escaped exceptions go (the application handle sends them to standard error); set
    // once, before any work starts. Without one they are dropped.
    void set_failure_report(TaskFailureReport report) { m_shared->report = std::move(report); }

    // One job on the blocking pool; nothing waits for it, so a task that hands its long wait
    // (a dialog, a file copy) over here frees its own thread at once. Escaped exceptions and
    // stopping are treated as for `spawn`.
    void spawn_blocking(std::string label, std::function<void()> job);

    // Runs `work` on the blocking pool and waits for it on the calling thread. None when the
    // work ended without a result: it threw, or the run time stopped before it ran.
    template <typename F>
    std::optional<std::invoke_result_t<F&>> run_blocking(F work);

    // A timer: waits `duration` on the clock. `Stopped` once the run time is stopping.
    platform::Wake sleep_for(std::chrono::milliseconds duration);

    std::stop_token stop_token() const { return m_shared->stop.get_token(); }
    bool stopping() const { return m_shared->stop.stop_requested(); }
    platform::Clock& clock() const { return *m_shared->clock; }

    // Waits until every task and blocking job started so far has ended (loops are not counted:
    // a test drives them through its clock). False when `timeout` passed first.
    bool wait_until_idle(std::chrono::milliseconds timeout);

    // Asks everything to end: new work is dropped, timers wake, loops return. Waits up to
    // `grace` for what is running; true when all of it ended and the threads were joined.
    // Work that outlives the grace is left to the end of the process.
    bool stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    // What tasks touch, kept alive by them: work that outlives a failed stop stays safe.
    struct Shared {
        std::shared_ptr<platform::Clock> clock;
        TaskFailureReport report;
        std::stop_source stop;
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t busy = 0;    // tasks and blocking jobs not yet ended
        std::size_t looping = 0; // loops not yet returned
        bool stopped = false;

        bool begin_work();
        void end_work();
        // Runs `work`; an exception that escapes it is reported, never thrown on.
        void run_reporting(std::string_view label, std::function<void()>& work) const;
    };

    void post_blocking(std::function<void()> job);

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<GrowingPool> m_tasks;
    std::unique_ptr<GrowingPool> m_blocking;
    std::vector<std::thread> m_loops; // guarded by m_shared->mutex
};

template <typename F>
std::optional<std::invoke_result_t<F&>> RunTime::run_blocking(F work)
{
    using Value = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<Value>, "blocking work gives a value (a Result)");
    auto task = std::make_shared<std::packaged_task<Value()>>(std::move(work));
    std::future<Value> result = task->get_future();
    // The job owns the work alone: dropped unrun, it breaks the promise and wakes the caller.
    post_blocking([task = std::move(task)] { (*task)(); });
    try {
        return result.get();
    } catch (...) {
        // The work threw, or was dropped unrun (a broken promise): no result either way.
        return std::nullopt;
    }
}

} // namespace vensilor::core
