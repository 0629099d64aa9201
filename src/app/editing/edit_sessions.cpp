/*
 * Runs a local editing session from its creation to its removal. A session is stored as Opening,
 * becomes Editing once its copy is downloaded and hashed, and goes to Saving while a staged change
 * waits in the queue. The checksum last synced, compared with a fresh hash of the copy, decides
 * whether there is anything to save. Changes to a stored session go through store::modify_edit,
 * which works on the row as it is now and not as the caller once read it. Ending a session moves
 * its folder away first and deletes its row second, so that the move can be undone if the row
 * stays.
 */
#include "app/editing/edit_sessions.hpp"

#include <cerrno>
#include <system_error>

#include <sys/xattr.h>

#include "app/editing/edit_names.hpp"
#include "app/editing/removing_folder.hpp"
#include "app/network/url.hpp"
#include "base/uuid.hpp"
#include "spool/checksum.hpp"
#include "spool/spool.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"
#include "store/record_lock.hpp"

namespace vensilor::editing {

using records::AppError;
using records::EditSession;
using records::EditSessionState;
using records::QueueItem;
using records::Result;

namespace {

constexpr std::size_t account_folder_length = 12;
constexpr char origin_attribute[] = "user.xdg.origin.url";

// Any failure to read the row, not just a missing one, is reported as no_longer_open.
Result<EditSession> read_session(store::Store const& store, std::string_view account, std::string_view id)
{
    auto session = store::get_edit(store, account, id);
    if (!session)
        return AppError::invalid(no_longer_open);
    return session;
}

// The status is that of the path itself, so a symbolic link counts as a copy even when its target
// is gone.
bool copy_exists(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Used to drop staged copies when an outcome is already decided; a failed delete must not replace
// that outcome.
void remove_quietly(std::filesystem::path const& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

Result<std::optional<EditSession>> find_edit_for_file(store::Store const& store, std::string_view account,
                                                      std::string_view file_uuid)
{
    VENSILOR_TRY_ASSIGN(auto sessions, store::list_edits(store, account));
    // A session still opening has no complete copy to offer, so it is passed over even when the
    // file matches.
    for (auto& session : sessions)
        if (session.file_uuid == file_uuid && session.state != EditSessionState::Opening)
            return std::optional<EditSession>(std::move(session));
    return std::optional<EditSession>();
}

bool edit_has_local_changes(EditSession const& session)
{
    // Any state but plain editing answers true before the disk is touched. Callers read true as
    // "do not remove this session".
    if (session.state != EditSessionState::Editing || session.pending_item || session.closing)
        return true;
    if (!copy_exists(session.local_path))
        return false;
    auto const checksum = spool::hash_file(session.local_path);
    // A copy that cannot be hashed counts as changed, because a false answer here lets callers
    // delete it.
    return !checksum || *checksum != session.synced_checksum;
}

Result<bool> reuse_edit_session(store::Store const& store, std::string_view account, std::string_view id,
                                std::uint32_t server_version, ClosedCheck const& closed_check)
{
    VENSILOR_TRY_ASSIGN(auto const session, read_session(store, account, id));
    // With base version 4, a server version of 4 keeps the session and a server version of 5 goes
    // on to the checks below.
    if (session.base_version >= server_version)
        return false;
    if (edit_has_local_changes(session))
        return false;
    // Only a definite Open refuses. Unknown passes like Closed, since the copy was just found to
    // hold no local changes.
    if (copy_exists(session.local_path) && closed_check(session.local_path) == CopyState::Open)
        return AppError::invalid(newer_version_waiting);
    VENSILOR_TRY(remove_edit_session(store, session));
    return true;
}

Result<EditSession> create_edit_session(store::Store const& store, std::string_view account, std::string_view file_uuid,
                                        std::string_view server_name, std::uint32_t server_version,
                                        records::Destination const& copy_to)
{
    auto id = base::new_uuid();
    if (!id)
        return AppError::io_errno(EIO, "read the random source");
    // A name that cannot be edited is refused here, before a row exists that would need removing.
    VENSILOR_TRY_ASSIGN(auto name, local_name(server_name));
    EditSession session;
    session.id = std::move(*id);
    session.account = std::string(account);
    session.file_uuid = std::string(file_uuid);
    session.file_name = std::string(server_name);
    // A session id starting "3f2a9c1e-7b4d-" gives the folder "3f2a9c1e7b4d". An account key
    // shorter than twelve characters is used whole.
    session.local_path = store.data_dir / editing_folder_name / std::string(account.substr(0, account_folder_length))
        / folder_name(session.id) / name;
    session.base_version = server_version;
    session.state = EditSessionState::Opening;
    session.copy_to = copy_to;
    // The row is stored before anything is downloaded, so a download that stops halfway leaves a
    // session that can still be found and removed.
    VENSILOR_TRY(store::save_edit(store, account, session.id, session));
    return session;
}

Result<void> mark_internet_zone(std::filesystem::path const& path, std::string_view origin_url)
{
    std::string value;
    // The attribute stays with the file for other programs to read, so the user name and password
    // are taken out as well. An address that does not parse gives an empty value, and the
    // attribute is still written.
    if (auto url = network::parse_url(origin_url)) {
        url->username.clear();
        url->password.clear();
        url->query.reset();
        url->fragment.reset();
        value = url->href();
    }
    if (::setxattr(path.c_str(), origin_attribute, value.data(), value.size(), 0) == 0)
        return records::ok();
    // Kept at once, because a later library call may overwrite errno.
    int const error = errno;
    if (error == ENOTSUP || error == EOPNOTSUPP || error == EPERM)
        return records::ok();
    return AppError::io_errno(error, "mark the downloaded copy");
}

Result<EditSession> activate_edit_session(store::Store const& store, std::string_view account, std::string_view id)
{
    VENSILOR_TRY_ASSIGN(auto const session, read_session(store, account, id));
    // The hash is taken before the locked change, so the lock is not held while a large copy is
    // read.
    VENSILOR_TRY_ASSIGN(auto const checksum, spool::hash_file(session.local_path));
    auto activated = store::modify_edit(store, account, id, [&](EditSession& stored) -> Result<void> {
        stored.synced_checksum = checksum;
        stored.state = EditSessionState::Editing;
        return records::ok();
    });
    // The session can be discarded while the copy is being hashed; the missing row then gives the
    // same message as a failed read.
    if (!activated && activated.error().is_no_row())
        return AppError::invalid(no_longer_open);
    return activated;
}

Result<std::optional<QueueItem>> stage_edit_change(store::Store const& store, std::string_view account,
                                                   EditSession const& session)
{
    VENSILOR_TRY_ASSIGN(auto const checksum, spool::hash_file(session.local_path));
    if (checksum == session.synced_checksum)
        return std::optional<QueueItem>();
    VENSILOR_TRY_ASSIGN(auto item, spool::stage_file(store, account, session.local_path));
    // The session id travels with the item, and through it the outcome of the upload finds its way
    // back to this session.
    item.version_of
        = records::VersionTarget{session.file_uuid, session.copy_to.client_uuid, session.base_version, session.id};
    return std::optional<QueueItem>(std::move(item));
}

Result<std::optional<QueueItem>> queue_edit_change(store::Store const& store, std::string_view account,
                                                   EditSession const& session, QueueItem staged)
{
    // These two outlive the locked change and tell its failures apart: changed means the session
    // was no longer the one staged from, inserted means the queue already holds the item.
    bool changed = false;
    bool inserted = false;
    auto const queued = store::modify_edit(store, account, session.id, [&](EditSession& stored) -> Result<void> {
        // A finish marks its own copy closing before it saves; anything else that differs is
        // someone else's change since the session was read.
        auto as_read = session;
        as_read.closing = stored.closing;
        // The whole session is compared. If it was read with base version 4 and another save has
        // since been confirmed as 5, the staged item would carry an outdated base, so it is
        // dropped.
        if (stored != as_read) {
            changed = true;
            return AppError::invalid(no_longer_open);
        }
        // The item goes in before the session is written. If that write then fails, the change is
        // still on its way and its staged file must stay.
        VENSILOR_TRY_ASSIGN(inserted, store::insert_queue_item(store, staged));
        if (!inserted)
            return AppError::invalid(change_already_saving);
        stored.pending_item = staged.id;
        stored.state = EditSessionState::Saving;
        // A finish passes true here, and record_saved_version reads it later to end the session.
        stored.closing = session.closing;
        return records::ok();
    });
    if (!queued) {
        // A queued item keeps its copy: it uploads even when its session could not be marked.
        if (!inserted)
            remove_quietly(staged.spool);
        // A session changed or removed meanwhile is an ordinary none. A duplicate item or a failed
        // write is returned as an error.
        if (changed || queued.error().is_no_row())
            return std::optional<QueueItem>();
        return queued.error();
    }
    return std::optional<QueueItem>(std::move(staged));
}

Result<std::optional<QueueItem>> save_edit_change(store::Store const& store, std::string_view account,
                                                  EditSession const& session)
{
    VENSILOR_TRY_ASSIGN(auto staged, stage_edit_change(store, account, session));
    if (!staged)
        return staged;
    return queue_edit_change(store, account, session, std::move(*staged));
}

namespace {

// Ends the session or starts the save that will end it, depending on the state just read. Suppose
// the worker queues the same change between the read and the lock: attempt 0 gets no item, attempt
// 1 reads Saving, marks the session closing and returns an empty list.
Result<std::vector<QueueItem>> finish_attempt(store::Store const& store, std::string_view account, std::string_view id,
                                              int attempt)
{
    VENSILOR_TRY_ASSIGN(auto session, read_session(store, account, id));
    std::vector<QueueItem> queued;
    switch (session.state) {
    case EditSessionState::Opening:
        VENSILOR_TRY(remove_edit_session(store, session));
        return queued;
    case EditSessionState::Editing: {
        if (!copy_exists(session.local_path)) {
            VENSILOR_TRY(remove_edit_session(store, session));
            return queued;
        }
        VENSILOR_TRY_ASSIGN(auto const checksum, spool::hash_file(session.local_path));
        if (checksum == session.synced_checksum) {
            VENSILOR_TRY(remove_edit_session(store, session));
            return queued;
        }
        // Set only on the session in memory. It reaches the store through queue_edit_change, so a
        // failure while staging leaves the stored session open.
        session.closing = true;
        VENSILOR_TRY_ASSIGN(auto staged, stage_edit_change(store, account, session));
        // Staging hashes the copy again, and the copy may have gone back to the synced content
        // since the check above.
        if (!staged) {
            VENSILOR_TRY(remove_edit_session(store, session));
            return queued;
        }
        VENSILOR_TRY_ASSIGN(auto item, queue_edit_change(store, account, session, std::move(*staged)));
        // The worker saved the change meanwhile, or it was discarded: look again, once.
        if (!item) {
            if (attempt > 0)
                return AppError::invalid(change_already_saving);
            return finish_attempt(store, account, id, attempt + 1);
        }
        queued.push_back(std::move(*item));
        return queued;
    }
    case EditSessionState::Saving:
        // The change is already queued, so nothing new is returned; the session ends when
        // record_saved_version finds closing set.
        VENSILOR_TRY(store::modify_edit(store, account, id, [](EditSession& stored) -> Result<void> {
            stored.closing = true;
            return records::ok();
        }));
        return queued;
    // The changes in these states have not been accepted as a version, so ending the session here
    // would lose them.
    case EditSessionState::Conflict:
    case EditSessionState::Failed:
        return AppError::invalid(copy_or_discard_first);
    }
    // Each case above returns, so only a state that no case names gets here.
    return queued;
}

} // namespace

Result<std::vector<QueueItem>> finish_edit_session(store::Store const& store, std::string_view account,
                                                   std::string_view id)
{
    return finish_attempt(store, account, id, 0);
}

Result<std::optional<std::string>> discard_edit_session(store::Store const& store, std::string_view account,
                                                        std::string_view id)
{
    // Under the lock, a save the worker queues is either seen here and given for cancelling, or
    // finds the session gone and queues nothing.
    store::RecordLock lock(store::record_key("edit", account, id));
    VENSILOR_TRY_ASSIGN(auto const session, read_session(store, account, id));
    VENSILOR_TRY(remove_edit_session(store, session));
    // Read before the removal, since the row that held it is now gone.
    return session.pending_item;
}

// Moves the folder away, stages the copy from its new place, queues it and then deletes the row.
// The failures after the move put the folder back through undo.
Result<QueueItem> save_edit_as_copy(store::Store const& store, std::string_view account, std::string_view id)
{
    VENSILOR_TRY_ASSIGN(auto const session, read_session(store, account, id));
    if (session.state != EditSessionState::Conflict)
        return AppError::invalid(only_refused_changes);
    VENSILOR_TRY_ASSIGN(auto const moved, prepare_edit_paths(store.data_dir, session.local_path));
    auto const undo = [&] {
        if (moved)
            moved->undo();
    };
    // The folder is what moves, so the copy keeps its file name under the new path. Without a move
    // it is read where it was.
    auto const source = moved ? moved->to / session.local_path.filename() : session.local_path;
    auto staged = spool::stage_file(store, account, source);
    if (!staged) {
        undo();
        return std::move(staged).error();
    }
    QueueItem item = std::move(*staged);
    // Built from the server's name rather than the cleaned local one: "Plan.txt" becomes "Plan (my
    // changes).txt".
    item.file_name = my_changes_name(session.file_name);
    item.destination = session.copy_to;
    auto const inserted = store::insert_queue_item(store, item);
    // A failed insert and a duplicate need the same clean-up; they are told apart only for the
    // message below.
    if (!inserted || !*inserted) {
        remove_quietly(item.spool);
        undo();
    }
    if (!inserted)
        return inserted.error();
    if (!*inserted)
        return AppError::invalid(copy_already_saving);
    // The row goes only after the insert, so the session is not given up before the queue holds
    // its changes.
    auto const deleted = store::delete_edit(store, account, id);
    if (!deleted) {
        undo();
        return deleted.error();
    }
    if (moved)
        moved->commit();
    return item;
}

// If the folder cannot be prepared, the row is not touched. If the row cannot be deleted, the
// folder is moved back. The commit waits until the row is gone, because undo must stay possible up
// to then.
Result<void> remove_edit_session(store::Store const& store, EditSession const& session)
{
    VENSILOR_TRY_ASSIGN(auto const moved, prepare_edit_paths(store.data_dir, session.local_path));
    auto const deleted = store::delete_edit(store, session.account, session.id);
    if (!deleted) {
        if (moved)
            moved->undo();
        return deleted.error();
    }
    if (moved)
        moved->commit();
    return records::ok();
}

} // namespace vensilor::editing
