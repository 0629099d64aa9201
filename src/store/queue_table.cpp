/*
 * Reads and writes the rows of the queue table, where each item is JSON text in `payload`, with
 * its id and account repeated in columns that the SQL can match. The list functions filter and
 * sort in SQL, while the visiting ones pass stored rows to a callback without decoding them. A
 * change to an item runs through `modify_queue_item`, which holds a RecordLock around
 * `get_queue_item` and `update_queue_item`. The cancel flag has a column of its own, so rewriting
 * a payload leaves it as it is.
 */
#include "store/queue_table.hpp"

#include <string>

#include "store/queries.hpp"
#include "store/record_lock.hpp"
#include "store/sqlite_access.hpp"

namespace vensilor::store {

using records::AppError;
using records::QueueItem;
using records::Result;

Result<std::vector<QueueItem>> list_queue_items(Store const& store, std::string_view account)
{
    return list_payloads<QueueItem>(store, "SELECT payload FROM queue WHERE account=?1 ORDER BY created_at, rowid",
                                    {account});
}

// The due key is NULL for an ended item, and NULL passes no comparison, so such rows drop out.
// With `now` at 400, an item with `retry_at` 500 is left out; at 500 it is listed. Text that is
// not valid JSON has key 0 and is listed.
Result<std::vector<QueueItem>> list_due_queue_items(Store const& store, std::string_view account, std::uint64_t now)
{
    // "+ 0" makes the bound text a number that SQLite's planner can range over in the index.
    static std::string const statement = "SELECT payload FROM queue WHERE account=?1 AND " + std::string(queue_due_key)
        + " <= (?2 + 0) ORDER BY created_at, rowid";
    return list_payloads<QueueItem>(store, statement, {account, std::to_string(now)});
}

// The literal -9e999 overflows to minus infinity, so a key of 0, 500 or even -5 passes and only
// the NULL of an ended item does not.
Result<std::vector<QueueItem>> list_live_queue_items(Store const& store, std::string_view account)
{
    // Every number, rather than IS NOT NULL, which the planner takes through the account's index
    // and so reads every row.
    static std::string const statement = "SELECT payload FROM queue WHERE account=?1 AND " + std::string(queue_due_key)
        + " >= -9e999 ORDER BY created_at, rowid";
    return list_payloads<QueueItem>(store, statement, {account});
}

Result<void> for_each_queue_payload(Store const& store, std::string_view account,
                                    std::function<Result<void>(std::string_view)> const& visit)
{
    return query_each_text(store, "SELECT payload FROM queue WHERE account=?1 ORDER BY created_at, rowid", {account},
                           visit);
}

namespace {

// `sql` must select rowid, created_at and payload in that order, since the columns are read by
// position. A column of the wrong type ends the reading before `visit` sees that row.
Result<void> visit_rows(Store const& store, std::string_view sql, Parameters parameters,
                        std::function<Result<void>(QueueRow const&)> const& visit)
{
    return query_each_row(store, sql, parameters, [&](Statement& statement) -> Result<void> {
        QueueRow row;
        VENSILOR_TRY_ASSIGN(row.row, statement.column_integer(0));
        VENSILOR_TRY_ASSIGN(row.created_at, statement.column_integer(1));
        // A view into the statement's current row: the next step invalidates it, so `visit` must
        // copy what it keeps.
        VENSILOR_TRY_ASSIGN(row.payload, statement.column_text_view(2));
        return visit(row);
    });
}

} // namespace

Result<void> for_each_queue_row(Store const& store, std::string_view account,
                                std::function<Result<void>(QueueRow const&)> const& visit)
{
    return visit_rows(store, "SELECT rowid, created_at, payload FROM queue WHERE account=?1 ORDER BY created_at, rowid",
                      {account}, visit);
}

// Rowids 3 and 8 become "[3,8]", which json_each turns back into a set for IN. A rowid given twice
// is therefore visited once, and the order of `rows` has no effect on the order of the visits.
Result<void> for_queue_rows(Store const& store, std::string_view account, std::span<std::int64_t const> rows,
                            std::function<Result<void>(QueueRow const&)> const& visit)
{
    if (rows.empty())
        return records::ok();
    // The rowids go as one JSON array: every value is bound as text. "+account" keeps the
    // planner off the account's index, which would walk the account's every row.
    std::string list = "[";
    for (auto const row : rows) {
        // More than the opening bracket means a number is already there, so a comma is due.
        if (list.size() > 1)
            list += ',';
        list += std::to_string(row);
    }
    list += ']';
    return visit_rows(store,
                      "SELECT rowid, created_at, payload FROM queue WHERE +account=?1 AND rowid IN "
                      "(SELECT value FROM json_each(?2)) ORDER BY rowid",
                      {account, list}, visit);
}

Result<QueueItem> get_queue_item(Store const& store, std::string_view account, std::string_view id)
{
    return get_payload<QueueItem>(store, "SELECT payload FROM queue WHERE account=?1 AND id=?2", {account, id});
}

// Takes no lock itself and replaces the whole payload: an item read earlier and saved here
// directly would overwrite changes made since.
Result<void> update_queue_item(Store const& store, QueueItem const& item)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    VENSILOR_TRY_ASSIGN(auto const payload, records::to_json(item));
    VENSILOR_TRY_ASSIGN(auto const changed,
                        run_write(connection, "UPDATE queue SET payload=?1 WHERE id=?2 AND account=?3",
                                  {payload, item.id, item.account}));
    // SQLite counts a matched row as changed even when the new payload equals the old, so 0 means
    // that no row has this id under this account.
    if (changed != 1)
        return AppError::invalid(queue_item_unavailable);
    return records::ok();
}

