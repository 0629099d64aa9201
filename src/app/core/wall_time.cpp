/*
 * Converts wall-clock times to unsigned whole seconds.
 */
#include "app/core/wall_time.hpp"

namespace vensilor::core {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time)
{
    // Rounds down: 1.9 s gives 1, and -0.5 s gives -1, which then becomes 0.
    auto const seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_seconds(App const& app) { return unix_seconds(app.clock().wall_now()); }

} // namespace vensilor::core
