#include "app/worker/worker.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/core/app_state.hpp"
#include "app/core/events.hpp"
#include "app/core/wall_time.hpp"
#include "app/credentials/account_key.hpp"
#include "app/network/api_request.hpp"
#include "app/worker/neighbour_hooks.hpp"
#include "app/worker/upload.hpp"
#include "app/worker/upload_outcome.hpp"
#include "store/account_keys.hpp"
#include "store/queue_table.hpp"

namespace vensilor::worker {

using records::QueueItem;
using records::QueueItemState;

namespace {

bool is_eligible(QueueItemState state, bool cancel_requested)
{
    switch (state) {
    case QueueItemState::Queued:
    case QueueItemState::Uploading:
    case QueueItemState::Cancelling:
        return true;
    case QueueItemState::Failed:
        return cancel_requested;
    case QueueItemState::Completed:
    case QueueItemState::Cancelled:
        return false;
    }
    return false;
}

void emit_changed(core::App const& app) { (void)core::emit_signal(app, core::changed_event); }

// A spool folder's name that can be an account key: anything else there is no account's.
bool is_account_key(std::string_view name)
{
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

Worker::Worker(core::App app, WorkerNeighbours neighbours)
    : m_app(std::move(app))
    , m_neighbours(std::move(neighbours))
    , m_started(m_app.clock().monotonic_now())
{
    // Only a copy already there is a leftover of an earlier run when its row is missing.
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(core::app_state(m_app).store.spool_dir(), error), end;
         !error && it != end; it.increment(error))
        m_spool_at_start.insert(it->path());
}

WorkerTime Worker::worker_time() const
{
    return std::chrono::duration_cast<WorkerTime>(m_app.clock().monotonic_now() - m_started);
}

void Worker::run()
{
    do
        cycle();
    while (m_app.run_time().sleep_for(cycle_pause) != platform::Wake::Stopped);
}

void Worker::cycle()
{
    auto& state = core::app_state(m_app);
    auto const account = network::current_account(state);
    if (!account)
        return;
    store::Store const store = state.store;
    auto const key = credentials::account_key(*account);

    if (needs_recovery(key))
        (void)finish_interrupted(store, key);
    if (m_neighbours.scan_edit_changes) {
        auto const changed = m_neighbours.scan_edit_changes(store, key, worker_time());
        if (changed && *changed > 0)
            emit_changed(m_app);
    }
    if (m_neighbours.close_idle_edits) {
        auto const closed = m_neighbours.close_idle_edits(store, key, worker_time());
        if (closed && *closed > 0)
            emit_changed(m_app);
    }
    if (m_neighbours.check_watched_folders)
        m_neighbours.check_watched_folders(m_app, store, *account, worker_time());
    queue_pass(store, *account, key);
}

void Worker::queue_pass(store::Store const& store, records::Account const& account, std::string const& key)
{
    // Only the rows due when the pass begins: a long queue of waiting items costs no reading. One
    // that falls due while the pass goes on waits for the next cycle.
    auto items = store::list_due_queue_items(store, key, core::unix_seconds(m_app));
    if (!items)
        return;
    for (auto& item : *items) {
        std::uint64_t const start = core::unix_seconds(m_app);
        if (item.retry_at > start)
            continue;
        if (records::has_ended(item.state))
            continue;
        auto const flag = store::is_cancel_requested(store, key, item.id);
        if (!is_eligible(item.state, flag && *flag))
            continue;
        // Signed out or switched while the pass went on: nothing more of this account.
        auto const now_signed_in = network::current_account(core::app_state(m_app));
        if (!now_signed_in || credentials::account_key(*now_signed_in) != key)
            return;
        handle_item(store, account, item, start);
        emit_changed(m_app);
    }
}

void Worker::handle_item(store::Store const& store, records::Account const& account, QueueItem& item,
                         std::uint64_t start)
{
    // The attempt clears the item's error as it starts; the failure handling judges by the error
    // the item held before it (a two-factor wait already noticed is not noticed again).
    auto const error_before = item.error;
    auto const attempt = [&]() -> records::Result<void> {
        VENSILOR_TRY_ASSIGN(auto const cancel, store::is_cancel_requested(store, item.account, item.id));
        if (!cancel)
            return upload_queue_item(m_app, store, account, item, m_neighbours);
        VENSILOR_TRY_ASSIGN(auto const file, cancel_upload(m_app, store, account, item, m_neighbours));
        if (file)
            VENSILOR_TRY(finish_upload(m_app, store, item, *file, m_neighbours));
        return records::ok();
    }();
    if (!attempt) {
        item.error = error_before;
        handle_upload_failure(m_app, store, account, item, start, attempt.error(), m_neighbours);
    }
}

void Worker::finish_interrupted()
{
    auto& state = core::app_state(m_app);
    auto keys = store::list_account_keys(state.store);
    m_start_listed_accounts = keys.has_value();
    std::set<std::string> accounts = keys ? std::move(*keys) : std::set<std::string>{};
    // Copies whose row was never written are an account's work too.
    std::error_code error;
    for (std::filesystem::directory_iterator it(state.store.spool_dir(), error), end; !error && it != end;
         it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error) && is_account_key(it->path().filename().string()))
            accounts.insert(it->path().filename().string());
    if (auto const account = network::current_account(state))
        accounts.insert(credentials::account_key(*account));
    // Folders on disk of accounts with no row left: only sure when every account was listed.
    if (m_start_listed_accounts && m_neighbours.settle_editing_of_no_account)
        m_neighbours.settle_editing_of_no_account(state.store, accounts);
    for (auto const& key : accounts) {
        if (m_neighbours.settle_interrupted_editing)
            m_neighbours.settle_interrupted_editing(state.store, key);
        (void)finish_interrupted(state.store, key);
    }
}

bool Worker::needs_recovery(std::string const& key) const
{
    if (m_recovered_accounts.contains(key))
        return false;
    // Listed at start and not finished: its queue could not be read then.
    if (m_start_listed_accounts)
        return m_unfinished_accounts.contains(key);
    return true;
}

bool Worker::finish_interrupted(store::Store const& store, std::string const& key)
{
    if (m_recovered_accounts.contains(key))
        return true;
    // A list that cannot be read is tried again before the account's next cycle.
    auto const queue = store::LiveQueue::read(store, key);
    if (!queue) {
        m_unfinished_accounts.insert(key);
        return false;
    }
    if (m_neighbours.finish_interrupted_edits)
        m_neighbours.finish_interrupted_edits(store, key, *queue);
    if (m_neighbours.finish_interrupted_filing)
        m_neighbours.finish_interrupted_filing(store, key, *queue);
    remove_leftover_copies(store, key, *queue);
    m_recovered_accounts.insert(key);
    m_unfinished_accounts.erase(key);
    return true;
}

void Worker::remove_leftover_copies(store::Store const& store, std::string const& key, store::LiveQueue const& queue)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(store.spool_dir() / key, error), end; !error && it != end;
         it.increment(error)) {
        std::string const name = it->path().filename().string();
        if (queue.is_live(name) || !it->is_regular_file(error))
            continue;
        // A copy whose row is not written yet may be one a command is staging now; only one that
        // was there before this worker began, or one of an ended item, is a leftover.
        if (!m_spool_at_start.contains(it->path())) {
            auto const item = queue.find(name);
            if (!item || !*item || !records::has_ended((*item)->state))
                continue;
        }
        remove_staged_copy(m_app, it->path());
    }
}

Worker program_worker(core::App const& app)
{
    WorkerNeighbours neighbours;
    add_editing_hooks(neighbours, app);
    add_watch_hooks(neighbours, app);
    return Worker(app, std::move(neighbours));
}

void run_worker(core::App const& app) { program_worker(app).run(); }

} // namespace vensilor::worker
