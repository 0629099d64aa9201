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

} // namespace

void durable_step(std::string_view what)
{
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
#endif

} // namespace vensilor::base
