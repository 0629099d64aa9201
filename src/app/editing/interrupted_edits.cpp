#include "app/editing/interrupted_edits.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "app/editing/edit_outcomes.hpp"
#include "app/editing/edit_sessions.hpp"
#include "app/editing/removing_folder.hpp"
#include "base/stop_points.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"

namespace vensilor::editing {

using records::EditSession;
using records::EditSessionState;
using records::QueueItem;
using records::QueueItemState;

namespace {

constexpr std::size_t account_folder_length = 12;

std::filesystem::path account_folder(store::Store const& store, std::string_view account)
{
    return store.data_dir / editing_folder_name / std::string(account.substr(0, account_folder_length));
}

// "E.removing" beside "E" in an account's folder: back when a session still names E (its removal
// did not reach the row, so nothing of it was meant to go yet), else deleted.
void settle_removing_folders(std::filesystem::path const& folder, std::vector<EditSession> const& sessions)
{
    std::string_view const suffix = removing_suffix;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string const name = it->path().filename().string();
        if (!name.ends_with(suffix) || name.size() == suffix.size() || !it->is_directory(error)
            || it->is_symlink(error))
            continue;
        auto const original = folder / name.substr(0, name.size() - suffix.size());
        bool const named = std::any_of(sessions.begin(), sessions.end(), [&](EditSession const& session) {
            return session.local_path.parent_path() == original;
        });
        std::error_code ignored;
        if (named && !std::filesystem::exists(std::filesystem::symlink_status(original, ignored))) {
            RemovingFolder{original, it->path()}.undo();
        } else {
            RemovingFolder{original, it->path()}.commit();
        }
    }
}

// A save staged and queued for a session that the stop kept from naming it: the session takes
// it up, as it would have a moment later.
void take_up_queued_save(store::Store const& store, std::string_view account, EditSession const& session,
                         QueueItem const& item)
{
    (void)store::modify_edit(store, account, session.id, [&](EditSession& stored) -> records::Result<void> {
        if (stored.state != EditSessionState::Editing || stored.pending_item)
            return records::AppError::invalid(change_already_saving);
        // The queue was read before this lock: an item that ended since would leave the session
        // saving with nothing left to release it. A cancellation stored after this read takes
        // this lock afterwards, and releases the session itself.
        VENSILOR_TRY_ASSIGN(auto const now, store::get_queue_item(store, account, item.id));
        if (records::has_ended(now.state))
            return records::AppError::invalid(change_already_saving);
        stored.pending_item = item.id;
        stored.state = EditSessionState::Saving;
        return records::ok();
    });
}

} // namespace

void settle_interrupted_editing(store::Store const& store, std::string_view account)
{
    auto const sessions = store::list_edits(store, account);
    if (!sessions)
        return;
    settle_removing_folders(account_folder(store, account), *sessions);
    for (auto const& session : *sessions)
        if (session.state == EditSessionState::Opening)
            (void)remove_edit_session(store, session);
}

void settle_editing_of_no_account(store::Store const& store, std::set<std::string> const& accounts)
{
    std::set<std::string> known;
    for (auto const& account : accounts)
        known.insert(account.substr(0, account_folder_length));
    std::error_code error;
    for (std::filesystem::directory_iterator it(store.data_dir / editing_folder_name, error), end; !error && it != end;
         it.increment(error))
        if (!known.contains(it->path().filename().string()) && it->is_directory(error) && !it->is_symlink(error))
            settle_removing_folders(it->path(), {});
}

void finish_interrupted_edits(store::Store const& store, std::string_view account, store::LiveQueue const& queue)
{
    auto const sessions = store::list_edits(store, account);
    if (!sessions)
        return;
    std::map<std::string_view, QueueItem const*> live_save_of;
    for (auto const& item : queue.live())
        if (item.version_of)
            live_save_of.emplace(item.version_of->edit_id, &item);
    for (auto const& session : *sessions) {
        if (session.pending_item) {
            auto const found = queue.find(*session.pending_item);
            if (found && *found && (*found)->state == QueueItemState::Cancelled)
                (void)release_pending_save(store, account, **found, EditSessionState::Editing);
        } else if (session.state == EditSessionState::Editing) {
            auto const found = live_save_of.find(session.id);
            if (found != live_save_of.end())
                take_up_queued_save(store, account, session, *found->second);
        }
    }
}

} // namespace vensilor::editing
