#include "app/shell/command_dispatcher.hpp"

#include "app/config/app_config.hpp"

#include <nlohmann/json.hpp>

namespace vensilor::shell {

void CommandDispatcher::add(std::string name, Body body)
{
    m_bodies.insert_or_assign(std::move(name), std::move(body));
}

void CommandDispatcher::dispatch(platform::CommandCall call, platform::CommandAnswer answer) const
{
    auto it = m_bodies.find(call.name);
    if (it == m_bodies.end()) {
        answer(platform::CommandOutcome::message(unknown_command_message(call.name)));
        return;
    }
    it->second(call.args_json, std::move(answer));
}

std::string unknown_command_message(std::string_view name)
{
    // The name comes from the page; it is quoted as JSON so it cannot carry control characters.
    return "Unknown command " + nlohmann::json(std::string(name)).dump(-1, ' ', true,
                                                                       nlohmann::json::error_handler_t::replace);
}

CommandDispatcher build_command_dispatcher()
{
    CommandDispatcher dispatcher;
    // Until the native state exists, the snapshot carries only what is already known.
    dispatcher.add("snapshot", [](const std::string&, platform::CommandAnswer answer) {
        answer(platform::CommandOutcome::result(nlohmann::json{{"version", config::version}}.dump()));
    });
    return dispatcher;
}

} // namespace vensilor::shell
