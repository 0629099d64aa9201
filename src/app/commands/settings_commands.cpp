/*
 * Handles three page commands on the signed-in account's settings row: start at login, dropping a
 * watched folder, and listing folders worth offering. Each takes the current account first and
 * stops there if that fails; the account's key then selects the row. The two changing commands
 * edit the row through one store call and emit the changed event only once that call has
 * succeeded. The two functions outside the unnamed namespace are shared with the folder-watching
 * commands, so both work from the same list of suggestions.
 */
#include "app/commands/settings_commands.hpp"

#include "app/core/app_state.hpp"
#include "app/core/events.hpp"
#include "app/credentials/account_key.hpp"
#include "app/network/api_request.hpp"
#include "app/watch/watch_suggestions.hpp"
#include "store/settings_table.hpp"

namespace vensilor::commands {

namespace {

using records::AppError;
using records::Result;
using records::Settings;

Result<void> set_autostart(core::App const& app, bool enabled)
{
    auto& state = core::app_state(app);
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    std::string const key = store::settings_key(credentials::account_key(account));
    // The entry changes inside the locked cycle: a refused change then writes nothing, and no
    // concurrent change of the row is lost.
    VENSILOR_TRY(store::modify_settings(state.store, key, [&](Settings& settings) -> Result<void> {
        // The system entry is changed before the flag is set. A false result ends the edit with an
        // error, so the row never records a choice that the system refused.
        bool const changed = enabled ? app.start_at_login().enable() : app.start_at_login().disable();
        if (!changed)
            return AppError::invalid(start_at_login_not_saved);
        settings.autostart = enabled;
        return {};
    }));
    (void)core::emit_signal(app, core::changed_event);
    return {};
}

Result<void> unwatch_folder(core::App const& app, std::filesystem::path path)
{
    auto& state = core::app_state(app);
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    std::string const key = store::settings_key(credentials::account_key(account));
    // Saved also when nothing matched.
    VENSILOR_TRY(store::modify_settings(state.store, key, [&](Settings& settings) -> Result<void> {
        watch::remove_watched_folder_entry(settings.watched_folders, path);
        return {};
    }));
    (void)core::emit_signal(app, core::changed_event);
    return {};
}

Result<std::vector<records::WatchSuggestion>> watch_suggestions(core::App const& app)
{
    auto& state = core::app_state(app);
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    // The list is read from the store at each call, so a folder unwatched a moment ago is no
    // longer counted as watched here.
    VENSILOR_TRY_ASSIGN(auto const watched, load_watched_folders(state.store, account));
    return list_watch_suggestions(app, watched);
}

} // namespace

Result<std::vector<records::WatchedFolder>> load_watched_folders(store::Store const& store,
                                                                 records::Account const& account)
{
    VENSILOR_TRY_ASSIGN(auto settings,
                        store::load_settings(store, store::settings_key(credentials::account_key(account))));
    if (!settings)
        return std::vector<records::WatchedFolder>{};
    // The loaded settings are a local copy, so the list can be moved out of them. The explicit
    // move is needed because a member of a local object is not moved by a plain return.
    return std::move(settings->watched_folders);
}

Result<std::vector<records::WatchSuggestion>> list_watch_suggestions(core::App const& app,
                                                                     std::vector<records::WatchedFolder> const& watched)
{
    auto const documents = app.paths().documents_dir();
    // Fails instead of returning an empty list, so a missing Documents folder can be told apart
    // from having nothing to suggest.
    if (!documents)
        return AppError::invalid(documents_unavailable);
    return watch::suggest_watch_folders(*documents, watch::tax_program_pdf_root(), watched);
}

std::vector<shell::Command> settings_commands()
{
    std::vector<shell::Command> commands;
    commands.push_back(
        shell::make_command("set_autostart", {}, shell::arguments(shell::arg::Boolean{"enabled"}), set_autostart));
    commands.push_back(
        shell::make_command("unwatch_folder", {}, shell::arguments(shell::arg::Path{"path"}), unwatch_folder));
    commands.push_back(shell::make_command("watch_suggestions", {}, shell::arguments(), watch_suggestions));
    return commands;
}

} // namespace vensilor::commands
