#pragma once

#include <string>

#include "records/account.hpp"

// The account key labels everything kept locally for an account: its queue, edits, watched
// folders, settings row, spool and editing folders, and its credential entry. It is stored data
// of every installation, so its derivation never changes.
namespace vensilor::credentials {

// Lower-case hex SHA-256 of origin ":" tenant_id ":" user_uuid, the texts exactly as stored.
std::string account_key(records::Account const& account);

} // namespace vensilor::credentials
