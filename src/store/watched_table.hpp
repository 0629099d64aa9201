#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "records/watched.hpp"
#include "store/store.hpp"

namespace vensilor::store {

records::Result<std::vector<records::WatchedFile>> list_watched_files(Store const& store, std::string_view account);

// No such row under this account: Sql with the no-row condition.
records::Result<records::WatchedFile> get_watched_file(Store const& store, std::string_view account,
                                                       std::string_view id);

// Inserts with its path, or replaces the payload of the same account's row (the path column keeps
// its first value). A new id whose account and path are already stored fails (Sql).
records::Result<void> save_watched_file(Store const& store, std::string_view account, std::string_view id,
                                        std::filesystem::path const& path, records::WatchedFile const& file);

// The row saved as above and the queue item that files it inserted, in one transaction: both
// are stored or neither is.
records::Result<void> save_watched_file_with_item(Store const& store, std::string_view account, std::string_view id,
                                                  std::filesystem::path const& path, records::WatchedFile const& file,
                                                  records::QueueItem const& item);

records::Result<void> delete_watched_file(Store const& store, std::string_view account, std::string_view id);

} // namespace vensilor::store
