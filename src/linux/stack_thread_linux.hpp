#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace vensilor::platform::linux_desktop {

inline constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits until it has ended.
// The error number when the thread cannot be made; `work` has not run then.
std::optional<int> run_on_stack_thread(std::size_t stack_size, std::function<void()> const& work);

} // namespace vensilor::platform::linux_desktop
