#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "records/result.hpp"
#include "records/watched.hpp"
#include "store/store.hpp"

// A filed PDF leaves its watched folder for the subfolder "Filed" beside it, under the first free
// name of "a.pdf", "a (2).pdf", "a (3).pdf" and so on. It never replaces an entry there, and never
// goes anywhere else: a "Filed" that is a link or no folder refuses the move.
namespace vensilor::watch {

inline constexpr char filed_folder_name[] = "Filed";
inline constexpr char watched_folder_unavailable[] = "The watched folder is unavailable";

inline constexpr std::size_t longest_file_name = 255; // bytes, NAME_MAX

// The name tried after `file_name` on the n-th attempt (n from 2): "{stem} ({n}){ext}", the stem
// shortened (between two characters) so that the whole name fits in 255 bytes.
std::string filed_candidate_name(std::string_view file_name, std::uint64_t n);

// Moves the file of a filed row into "Filed" and deletes the row, giving the new path. A file that
// is gone loses its row; one that changed since it was queued goes back to the "To file" list
// (detected at `now`, Unix seconds) and stays where it is. A failed move leaves the row filed.
records::Result<std::optional<std::filesystem::path>> move_to_filed(store::Store const& store,
                                                                    records::WatchedFile file, std::uint64_t now);

} // namespace vensilor::watch
