/*
 * Takes files from the dialog or from a drop and hands them to `add_local_files`. Each command has
 * two halves: `choose_files` or `accept_drop` reads the account and returns a BlockingHalf that
 * owns the values it needs, and the matching `run_` function then does the slow work. A drop must
 * also match the dropped paths held in the app state, and those are taken out of the set before
 * the second half starts.
 */
#include "app/commands/file_adding_commands.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "app/commands/add_local_files.hpp"
#include "app/commands/picked_entries.hpp"
#include "app/core/app_state.hpp"
#include "app/network/api_request.hpp"
#include "spool/file_types.hpp"
#include "store/settings_table.hpp"

namespace vensilor::commands {
namespace {

using records::AppError;
using records::Result;

bool is_existing_directory(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error); // follows links
}

// The account is captured here, so signing out or changing accounts while the dialog is open does
// not change whose queue the files go to.
Result<shell::BlockingHalf<void>> choose_files(core::App const& app, records::Destination destination)
{
    VENSILOR_TRY_ASSIGN(auto account, network::current_account(core::app_state(app)));
    return shell::BlockingHalf<void>{[account = std::move(account), destination = std::move(destination)](
                                         core::App const& app) { return run_choose_files(app, account, destination); },
                                     file_selection_failed};
}

// Takes the paths out of the dropped set, all or none, under one holding of its lock, so that two
// calls with the same paths cannot both pass.
Result<void> take_dropped(core::AppState& state, std::vector<std::filesystem::path> const& paths)
{
    auto dropped = state.dropped_paths.lock();
    if (dropped.poisoned())
        return AppError::invalid(drop_the_files_again);
    // Two passes, so that nothing is removed until every path is known to be there: with A dropped
    // and both A and B asked for, the call fails and A stays in the set.
    for (auto const& path : paths)
        if (!dropped->contains(path))
            return AppError::invalid(drop_the_files_again);
    for (auto const& path : paths)
        dropped->remove(path);
    return records::ok();
}

Result<shell::BlockingHalf<void>> accept_drop(core::App const& app, std::vector<std::filesystem::path> paths,
                                              records::Destination destination)
{
    auto& state = core::app_state(app);
    // The account is read before the paths are taken, so a caller who is not signed in does not
    // use up the drop.
    VENSILOR_TRY_ASSIGN(auto account, network::current_account(state));
    VENSILOR_TRY(take_dropped(state, paths));
    return shell::BlockingHalf<void>{[account = std::move(account), paths = std::move(paths),
                                      destination = std::move(destination)](core::App const& app) {
                                         return run_accept_drop(app, account, paths, destination);
                                     },
                                     files_could_not_be_queued};
}

} // namespace

platform::PickFilesRequest pick_files_request(std::optional<std::filesystem::path> const& remembered,
                                              std::optional<std::filesystem::path> const& documents)
{
    platform::FileFilter filter{"Documents", {}};
    for (auto const& type : spool::supported_file_types)
        filter.extensions.emplace_back(type.extension);
    platform::PickFilesRequest request;
    request.filters.push_back(std::move(filter));
    // The remembered folder is tested because it may have been removed since it was saved;
    // `documents` is used as given.
    if (remembered && is_existing_directory(*remembered))
        request.start_folder = remembered;
    else if (documents)
        request.start_folder = documents;
    return request;
}

Result<void> run_choose_files(core::App const& app, records::Account const& account,
                              records::Destination const& destination)
{
    auto const& store = core::app_state(app).store;
    std::optional<std::filesystem::path> remembered;
    // A failed load counts as no remembered folder, and the dialog still opens.
    if (auto loaded = store::load_last_pick_folder(store))
        remembered = std::move(*loaded);
    auto const picked = app.dialogs().pick_files(pick_files_request(remembered, app.paths().documents_dir()));
    if (!picked)
        return AppError::invalid(file_selection_failed);

    std::vector<std::filesystem::path> paths;
    paths.reserve(picked->size());
    // One entry without a local path refuses the whole pick, before the folder is remembered or a
    // file is queued.
    for (auto const& entry : *picked) {
        auto path = local_path(entry);
        if (!path)
            return AppError::invalid(choose_local_files);
        paths.push_back(std::move(*path));
    }
    // The first path alone decides the folder, and an empty pick keeps the old one. A failed save
    // is ignored, as it only affects where a later dialog starts.
    if (!paths.empty() && !paths.front().parent_path().empty())
        (void)store::save_last_pick_folder(store, paths.front().parent_path());
    return add_local_files(app, account, paths, destination);
}

// The paths have already left the dropped set, so after a failure here the same call cannot simply
// be repeated: the files must be dropped again.
Result<void> run_accept_drop(core::App const& app, records::Account const& account,
                             std::vector<std::filesystem::path> const& paths, records::Destination const& destination)
{
    return add_local_files(app, account, paths, destination);
}

std::vector<shell::Command> file_adding_commands()
{
    shell::CommandRules const task{shell::Runs::Task};
    std::vector<shell::Command> commands;
    commands.push_back(shell::make_command("choose_files", task,
                                           shell::arguments(shell::arg::Destination{"destination"}), choose_files));
    commands.push_back(shell::make_command(
        "accept_drop", task, shell::arguments(shell::arg::PathList{"paths"}, shell::arg::Destination{"destination"}),
        accept_drop));
    return commands;
}

} // namespace vensilor::commands
