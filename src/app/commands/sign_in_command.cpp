/*
 * Makes the start of the browser sign-in a page command: it passes on one text argument, the
 * origin, and returns that start's own result.
 */
#include "app/commands/sign_in_command.hpp"

#include "app/identity/sign_in.hpp"

namespace vensilor::commands {

shell::Command sign_in_command()
{
    return shell::make_command("sign_in", {}, shell::arguments(shell::arg::Text{"origin"}),
                               [](core::App const& app, std::string origin) -> records::Result<void> {
                                   return identity::start_sign_in(app, origin);
                               });
}

} // namespace vensilor::commands
