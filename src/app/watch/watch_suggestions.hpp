#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/watched.hpp"

// Folders offered for watching, and the list operations on the account's watched folders. Paths
// are compared as paths (core::same_path).
namespace vensilor::watch {

inline constexpr char const vensilor_print_folder[] = "Vensilor Print";

// The folder in which the tax program writes its PDFs, one subfolder per tax year ("TY2024").
// That program runs only on Windows, so there is none here.
std::optional<std::filesystem::path> tax_program_pdf_root();

// The year of a subfolder name of the root: "TY", an optional "+", decimal digits and nothing
// else, at most 4294967295; two-digit and shorter values are years of this century.
std::optional<std::uint32_t> tax_year_of(std::string_view name);

// At most two, in this order: the newest year folder of the root (when the root is given, can
// be listed and has one), then "Vensilor Print" in Documents, existing or not. Those already
// watched are left out. Never fails.
std::vector<records::WatchSuggestion> suggest_watch_folders(std::filesystem::path const& documents,
                                                            std::optional<std::filesystem::path> const& root,
                                                            std::vector<records::WatchedFolder> const& watched);

// Removes every suggestion whose path is a watched folder's; the others keep their order.
void drop_watched_suggestions(std::vector<records::WatchSuggestion>& suggestions,
                              std::vector<records::WatchedFolder> const& watched);

// Removes every folder of the list with this path; the others keep their order.
void remove_watched_folder_entry(std::vector<records::WatchedFolder>& folders, std::filesystem::path const& path);

} // namespace vensilor::watch
