/*
 * Turns the page's create and rename requests into calls to the web service and hands back the
 * JSON answer. Both handlers check their ids with `check_id`, then read the account, then have an
 * ApiCall built, which `send` passes on.
 */
#include "app/commands/folder_commands.hpp"

#include "app/commands/browse_commands.hpp"
#include "app/network/api_request.hpp"
#include "app/network/endpoints.hpp"

namespace vensilor::commands {

using records::JsonValue;
using records::Result;

namespace {

// The ApiCall already carries method, path and body, so the two commands differ only in how they
// build it.
Result<JsonValue> send(core::App const& app, records::Account const& account, network::ApiCall const& call)
{
    return network::api_request(app, account, call.method, call.path, call.body, app.server_config());
}

Result<JsonValue> create_folder(core::App const& app, core::AppState& state, std::string const& client,
                                std::optional<std::string> const& parent, std::string const& name)
{
    VENSILOR_TRY(check_id(client));
    // A missing parent is allowed and skips the check; a given one must have a UUID's form.
    if (parent)
        VENSILOR_TRY(check_id(*parent));
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    auto const parent_id = parent ? std::optional<std::string_view>(*parent) : std::nullopt;
    return send(app, account, network::create_folder_call(client, name, parent_id));
}

// The folder id is required here, unlike the parent in `create_folder`, so both ids are checked
// unconditionally.
Result<JsonValue> rename_folder(core::App const& app, core::AppState& state, std::string const& client,
                                std::string const& folder, std::string const& name)
{
    VENSILOR_TRY(check_id(client));
    VENSILOR_TRY(check_id(folder));
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    return send(app, account, network::rename_folder_call(client, folder, name));
}

} // namespace

std::vector<shell::Command> folder_commands()
{
    std::vector<shell::Command> commands;
    // The arguments stand in the order of the handler's parameters after the app and the state.
    commands.push_back(shell::make_command(
        "create_folder", {shell::Runs::Task},
        shell::arguments(shell::arg::Text{"client"}, shell::arg::OptionalText{"parent"}, shell::arg::Text{"name"}),
        create_folder));
    commands.push_back(shell::make_command(
        "rename_folder", {shell::Runs::Task},
        shell::arguments(shell::arg::Text{"client"}, shell::arg::Text{"folder"}, shell::arg::Text{"name"}),
        rename_folder));
    return commands;
}

} // namespace vensilor::commands
