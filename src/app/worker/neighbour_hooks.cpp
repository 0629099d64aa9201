/*
 * Connects the worker's callback slots to the watched-folder and editing functions. What has to
 * last between cycles sits in two shared objects that the callbacks own together: a WatchMemory
 * for the folder hooks and an EditWatch for the two editing steps that run on worker time. The
 * other editing hooks keep nothing and pass their arguments straight on.
 */
#include "app/worker/neighbour_hooks.hpp"

#include <memory>

#include "app/core/wall_time.hpp"
#include "app/editing/copy_state.hpp"
#include "app/editing/edit_outcomes.hpp"
#include "app/editing/edit_watch.hpp"
#include "app/editing/interrupted_edits.hpp"
#include "app/watch/folder_scan.hpp"
#include "app/watch/watched_files.hpp"

namespace vensilor::worker {

using records::QueueItem;

void add_watch_hooks(WorkerNeighbours& neighbours, core::App const& app)
{
    // Only the worker's task runs these, one at a time.
    auto memory = std::make_shared<watch::WatchMemory>();
    // The application comes in with each call, so this hook captures none; the app named in its
    // body is the parameter, not the outer one.
    neighbours.check_watched_folders
        = [memory](core::App const& app, store::Store const& store, records::Account const& account, WorkerTime now) {
              watch::check_watched_folders(app, store, account, *memory, now);
          };
    neighbours.mark_filed = [memory, weak = app.weak()](store::Store const& store, std::string_view key,
                                                        QueueItem const& item) -> records::Result<void> {
        // Set before anything can return early, so the next check looks again even when the row
        // could not be updated.
        memory->look_again = true;
        auto const app = weak.lock();
        // With the application gone there is no clock; the row stays filing, and
        // finish_interrupted_filing can still mark it filed from its completed item.
        if (!app)
            return records::ok();
        VENSILOR_TRY(watch::mark_filed(store, key, item.id, core::unix_seconds(*app)));
        return records::ok();
    };
    neighbours.unfile_cancelled
        = [memory](store::Store const& store, std::string_view key, QueueItem const& item) -> records::Result<void> {
        memory->look_again = true;
        return watch::unfile_cancelled(store, key, item.id);
    };
    neighbours.finish_interrupted_filing
        = [memory, weak = app.weak()](store::Store const& store, std::string_view key, store::LiveQueue const& queue) {
              memory->look_again = true;
              // This slot returns nothing, so a failure ends here and does not reach the worker.
              if (auto const app = weak.lock())
                  (void)watch::finish_interrupted_filing(store, key, queue, core::unix_seconds(*app));
          };
}

void add_editing_hooks(WorkerNeighbours& neighbours, core::App const& app)
{
    // One object serves both hooks below, so scanning and closing work on the same kept state.
    auto const watch = std::make_shared<editing::EditWatch>(app.clock(), editing::edit_copy_closed);
    neighbours.scan_edit_changes = [watch](store::Store const& store, std::string_view key, WorkerTime now) {
        return watch->scan(store, key, now);
    };
    neighbours.close_idle_edits = [watch](store::Store const& store, std::string_view key, WorkerTime now) {
        return watch->close_idle(store, key, now);
    };
    neighbours.settle_interrupted_editing
        = [](store::Store const& store, std::string_view key) { editing::settle_interrupted_editing(store, key); };
    neighbours.settle_editing_of_no_account = [](store::Store const& store, std::set<std::string> const& accounts) {
        editing::settle_editing_of_no_account(store, accounts);
    };
    neighbours.finish_interrupted_edits
        = [](store::Store const& store, std::string_view key, store::LiveQueue const& queue) {
              editing::finish_interrupted_edits(store, key, queue);
          };
    neighbours.record_saved_version = [](store::Store const& store, std::string_view key, QueueItem const& item,
                                         std::uint32_t version, std::uint64_t now) -> records::Result<void> {
        // Only success or the error reaches the worker; any value the call gives is dropped.
        VENSILOR_TRY(editing::record_saved_version(store, key, item, version, now));
        return records::ok();
    };
    neighbours.mark_edit_failed
        = [](store::Store const& store, std::string_view key, QueueItem const& item) -> records::Result<void> {
        VENSILOR_TRY(editing::mark_edit_failed(store, key, item));
        return records::ok();
    };
    neighbours.release_pending_save = [](store::Store const& store, std::string_view key, QueueItem const& item,
                                         records::EditSessionState state) -> records::Result<void> {
        // The session state comes from the caller and is passed on unchanged.
        VENSILOR_TRY(editing::release_pending_save(store, key, item, state));
        return records::ok();
    };
}

} // namespace vensilor::worker
