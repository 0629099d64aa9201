#pragma once

#include "app/core/app.hpp"
#include "app/worker/neighbours.hpp"

// The watched-folder steps as the worker runs them. They share what the watch keeps from cycle to
// cycle: the end of a filing item makes the next cycle scan.
namespace vensilor::watch {

struct WorkerSteps {
    decltype(worker::WorkerNeighbours::check_watched_folders) check_watched_folders;
    decltype(worker::WorkerNeighbours::mark_filed) mark_filed; // on the application's clock
    decltype(worker::WorkerNeighbours::unfile_cancelled) unfile_cancelled;
};

WorkerSteps worker_steps(core::App const& app);

} // namespace vensilor::watch
