/*
 * Carries one queue item from its row to a file on the service. upload_queue_item drives the rest:
 * upload_target picks the path, create_body fills the create request, and the session's status
 * decides whether to record a finished file, stop, or send bytes with upload_part. Progress lives
 * in the item passed by reference. The order matters: the session id is stored before bytes go
 * out, parts before completion is asked for, and a cancel request is looked for once more before
 * completing.
 */
#include "app/worker/upload.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "app/core/events.hpp"
#include "app/network/api_request.hpp"
#include "app/network/endpoints.hpp"
#include "app/network/http_client.hpp"
#include "app/network/storage_url.hpp"
#include "app/worker/upload_outcome.hpp"
#include "store/queue_table.hpp"

namespace vensilor::worker {

using records::AppError;
using records::JsonValue;
using records::QueueItem;
using records::Result;

namespace {

// Closes the descriptor on whichever return ends upload_part; a negative one from a failed open is
// left alone. Copying is deleted because two owners would close the same descriptor twice.
class StagedCopy {
public:
    explicit StagedCopy(int fd)
        : m_fd(fd)
    {
    }
    ~StagedCopy()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StagedCopy(StagedCopy const&) = delete;
    StagedCopy& operator=(StagedCopy const&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Falls back to the item's own id when no operation uuid is set. cancel_upload looks a session up
// by the same rule, so the two must agree. The reference points into the item.
std::string const& operation_of(QueueItem const& item) { return item.operation_uuid ? *item.operation_uuid : item.id; }

void emit_changed(core::App const& app) { (void)core::emit_signal(app, core::changed_event); }

} // namespace

Result<UploadTarget> upload_target(QueueItem const& item)
{
    // A version wins over a destination when both are set. Its file uuid becomes part of the path,
    // so text that is not a uuid is refused.
    if (item.version_of) {
        if (!network::is_uuid_text(item.version_of->file_uuid))
            return AppError::invalid(destination_unavailable);
        return UploadTarget{"/files/" + item.version_of->file_uuid + "/uploads",
                            JsonValue{{"base_version", item.version_of->base_version}}};
    }
    if (!item.destination)
        return AppError::invalid(choose_destination);
    return UploadTarget{"/clients/" + item.destination->client_uuid + "/uploads", destination_body(*item.destination)};
}

JsonValue destination_body(records::Destination const& destination)
{
    JsonValue body = JsonValue::object();
    body["destination"] = destination.destination;
    body["folder_uuid"] = destination.folder_uuid ? JsonValue(*destination.folder_uuid) : JsonValue(nullptr);
    if (destination.task_uuid)
        body["task_uuid"] = *destination.task_uuid;
    if (destination.request_item_uuid)
        body["request_item_uuid"] = *destination.request_item_uuid;
    return body;
}

JsonValue create_body(QueueItem const& item, JsonValue const& fields)
{
    // Starts from a copy of the target fields, so the item's values overwrite keys of the same
    // name there.
    JsonValue body = fields;
    body["operation_uuid"] = operation_of(item);
    body["file_name"] = item.file_name;
    body["file_size"] = item.file_size;
    body["content_type"] = item.content_type;
    body["checksum"] = item.checksum;
    body["part_checksums"] = item.part_checksums;
    return body;
}

Result<std::string> upload_part(core::App const& app, std::string const& url, std::string const& checksum,
                                std::uint64_t offset, std::uint64_t length, QueueItem const& item)
{
    // Opened anew for each part, so the position does not depend on the part before. The reader
    // below borrows the descriptor, so this object must live until send returns.
    StagedCopy copy(::open(item.spool.c_str(), O_RDONLY | O_CLOEXEC));
    if (copy.fd() < 0)
        return AppError::io_errno(errno, "open the staged copy");
    if (::lseek(copy.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return AppError::io_errno(errno, "seek in the staged copy");
    auto const& config = app.server_config();
    VENSILOR_TRY_ASSIGN(auto client, network::build_transfer_client(config));
    VENSILOR_TRY_ASSIGN(auto address, network::check_storage_url(url, config));

    network::HttpRequest request;
    request.method = network::HttpMethod::Put;
    request.url = std::move(address);
    request.headers = {{"Content-Type", item.content_type}, {"x-amz-checksum-sha256", checksum}};
    // The reader does not know where the part ends and would read on into the next, so the length
    // goes with it. A read interrupted by a signal is repeated instead of failing the part.
    request.body_source
        = network::BodySource{length, [fd = copy.fd()](char* into, std::size_t most) -> Result<std::size_t> {
                                  for (;;) {
                                      auto const got = ::read(fd, into, most);
                                      if (got >= 0)
                                          return static_cast<std::size_t>(got);
                                      if (errno != EINTR)
                                          return AppError::io_errno(errno, "read the staged copy");
                                  }
                              }};
    VENSILOR_TRY_ASSIGN(auto const response, client.send(request));
    if (response.status < 200 || response.status > 299)
        return AppError::api(response.status);
    auto const etag = response.header("etag");
    // A missing or unusable ETag does not fail the part: the bytes were accepted, so an empty
    // string is returned in its place.
    if (!etag || !network::is_sendable_header_value(*etag))
        return std::string();
    return *etag;
}

Result<void> upload_queue_item(core::App const& app, store::Store const& store, records::Account const& account,
                               QueueItem& item, WorkerNeighbours const& neighbours)
{
    auto const& config = app.server_config();
    VENSILOR_TRY_ASSIGN(auto const target, upload_target(item));

    // Set after the target is known, so an item with nowhere to go is not marked Uploading.
    // handle_upload_failure restarts on a 410 only in this state. The old error is lost here, so
    // the caller keeps a copy.
    item.state = records::QueueItemState::Uploading;
    item.error.reset();
    VENSILOR_TRY(save_item(store, item));
    emit_changed(app);

    VENSILOR_TRY_ASSIGN(auto const created,
                        network::api_request_envelope(app, account, network::HttpMethod::Post, target.path,
                                                      create_body(item, target.fields), config));
    auto const& session = created.data;
    // The service's id goes into later paths (complete, cancel): only an id is kept, and nothing
    // that moves a path.
    bool const usable_id = network::is_uuid_text(session.uuid);
    if (usable_id) {
        // Parts sent to another session are not this one's: sent again, they cannot be mixed in.
        if (item.session && *item.session != session.uuid)
            item.parts.clear();
        item.session = session.uuid;
        VENSILOR_TRY(save_item(store, item));
    }

    // An earlier attempt may have completed the session without recording it here; the file is
    // then recorded and nothing is sent. No later path needs the id, so this comes before its
    // check.
    if (session.status == "completed") {
        if (!session.file)
            return AppError::invalid(uploaded_file_not_found);
        VENSILOR_TRY(finish_upload(app, store, item, *session.file, neighbours));
        notify_request_outcome(app, item, session.request_item);
        return records::ok();
    }
    if (session.status != "pending")
        return AppError::invalid(upload_was_cancelled);
    if (!usable_id)
        return AppError::invalid(upload_not_confirmed);

    if (session.transport.url) {
        VENSILOR_TRY(upload_part(app, *session.transport.url, item.checksum, 0, item.file_size, item));
    } else {
        // Part numbers start at 1 but part_checksums is indexed from 0. The flag is read before
        // each part, so a cancel takes effect between parts; the cancelling itself happens after
        // the loop.
        for (std::uint64_t n = 1; n <= item.part_checksums.size(); ++n) {
            VENSILOR_TRY_ASSIGN(auto const cancel, store::is_cancel_requested(store, item.account, item.id));
            if (cancel)
                break;
            if (std::any_of(item.parts.begin(), item.parts.end(),
                            [n](records::UploadPart const& part) { return part.part_number == n; }))
                continue;
            auto const address = session.transport.parts.find(std::to_string(n));
            if (address == session.transport.parts.end())
                return AppError::invalid(upload_part_missing);
            // A file of 12,000,000 bytes has three parts, at offsets 0, 5,242,880 and 10,485,760;
            // the last is 12,000,000 - 10,485,760 = 1,514,240 bytes long.
            std::uint64_t const offset = (n - 1) * upload_part_size;
            std::uint64_t const length = std::min(upload_part_size, item.file_size - offset);
            VENSILOR_TRY_ASSIGN(auto etag,
                                upload_part(app, address->second, item.part_checksums[n - 1], offset, length, item));
            item.parts.push_back({n, std::move(etag)});
            // Filling a gap appends out of order: with 1 and 3 stored, 2 lands last and is moved
            // between them, so completion lists parts by ascending number.
            std::stable_sort(item.parts.begin(), item.parts.end(),
                             [](auto const& a, auto const& b) { return a.part_number < b.part_number; });
            VENSILOR_TRY(save_item(store, item));
            emit_changed(app);
        }
    }

    VENSILOR_TRY_ASSIGN(auto const cancel, store::is_cancel_requested(store, item.account, item.id));
    // A file comes back when the service completed the upload before the cancel took effect; the
    // item then ends as completed, not cancelled.
    if (cancel) {
        VENSILOR_TRY_ASSIGN(auto const file, cancel_upload(app, store, account, item, neighbours));
        if (file)
            VENSILOR_TRY(finish_upload(app, store, item, *file, neighbours));
        return records::ok();
    }

    JsonValue parts = JsonValue::array();
    for (auto const& part : item.parts)
        parts.push_back(JsonValue{{"ETag", part.etag}, {"PartNumber", part.part_number}});
    VENSILOR_TRY_ASSIGN(auto const completed,
                        network::api_request_envelope(app, account, network::HttpMethod::Post,
                                                      "/uploads/" + session.uuid + "/complete",
                                                      JsonValue{{"parts", std::move(parts)}}, config));
    if (!completed.data.file)
        return AppError::invalid(upload_not_confirmed);
    VENSILOR_TRY(finish_upload(app, store, item, *completed.data.file, neighbours));
    notify_request_outcome(app, item, completed.data.request_item);
    return records::ok();
}

} // namespace vensilor::worker
