#pragma once

#include <string_view>

#include "records/result.hpp"
#include "store/store.hpp"

// The "To file" list: PDFs found in watched folders, each waiting for the user to file or
// dismiss it.
namespace vensilor::watch {

inline constexpr char already_filed[] = "This file is already filed";

// A row waiting to be filed becomes dismissed; a row in any other state is refused with
// "This file is already filed". An id that names no row, or a row that cannot be read, changes
// nothing and is no failure: whatever it named is off the list already.
records::Result<void> dismiss_watched_file(store::Store const& store, std::string_view account, std::string_view id);

} // namespace vensilor::watch
