#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "records/edit_session.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

namespace vensilor::store {

records::Result<std::vector<records::EditSession>> list_edits(Store const& store, std::string_view account);

// No such row under this account: Sql with the no-row condition.
records::Result<records::EditSession> get_edit(Store const& store, std::string_view account, std::string_view id);

// Inserts, or replaces the payload of the same account's row (its place in the list stays). A row
// of that id under another account is left as it is, and the call still succeeds.
records::Result<void> save_edit(Store const& store, std::string_view account, std::string_view id,
                                records::EditSession const& session);

records::Result<void> delete_edit(Store const& store, std::string_view account, std::string_view id);

// Every read-change-write of a session goes through here: the session is read, changed by
// `change` and saved under the session's process-wide lock, so no concurrent change is lost. A
// failure of `change` saves nothing. `change` must not make requests or take another record lock.
records::Result<records::EditSession>
modify_edit(Store const& store, std::string_view account, std::string_view id,
            std::function<records::Result<void>(records::EditSession&)> const& change);

} // namespace vensilor::store
