#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/shell/command_adapter.hpp"
#include "records/account.hpp"
#include "records/destination.hpp"
#include "records/result.hpp"

// The page's two ways into the watched folders: `watch_folder` (a suggested folder, or one chosen
// in the system's folder dialog) and `file_watched` (a PDF of the "To file" list queued for a
// destination). Each task refuses a caller who is not signed in, then hands the dialog, the folder
// listing and the copy into the spool to the blocking pool.
namespace vensilor::commands {

inline constexpr char choose_folder_on_this_computer[] = "Choose a folder on this computer";
inline constexpr char choose_folder_to_watch[] = "Choose a folder to watch";
inline constexpr char folder_unavailable[] = "This folder is unavailable";
inline constexpr char folder_not_added[] = "The folder could not be added";
inline constexpr char file_not_queued[] = "The file could not be queued";

// The blocking half of `watch_folder`. With no suggestion the folder dialog decides: a cancelled
// dialog changes nothing, and one that could not be shown is "The folder could not be added", as a
// half that ended without a result. A suggestion must be one of those offered now, and is created
// when it does not exist yet.
records::Result<void> run_watch_folder(core::App const& app, records::Account const& account,
                                       std::optional<std::filesystem::path> const& suggested);

// The blocking half of `file_watched`: the file queued, then its Client made the most recent.
records::Result<void> run_file_watched(core::App const& app, records::Account const& account, std::string const& id,
                                       records::Destination const& destination);

// `watch_folder` and `file_watched`.
std::vector<shell::Command> watch_commands();

} // namespace vensilor::commands
