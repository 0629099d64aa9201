#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "records/account.hpp"
#include "records/edit_session.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/live_queue.hpp"
#include "store/store.hpp"

// What the watched-folder and editing modules do inside a worker cycle, and what they are told
// when an item ends. The worker runs them at their places in the cycle and keeps them for its
// whole life, so the trackers they carry from one cycle to the next live inside them. One that is
// not given does nothing and succeeds.
namespace vensilor::worker {

// The monotonic time since the worker started.
using WorkerTime = std::chrono::nanoseconds;

struct WorkerNeighbours {
    // At start only, for every account, before any command can act: what a stop interrupted
    // that a command of this run would be in the middle of too (a session opening, a folder set
    // aside for removal), so that it must never run beside commands.
    std::function<void(store::Store const&, std::string_view key)> settle_interrupted_editing;
    // The same, once, for what is left of accounts the store holds no row of: given every
    // account that it holds rows of, and only when they could be listed.
    std::function<void(store::Store const&, std::set<std::string> const& accounts)> settle_editing_of_no_account;
    // Once per account, at start (or, when the queue could not be read then, before that
    // account's next cycle), with the account's queue: what a stop of the program interrupted is
    // finished or undone. Follow-ups of ended items run again (they are idempotent). These may
    // run beside commands: each acts only on what it finds stored.
    std::function<void(store::Store const&, std::string_view key, store::LiveQueue const&)> finish_interrupted_edits;
    std::function<void(store::Store const&, std::string_view key, store::LiveQueue const&)> finish_interrupted_filing;

    // Before the queue pass, in this order. The first two give how many records they changed; a
    // non-zero count is followed by one "desktop:changed".
    std::function<records::Result<std::size_t>(store::Store const&, std::string_view key, WorkerTime)>
        scan_edit_changes;
    std::function<records::Result<std::size_t>(store::Store const&, std::string_view key, WorkerTime)> close_idle_edits;
    std::function<void(core::App const&, store::Store const&, records::Account const&, WorkerTime)>
        check_watched_folders;

    // A filed PDF's item completed, or its cancellation ended: the watched file's row follows.
    std::function<records::Result<void>(store::Store const&, std::string_view key, records::QueueItem const&)>
        mark_filed;
    std::function<records::Result<void>(store::Store const&, std::string_view key, records::QueueItem const&)>
        unfile_cancelled;
    // A new version of an edited file reached the service, or failed for good, or ended otherwise.
    std::function<records::Result<void>(store::Store const&, std::string_view key, records::QueueItem const&,
                                        std::uint32_t version, std::uint64_t now)>
        record_saved_version;
    std::function<records::Result<void>(store::Store const&, std::string_view key, records::QueueItem const&)>
        mark_edit_failed;
    std::function<records::Result<void>(store::Store const&, std::string_view key, records::QueueItem const&,
                                        records::EditSessionState)>
        release_pending_save;
};

} // namespace vensilor::worker
