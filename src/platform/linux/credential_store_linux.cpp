/*
 * Keeps secrets in the desktop's secret service through libsecret's blocking calls. An entry is
 * found by its schema and two string attributes, service and account, so reading, writing and
 * removing must all build the same pair. Each operation turns what libsecret returns, a GError or
 * an empty result, into a CredentialStatus with a detail text for failures. Nothing is cached
 * between calls, and GLib objects taken along the way are released before the operation returns.
 */
#include "platform/linux/credential_store_linux.hpp"

#include <memory>
#include <string>

#include <libsecret/secret.h>

namespace vensilor::platform::linux_desktop {

namespace {

// The attribute list ends at the entry with the null name, and the zeros after it fill the
// struct's reserved fields. With SECRET_SCHEMA_NONE the schema name takes part in matching, so
// changing the name or an attribute would leave entries stored earlier unfound.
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
    // The code is compared only together with its domain, since GError codes are small numbers
    // that repeat across domains. A locked collection gives Unavailable, while another code of the
    // same domain falls through to Failed.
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

// Takes std::string because libsecret reads C strings, which a string_view does not guarantee. The
// null argument ends the variadic list, and the caller owns the returned table and must unref it.
GHashTable* attributes(std::string const& service, std::string const& account)
{
    return secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
}

// Null on failure, with the error set for the caller to free. Opening the session here lets
// secrets be transferred by the later search.
std::unique_ptr<SecretService, ObjectUnref> connect(GError** error)
{
    return std::unique_ptr<SecretService, ObjectUnref>(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error));
}

} // namespace

SecretRead LinuxCredentialStore::read(std::string_view service_name, std::string_view account)
{
    SecretRead result;
    GError* raw = nullptr;
    auto service = connect(&raw);
    ErrorPtr error(raw);
    if (!service) {
        // Assigns only the base part, status and detail, so the secret stays empty.
        static_cast<CredentialOutcome&>(result) = failure("connect to the secret service", error.get());
        // Overrides the status derived from the error's domain: whatever the reason, a failed
        // connection means the store was not reached.
        result.status = CredentialStatus::Unavailable;
        return result;
    }
    GHashTable* wanted = attributes(std::string(service_name), std::string(account));
    // Without SECRET_SEARCH_ALL the search returns at most one item, so looking at the head of the
    // list is enough. The unlock flag may prompt the user and block this thread meanwhile.
    GList* items = secret_service_search_sync(
        service.get(), schema(), wanted,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw);
    // raw is still null after a successful connection, as GLib requires of an error location
    // passed in, so it now holds only the search's error.
    error.reset(raw);
    g_hash_table_unref(wanted);
    if (error) {
        static_cast<CredentialOutcome&>(result) = failure("search the secret service", error.get());
        return result;
    }
    if (!items) {
        result.status = CredentialStatus::NoEntry;
        return result;
    }
    auto* item = static_cast<SecretItem*>(items->data);
    // A search can succeed although the item stayed locked, for example after a dismissed prompt,
    // so the lock is tested before the secret is asked for.
    if (secret_item_get_locked(item)) {
        result.status = CredentialStatus::Unavailable;
        result.detail = "the secret is in a locked collection";
    } else if (SecretValue* value = secret_item_get_secret(item); value == nullptr) {
        result.status = CredentialStatus::Unavailable;
        result.detail = "the secret service did not hand out the secret";
    } else {
        // Used only as a test for UTF-8 text; the bytes themselves are read below with their
        // length.
        if (secret_value_get_text(value) == nullptr) {
            result.status = CredentialStatus::Unreadable;
            result.detail = "the stored secret is not UTF-8 text";
        } else {
            // By its length: a secret may hold a NUL, which would end it as a C string.
            gsize length = 0;
            gchar const* data = secret_value_get(value, &length);
            result.status = CredentialStatus::Ok;
            // Copies the bytes, because data belongs to value and is gone after the unref below.
            result.secret.assign(data, length);
        }
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

CredentialOutcome LinuxCredentialStore::write(std::string_view service_name, std::string_view account,
                                              std::string_view secret)
{
    std::string const service(service_name);
    std::string const key(account);
    // A display name for keyring tools; lookups go by the attributes. Account "a" and service "s"
    // give "a.s".
    std::string const label = key + "." + service;
    // Stored by its length, so that a NUL inside the secret does not end it.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* raw = nullptr;
    gboolean const stored
        = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &raw,
                                            "service", service.c_str(), "account", key.c_str(), nullptr);
    secret_value_unref(value);
    ErrorPtr error(raw);
    if (!stored)
        return error ? failure("store the secret", error.get()) : outcome(CredentialStatus::Failed, "store the secret");
    return outcome(CredentialStatus::Ok);
}

CredentialOutcome LinuxCredentialStore::remove(std::string_view service_name, std::string_view account)
{
    std::string const service(service_name);
    std::string const key(account);
    GError* raw = nullptr;
    gboolean const removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account",
                                                        key.c_str(), nullptr);
    // The error is tested before the result, because false without an error means that nothing
    // matched, which becomes NoEntry.
    ErrorPtr error(raw);
    if (error)
        return failure("remove the secret", error.get());
    return outcome(removed ? CredentialStatus::Ok : CredentialStatus::NoEntry);
}

} // namespace vensilor::platform::linux_desktop
