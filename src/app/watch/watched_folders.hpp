#pragma once

#include <cstdint>
#include <filesystem>

#include "records/account.hpp"
#include "records/result.hpp"
#include "records/watched.hpp"
#include "store/store.hpp"

// Adding a folder to the account's watch.
namespace vensilor::watch {

// The folder as it stands: watched from `now` (Unix seconds), with the PDF names already in it,
// which only a later change brings onto the "To file" list. A folder that cannot be listed is Io.
records::Result<records::WatchedFolder> snapshot_watched_folder(std::filesystem::path path, std::uint64_t now);

// Appends the folder unless the same path is watched already (that entry keeps its time and names).
records::Result<void> add_watched_folder(store::Store const& store, records::Account const& account,
                                         records::WatchedFolder folder);

} // namespace vensilor::watch
