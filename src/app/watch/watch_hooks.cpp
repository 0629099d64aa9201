#include "app/watch/watch_hooks.hpp"

#include <chrono>
#include <memory>

#include "app/watch/folder_scan.hpp"
#include "app/watch/watched_files.hpp"
#include "app/worker/upload_outcome.hpp"

namespace vensilor::watch {

decltype(worker::WorkerNeighbours::check_watched_folders) watched_folder_check()
{
    auto tracker = std::make_shared<SettleTracker>();
    return [tracker](core::App const& app, store::Store const& store, records::Account const& account,
                     worker::WorkerTime now) { check_watched_folders(app, store, account, *tracker, now); };
}

decltype(worker::WorkerNeighbours::mark_filed) filed_item_completed(core::App const& app)
{
    return [weak = app.weak()](store::Store const& store, std::string_view key,
                               records::QueueItem const& item) -> records::Result<void> {
        auto const app = weak.lock();
        if (!app)
            return records::ok();
        VENSILOR_TRY(mark_filed(store, key, item.id, worker::unix_seconds(*app)));
        return records::ok();
    };
}

records::Result<void> filed_item_cancelled(store::Store const& store, std::string_view key,
                                           records::QueueItem const& item)
{
    return unfile_cancelled(store, key, item.id);
}

} // namespace vensilor::watch
