#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editing/copy_state.hpp"
#include "records/destination.hpp"
#include "records/edit_session.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

// Local editing sessions: a server file downloaded into "editing/K/E/N" under the data directory
// (K the account key's first 12 characters, E the session id's first 12 letters or digits, N the
// cleaned name), edited there by the user's own application, and each settled change sent back
// through the queue as a new version. Every change of a stored session is a locked
// read-change-write, so the worker and a command acting on it in turn lose nothing.
namespace vensilor::editing {

inline constexpr char no_longer_open[] = "This file is no longer open for editing";
inline constexpr char newer_version_waiting[]
    = "A newer version is in Vensilor. Close this file in its app, then open it again";
inline constexpr char change_already_saving[] = "This change is already saving";
inline constexpr char copy_or_discard_first[] = "Save your changes as a copy or discard them first";
inline constexpr char only_refused_changes[] = "Only refused changes can be saved as a copy";
inline constexpr char copy_already_saving[] = "This copy is already saving";

using ClosedCheck = std::function<CopyState(std::filesystem::path const&)>;

// The account's first session for the file (list order) that is past opening.
records::Result<std::optional<records::EditSession>>
find_edit_for_file(store::Store const& store, std::string_view account, std::string_view file_uuid);

// True when the session is not simply editing (saving, closing, refused, failed), or its copy
// differs from what was last synced or cannot be hashed; a missing copy has no changes.
bool edit_has_local_changes(records::EditSession const& session);

// For a server version newer than the session's base: true when the session was removed (the
// file is downloaded again); false when it stays, because it is up to date or has local changes.
// A copy still open in its application refuses with "A newer version is in Vensilor…".
records::Result<bool> reuse_edit_session(store::Store const& store, std::string_view account, std::string_view id,
                                         std::uint32_t server_version, ClosedCheck const& closed_check);

// A new session in state opening, stored; its folder is made by the download.
records::Result<records::EditSession> create_edit_session(store::Store const& store, std::string_view account,
                                                          std::string_view file_uuid, std::string_view server_name,
                                                          std::uint32_t server_version,
                                                          records::Destination const& copy_to);

// Marks a downloaded copy as coming from the internet: the extended attribute
// "user.xdg.origin.url" with the address it came from, without its query and fragment (a
// presigned query is a credential). A file system without user attributes is no failure.
records::Result<void> mark_internet_zone(std::filesystem::path const& path, std::string_view origin_url);

// The download is complete: the session becomes editing with the copy's checksum as synced.
records::Result<records::EditSession> activate_edit_session(store::Store const& store, std::string_view account,
                                                            std::string_view id);

// Stages the session's changed copy as a new version of its file based on its base version. None
// when the copy equals the synced checksum.
records::Result<std::optional<records::QueueItem>>
stage_edit_change(store::Store const& store, std::string_view account, records::EditSession const& session);

// Queues a staged change and marks the session saving with that item pending, under the session's
// lock, but only while the stored session is still the one the change was staged from: one
// finished, discarded or saved meanwhile has its staged copy removed and nothing queued (none).
records::Result<std::optional<records::QueueItem>> queue_edit_change(store::Store const& store,
                                                                     std::string_view account,
                                                                     records::EditSession const& session,
                                                                     records::QueueItem staged);

// Both, for a session as read: none when there is nothing to save or the session changed meanwhile.
records::Result<std::optional<records::QueueItem>> save_edit_change(store::Store const& store, std::string_view account,
                                                                    records::EditSession const& session);

// The user is done: an unchanged copy ends the session now, a changed one is saved first and the
// session ends once that version is confirmed. The items queued (none or one).
records::Result<std::vector<records::QueueItem>> finish_edit_session(store::Store const& store,
                                                                     std::string_view account, std::string_view id);

// Removes the session in any state; gives the save it had on its way, for the caller to cancel.
records::Result<std::optional<std::string>> discard_edit_session(store::Store const& store, std::string_view account,
                                                                 std::string_view id);

// Refused changes become a new file "{stem} (my changes).{ext}" in the session's copy_to, and
// the session ends.
records::Result<records::QueueItem> save_edit_as_copy(store::Store const& store, std::string_view account,
                                                      std::string_view id);

// The session's folder, then its row. A failure leaves both as they were.
records::Result<void> remove_edit_session(store::Store const& store, records::EditSession const& session);

} // namespace vensilor::editing
