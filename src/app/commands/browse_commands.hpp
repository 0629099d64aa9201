#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/shell/command_adapter.hpp"
#include "records/json_value.hpp"
#include "records/result.hpp"

// What the page lists of the workspace: Clients found by a search, a Client's folders, files and
// Jobs. Each is one GET whose JSON answer goes back to the page as it came (its objects written
// with their keys in byte order); nothing of it is kept here.
namespace vensilor::commands {

inline constexpr char unavailable_id[] = "This Client or folder is unavailable";

// Refuses an id that is not one of the UUID forms, before it can reach a path.
records::Result<void> check_id(std::string_view id);

enum class Listing : std::uint8_t { Folders, Files };

// The one body of the folder and file listings; `folder` none is the Client's top level.
records::Result<records::JsonValue> browse_listing(core::App const& app, core::AppState& state,
                                                   std::string const& client, std::optional<std::string> const& folder,
                                                   std::uint32_t page, Listing listing);

// `browse_clients`, `browse_folders`, `browse_files` and `browse_jobs`, each a task.
std::vector<shell::Command> browse_commands();

} // namespace vensilor::commands
