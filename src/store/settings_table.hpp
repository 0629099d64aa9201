#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/account.hpp"
#include "records/result.hpp"
#include "records/settings.hpp"
#include "store/store.hpp"

// Values of the settings table under the keys the callers pass. A missing row is none, never a
// failure; a stored value of the wrong JSON type is Json.
namespace vensilor::store {

inline constexpr std::string_view active_account_key = "active_account";
inline constexpr std::string_view device_id_key = "device_id";
inline constexpr std::string_view last_pick_folder_key = "last_pick_folder";
inline constexpr std::string_view close_hint_shown_key = "close_hint_shown";

// "settings:" followed by the account key.
std::string settings_key(std::string_view account_key);

// No row and a stored JSON null both give none.
records::Result<std::optional<records::Account>> load_active_account(Store const& store);
records::Result<void> save_active_account(Store const& store, std::optional<records::Account> const& account);
// Writes null while the row holds `account` (or no account): one signed in meanwhile stays.
records::Result<void> clear_active_account(Store const& store, records::Account const& account);

// None when the account has no row yet: the caller then uses the default Settings.
records::Result<std::optional<records::Settings>> load_settings(Store const& store, std::string_view key);
records::Result<void> save_settings(Store const& store, std::string_view key, records::Settings const& settings);

// Every read-change-write of one account's settings goes through here: load (the default when
// there is no row), `change`, save, under the row's process-wide lock, so that no concurrent
// change is lost. A failure of `change` saves nothing. `change` must not make requests or take
// another record lock. Gives the settings as saved.
records::Result<records::Settings>
modify_settings(Store const& store, std::string_view key,
                std::function<records::Result<void>(records::Settings&)> const& change);

records::Result<std::optional<std::string>> load_device_id(Store const& store);
records::Result<void> save_device_id(Store const& store, std::string const& device_id);

records::Result<std::optional<std::filesystem::path>> load_last_pick_folder(Store const& store);
// A path that is not valid UTF-8 fails (Json) and keeps the stored folder.
records::Result<void> save_last_pick_folder(Store const& store, std::filesystem::path const& folder);

records::Result<std::optional<bool>> load_close_hint_shown(Store const& store);
records::Result<void> save_close_hint_shown(Store const& store, bool shown);

} // namespace vensilor::store
