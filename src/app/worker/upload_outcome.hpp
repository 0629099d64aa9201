#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/core/app.hpp"
#include "app/worker/neighbours.hpp"
#include "records/account.hpp"
#include "records/app_error.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "records/server_answers.hpp"
#include "store/store.hpp"

// How an attempt at a queue item ends: a failure restarted, deferred, retried later or made final
// with a notice; a cancel request carried out on the service; a completed upload recorded.
namespace vensilor::worker {

inline constexpr std::uint32_t final_attempt = 6;
inline constexpr std::uint64_t two_factor_wait_seconds = 60;
// A cancellation the service can neither confirm nor refuse is asked again no sooner than this.
inline constexpr std::uint64_t longest_cancel_wait_seconds = 300;

inline constexpr char version_not_confirmed[] = "The server could not confirm this version";
inline constexpr char cancellation_not_confirmed[] = "Cancellation could not be confirmed. Retry";
inline constexpr char version_conflict[] = "This file changed in Vensilor after you opened it";

// Every failure inside is dropped: the outcome stands even when storing it fails.
void handle_upload_failure(core::App const& app, store::Store const& store, records::Account const& account,
                           records::QueueItem& item, std::uint64_t start, records::AppError const& error,
                           WorkerNeighbours const& neighbours);

// In memory only.
void restart_upload(records::QueueItem& item);
void defer_for_two_factor(records::QueueItem& item, std::uint64_t time);

// None: cancelled (or left to ask again later); a file: the service had completed the upload.
records::Result<std::optional<records::RemoteFile>> cancel_upload(core::App const& app, store::Store const& store,
                                                                  records::Account const& account,
                                                                  records::QueueItem& item,
                                                                  WorkerNeighbours const& neighbours);

records::Result<void> finish_upload(core::App const& app, store::Store const& store, records::QueueItem& item,
                                    records::RemoteFile const& file, WorkerNeighbours const& neighbours);

void notify_request_outcome(core::App const& app, records::QueueItem const& item,
                            std::optional<records::RequestItemOutcome> const& outcome);

// Stores the worker's whole copy of the item under the item's record lock, so that no command's
// read-change-write of the same row interleaves with it.
records::Result<void> save_item(store::Store const& store, records::QueueItem const& item);

// Removes a staged copy; a failure is of no interest.
void remove_staged_copy(core::App const& app, std::filesystem::path const& copy);

} // namespace vensilor::worker
