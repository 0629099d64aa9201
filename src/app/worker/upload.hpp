#pragma once

#include <cstdint>
#include <string>

#include "app/core/app.hpp"
#include "app/worker/neighbours.hpp"
#include "records/account.hpp"
#include "records/destination.hpp"
#include "records/json_value.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

// One attempt at one queue item: open or resume its upload session, send the staged copy whole
// or part by part, complete the session and record the server's file. Each sent part is stored
// at once, so a later attempt sends only what is missing, and the same operation uuid brings the
// same session back. Failures are returned for the failure handling to judge.
namespace vensilor::worker {

inline constexpr std::uint64_t upload_part_size = 5'242'880;

inline constexpr char choose_destination[] = "Choose a Client and folder";
inline constexpr char destination_unavailable[] = "This Client or folder is unavailable";
inline constexpr char uploaded_file_not_found[] = "The uploaded file could not be found";
inline constexpr char upload_was_cancelled[] = "This upload was cancelled. Add the file again to upload it";
inline constexpr char upload_part_missing[] = "An upload part is missing. Retry the upload";
inline constexpr char upload_not_confirmed[] = "The server could not confirm this upload";

struct UploadTarget {
    std::string path;          // the create request's path under the API
    records::JsonValue fields; // its target fields
};

// A version upload when the item has `version_of`, else a new file to its destination.
records::Result<UploadTarget> upload_target(records::QueueItem const& item);

records::JsonValue destination_body(records::Destination const& destination);

// The create request's body: the target fields and the six every create has.
records::JsonValue create_body(records::QueueItem const& item, records::JsonValue const& fields);

// Sends bytes [offset, offset + length) of the item's staged copy to a storage address, streamed
// from the file; gives the answer's ETag ("" when it has none usable).
records::Result<std::string> upload_part(core::App const& app, std::string const& url, std::string const& checksum,
                                         std::uint64_t offset, std::uint64_t length, records::QueueItem const& item);

// `item` is the worker's copy; it is changed and stored as the attempt goes.
records::Result<void> upload_queue_item(core::App const& app, store::Store const& store,
                                        records::Account const& account, records::QueueItem& item,
                                        WorkerNeighbours const& neighbours);

} // namespace vensilor::worker
