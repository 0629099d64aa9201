#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/watch/folder_changes.hpp"
#include "app/watch/settle_tracker.hpp"
#include "records/account.hpp"
#include "records/result.hpp"
#include "records/watched.hpp"
#include "store/store.hpp"

// The watch of the account's folders, once per worker cycle. It lists each folder (never its
// subfolders) and reads metadata only for PDF names; it never reads a file's contents. What it
// meets in the file system (a folder gone or unreadable, an entry that vanished) it skips; only a
// store failure ends a scan.
namespace vensilor::watch {

struct ScanOutcome {
    std::vector<records::WatchedFile> rows; // new or back on the "To file" list, in the order found
    bool changed = false;                   // the "To file" list changed
    bool again = false;                     // a file waits to settle or to move: look again next cycle
};

// What the worker's watch keeps from one cycle to the next.
struct WatchMemory {
    SettleTracker tracker;
    FolderChanges changes;
    std::string account; // whose folders were scanned last
    std::chrono::nanoseconds last_scan{};
    // Set by a scan that left work for the next, and by the ends of filing items.
    bool look_again = true;
};

// Even folders that raised no change notice are listed this often: a file written through a link
// from elsewhere, or through a mapping, raises none.
inline constexpr std::chrono::seconds full_scan_interval{30};

// One scan: rows of files gone or outside the watched folders leave the list, filed files move
// into "Filed", and each regular PDF that is new since its folder was added (or changed since it
// was listed) and has settled comes onto the list. `now` is worker time, `unix_now` the wall
// clock's seconds for the rows' detection time.
records::Result<ScanOutcome> scan_watched_folders(SettleTracker& tracker, store::Store const& store,
                                                  std::string_view account,
                                                  std::vector<records::WatchedFolder> const& folders,
                                                  std::chrono::nanoseconds now, std::uint64_t unix_now);

// The worker's step: the scan over the account's watched folders, then a notice for what came
// onto the list and "desktop:changed" when the list changed. The scan is left out while it could
// find nothing new: the same folders, none changed since their last scan, nothing left to settle
// or to move, and not yet `full_scan_interval` since the last. Failures are dropped; the next cycle
// tries again. Settings that cannot be read skip the cycle: taking them for no folders would clear
// the list and bring dismissed files back.
void check_watched_folders(core::App const& app, store::Store const& store, records::Account const& account,
                           WatchMemory& memory, std::chrono::nanoseconds now);

} // namespace vensilor::watch
