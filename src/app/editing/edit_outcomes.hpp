#pragma once

#include <string_view>

#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

// What an upload's fate means for the editing session whose change it carries.
namespace vensilor::editing {

// A retried save: when the item uploads a new version and its session still names this item as
// its pending save, the session goes back to saving. A session that cannot be read, or that
// names another item, is left alone; only a failure to store it is returned.
records::Result<void> mark_edit_saving(store::Store const& store, std::string_view account_key,
                                       records::QueueItem const& item);

} // namespace vensilor::editing
