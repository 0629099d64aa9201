#pragma once

#include <nlohmann/json.hpp>

#include "devservice/blob_store.hpp"
#include "devservice/workspace.hpp"

// What changed in the workspace since it was last written, so that a change costs a line of the
// state's journal rather than the whole document.
namespace vensilor::devservice {

// The changes that turn `written` into `now`, as JSON Patch operations (RFC 6902) on the state
// document, whose workspace is under "/workspace": one per record added, changed or removed.
// They are made in `written` as they are found, so that it equals `now` afterwards. Comparing
// is all it costs for a record that did not change.
nlohmann::json take_changes(Workspace& written, Workspace const& now);

// The blobs that one of those operations refers to: a file's bytes, an upload's parts.
// Throws when the operation's value is not a record of its kind.
Content blobs_named_by(nlohmann::json const& operation);

} // namespace vensilor::devservice
