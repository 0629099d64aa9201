/*
 * Keeps the page's commands by name and passes each call to the one it names.
 * `build_command_dispatcher` fills the table through `add`; `dispatch` then looks the name up and
 * either leaves the answer to the command's `serve` or answers an unknown name itself.
 */
#include "app/shell/command_dispatcher.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/browse_commands.hpp"
#include "app/commands/check_update_command.hpp"
#include "app/commands/edit_commands.hpp"
#include "app/commands/file_adding_commands.hpp"
#include "app/commands/folder_commands.hpp"
#include "app/commands/link_commands.hpp"
#include "app/commands/open_for_editing.hpp"
#include "app/commands/queue_commands.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/commands/sign_in_command.hpp"
#include "app/commands/sign_out_command.hpp"
#include "app/commands/snapshot_command.hpp"
#include "app/commands/watch_commands.hpp"
#include "records/json_value.hpp"

namespace vensilor::shell {

void CommandDispatcher::add(Command command)
{
    // Copied before the command is moved, since `name()` returns a reference into it. A command
    // added under a name already present replaces the earlier one.
    std::string name = command.name();
    m_commands.insert_or_assign(std::move(name), std::move(command));
}

void CommandDispatcher::add(std::vector<Command> commands)
{
    for (auto& command : commands)
        add(std::move(command));
}

bool CommandDispatcher::dispatch(core::App const& app, platform::CommandCall call, platform::CommandAnswer answer) const
{
    auto it = m_commands.find(call.name);
    if (it == m_commands.end()) {
        // The caller need not answer on false: the page has its message by then.
        answer(platform::CommandOutcome::message(unknown_command_message(call.name)));
        return false;
    }
    it->second.serve(app, std::move(call), std::move(answer));
    // True means only that the command was found. Its body may have failed, and one that runs as a
    // task may not have answered yet.
    return true;
}

std::string unknown_command_message(std::string_view name)
{
    // The name comes from the page; it is quoted as JSON so it cannot carry control characters.
    return "Unknown command "
        + nlohmann::json(std::string(name)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

CommandDispatcher build_command_dispatcher()
{
    // The order of these calls matters only if two commands share a name: the later one then
    // stays.
    CommandDispatcher dispatcher;
    dispatcher.add(commands::sign_in_command());
    dispatcher.add(commands::link_commands());
    dispatcher.add(commands::browse_commands());
    dispatcher.add(commands::folder_commands());
    dispatcher.add(commands::sign_out_command());
    dispatcher.add(commands::file_adding_commands());
    dispatcher.add(commands::snapshot_command());
    dispatcher.add(commands::queue_commands());
    dispatcher.add(commands::settings_commands());
    dispatcher.add(commands::watch_commands());
    dispatcher.add(commands::check_update_command());
    dispatcher.add(commands::open_for_editing_command());
    dispatcher.add(commands::edit_commands());
    return dispatcher;
}

} // namespace vensilor::shell
