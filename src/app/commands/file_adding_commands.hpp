#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "app/core/app.hpp"
#include "app/shell/command_adapter.hpp"
#include "platform/dialogs.hpp"
#include "records/account.hpp"
#include "records/destination.hpp"
#include "records/result.hpp"

// The page's two ways of putting local files into the upload queue: `choose_files` (the system's
// file dialog) and `accept_drop` (files dropped on the main window). Each task refuses a caller
// who is not signed in, then hands the dialog and the copies to the blocking pool.
namespace vensilor::commands {

inline constexpr char choose_local_files[] = "Choose local files";
inline constexpr char file_selection_failed[] = "File selection failed";
inline constexpr char drop_the_files_again[] = "Drop the files again";
inline constexpr char files_could_not_be_queued[] = "The files could not be queued";

// The dialog as `choose_files` shows it: one filter "Documents" with the queue's file types, and
// the remembered folder while it is a directory, else the Documents folder, else none.
platform::PickFilesRequest pick_files_request(std::optional<std::filesystem::path> const& remembered,
                                              std::optional<std::filesystem::path> const& documents);

// The blocking half of `choose_files`: the dialog, the folder remembered, then the files added.
// A cancelled dialog adds an empty list; a dialog that could not be shown at all is
// "File selection failed", as a half that ended without a result.
records::Result<void> run_choose_files(core::App const& app, records::Account const& account,
                                       records::Destination const& destination);

// The blocking half of `accept_drop`: the accepted paths added.
records::Result<void> run_accept_drop(core::App const& app, records::Account const& account,
                                      std::vector<std::filesystem::path> const& paths,
                                      records::Destination const& destination);

// `choose_files` and `accept_drop`.
std::vector<shell::Command> file_adding_commands();

} // namespace vensilor::commands
