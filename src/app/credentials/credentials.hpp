#pragma once

#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "platform/credential_store.hpp"
#include "records/account.hpp"
#include "records/result.hpp"

// The account's entry in the system's credential store: service "com.vensilor.desktop", account
// the account key, secret the access token. The token is the program's one secret: it is read
// afresh for each request and never kept, logged or shown.
namespace vensilor::credentials {

inline constexpr std::string_view credential_service = "com.vensilor.desktop";
inline constexpr char store_unavailable[] = "The secure credential store is unavailable";

class CredentialEntry {
public:
    CredentialEntry(platform::CredentialStore& store, std::string account_key);

    std::string const& account_key() const { return m_account_key; }

    // The store's own outcome; each caller words a failure its own way.
    platform::CredentialOutcome set_secret(std::string_view secret) const;
    platform::SecretRead get_secret() const;
    platform::CredentialOutcome remove() const;

private:
    platform::CredentialStore* m_store;
    std::string m_account_key;
};

// Making the entry touches no stored secret.
records::Result<CredentialEntry> credential_entry(platform::CredentialStore& store, records::Account const& account);
records::Result<CredentialEntry> credential_entry(core::App const& app, records::Account const& account);

// The token, or SignInRejected when none is stored (or it is not text), or Invalid
// "The secure credential store is unavailable" when the store cannot be reached or is locked:
// a store that is not ready yet (at login, before the keyring is unlocked) is no reason to ask
// the user to sign in again.
records::Result<std::string> read_token(platform::CredentialStore& store, records::Account const& account);
records::Result<std::string> read_token(core::App const& app, records::Account const& account);

} // namespace vensilor::credentials
