#pragma once

#include <vector>

#include "app/shell/command_adapter.hpp"

// The edit menu's commands on a session the page names by id: `finish_editing`, `save_edit_copy`,
// `discard_edit` (which also asks the worker to drop a save on its way) and `show_edit`. The
// work is the editing module's; these add the account, the answer and the change event. In place.
namespace vensilor::commands {

inline constexpr char folder_could_not_open[] = "The folder could not open";

std::vector<shell::Command> edit_commands();

} // namespace vensilor::commands
