/*
 * Builds the callbacks through which the worker scans watched folders and updates a row when its
 * filing item ends. They share one WatchMemory: the two item hooks set its look_again flag, and
 * the scan gets the same object.
 */
#include "app/watch/watch_hooks.hpp"

#include <memory>

#include "app/watch/folder_scan.hpp"
#include "app/watch/watched_files.hpp"
#include "app/worker/upload_outcome.hpp"

namespace vensilor::watch {

WorkerSteps worker_steps(core::App const& app)
{
    // Only the worker's task runs these, one at a time.
    auto memory = std::make_shared<WatchMemory>();
    WorkerSteps steps;
    steps.check_watched_folders
        = [memory](core::App const& app, store::Store const& store, records::Account const& account,
                   worker::WorkerTime now) { check_watched_folders(app, store, account, *memory, now); };
    // A strong handle captured here would keep the application alive as long as the callback.
    steps.mark_filed = [memory, weak = app.weak()](store::Store const& store, std::string_view key,
                                                   records::QueueItem const& item) -> records::Result<void> {
        memory->look_again = true;
        auto const app = weak.lock();
        // Without the application there is no clock to read, so the row stays filing and this
        // still succeeds.
        if (!app)
            return records::ok();
        VENSILOR_TRY(mark_filed(store, key, item.id, worker::unix_seconds(*app)));
        return records::ok();
    };
    steps.unfile_cancelled = [memory](store::Store const& store, std::string_view key,
                                      records::QueueItem const& item) -> records::Result<void> {
        memory->look_again = true;
        return unfile_cancelled(store, key, item.id);
    };
    return steps;
}

} // namespace vensilor::watch
