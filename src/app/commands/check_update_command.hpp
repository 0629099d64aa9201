#pragma once

#include "app/shell/command_adapter.hpp"

namespace vensilor::commands {

// `check_update`: a task; the version of the update ready to install, or null. Needs nobody
// signed in.
shell::Command check_update_command();

} // namespace vensilor::commands
