/*
 * Stores watched files as rows of id, account, path and a JSON payload. Reads rebuild the record
 * from the payload alone, while the other columns select and order the rows. Both saves go through
 * one upsert that takes an open connection, so it can run by itself or inside a transaction with
 * the queue insert.
 */
#include "store/watched_table.hpp"

#include "records/json_writer.hpp"
#include "store/queries.hpp"

namespace vensilor::store {

using records::Result;
using records::WatchedFile;

Result<std::vector<WatchedFile>> list_watched_files(Store const& store, std::string_view account)
{
    // The rowid settles the order of rows that share a created_at.
    return list_payloads<WatchedFile>(store, "SELECT payload FROM watched WHERE account=?1 ORDER BY created_at, rowid",
                                      {account});
}

Result<WatchedFile> get_watched_file(Store const& store, std::string_view account, std::string_view id)
{
    return get_payload<WatchedFile>(store, "SELECT payload FROM watched WHERE account=?1 AND id=?2", {account, id});
}

namespace {

Result<void> write_watched_file(Connection& connection, std::string_view account, std::string_view id,
                                std::filesystem::path const& path, WatchedFile const& file)
{
    VENSILOR_TRY_ASSIGN(auto const payload, records::to_json(file));
    // A native path may hold bytes that are not UTF-8, so the column can differ from the path on
    // disk.
    auto const path_text = records::to_valid_utf8(path.native());
    // When the id belongs to another account, the WHERE fails and the statement changes no row.
    VENSILOR_TRY(run_write(connection,
                           "INSERT INTO watched(id, account, path, payload) VALUES (?1, ?2, ?3, ?4)\n"
                           "             ON CONFLICT(id) DO UPDATE SET payload=excluded.payload "
                           "WHERE watched.account=excluded.account",
                           {id, account, path_text, payload}));
    return records::ok();
}

} // namespace

Result<void> save_watched_file(Store const& store, std::string_view account, std::string_view id,
                               std::filesystem::path const& path, WatchedFile const& file)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    return write_watched_file(connection, account, id, path, file);
}

Result<void> save_watched_file_with_item(Store const& store, std::string_view account, std::string_view id,
                                         std::filesystem::path const& path, WatchedFile const& file,
                                         records::QueueItem const& item)
{
    // Converted before the store is opened, so an item that cannot be written as JSON leaves both
    // tables untouched.
    VENSILOR_TRY_ASSIGN(auto const item_payload, records::to_json(item));
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    return in_transaction(connection, [&]() -> Result<void> {
        VENSILOR_TRY(write_watched_file(connection, account, id, path, file));
        // A plain insert: an item id already in the queue is an error, which also undoes the
        // watched row.
        VENSILOR_TRY(run_write(connection, "INSERT INTO queue(id, account, payload) VALUES (?1, ?2, ?3)",
                               {item.id, item.account, item_payload}));
        return records::ok();
    });
}

Result<void> delete_watched_file(Store const& store, std::string_view account, std::string_view id)
{
    // An id held by another account matches nothing here.
    VENSILOR_TRY(run_write(store, "DELETE FROM watched WHERE account=?1 AND id=?2", {account, id}));
    return records::ok();
}

} // namespace vensilor::store
