#pragma once

#include <string_view>
#include <vector>

#include "records/result.hpp"
#include "records/watched.hpp"
#include "store/store.hpp"

namespace vensilor::watch {

// The account's PDFs that wait to be filed, oldest first. One unreadable row fails the list.
records::Result<std::vector<records::WatchedFile>> list_files_to_file(store::Store const& store,
                                                                      std::string_view account_key);

} // namespace vensilor::watch
