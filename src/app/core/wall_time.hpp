#pragma once

#include <chrono>
#include <cstdint>

#include "app/core/app.hpp"

// Wall-clock times as the records keep them: whole seconds since 1970.
namespace vensilor::core {

// 0 for a time before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

// The application's wall clock now.
std::uint64_t unix_seconds(App const& app);

} // namespace vensilor::core
