/*
 * Registers one command without arguments, whose task asks the updater for an update under the
 * app's server configuration.
 */
#include "app/commands/check_update_command.hpp"

#include "app/updates/updater.hpp"

namespace vensilor::commands {

shell::Command check_update_command()
{
    return shell::make_command(
        "check_update", {.runs = shell::Runs::Task}, shell::arguments(),
        [](core::App const& app) { return updates::check_for_update(app, app.server_config()); });
}

} // namespace vensilor::commands
