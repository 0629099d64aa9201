#include "linux/credential_store_linux.hpp"

#include <memory>
#include <string>

#include <libsecret/secret.h>

namespace vensilor::platform::linux_desktop {

namespace {

SecretSchema const* schema()
{
    static SecretSchema const value = {
        secret_schema_name,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

CredentialOutcome outcome(CredentialStatus status, std::string detail = {}) { return {status, std::move(detail)}; }

// A store that cannot be reached, or that stays locked (no one answered its unlock prompt), is
// unavailable; anything else the service refuses is a failure of the operation.
CredentialStatus status_of(GError const* error)
{
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return CredentialStatus::Unavailable;
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR)
        return CredentialStatus::Unavailable;
    return CredentialStatus::Failed;
}

CredentialOutcome failure(std::string_view what, GError const* error)
{
    return outcome(status_of(error), std::string(what) + ": " + (error->message ? error->message : ""));
}

// Not reached at all: whatever the reason, the store is unavailable.
CredentialOutcome unreachable(GError const* error)
{
    return outcome(CredentialStatus::Unavailable,
                   std::string("connect to the secret service: ") + (error && error->message ? error->message : ""));
}

GHashTable* attributes(std::string const& service, std::string const& account)
{
    return secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
}

std::unique_ptr<SecretService, ObjectUnref> connect(GError** error)
{
    return std::unique_ptr<SecretService, ObjectUnref>(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error));
}

// Whether a failure came from the connection to the service rather than from the store.
enum class Connection { Kept, Lost };

template <typename Outcome>
struct Attempt {
    Outcome outcome;
    Connection connection = Connection::Kept;
};

Connection connection_of(GError const* error)
{
    return error->domain != SECRET_ERROR && status_of(error) == CredentialStatus::Unavailable ? Connection::Lost
                                                                                              : Connection::Kept;
}

// libsecret shares one connection to the service, with the session it opened there. A service
// that has gone, or come back as a new process (the keyring restarted after a crash or a new
// login), no longer knows that session, and every secret sent through it would be refused until
// the program restarts. So a failed connection is dropped and the operation made once more on a
// new one; a locked store is no connection failure, and is not asked to unlock twice.
template <typename Outcome, typename Operation>
Outcome on_service(Operation operation)
{
    auto const once = [&]() -> Attempt<Outcome> {
        GError* raw = nullptr;
        auto connection = connect(&raw);
        ErrorPtr error(raw);
        if (connection)
            return operation(connection.get());
        Attempt<Outcome> attempt;
        static_cast<CredentialOutcome&>(attempt.outcome) = unreachable(error.get());
        attempt.connection = Connection::Lost;
        return attempt;
    };
    auto attempt = once();
    if (attempt.connection == Connection::Lost) {
        secret_service_disconnect();
        attempt = once();
    }
    return std::move(attempt.outcome);
}

} // namespace

SecretRead LinuxCredentialStore::read(std::string_view service_name, std::string_view account)
{
    std::string const service(service_name);
    std::string const key(account);
    return on_service<SecretRead>([&](SecretService* connection) -> Attempt<SecretRead> {
        Attempt<SecretRead> attempt;
        SecretRead& result = attempt.outcome;
        GError* raw = nullptr;
        GHashTable* wanted = attributes(service, key);
        GList* items = secret_service_search_sync(
            connection, schema(), wanted,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw);
        ErrorPtr const error(raw);
        g_hash_table_unref(wanted);
        if (error) {
            static_cast<CredentialOutcome&>(result) = failure("search the secret service", error.get());
            attempt.connection = connection_of(error.get());
            return attempt;
        }
        if (!items) {
            result.status = CredentialStatus::NoEntry;
            return attempt;
        }
        auto* item = static_cast<SecretItem*>(items->data);
        if (secret_item_get_locked(item)) {
            result.status = CredentialStatus::Unavailable;
            result.detail = "the secret is in a locked collection";
        } else if (SecretValue* value = secret_item_get_secret(item); value == nullptr) {
            result.status = CredentialStatus::Unavailable;
            result.detail = "the secret service did not hand out the secret";
        } else {
            if (secret_value_get_text(value) == nullptr) {
                result.status = CredentialStatus::Unreadable;
                result.detail = "the stored secret is not UTF-8 text";
            } else {
                // By its length: a secret may hold a NUL, which would end it as a C string.
                gsize length = 0;
                gchar const* data = secret_value_get(value, &length);
                result.status = CredentialStatus::Ok;
                result.secret.assign(data, length);
            }
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
        return attempt;
    });
}

CredentialOutcome LinuxCredentialStore::write(std::string_view service_name, std::string_view account,
                                              std::string_view secret)
{
    std::string const service(service_name);
    std::string const key(account);
    std::string const label = key + "." + service;
    return on_service<CredentialOutcome>([&](SecretService* connection) -> Attempt<CredentialOutcome> {
        GError* raw = nullptr;
        // Stored by its length, so that a NUL inside the secret does not end it.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GHashTable* wanted = attributes(service, key);
        gboolean const stored = secret_service_store_sync(connection, schema(), wanted, SECRET_COLLECTION_DEFAULT,
                                                          label.c_str(), value, nullptr, &raw);
        g_hash_table_unref(wanted);
        secret_value_unref(value);
        ErrorPtr const error(raw);
        if (!error)
            return {stored ? outcome(CredentialStatus::Ok) : outcome(CredentialStatus::Failed, "store the secret")};
        return {failure("store the secret", error.get()), connection_of(error.get())};
    });
}

CredentialOutcome LinuxCredentialStore::remove(std::string_view service_name, std::string_view account)
{
    std::string const service(service_name);
    std::string const key(account);
    return on_service<CredentialOutcome>([&](SecretService* connection) -> Attempt<CredentialOutcome> {
        GError* raw = nullptr;
        GHashTable* wanted = attributes(service, key);
        gboolean const removed = secret_service_clear_sync(connection, schema(), wanted, nullptr, &raw);
        g_hash_table_unref(wanted);
        ErrorPtr const error(raw);
        if (error)
            return {failure("remove the secret", error.get()), connection_of(error.get())};
        return {outcome(removed ? CredentialStatus::Ok : CredentialStatus::NoEntry)};
    });
}

} // namespace vensilor::platform::linux_desktop
