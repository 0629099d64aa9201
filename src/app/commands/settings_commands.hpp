#pragma once

#include <vector>

#include "app/core/app.hpp"
#include "app/shell/command_adapter.hpp"
#include "records/account.hpp"
#include "records/result.hpp"
#include "records/watched.hpp"
#include "store/store.hpp"

namespace vensilor::commands {

inline constexpr char const start_at_login_not_saved[] = "The start at login setting could not be saved";
inline constexpr char const documents_unavailable[] = "The Documents folder is unavailable";

// The account's watched folders; none stored yet is the empty list.
records::Result<std::vector<records::WatchedFolder>> load_watched_folders(store::Store const& store,
                                                                          records::Account const& account);

// The folders to offer for watching beside those already watched.
records::Result<std::vector<records::WatchSuggestion>>
list_watch_suggestions(core::App const& app, std::vector<records::WatchedFolder> const& watched);

// `set_autostart`, `unwatch_folder` and `watch_suggestions`, all in place.
std::vector<shell::Command> settings_commands();

} // namespace vensilor::commands
