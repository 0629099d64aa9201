#pragma once

#include <string>
#include <string_view>

// The system's store of secrets. An entry is named by a service ("com.vensilor.desktop") and an
// account (the account key) and holds one secret text. Secrets never appear in `detail`.
namespace vensilor::platform {

enum class CredentialStatus {
    Ok,          // read: found; write: stored; remove: removed
    NoEntry,     // no secret is stored under this service and account
    Unreadable,  // an entry exists but its secret cannot be read back as text
    Unavailable, // the store itself cannot be reached: no service, locked, refused the name
    Failed,      // the store was reached and refused the operation
};

struct CredentialOutcome {
    CredentialStatus status = CredentialStatus::Failed;
    // The store's own description of a failure, for the error log; never the secret.
    std::string detail;

    bool ok() const { return status == CredentialStatus::Ok; }
};

struct SecretRead : CredentialOutcome {
    std::string secret; // set only when ok()
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // All three are synchronous and may be called from any thread.
    virtual SecretRead read(std::string_view service, std::string_view account) = 0;
    // Replaces any secret stored under the same service and account.
    virtual CredentialOutcome write(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // NoEntry when there was nothing to remove.
    virtual CredentialOutcome remove(std::string_view service, std::string_view account) = 0;
};

} // namespace vensilor::platform
