/*
 * Hashes the joined fields unchanged, so even a difference in letter case gives another key.
 */
#include "app/credentials/account_key.hpp"

#include "base/hex.hpp"
#include "base/sha256.hpp"

namespace vensilor::credentials {

std::string account_key(records::Account const& account)
{
    return base::to_hex(base::sha256(account.origin + ":" + account.tenant_id + ":" + account.user_uuid));
}

} // namespace vensilor::credentials
