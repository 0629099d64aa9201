/*
 * Settles a queue item once an attempt has failed, been cancelled or produced a file. The worker's
 * item is changed in place and stored through save_item. handle_upload_failure tests its cases in
 * order: a session to start again, a two-factor wait, then a counted failure that is either final
 * or retried later. cancel_upload and finish_upload store the end state before they remove the
 * staged copy, so a failed save leaves the copy for another attempt.
 */
#include "app/worker/upload_outcome.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/core/notifications.hpp"
#include "app/core/wall_time.hpp"
#include "app/credentials/account_key.hpp"
#include "app/network/api_request.hpp"
#include "app/network/endpoints.hpp"
#include "app/network/http_client.hpp"
#include "base/stop_points.hpp"
#include "base/uuid.hpp"
#include "store/queue_table.hpp"
#include "store/record_lock.hpp"

namespace vensilor::worker {

using records::AppError;
using records::ErrorKind;
using records::QueueItem;
using records::QueueItemState;
using records::Result;

namespace {

// The count already includes the failure being judged: five answers of 503 are retried and the
// sixth is final, while a 4xx is final at once. handle_upload_failure has by then taken out the
// 410 that restarts an upload.
bool is_final(AppError const& error, std::uint32_t attempts)
{
    if (error.is(ErrorKind::SignInRejected) || error.is(ErrorKind::Invalid))
        return true;
    if (error.is(ErrorKind::Api) && error.api_status() >= 400 && error.api_status() <= 499)
        return true;
    // A staged copy shorter than its row stays so.
    if (network::is_body_source_ended_early(error))
        return true;
    return attempts >= final_attempt;
}

// Calls a neighbour's hook if one is set and ignores what it returns, so an error result from it
// does not change the outcome.
template <typename Step, typename... Args>
void drop(Step const& step, Args&&... args)
{
    if (step)
        (void)step(std::forward<Args>(args)...);
}

std::string const& operation_of(QueueItem const& item) { return item.operation_uuid ? *item.operation_uuid : item.id; }

// A cancellation that has not ended waits longer each time, up to a ceiling, however often it fails.
std::uint64_t cancel_wait(std::uint32_t attempts)
{
    // Doubles from 2 seconds at one attempt to 256 at eight; nine would give 512, cut to 300.
    // Capping the exponent at 20 keeps the shift within 64 bits.
    return std::min(longest_cancel_wait_seconds, std::uint64_t{1} << std::min<std::uint32_t>(attempts, 20));
}

bool is_gone(int status) { return status == 404 || status == 410; }

} // namespace

Result<void> save_item(store::Store const& store, QueueItem const& item)
{
    store::RecordLock lock(store::record_key("queue", item.account, item.id));
    return store::update_queue_item(store, item);
}

void remove_staged_copy(core::App const& app, std::filesystem::path const& copy)
{
    (void)app.run_time().run_blocking([path = copy] {
        // The error_code overload reports a failure instead of throwing, and a file already gone
        // just gives false.
        std::error_code ignored;
        bool const removed = std::filesystem::remove(path, ignored);
        base::durable_step("spool remove");
        return removed;
    });
}

void restart_upload(QueueItem& item)
{
    // Without a random source the old operation stays: the service then answers it as before.
    if (auto uuid = base::new_uuid())
        item.operation_uuid = std::move(*uuid);
    // Session and parts belong to the attempt being abandoned. With attempts and retry_at at 0 the
    // item is due again without a wait and has its full number of tries.
    item.session.reset();
    item.parts.clear();
    item.state = QueueItemState::Queued;
    item.attempts = 0;
    item.retry_at = 0;
    item.error.reset();
}

// Leaves attempts, session and parts alone, so waiting brings the item no nearer to final failure.
// Deferred at time 1000, it is due again at 1060.
void defer_for_two_factor(QueueItem& item, std::uint64_t time)
{
    item.state = QueueItemState::Queued;
    item.retry_at = time + two_factor_wait_seconds;
    item.error = AppError::two_factor_setup_required().display_text();
}

void handle_upload_failure(core::App const& app, store::Store const& store, records::Account const& account,
                           QueueItem& item, std::uint64_t start, AppError const& error,
                           WorkerNeighbours const& neighbours)
{
    // A 410 while uploading starts the item over. While cancelling it does not, since a restart
    // would drop the session that is to be cancelled.
    if (error.is(ErrorKind::Api) && error.api_status() == 410 && item.state == QueueItemState::Uploading) {
        restart_upload(item);
        (void)save_item(store, item);
        return;
    }
    if (error.is(ErrorKind::TwoFactorSetupRequired)) {
        // The notice is shown when the error is new. This relies on the caller having put back the
        // error from before the attempt, which upload_queue_item clears; otherwise the notice
        // would return after each wait.
        if (item.error != error.display_text())
            core::show_notification(app, "Uploads are waiting",
                                    "Your workspace requires two-factor authentication. Set it up on the Vensilor "
                                    "website and they upload by themselves.");
        defer_for_two_factor(item, start);
        (void)save_item(store, item);
        return;
    }
    bool const cancelling = item.state == QueueItemState::Cancelling;
    auto const error_before = item.error;
    item.attempts += 1;
    item.error = error.display_text();
    if (is_final(error, item.attempts)) {
        item.state = QueueItemState::Failed;
        // A failed item with its cancel flag is taken again: not at every pass, and a refusal
        // already told is not told again.
        if (cancelling) {
            // A sixth failed attempt, for example, waits 2^6 = 64 seconds.
            item.retry_at = start + cancel_wait(item.attempts);
            if (item.error == error_before) {
                (void)save_item(store, item);
                return;
            }
        }
        auto const key = credentials::account_key(account);
        // A new file just gets a notice. A version also has its edit marked failed, unless the
        // service answered 409: that is a conflict, so the pending save is released as Conflict
        // and the error text replaced.
        if (!item.version_of) {
            core::show_notification(app, item.file_name + " didn't upload", "Open Vensilor to retry.");
        } else if (!(error.is(ErrorKind::Api) && error.api_status() == 409)) {
            drop(neighbours.mark_edit_failed, store, key, item);
            core::show_notification(app, item.file_name + " wasn't saved to Vensilor",
                                    "Check your connection, then retry in Vensilor.");
        } else {
            item.error = version_conflict;
            drop(neighbours.release_pending_save, store, key, item, records::EditSessionState::Conflict);
            core::show_notification(
                app, item.file_name + " wasn't saved to Vensilor",
                "It changed in Vensilor after you opened it. Open Vensilor to keep your changes as a copy.");
        }
    } else {
        item.state = QueueItemState::Queued;
        // The waits run 2, 4, 8, 16 and 32 seconds, as the sixth failure is final. A cancelling
        // item returns to Queued too; its cancel flag leads the next attempt back to
        // cancel_upload.
        item.retry_at = start + (std::uint64_t{1} << std::min<std::uint32_t>(item.attempts, 62));
    }
    (void)save_item(store, item);
}

Result<std::optional<records::RemoteFile>> cancel_upload(core::App const& app, store::Store const& store,
                                                         records::Account const& account, QueueItem& item,
                                                         WorkerNeighbours const& neighbours)
{
    auto const& config = app.server_config();
    // Stored first, so a cancellation cut off midway leaves a row in a state the worker still
    // takes up.
    item.state = QueueItemState::Cancelling;
    VENSILOR_TRY(save_item(store, item));

    // An id that is not one is never sent: the session is found again by its operation.
    if (item.session && !network::is_uuid_text(*item.session))
        item.session.reset();
    bool known = true;
    if (!item.session) {
        // upload_target refuses an item with neither a destination nor a version, so there is no
        // client to ask about and nothing to look up.
        std::string const* client = item.destination ? &item.destination->client_uuid
            : item.version_of                        ? &item.version_of->client_uuid
                                                     : nullptr;
        if (client == nullptr) {
            known = false;
        } else {
            auto found = network::api_request_envelope(
                app, account, network::HttpMethod::Get,
                "/clients/" + *client + "/uploads/operations/" + operation_of(item), std::nullopt, config);
            // A 404 means the service has no session for this operation, so there is nothing to
            // delete. Another error is returned, as a session may still be open.
            if (!found && found.error().is(ErrorKind::Api) && found.error().api_status() == 404) {
                known = false;
            } else {
                if (!found)
                    return std::move(found).error();
                if (!network::is_uuid_text(found->data.uuid))
                    return AppError::invalid(cancellation_not_confirmed);
                item.session = found->data.uuid;
                VENSILOR_TRY(save_item(store, item));
            }
        }
    }

    if (known) {
        // Any success cancels: the answer's body is not looked at.
        VENSILOR_TRY_ASSIGN(auto const deleted,
                            network::api_send(app, account, network::HttpMethod::Delete, "/uploads/" + *item.session,
                                              std::nullopt, config));
        // A 409 may mean that the upload completed first, so the session is read to find out. A
        // file found there goes back to the caller, which records it with finish_upload.
        if (deleted.status == 409) {
            VENSILOR_TRY_ASSIGN(auto const read,
                                network::api_request_envelope(app, account, network::HttpMethod::Get,
                                                              "/uploads/" + *item.session, std::nullopt, config));
            if (read.data.status != "completed")
                return AppError::invalid(cancellation_not_confirmed);
            if (read.data.file)
                return std::optional<records::RemoteFile>(*read.data.file);
            // Completed without a file: neither cancelled nor finished. Ask again later, waiting
            // longer each time, rather than at every pass.
            item.attempts += 1;
            item.retry_at = core::unix_seconds(app) + cancel_wait(item.attempts);
            VENSILOR_TRY(save_item(store, item));
            return std::optional<records::RemoteFile>();
        }
        // A session that is gone can no longer complete: that is cancelled too.
        if (!is_gone(deleted.status) && (deleted.status < 200 || deleted.status > 299))
            return network::api_error_for_status(deleted.status, deleted.body);
    }

    // Reached when no session was found, or when it was deleted or already gone. The hooks and the
    // removal wait until this state is stored.
    item.state = QueueItemState::Cancelled;
    VENSILOR_TRY(save_item(store, item));
    drop(neighbours.release_pending_save, store, item.account, item, records::EditSessionState::Editing);
    drop(neighbours.unfile_cancelled, store, item.account, item);
    remove_staged_copy(app, item.spool);
    return std::optional<records::RemoteFile>();
}

Result<void> finish_upload(core::App const& app, store::Store const& store, QueueItem& item,
                           records::RemoteFile const& file, WorkerNeighbours const& neighbours)
{
    // The version is recorded before the item is stored as completed, and a failure there returns
    // early, so the item is not marked done while its edit lacks the saved version.
    if (item.version_of) {
        if (!file.version)
            return AppError::invalid(version_not_confirmed);
        if (neighbours.record_saved_version)
            VENSILOR_TRY(
                neighbours.record_saved_version(store, item.account, item, *file.version, core::unix_seconds(app)));
    }
    item.web_url = file.web_url;
    item.state = QueueItemState::Completed;
    item.error.reset();
    item.retry_at = 0;
    VENSILOR_TRY(save_item(store, item));
    drop(neighbours.mark_filed, store, item.account, item);
    remove_staged_copy(app, item.spool);
    return records::ok();
}

void notify_request_outcome(core::App const& app, QueueItem const& item,
                            std::optional<records::RequestItemOutcome> const& outcome)
{
    if (!outcome)
        return;
    // When the outcome gives neither a name nor a request, the notice reads "Added to the
    // request".
    std::string const label = outcome->name ? *outcome->name : "the request";
    if (outcome->attached)
        core::show_notification(app, "Added to " + (outcome->request ? *outcome->request : label),
                                item.file_name + " is attached to " + label + ".");
    else
        core::show_notification(app, item.file_name + " was filed",
                                "It couldn't be added to " + label + ". Attach it on the Job in Vensilor.");
}

} // namespace vensilor::worker
