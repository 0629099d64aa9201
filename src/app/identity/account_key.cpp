/*
 * Hashes an account's origin, tenant and user, joined by colons, into 64 lowercase hex characters.
 */
#include "app/identity/account_key.hpp"

#include "app/identity/digest.hpp"

namespace vensilor::identity {

std::string account_key(records::Account const& account)
{
    return to_hex(sha256(account.origin + ":" + account.tenant_id + ":" + account.user_uuid));
}

} // namespace vensilor::identity
