#pragma once

#include <vector>

#include "app/shell/command_adapter.hpp"

namespace vensilor::commands {

inline constexpr char const not_waiting_for_retry[] = "This file is not waiting for a retry";
inline constexpr char const already_uploaded[] = "This file is already uploaded";

// `retry` puts a failed upload back into the queue; `cancel` only marks an upload for the
// worker, which carries out the cancellation and tells the page. Both in place.
std::vector<shell::Command> queue_commands();

} // namespace vensilor::commands
