#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/destination.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/live_queue.hpp"
#include "store/store.hpp"

// The "To file" list: PDFs found in watched folders, each waiting for the user to file or
// dismiss it, and the rows that follow the queue items filing them.
namespace vensilor::watch {

inline constexpr char already_filed[] = "This file is already filed";
inline constexpr char no_longer_waiting[] = "This file is no longer waiting to be filed";
inline constexpr char moved_or_deleted[] = "This file was moved or deleted";

// A row waiting to be filed becomes dismissed; a row in any other state is refused with
// "This file is already filed". An id that names no row, or a row that cannot be read, changes
// nothing and is no failure: whatever it named is off the list already.
records::Result<void> dismiss_watched_file(store::Store const& store, std::string_view account, std::string_view id);

// Stages the row's file and queues it for the destination; the row becomes filing and names the
// item. The row records the size and time the staged copy was taken at, so the move into "Filed"
// can tell whether the file changed since; a file replaced or changed while it was copied is
// refused with the spool's "This file changed while it was being added". A link or folder in
// place of the file counts as moved. The row is stored filing with the item, in one transaction:
// when that fails, the row is still on the list and no item is queued.
records::Result<records::QueueItem> queue_watched_file(store::Store const& store, std::string_view account,
                                                       std::string_view id, records::Destination const& destination);

// The item filing a row completed: the row becomes filed and its file is moved into "Filed" (the
// new path). A failed move is dropped; the scan tries it again each cycle. No row: none.
records::Result<std::optional<std::filesystem::path>> mark_filed(store::Store const& store, std::string_view account,
                                                                 std::string_view item_id, std::uint64_t now);

// The item filing a row was cancelled: the row goes back to the list.
records::Result<void> unfile_cancelled(store::Store const& store, std::string_view account, std::string_view item_id);

// After a stop: a row still filing whose item has ended follows it now, as it would have when the
// item ended, and one whose item was never stored goes back on the list.
records::Result<void> finish_interrupted_filing(store::Store const& store, std::string_view account,
                                                store::LiveQueue const& queue, std::uint64_t now);

} // namespace vensilor::watch
