#pragma once

#include "app/core/app.hpp"
#include "app/worker/neighbours.hpp"

// The watched-folder steps as the worker runs them.
namespace vensilor::watch {

// The cycle's check of the watched folders, carrying its settle tracker from cycle to cycle.
decltype(worker::WorkerNeighbours::check_watched_folders) watched_folder_check();

// A filed PDF's item completed: its row follows, on the application's clock.
decltype(worker::WorkerNeighbours::mark_filed) filed_item_completed(core::App const& app);

// A filed PDF's item was cancelled: its row goes back to the list.
records::Result<void> filed_item_cancelled(store::Store const& store, std::string_view key,
                                           records::QueueItem const& item);

} // namespace vensilor::watch
