#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/shell/command_adapter.hpp"
#include "platform/page_commands.hpp"

namespace vensilor::shell {

// Matches a page call by its exact name and hands it to its command. Holds nothing from one
// call to the next.
class CommandDispatcher {
public:
    void add(Command command);
    void add(std::vector<Command> commands);

    // True when a command has the name: answered now (in place) or when its task ends, also
    // when its arguments are refused or its body fails. False for any other name, which is
    // answered with `unknown_command_message`.
    bool dispatch(core::App const& app, platform::CommandCall call, platform::CommandAnswer answer) const;

    // Every command, by name.
    std::map<std::string, Command, std::less<>> const& commands() const { return m_commands; }

private:
    std::map<std::string, Command, std::less<>> m_commands;
};

// The message for a name that no command has.
std::string unknown_command_message(std::string_view name);

// The dispatcher of the running program.
CommandDispatcher build_command_dispatcher();

} // namespace vensilor::shell
