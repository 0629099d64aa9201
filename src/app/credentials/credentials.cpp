/*
 * Binds an account to one entry of the credential store and reads the token through it. The
 * overloads that take the application handle fetch its store and pass on to those that take a
 * store. Writes and removals return the store's outcome unchanged, while read_token turns a failed
 * read into an application error.
 */
#include "app/credentials/credentials.hpp"

#include "app/credentials/account_key.hpp"

namespace vensilor::credentials {

using records::AppError;
using records::Result;

// Keeps a pointer without owning the store, which must outlive the entry and its copies.
CredentialEntry::CredentialEntry(platform::CredentialStore& store, std::string account_key)
    : m_store(&store)
    , m_account_key(std::move(account_key))
{
}

platform::CredentialOutcome CredentialEntry::set_secret(std::string_view secret) const
{
    return m_store->write(credential_service, m_account_key, secret);
}

platform::SecretRead CredentialEntry::get_secret() const { return m_store->read(credential_service, m_account_key); }

platform::CredentialOutcome CredentialEntry::remove() const
{
    return m_store->remove(credential_service, m_account_key);
}

Result<CredentialEntry> credential_entry(platform::CredentialStore& store, records::Account const& account)
{
    return CredentialEntry(store, account_key(account));
}

Result<CredentialEntry> credential_entry(core::App const& app, records::Account const& account)
{
    return credential_entry(app.credentials(), account);
}

Result<std::string> read_token(platform::CredentialStore& store, records::Account const& account)
{
    VENSILOR_TRY_ASSIGN(auto entry, credential_entry(store, account));
    auto read = entry.get_secret();
    switch (read.status) {
    case platform::CredentialStatus::Ok:
        return std::move(read.secret);
    // Neither case can yield a token, so both ask for a new sign-in.
    case platform::CredentialStatus::NoEntry:
    case platform::CredentialStatus::Unreadable:
        return AppError::sign_in_rejected();
    case platform::CredentialStatus::Unavailable:
    case platform::CredentialStatus::Failed:
        // Leaves the switch for the shared error below, which does not send the user to sign in.
        break;
    }
    return AppError::invalid(store_unavailable);
}

Result<std::string> read_token(core::App const& app, records::Account const& account)
{
    return read_token(app.credentials(), account);
}

} // namespace vensilor::credentials
