#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/edit_session.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

// What an upload's fate means for the editing session whose change it carries. Each acts only
// when the item uploads a new version and its session still names this item as its pending
// save; a session that cannot be read, or that names another item, is left alone. Only a
// failure to store the session is returned.
namespace vensilor::editing {

// The version reached the service: the copy is synced to what was uploaded. A closing session
// whose copy still matches ends here (none); one changed again meanwhile, or whose folder cannot
// be removed yet, stays open for editing. The service holds the version either way, so nothing
// here turns the confirmed upload into a failure.
records::Result<std::optional<records::EditSession>> record_saved_version(store::Store const& store,
                                                                          std::string_view account_key,
                                                                          records::QueueItem const& item,
                                                                          std::uint32_t version, std::uint64_t now);

// The upload failed for good; the item stays pending, so a retry finds it.
records::Result<std::optional<records::EditSession>>
mark_edit_failed(store::Store const& store, std::string_view account_key, records::QueueItem const& item);

// The upload ended without a version: cancelled (back to editing) or refused because the file
// changed on the service (conflict). The pending item and closing are cleared.
records::Result<std::optional<records::EditSession>> release_pending_save(store::Store const& store,
                                                                          std::string_view account_key,
                                                                          records::QueueItem const& item,
                                                                          records::EditSessionState state);

// A retried save: the session goes back to saving.
records::Result<void> mark_edit_saving(store::Store const& store, std::string_view account_key,
                                       records::QueueItem const& item);

} // namespace vensilor::editing
