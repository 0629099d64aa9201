/*
 * Carries the fate of an upload back into the editing session whose change it held. Each public
 * function supplies a small change and passes it to apply_outcome, which runs it inside
 * store::modify_edit, and only if the session still names the item as pending. A Reached value set
 * inside that callback tells apply_outcome afterwards whether an error was a deliberate stop or a
 * failed write.
 */
#include "app/editing/edit_outcomes.hpp"

#include <functional>

#include "app/editing/edit_sessions.hpp"
#include "spool/checksum.hpp"
#include "store/edits_table.hpp"

namespace vensilor::editing {

namespace {

using records::EditSession;
using records::EditSessionState;
using records::Result;

// NotRead survives only when the callback never ran, which is how a session that could not be read
// is told from one that could not be written.
enum class Reached : std::uint8_t { NotRead, OtherItem, Changed, Removed };

// Ends the locked cycle without a write; never reaches a caller.
constexpr char const left_alone[] = "The session names another save";

// The shared first steps, then `change` under the session's lock. None when nothing was done or
// the session was removed.
Result<std::optional<EditSession>> apply_outcome(store::Store const& store, std::string_view account_key,
                                                 records::QueueItem const& item,
                                                 std::function<Reached(EditSession&)> const& change)
{
    if (!item.version_of)
        return std::optional<EditSession>();
    Reached reached = Reached::NotRead;
    auto saved
        = store::modify_edit(store, account_key, item.version_of->edit_id, [&](EditSession& session) -> Result<void> {
              if (session.pending_item != item.id) {
                  reached = Reached::OtherItem;
                  return records::AppError::invalid(left_alone);
              }
              reached = change(session);
              if (reached == Reached::Removed)
                  return records::AppError::invalid(left_alone);
              return {};
          });
    if (saved)
        return std::optional<EditSession>(std::move(*saved));
    // NotRead, OtherItem and Removed all come back as errors from modify_edit, yet none of them is
    // a failure for the caller. Only after Changed does the error mean that the new session was
    // not stored.
    if (reached != Reached::Changed)
        return std::optional<EditSession>();
    return std::move(saved).error();
}

} // namespace

Result<std::optional<EditSession>> record_saved_version(store::Store const& store, std::string_view account_key,
                                                        records::QueueItem const& item, std::uint32_t version,
                                                        std::uint64_t now)
{
    return apply_outcome(store, account_key, item, [&](EditSession& session) {
        session.synced_checksum = item.checksum;
        session.base_version = version;
        session.saved_version = version;
        session.saved_at = now;
        // Once this is cleared, a second report for the same item no longer matches and changes
        // nothing.
        session.pending_item.reset();
        session.state = EditSessionState::Editing;
        if (!session.closing)
            return Reached::Changed;
        // Cleared before the removal is tried, so that if the removal fails the session is stored
        // as an ordinary open one.
        session.closing = false;
        // A copy that cannot be read or removed now stays open; the idle close ends it later.
        auto const checksum = spool::hash_file(session.local_path);
        // The copy is hashed again because the user may have edited it during the upload; a
        // different hash keeps the session. After a removal the callback must end in an error,
        // since a normal return would have the deleted session written back.
        if (checksum && *checksum == item.checksum && remove_edit_session(store, session))
            return Reached::Removed;
        return Reached::Changed;
    });
}

Result<std::optional<EditSession>> mark_edit_failed(store::Store const& store, std::string_view account_key,
                                                    records::QueueItem const& item)
{
    return apply_outcome(store, account_key, item, [](EditSession& session) {
        session.state = EditSessionState::Failed;
        return Reached::Changed;
    });
}

Result<std::optional<EditSession>> release_pending_save(store::Store const& store, std::string_view account_key,
                                                        records::QueueItem const& item, EditSessionState state)
{
    return apply_outcome(store, account_key, item, [state](EditSession& session) {
        session.pending_item.reset();
        // A session left closing would be passed over by the idle close. synced_checksum keeps its
        // old value, so the copy still counts as changed and, back in Editing, can be staged
        // again.
        session.closing = false;
        session.state = state;
        return Reached::Changed;
    });
}

Result<void> mark_edit_saving(store::Store const& store, std::string_view account_key, records::QueueItem const& item)
{
    VENSILOR_TRY(apply_outcome(store, account_key, item, [](EditSession& session) {
        session.state = EditSessionState::Saving;
        return Reached::Changed;
    }));
    return records::ok();
}

} // namespace vensilor::editing
