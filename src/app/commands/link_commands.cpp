/*
 * Opens web links and watched files for the signed-in account, dismisses watched files and
 * installs a ready update. A link goes through `check_workspace_link`, and the opener gets the
 * text that returns, not the page's own. Watched files are looked up by account key and id, so the
 * page names a row and never a path. `install_update` stands apart: it reads no account here and
 * writes its own answer.
 */
#include "app/commands/link_commands.hpp"

#include "app/core/app_state.hpp"
#include "app/core/events.hpp"
#include "app/credentials/account_key.hpp"
#include "app/network/api_request.hpp"
#include "app/network/url.hpp"
#include "app/updates/updater.hpp"
#include "app/watch/watched_files.hpp"
#include "store/watched_table.hpp"

namespace vensilor::commands {

using records::AppError;
using records::Result;

// Compares parsed origins and not text prefixes, so a longer host name that merely begins with the
// workspace's does not match. The result is the parser's serialisation of the URL that was
// checked.
Result<std::string> check_workspace_link(std::string_view origin, std::string_view link)
{
    auto const url = network::parse_url(link);
    if (!url)
        return AppError::invalid(link_unavailable);
    // An opaque origin serialises as "null", which no workspace origin is.
    auto const link_origin = url->origin();
    if (link_origin == "null" || link_origin != origin)
        return AppError::invalid(link_outside_workspace);
    // A user name or password is not part of an origin, so the comparison above cannot see it and
    // it needs a test of its own.
    if (!url->username.empty() || !url->password.empty())
        return AppError::invalid(link_outside_workspace);
    return url->href();
}

Result<void> open_with_default_app(core::App const& app, std::filesystem::path const& path)
{
    if (!app.opener().open_path(path))
        return AppError::invalid(no_app_for_type);
    return {};
}

namespace {

Result<void> open_web(core::App const& app, std::string const& link)
{
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(core::app_state(app)));
    // Only `checked` may go to the opener: the browser could read the raw `link` differently from
    // the parser that approved it.
    VENSILOR_TRY_ASSIGN(auto const checked, check_workspace_link(account.origin, link));
    if (!app.opener().open_url(checked))
        return AppError::invalid(browser_failed);
    return {};
}

Result<void> open_watched(core::App const& app, std::string const& id)
{
    auto& state = core::app_state(app);
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    auto const file = store::get_watched_file(state.store, credentials::account_key(account), id);
    if (!file)
        return AppError::invalid(no_longer_waiting);
    // Whatever its state: the row names the file the user sees.
    return open_with_default_app(app, file->path);
}

Result<void> dismiss_watched(core::App const& app, std::string const& id)
{
    auto& state = core::app_state(app);
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    // A failed dismissal returns here, so the page is signalled only after one that succeeded.
    VENSILOR_TRY(watch::dismiss_watched_file(state.store, credentials::account_key(account), id));
    (void)core::emit_signal(app, core::changed_event);
    return {};
}

shell::Command install_update_command()
{
    // Not through make_command: the one command that may end without an answer.
    return shell::Command(
        "install_update", {}, [](core::App const& app, std::string const&, platform::CommandAnswer const& answer) {
            // There are three ends: an error is answered with its message, true returns without an
            // answer, and false, when nothing was installed, is answered with null.
            auto installed = updates::install_ready_update(app, updates::AfterInstall::Restart, app.server_config());
            if (!installed) {
                answer(platform::CommandOutcome::message(shell::error_into_message(std::move(installed).error())));
                return;
            }
            // Installing has asked the platform to restart, which does not come back in the
            // running program; the page is not answered either way.
            if (*installed)
                return;
            answer(platform::CommandOutcome::result("null"));
        });
}

} // namespace

std::vector<shell::Command> link_commands()
{
    std::vector<shell::Command> commands;
    commands.push_back(shell::make_command("open_web", {}, shell::arguments(shell::arg::Text{"url"}), open_web));
    commands.push_back(shell::make_command("open_watched", {}, shell::arguments(shell::arg::Text{"id"}), open_watched));
    commands.push_back(
        shell::make_command("dismiss_watched", {}, shell::arguments(shell::arg::Text{"id"}), dismiss_watched));
    commands.push_back(install_update_command());
    return commands;
}

} // namespace vensilor::commands
