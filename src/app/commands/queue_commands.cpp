/*
 * Lets the user retry or cancel one queued upload by changing its row in the store, under the key
 * of the current account. The two write differently: a retry rewrites the record inside a locked
 * cycle, while a cancel reads the record and then sets a flag beside it. Without a current account
 * neither touches the store.
 */
#include "app/commands/queue_commands.hpp"

#include "app/core/events.hpp"
#include "app/credentials/account_key.hpp"
#include "app/editing/edit_outcomes.hpp"
#include "app/network/api_request.hpp"
#include "store/queue_table.hpp"

namespace vensilor::commands {

namespace {

using records::AppError;
using records::QueueItem;
using records::QueueItemState;
using records::Result;

Result<void> retry(core::App const& app, std::string id)
{
    auto& state = core::app_state(app);
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    std::string const key = credentials::account_key(account);
    // The worker writes the same record; the locked cycle keeps either change from being lost.
    VENSILOR_TRY_ASSIGN(auto const item,
                        store::modify_queue_item(state.store, key, id, [](QueueItem& item) -> Result<void> {
                            // Checked inside the cycle, on the record as it stands then, so a
                            // second retry of the same item finds it Queued and is refused.
                            if (item.state != QueueItemState::Failed)
                                return AppError::invalid(not_waiting_for_retry);
                            item.state = QueueItemState::Queued;
                            // Zeroing the attempts and the retry time, and dropping the old error,
                            // keeps nothing of the failed run in the requeued record.
                            item.attempts = 0;
                            item.retry_at = 0;
                            item.error.reset();
                            return {};
                        }));
    // Takes the item the cycle returned, after the queue write succeeded, so a refused retry
    // leaves the edit's state alone.
    VENSILOR_TRY(editing::mark_edit_saving(state.store, key, item));
    (void)core::emit_signal(app, core::changed_event);
    return {};
}

Result<void> cancel(core::App const& app, std::string id)
{
    auto& state = core::app_state(app);
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    std::string const key = credentials::account_key(account);
    VENSILOR_TRY_ASSIGN(auto const item, store::get_queue_item(state.store, key, id));
    // A finished upload has nothing left to cancel; items in other states, Failed among them, get
    // the flag.
    if (item.state == QueueItemState::Completed)
        return AppError::invalid(already_uploaded);
    // Only the flag column: the record stays the worker's.
    return store::request_cancel(state.store, key, id);
}

} // namespace

std::vector<shell::Command> queue_commands()
{
    std::vector<shell::Command> commands;
    commands.push_back(shell::make_command("retry", {}, shell::arguments(shell::arg::Text{"id"}), retry));
    commands.push_back(shell::make_command("cancel", {}, shell::arguments(shell::arg::Text{"id"}), cancel));
    return commands;
}

} // namespace vensilor::commands
