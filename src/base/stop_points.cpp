#include "base/stop_points.hpp"

#ifdef VENSILOR_STOP_POINTS
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "base/file_io.hpp"
#endif

namespace vensilor::base {

#ifdef VENSILOR_STOP_POINTS
namespace {

struct StopPlan {
    std::uint64_t stop_at = 0; // 0: never
    int log = -1;
};

StopPlan const& stop_plan()
{
    static StopPlan const plan = [] {
        StopPlan read;
        if (char const* at = std::getenv("VENSILOR_STOP_AT_STEP"))
            read.stop_at = std::strtoull(at, nullptr, 10);
        if (char const* log = std::getenv("VENSILOR_STEP_LOG"))
            read.log = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        return read;
    }();
    return plan;
}

std::atomic<std::uint64_t> steps_taken{0};
// Never changed once set: a step copies the pointer out and holds it for the length of its
// call; a replacement swaps the pointer. (A mutex rather than std::atomic<std::shared_ptr>,
// whose lock ThreadSanitizer does not see through.)
using StepWatcher = std::function<void(std::string_view)> const;
std::mutex step_watcher_lock;
std::shared_ptr<StepWatcher> step_watcher;

std::shared_ptr<StepWatcher> current_watcher()
{
    std::lock_guard const locked(step_watcher_lock);
    return step_watcher;
}

} // namespace

bool watch_durable_steps(std::function<void(std::string_view what)> watcher)
{
    auto next = watcher ? std::make_shared<StepWatcher>(std::move(watcher)) : nullptr;
    std::shared_ptr<StepWatcher> before;
    {
        std::lock_guard const locked(step_watcher_lock);
        before = std::exchange(step_watcher, std::move(next));
    }
    // Each step that took the one before holds a reference until it has left it, and no step
    // can take it any more.
    while (before && before.use_count() > 1)
        std::this_thread::yield();
    return true;
}

void durable_step(std::string_view what)
{
    if (auto const watcher = current_watcher())
        (*watcher)(what);
    auto const& plan = stop_plan();
    if (plan.stop_at == 0 && plan.log < 0)
        return;
    auto const step = ++steps_taken;
    if (plan.log >= 0)
        (void)write_all(plan.log, std::to_string(step) + " " + std::string(what) + "\n");
    if (plan.stop_at == 0 || step < plan.stop_at)
        return;
    if (step == plan.stop_at)
        ::raise(SIGKILL);
    for (;;)
        ::pause();
}
#else
void durable_step(std::string_view) { }
bool watch_durable_steps(std::function<void(std::string_view)>) { return false; }
#endif

} // namespace vensilor::base
