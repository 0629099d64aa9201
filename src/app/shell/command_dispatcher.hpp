#pragma once

#include "platform/page_commands.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vensilor::shell {

// Matches a page call by name and hands it to its command body. A body answers exactly once,
// now or later, from any thread.
class CommandDispatcher {
public:
    using Body = std::function<void(const std::string& args_json, platform::CommandAnswer)>;

    void add(std::string name, Body body);
    void dispatch(platform::CommandCall call, platform::CommandAnswer answer) const;

private:
    std::map<std::string, Body, std::less<>> m_bodies;
};

// The message for a name that no command has.
std::string unknown_command_message(std::string_view name);

// The dispatcher of the running program.
CommandDispatcher build_command_dispatcher();

} // namespace vensilor::shell
