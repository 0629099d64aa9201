#pragma once

#include <filesystem>
#include <vector>

#include "app/core/app.hpp"
#include "records/account.hpp"
#include "records/destination.hpp"
#include "records/result.hpp"

// Where every way of uploading local files ends: the dialog's pick and the window's drop. It
// copies and hashes whole files, so it runs on the blocking pool, never on the event loop.
namespace vensilor::commands {

// Checks the destination, stages and queues the paths in one step (all or none), makes the
// Client the most recent one and tells the page. An empty list queues nothing and still does the
// rest. When the recent Clients cannot be written the files stay queued, the failure is
// returned and the page learns of them from the worker.
records::Result<void> add_local_files(core::App const& app, records::Account const& account,
                                      std::vector<std::filesystem::path> const& paths,
                                      records::Destination const& destination);

} // namespace vensilor::commands
