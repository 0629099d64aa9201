#include "store/watched_table.hpp"

#include "records/json_writer.hpp"
#include "store/queries.hpp"

namespace vensilor::store {

using records::Result;
using records::WatchedFile;

Result<std::vector<WatchedFile>> list_watched_files(Store const& store, std::string_view account)
{
    return list_payloads<WatchedFile>(store, "SELECT payload FROM watched WHERE account=?1 ORDER BY created_at, rowid",
                                      {account});
}

Result<WatchedFile> get_watched_file(Store const& store, std::string_view account, std::string_view id)
{
    return get_payload<WatchedFile>(store, "SELECT payload FROM watched WHERE account=?1 AND id=?2", {account, id});
}

Result<void> save_watched_file(Store const& store, std::string_view account, std::string_view id,
                               std::filesystem::path const& path, WatchedFile const& file)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    VENSILOR_TRY_ASSIGN(auto const payload, records::to_json(file));
    auto const path_text = records::to_valid_utf8(path.native());
    VENSILOR_TRY(run_write(connection,
                           "INSERT INTO watched(id, account, path, payload) VALUES (?1, ?2, ?3, ?4)\n"
                           "             ON CONFLICT(id) DO UPDATE SET payload=excluded.payload "
                           "WHERE watched.account=excluded.account",
                           {id, account, path_text, payload}));
    return records::ok();
}

Result<void> delete_watched_file(Store const& store, std::string_view account, std::string_view id)
{
    VENSILOR_TRY(run_write(store, "DELETE FROM watched WHERE account=?1 AND id=?2", {account, id}));
    return records::ok();
}

} // namespace vensilor::store
