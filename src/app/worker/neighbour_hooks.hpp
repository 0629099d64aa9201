#pragma once

#include "app/core/app.hpp"
#include "app/worker/neighbours.hpp"

// The program's own neighbours of the worker: the watched-folder and editing modules, with what
// each keeps from one cycle to the next.
namespace vensilor::worker {

// The watched-folder steps. They share what the watch keeps from cycle to cycle: the end of a
// filing item makes the next cycle scan.
void add_watch_hooks(WorkerNeighbours& neighbours, core::App const& app);

// The editing module's steps and outcome hooks, with the trackers they keep across cycles.
void add_editing_hooks(WorkerNeighbours& neighbours, core::App const& app);

} // namespace vensilor::worker
