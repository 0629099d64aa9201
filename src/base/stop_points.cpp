#include "base/stop_points.hpp"

#ifdef VENSILOR_STOP_POINTS
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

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
std::function<void(std::string_view)> step_watcher;
std::atomic<bool> steps_watched{false};

} // namespace

bool watch_durable_steps(std::function<void(std::string_view what)> watcher)
{
    steps_watched = false;
    step_watcher = std::move(watcher);
    steps_watched = static_cast<bool>(step_watcher);
    return true;
}

void durable_step(std::string_view what)
{
    if (steps_watched)
        step_watcher(what);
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
