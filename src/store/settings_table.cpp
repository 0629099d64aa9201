/*
 * Keeps each setting as one JSON payload under its key; the typed functions all pass through
 * `load_setting` and `save_setting`, which convert and touch the table. Writes of the active
 * account and `modify_settings` hold the row's RecordLock. The other saves take none and simply
 * replace the value. `save_settings` has to stay without a lock, because `modify_settings` calls
 * it while holding one.
 */
#include "store/settings_table.hpp"

#include "records/json_writer.hpp"
#include "store/queries.hpp"
#include "store/record_lock.hpp"

namespace vensilor::store {

using records::Account;
using records::Result;
using records::Settings;

namespace {

// Keeps three outcomes apart: a failed read or conversion is an error, a missing row is an empty
// optional, and anything else is the value.
template <typename T>
Result<std::optional<T>> load_setting(Store const& store, std::string_view key)
{
    VENSILOR_TRY_ASSIGN(auto payload, query_text(store, "SELECT payload FROM settings WHERE key=?1", {key}));
    if (!payload)
        return std::optional<T>{};
    VENSILOR_TRY_ASSIGN(auto value, records::from_json<T>(*payload));
    return std::optional<T>(std::move(value));
}

template <typename T>
Result<void> save_setting(Store const& store, std::string_view key, T const& value)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    // Converted before the write, so a value that cannot become JSON leaves the stored row as it
    // was.
    VENSILOR_TRY_ASSIGN(auto const payload, records::to_json(value));
    VENSILOR_TRY(run_write(connection,
                           "INSERT INTO settings(key,payload) VALUES (?1,?2) "
                           "ON CONFLICT(key) DO UPDATE SET payload=excluded.payload",
                           {key, payload}));
    return records::ok();
}

} // namespace

std::string settings_key(std::string_view account_key) { return "settings:" + std::string(account_key); }

// There are two layers of optional: the outer one is empty without a row, the inner one for a
// stored null. Both come out as none.
Result<std::optional<Account>> load_active_account(Store const& store)
{
    VENSILOR_TRY_ASSIGN(auto stored, load_setting<std::optional<Account>>(store, active_account_key));
    if (!stored)
        return std::optional<Account>{};
    return std::move(*stored);
}

namespace {

// The key has the form `modify_settings` uses, so both would exclude each other on this row.
// RecordLock can be neither copied nor moved; returning the temporary works because it is built
// directly in the caller's variable.
RecordLock active_account_lock() { return RecordLock("settings\n" + std::string(active_account_key)); }

} // namespace

Result<void> save_active_account(Store const& store, std::optional<Account> const& account)
{
    auto const lock = active_account_lock();
    return save_setting(store, active_account_key, account);
}

Result<void> clear_active_account(Store const& store, Account const& account)
{
    // Covers the comparison and the write together, so that `save_active_account` cannot store
    // another account between them.
    auto const lock = active_account_lock();
    // A row that does not read as an account is cleared all the same.
    if (auto const stored = load_active_account(store); stored && *stored && **stored != account)
        return records::ok();
    return save_setting(store, active_account_key, std::optional<Account>());
}

Result<std::optional<Settings>> load_settings(Store const& store, std::string_view key)
{
    return load_setting<Settings>(store, key);
}

Result<void> save_settings(Store const& store, std::string_view key, Settings const& settings)
{
    return save_setting(store, key, settings);
}

Result<Settings> modify_settings(Store const& store, std::string_view key,
                                 std::function<Result<void>(Settings&)> const& change)
{
    // The mutex behind it is not recursive: a `change` that called `modify_settings` with the same
    // key would lock it twice on one thread.
    RecordLock lock("settings\n" + std::string(key));
    VENSILOR_TRY_ASSIGN(auto loaded, load_settings(store, key));
    Settings settings = loaded ? std::move(*loaded) : Settings{};
    VENSILOR_TRY(change(settings));
    VENSILOR_TRY(save_settings(store, key, settings));
    return settings;
}

Result<std::optional<std::string>> load_device_id(Store const& store)
{
    return load_setting<std::string>(store, device_id_key);
}

Result<void> save_device_id(Store const& store, std::string const& device_id)
{
    return save_setting(store, device_id_key, device_id);
}

Result<std::optional<std::filesystem::path>> load_last_pick_folder(Store const& store)
{
    return load_setting<std::filesystem::path>(store, last_pick_folder_key);
}

Result<void> save_last_pick_folder(Store const& store, std::filesystem::path const& folder)
{
    return save_setting(store, last_pick_folder_key, folder);
}

// None means that nothing was ever stored, which a caller can tell from a stored false.
Result<std::optional<bool>> load_close_hint_shown(Store const& store)
{
    return load_setting<bool>(store, close_hint_shown_key);
}

Result<void> save_close_hint_shown(Store const& store, bool shown)
{
    return save_setting(store, close_hint_shown_key, shown);
}

} // namespace vensilor::store
