#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

// The upload queue. Rows are never deleted; every read and write names the account.
namespace vensilor::store {

inline constexpr char const queue_item_unavailable[] = "This queue item is unavailable";

// Every item of the account, in every state, oldest first (created_at, then insertion).
records::Result<std::vector<records::QueueItem>> list_queue_items(Store const& store, std::string_view account);

// The items a worker pass could take at `now` (Unix seconds): neither completed nor cancelled,
// `retry_at` at most `now`, in the same order. A row whose state or `retry_at` SQLite cannot read
// is listed, so that a bad record still fails the list.
records::Result<std::vector<records::QueueItem>> list_due_queue_items(Store const& store, std::string_view account,
                                                                      std::uint64_t now);

// The items neither completed nor cancelled, in the same order, read through the index that
// the worker's pass uses: a long history of ended items costs no reading. A row whose state
// SQLite cannot read is listed, so that a bad record still fails the list.
records::Result<std::vector<records::QueueItem>> list_live_queue_items(Store const& store, std::string_view account);

// Every item's stored text, in the same order, each valid only during its call, for a caller that
// reads the records elsewhere; the first failure stops the reading.
records::Result<void> for_each_queue_payload(Store const& store, std::string_view account,
                                             std::function<records::Result<void>(std::string_view)> const& visit);

// One stored row of the queue, for a reader that keeps what it read: its rowid and creation
// time place it in the store's order. The text is valid only during the call.
struct QueueRow {
    std::int64_t row = 0;
    std::int64_t created_at = 0;
    std::string_view payload;
};

// Every row of the account, in the store's order; the first failure stops the reading.
records::Result<void> for_each_queue_row(Store const& store, std::string_view account,
                                         std::function<records::Result<void>(QueueRow const&)> const& visit);

// The rows of these rowids that are the account's, in rowid order; a rowid that is no row of
// the account is not visited.
records::Result<void> for_queue_rows(Store const& store, std::string_view account, std::span<std::int64_t const> rows,
                                     std::function<records::Result<void>(QueueRow const&)> const& visit);

// No such row under this account: Sql with the no-row condition.
records::Result<records::QueueItem> get_queue_item(Store const& store, std::string_view account, std::string_view id);

// Rewrites the stored record of the item's id and account; Invalid "This queue item is unavailable"
// when no such row exists.
records::Result<void> update_queue_item(Store const& store, records::QueueItem const& item);

// Every read-change-write of one item goes through here: the item is read, changed by `change`
// and written back under the item's process-wide lock, so that no concurrent change is lost. No
// such item is Sql with the no-row condition, as for `get_queue_item`; a row gone before the write
// is Invalid "This queue item is unavailable". A failure of `change` saves nothing. The item keeps
// its id and account whatever `change` does to them. `change` must not make requests or take
// another record lock. Gives the item as saved.
records::Result<records::QueueItem>
modify_queue_item(Store const& store, std::string_view account, std::string_view id,
                  std::function<records::Result<void>(records::QueueItem&)> const& change);

// True when added; false when the id was already stored (that row stays as it was).
records::Result<bool> insert_queue_item(Store const& store, records::QueueItem const& item);

// All items in one transaction, in order; the first failure stores none of them.
records::Result<void> insert_queue_items(Store const& store, std::span<records::QueueItem const> items);

// Sets the row's cancel flag; succeeds when no row matches. The flag is never cleared.
records::Result<void> request_cancel(Store const& store, std::string_view account, std::string_view id);

// No such row: Sql with the no-row condition.
records::Result<bool> is_cancel_requested(Store const& store, std::string_view account, std::string_view id);

} // namespace vensilor::store
