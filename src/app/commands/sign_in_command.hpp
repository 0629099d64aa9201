#pragma once

#include "app/shell/command_adapter.hpp"

namespace vensilor::commands {

// `sign_in`: opens the workspace's connect page in the browser. Nobody is signed out by it; the
// account changes only when the browser's answer comes back.
shell::Command sign_in_command();

} // namespace vensilor::commands
