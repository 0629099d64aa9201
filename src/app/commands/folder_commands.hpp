#pragma once

#include <vector>

#include "app/shell/command_adapter.hpp"

// Making and renaming a Client's folders on the web service. The name goes as the page sent it:
// the service decides what it accepts. Nothing is logged and nothing is kept here.
namespace vensilor::commands {

// `create_folder` and `rename_folder`, each a task.
std::vector<shell::Command> folder_commands();

} // namespace vensilor::commands
