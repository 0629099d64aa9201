/*
 * Adds watched folders and queues watched files for two page commands, each split into two halves.
 * The first half takes the current account and returns a closure; the closure does the slow work
 * in run_watch_folder or run_file_watched, for the account that was signed in when the command
 * started. A folder comes from a current suggestion or from the dialog, and both ways meet at the
 * same checks before it is listed and stored. The changed event is emitted only after the store
 * calls have succeeded.
 */
#include "app/commands/watch_commands.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/commands/destination_check.hpp"
#include "app/commands/picked_entries.hpp"
#include "app/commands/recent_clients.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/core/app_state.hpp"
#include "app/core/events.hpp"
#include "app/core/path_equality.hpp"
#include "app/core/wall_time.hpp"
#include "app/credentials/account_key.hpp"
#include "app/network/api_request.hpp"
#include "app/watch/watched_files.hpp"
#include "app/watch/watched_folders.hpp"

namespace vensilor::commands {
namespace {

using records::AppError;
using records::Result;

Result<shell::BlockingHalf<void>> watch_folder(core::App const& app, std::optional<std::filesystem::path> suggested)
{
    VENSILOR_TRY_ASSIGN(auto account, network::current_account(core::app_state(app)));
    // The closure runs after this function has returned, so it owns the account and the path; the
    // handle is passed to it again when it runs.
    return shell::BlockingHalf<void>{[account = std::move(account), suggested = std::move(suggested)](
                                         core::App const& app) { return run_watch_folder(app, account, suggested); },
                                     folder_not_added};
}

Result<shell::BlockingHalf<void>> file_watched(core::App const& app, std::string id, records::Destination destination)
{
    // A bad destination is refused here, before the account is looked up and before any blocking
    // work is handed over.
    VENSILOR_TRY(check_destination(destination));
    VENSILOR_TRY_ASSIGN(auto account, network::current_account(core::app_state(app)));
    return shell::BlockingHalf<void>{
        [account = std::move(account), id = std::move(id), destination = std::move(destination)](core::App const& app) {
            return run_file_watched(app, account, id, destination);
        },
        file_not_queued};
}

// The suggestion the page named, as offered now; folders already watched are not offered.
Result<std::filesystem::path> offered_folder(core::App const& app, std::vector<records::WatchedFolder> const& watched,
                                             std::filesystem::path const& suggested)
{
    // The list is made afresh, so a path from an older answer is refused if that folder is already
    // watched or is no longer suggested.
    VENSILOR_TRY_ASSIGN(auto const suggestions, list_watch_suggestions(app, watched));
    auto const offered = std::find_if(suggestions.begin(), suggestions.end(), [&](auto const& suggestion) {
        return core::same_path(suggestion.path, suggested);
    });
    if (offered == suggestions.end())
        return AppError::invalid(choose_folder_to_watch);
    std::error_code error;
    std::filesystem::create_directories(offered->path, error);
    // For a folder that already exists, create_directories returns false without setting an error.
    // The error code is therefore tested, not the return value.
    if (error)
        return AppError::io(error, "create folder");
    // Returns the path from the list, not the one the page sent, which only has to match it under
    // same_path.
    return offered->path;
}

} // namespace

Result<void> run_watch_folder(core::App const& app, records::Account const& account,
                              std::optional<std::filesystem::path> const& suggested)
{
    auto const& store = core::app_state(app).store;
    // Read before any dialog opens, so a store failure ends the command before the user is asked
    // to choose.
    VENSILOR_TRY_ASSIGN(auto const watched, load_watched_folders(store, account));
    std::filesystem::path folder;
    if (suggested) {
        VENSILOR_TRY_ASSIGN(folder, offered_folder(app, watched, *suggested));
    } else {
        auto const picked = app.dialogs().pick_folder(std::nullopt);
        if (!picked)
            return AppError::invalid(folder_not_added);
        // An empty pick is a cancelled dialog. Returning here also skips the changed event, since
        // nothing changed.
        if (picked->empty())
            return records::ok();
        auto local = local_path(picked->front());
        if (!local)
            return AppError::invalid(choose_folder_on_this_computer);
        folder = std::move(*local);
    }
    std::error_code error;
    // A relative path is refused because its meaning would depend on the process's current
    // directory. The error code only keeps is_directory from throwing: a folder that is missing or
    // cannot be examined gives false and ends in the same message.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error))
        return AppError::invalid(folder_unavailable);
    // The folder is listed before anything is stored, so one that cannot be listed is never added.
    VENSILOR_TRY_ASSIGN(auto snapshot, watch::snapshot_watched_folder(folder, core::unix_seconds(app)));
    VENSILOR_TRY(watch::add_watched_folder(store, account, std::move(snapshot)));
    (void)core::emit_signal(app, core::changed_event);
    return records::ok();
}

Result<void> run_file_watched(core::App const& app, records::Account const& account, std::string const& id,
                              records::Destination const& destination)
{
    auto const& store = core::app_state(app).store;
    // Queueing comes first, so a file that could not be queued does not make its client the most
    // recent.
    VENSILOR_TRY(watch::queue_watched_file(store, credentials::account_key(account), id, destination));
    VENSILOR_TRY(remember_recent_client(store, account, destination));
    (void)core::emit_signal(app, core::changed_event);
    return records::ok();
}

std::vector<shell::Command> watch_commands()
{
    shell::CommandRules const task{shell::Runs::Task};
    std::vector<shell::Command> commands;
    commands.push_back(shell::make_command("watch_folder", task,
                                           shell::arguments(shell::arg::OptionalPath{"suggested"}), watch_folder));
    commands.push_back(shell::make_command(
        "file_watched", task, shell::arguments(shell::arg::Text{"id"}, shell::arg::Destination{"destination"}),
        file_watched));
    return commands;
}

} // namespace vensilor::commands
