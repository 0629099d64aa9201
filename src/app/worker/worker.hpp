#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/worker/neighbours.hpp"
#include "records/queue_item.hpp"
#include "store/live_queue.hpp"
#include "store/store.hpp"

// The one background task: each cycle runs the edit and watched-folder steps, then one pass over
// the signed-in account's queue, one item at a time, each to its end; then it pauses. Commands
// reach it only through the store: a new or retried row, or a row's cancel flag.
namespace vensilor::worker {

inline constexpr std::chrono::milliseconds cycle_pause{2'000};

class Worker {
public:
    explicit Worker(core::App app, WorkerNeighbours neighbours = {});

    // One cycle; nothing before or after it waits.
    void cycle();
    // Cycles, each followed by the pause, until the run time stops. The first begins at once.
    void run();
    // At start, ahead of the cycles and before any command can act: finish what a stop of the
    // program interrupted, for every account the store holds work of, signed in or not. A stop
    // leaves its leftovers only at start, so an account signed in later meets nothing half done
    // and its commands never race a recovery. An account whose queue cannot be read now gets
    // the rest of it before its next cycle, then only in the steps that are safe beside commands.
    void finish_interrupted();

    WorkerTime worker_time() const;

private:
    void queue_pass(store::Store const& store, records::Account const& account, std::string const& key);
    void handle_item(store::Store const& store, records::Account const& account, records::QueueItem& item,
                     std::uint64_t start);
    // Gives whether it finished (the account's queue could be read).
    bool finish_interrupted(store::Store const& store, std::string const& key);
    bool needs_recovery(std::string const& key) const;
    // Staged copies of items that ended, and copies whose row was never written.
    void remove_leftover_copies(store::Store const& store, std::string const& key, store::LiveQueue const& queue);

    core::App m_app;
    WorkerNeighbours m_neighbours;
    std::chrono::steady_clock::time_point m_started;
    std::set<std::filesystem::path> m_spool_at_start;
    std::set<std::string> m_recovered_accounts;
    std::set<std::string> m_unfinished_accounts;
    // Whether the start listed every account: then only those it could not finish are left for
    // the cycles.
    bool m_start_listed_accounts = false;
};

// The worker with the program's own neighbours.
Worker program_worker(core::App const& app);

// A program worker's cycles until the run time stops.
void run_worker(core::App const& app);

} // namespace vensilor::worker