Result<QueueItem> modify_queue_item(Store const& store, std::string_view account, std::string_view id,
                                    std::function<Result<void>(QueueItem&)> const& change)
{
    // Taken before the read and held until the return: a later caller then reads what this one
    // saved. It holds off this process only.
    RecordLock lock(record_key("queue", account, id));
    VENSILOR_TRY_ASSIGN(auto item, get_queue_item(store, account, id));
    VENSILOR_TRY(change(item));
    // The lock covers this row only: the write must not land on another.
    item.id = id;
    item.account = account;
    VENSILOR_TRY(update_queue_item(store, item));
    return item;
}

// The id is the primary key across all accounts, so an id stored under another account also gives
// false. `created_at` and the cancel flag take the table's defaults.
Result<bool> insert_queue_item(Store const& store, QueueItem const& item)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    VENSILOR_TRY_ASSIGN(auto const payload, records::to_json(item));
    VENSILOR_TRY_ASSIGN(auto const changed,
                        run_write(connection, "INSERT OR IGNORE INTO queue(id, account, payload) VALUES (?1, ?2, ?3)",
                                  {item.id, item.account, payload}));
    return changed == 1;
}

// A plain INSERT, so a duplicate id is an error here: if the second of three items is already
// stored, the first is rolled back with it. Items stored within one second share `created_at`, and
// their rowids then keep them in order.
Result<void> insert_queue_items(Store const& store, std::span<QueueItem const> items)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    return in_transaction(connection, [&]() -> Result<void> {
        for (auto const& item : items) {
            VENSILOR_TRY_ASSIGN(auto const payload, records::to_json(item));
            VENSILOR_TRY(run_write(connection, "INSERT INTO queue(id, account, payload) VALUES (?1, ?2, ?3)",
                                   {item.id, item.account, payload}));
        }
        return records::ok();
    });
}

// One UPDATE of one column needs no RecordLock: a payload rewrite running at the same time cannot
// undo it.
Result<void> request_cancel(Store const& store, std::string_view account, std::string_view id)
{
    VENSILOR_TRY(run_write(store, "UPDATE queue SET cancel_requested=1 WHERE account=?1 AND id=?2", {account, id}));
    return records::ok();
}

Result<bool> is_cancel_requested(Store const& store, std::string_view account, std::string_view id)
{
    VENSILOR_TRY_ASSIGN(
        auto const flag,
        query_integer(store, "SELECT cancel_requested FROM queue WHERE account=?1 AND id=?2", {account, id}));
    // An empty result means no row, which is kept apart from a stored 0, the answer "not
    // requested".
    if (!flag)
        return AppError::sql(records::SqlCondition::QueryReturnedNoRows);
    return *flag != 0;
}

} // namespace vensilor::store
