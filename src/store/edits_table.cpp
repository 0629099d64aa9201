/*
 * Stores edit sessions as JSON payloads in the edits table, each reached by account and id
 * together. Reads go through the payload templates of queries.hpp and writes through run_write.
 * Only modify_edit takes the record lock, holding it across its calls of get_edit and save_edit.
 */
#include "store/edits_table.hpp"

#include "store/queries.hpp"
#include "store/record_lock.hpp"

namespace vensilor::store {

using records::EditSession;
using records::Result;

Result<std::vector<EditSession>> list_edits(Store const& store, std::string_view account)
{
    // The rowid settles the order of rows with an equal created_at.
    return list_payloads<EditSession>(store, "SELECT payload FROM edits WHERE account=?1 ORDER BY created_at, rowid",
                                      {account});
}

Result<EditSession> get_edit(Store const& store, std::string_view account, std::string_view id)
{
    return get_payload<EditSession>(store, "SELECT payload FROM edits WHERE account=?1 AND id=?2", {account, id});
}

Result<void> save_edit(Store const& store, std::string_view account, std::string_view id, EditSession const& session)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    VENSILOR_TRY_ASSIGN(auto const payload, records::to_json(session));
    // The conflict is on id alone, so the WHERE guards the account: saving id 7 for account b
    // while account a has it updates zero rows, and that count is not looked at.
    VENSILOR_TRY(run_write(connection,
                           "INSERT INTO edits(id, account, payload) VALUES (?1, ?2, ?3)\n"
                           "             ON CONFLICT(id) DO UPDATE SET payload=excluded.payload "
                           "WHERE edits.account=excluded.account",
                           {id, account, payload}));
    return records::ok();
}

Result<void> delete_edit(Store const& store, std::string_view account, std::string_view id)
{
    // Zero rows deleted is a success too.
    VENSILOR_TRY(run_write(store, "DELETE FROM edits WHERE account=?1 AND id=?2", {account, id}));
    return records::ok();
}

Result<EditSession> modify_edit(Store const& store, std::string_view account, std::string_view id,
                                std::function<Result<void>(EditSession&)> const& change)
{
    RecordLock lock(record_key("edit", account, id));
    // A missing session ends the call here, before `change` runs.
    VENSILOR_TRY_ASSIGN(auto session, get_edit(store, account, id));
    VENSILOR_TRY(change(session));
    VENSILOR_TRY(save_edit(store, account, id, session));
    return session;
}

} // namespace vensilor::store
