/*
 * Runs an upload from its creation to the stored file. A create request has its fields checked and
 * opens a pending session under the client's operation UUID; the answer carries presigned
 * addresses, to which the bytes are sent apart from these routes. Completion checks the listed
 * parts, hashes them without the lock and, back under it, turns them into a new file or a new
 * version. Sessions and operations live in the shared workspace, so the handlers lock the core
 * before touching it, and the helpers that reach the workspace expect the lock held. Each handler
 * checks sign-in first.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "devservice/core.hpp"
#include "devservice/crypto.hpp"

namespace vensilor::devservice {

namespace {

constexpr std::uint64_t largest_file = 1ULL << 30; // in memory, without a state file

// True only for a Base64 string that decodes to 32 bytes, the length of a SHA-256. The JSON type
// is tested first because `get<std::string>` throws on any other.
bool is_checksum(json const& value)
{
    if (!value.is_string())
        return false;
    auto const bytes = crypto::from_base64(value.get<std::string>());
    return bytes && bytes->size() == 32;
}

// Rounds up, and gives 0 for a file that is sent whole. With parts of 5,242,880 bytes, a file of
// exactly that size has 0 parts and one byte more makes 2, so the count is never 1.
std::size_t part_count(std::uint64_t size) { return size > part_size ? (size + part_size - 1) / part_size : 0; }

std::string folded(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads the fields every create request has into the upload; answers 422 and gives false on a fault.
bool read_common(Call& call, json const& body, Upload& upload)
{
    auto const refuse = [&](std::string const& message) {
        reply_error(call.res, 422, "invalid_upload", message);
        return false;
    };
    if (!body.is_object())
        return refuse("The body must be a JSON object");
    // Through `value` a missing key reads as null, so it fails the type test that follows and is
    // answered like a wrong type instead of throwing.
    const json op = body.value("operation_uuid", json());
    auto const op_uuid = op.is_string() ? crypto::canonical_uuid(op.get<std::string>()) : std::nullopt;
    if (!op_uuid)
        return refuse("operation_uuid must be a UUID");
    const json name = body.value("file_name", json());
    if (!name.is_string() || name.get<std::string>().empty() || name.get<std::string>().size() > 255
        || name.get<std::string>().find('/') != std::string::npos)
        return refuse("file_name must be a file name of 1 to 255 characters");
    const json size = body.value("file_size", json());
    if (!size.is_number_unsigned())
        return refuse("file_size must be a whole number of bytes");
    if (size.get<std::uint64_t>() > largest_file)
        return refuse("This file is too large for the dev service");
    const json type = body.value("content_type", json());
    if (!type.is_string() || type.get<std::string>().empty())
        return refuse("content_type must be a media type");
    if (!is_checksum(body.value("checksum", json())))
        return refuse("checksum must be the Base64 SHA-256 of the file");
    const json parts = body.value("part_checksums", json());
    if (!parts.is_array() || !std::all_of(parts.begin(), parts.end(), is_checksum))
        return refuse("part_checksums must be a list of Base64 SHA-256 checksums");
    // Ties the checksums to the size: 12,000,000 bytes need 3 and 4,000,000 need none. Storage
    // relies on this when it works out how long a part must be.
    if (parts.size() != part_count(size.get<std::uint64_t>()))
        return refuse("part_checksums must hold one checksum per 5,242,880 bytes of a file larger than that, "
                      "and none for a smaller file");
    // Nothing is written to the upload until the checks have all passed. The whole body is kept so
    // that a repeated operation can be compared with its first request.
    upload.operation_uuid = *op_uuid;
    upload.file_name = name.get<std::string>();
    upload.file_size = size.get<std::uint64_t>();
    upload.content_type = type.get<std::string>();
    upload.checksum = body["checksum"].get<std::string>();
    upload.part_checksums = parts.get<std::vector<std::string>>();
    upload.request = body;
    return true;
}

// The same operation gives back its session; a different file under the same operation is refused.
bool answer_existing(Service::Core& core, Call& call, Upload const& fresh)
{
    auto const found = core.ws.operations.find(fresh.operation_uuid);
    if (found == core.ws.operations.end())
        return false;
    // open_session enters the operation and its session together, and cancelling keeps both, so
    // `at` finds the session.
    Upload const& existing = core.ws.uploads.at(found->second);
    // The whole body is compared, so a repeat with any field added or changed counts as another
    // upload. The status plays no part: a completed or cancelled session is given back too.
    if (existing.client != fresh.client || existing.request != fresh.request)
        reply_error(call.res, 422, "operation_mismatch", "This operation_uuid belongs to another upload");
    else
        reply_json(call.res, 200, json{{"data", session_json(core, existing)}});
    return true;
}

// Call with the lock held and only after answer_existing gave false; otherwise the operation's
// entry would be pointed away from its earlier session.
void open_session(Service::Core& core, Call& call, Upload upload)
{
    upload.session = crypto::new_uuid();
    core.ws.operations[upload.operation_uuid] = upload.session;
    auto const [it, inserted] = core.ws.uploads.emplace(upload.session, std::move(upload));
    reply_json(call.res, 201, json{{"data", session_json(core, it->second)}});
}

void create_file_upload(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const body = json_body(call);
    if (!body)
        return;
    std::lock_guard lock(core.mutex);
    auto const client_uuid = path_uuid(call.params.at(0));
    Client const* client = client_uuid ? core.ws.client(*client_uuid) : nullptr;
    if (!client) {
        reply_error(call.res, 404, "not_found", "This Client is unavailable");
        return;
    }
    Upload upload;
    upload.kind = UploadKind::new_file;
    upload.client = client->uuid;
    if (!read_common(call, *body, upload))
        return;
    auto const refuse = [&](std::string const& message) { reply_error(call.res, 422, "invalid_destination", message); };
    const json kind = body->value("destination", json());
    const json folder = body->value("folder_uuid", json());
    if (!kind.is_string() || (kind != "root" && kind != "folder" && kind != "uploads"))
        return refuse("destination must be \"root\", \"folder\" or \"uploads\"");
    // "folder" needs a string, "root" and "uploads" need null or no key at all, and a number or an
    // object fails for all three.
    if ((kind == "folder") != folder.is_string() || !(folder.is_string() || folder.is_null()))
        return refuse("folder_uuid is a folder's UUID for \"folder\" and null otherwise");
    upload.destination = kind.get<std::string>();
    if (folder.is_string()) {
        auto const uuid = crypto::canonical_uuid(folder.get<std::string>());
        if (!uuid || !core.ws.folder(client->uuid, *uuid))
            return refuse("The folder is unavailable");
        upload.folder = *uuid;
    }
    const json job = body->value("task_uuid", json());
    const json item = body->value("request_item_uuid", json());
    if (!job.is_null()) {
        auto const uuid = job.is_string() ? crypto::canonical_uuid(job.get<std::string>()) : std::nullopt;
        if (!uuid || !core.ws.job(client->uuid, *uuid))
            return refuse("The Job is unavailable");
        upload.job = *uuid;
    }
    if (!item.is_null()) {
        auto const uuid = item.is_string() ? crypto::canonical_uuid(item.get<std::string>()) : std::nullopt;
        // A request item counts only inside the Job named beside it: without a task_uuid `owner`
        // is null, and any item is refused.
        Job const* owner = upload.job ? core.ws.job(client->uuid, *upload.job) : nullptr;
        bool const found
            = uuid && owner && std::any_of(owner->requests.begin(), owner->requests.end(), [&](auto const& r) {
                  return std::any_of(r.items.begin(), r.items.end(),
                                     [&](const RequestItem& i) { return i.uuid == *uuid; });
              });
        if (!found)
            return refuse("The request item is not one of this Job's");
        upload.request_item = *uuid;
    }
    // An operation already known opens no second session, so a client unsure whether its first
    // request arrived can send it again.
    if (!answer_existing(core, call, upload))
        open_session(core, call, std::move(upload));
}

void create_version_upload(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const body = json_body(call);
    if (!body)
        return;
    std::lock_guard lock(core.mutex);
    auto const file_uuid = path_uuid(call.params.at(0));
    StoredFile const* file = file_uuid ? core.ws.file(*file_uuid) : nullptr;
    if (!file) {
        reply_error(call.res, 404, "not_found", "This file is unavailable");
        return;
    }
    Upload upload;
    upload.kind = UploadKind::new_version;
    upload.client = file->client;
    upload.target_file = file->uuid;
    if (!read_common(call, *body, upload))
        return;
    const json base = body->value("base_version", json());
    if (!base.is_number_unsigned() || base.get<std::uint64_t>() > 0xffffffffULL) {
        reply_error(call.res, 422, "invalid_upload", "base_version must be the version the change started from");
        return;
    }
    upload.base_version = base.get<std::uint32_t>();
    // Has to come before the two checks below: once the first upload has completed, the file's
    // version is past base_version, and a repeat must still get its session, not a conflict.
    if (answer_existing(core, call, upload))
        return;
    // Both conditions are tested again at completion, since the file can be locked or changed
    // while the bytes are on their way.
    if (file->locked) {
        reply_error(call.res, 409, "file_locked", "This file is part of a " + *file->locked + " and can't change");
        return;
    }
    if (upload.base_version != file->version) {
        reply_error(call.res, 409, "version_conflict", "This file changed after the version this change started from");
        return;
    }
    open_session(core, call, std::move(upload));
}

// Answers 404 itself before it gives null, so a caller need only return. The pointer leads into
// the shared map: use it only while the lock is held.
Upload* path_upload(Service::Core& core, Call& call)
{
    auto const uuid = path_uuid(call.params.at(0));
    auto const found = uuid ? core.ws.uploads.find(*uuid) : core.ws.uploads.end();
    if (found == core.ws.uploads.end()) {
        reply_error(call.res, 404, "not_found", "This upload session is unknown");
        return nullptr;
    }
    return &found->second;
}

// Stored ETags carry their double quotes, and a client may list one with or without them: abc
// matches a stored "abc".
bool etag_matches(std::string const& given, std::string const& stored)
{
    return given == stored || "\"" + given + "\"" == stored;
}

// What storage received for the parts listed, in order, checked against them; an answer on failure.
std::optional<Content> received_parts(Call& call, Upload const& upload, json const& listed)
{
    auto const refuse = [&](char const* code, std::string const& message) {
        reply_error(call.res, 400, code, message);
        return std::nullopt;
    };
    // A file without part checksums was sent whole: its list must be empty, and its content is the
    // single blob that storage took.
    if (upload.part_checksums.empty()) {
        if (!listed.empty())
            return refuse("invalid_parts", "This upload was sent whole; list no parts");
        if (!upload.whole)
            return refuse("upload_incomplete", "The file has not reached storage");
        return Content{upload.whole->blob};
    }
    // Equal length, together with the order check in the loop, means that no part is left out or
    // listed twice.
    if (listed.size() != upload.part_checksums.size())
        return refuse("invalid_parts", "List every part of the file, from 1 up");
    Content parts;
    parts.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        json const& entry = listed[i];
        if (!entry.is_object() || !entry.value("PartNumber", json()).is_number_integer()
            || !entry.value("ETag", json()).is_string())
            return refuse("invalid_parts", "Each part needs its PartNumber and ETag");
        if (entry["PartNumber"].get<std::int64_t>() != static_cast<std::int64_t>(i + 1))
            return refuse("invalid_part_order", "List the parts in ascending order, from 1 up");
        auto const part = upload.parts.find(static_cast<unsigned>(i + 1));
        if (part == upload.parts.end())
            return refuse("invalid_part", "Part " + std::to_string(i + 1) + " has not reached storage");
        if (!etag_matches(entry["ETag"].get<std::string>(), part->second.etag))
            return refuse("invalid_part", "Part " + std::to_string(i + 1) + " has another ETag");
        parts.push_back(part->second.blob);
    }
    return parts;
}

// Answers a completion that another request settled first; false when the upload still waits.
bool answered_as_settled(Service::Core& core, Call& call, Upload const& upload)
{
    // `complete` asks this both before and after its unlocked hashing, so two completions of one
    // session make one file and the later is answered with the finished session, while a cancelled
    // one gets 410.
    if (upload.status == "completed") {
        reply_json(call.res, 200, json{{"data", session_json(core, upload)}});
        return true;
    }
    if (upload.status == "cancelled") {
        reply_error(call.res, 410, "upload_cancelled", "This upload was cancelled");
        return true;
    }
    return false;
}

// Gives the client's first top-level folder named "uploads" in any letter case, so "UPLOADS" is
// used as it is, or adds one. The lock must be held, as this may change the workspace.
std::string uploads_folder(Service::Core& core, std::string const& client)
{
    for (Folder const& f : core.ws.folders)
        if (f.client == client && !f.parent && folded(f.name) == "uploads")
            return f.uuid;
    Folder folder{crypto::new_uuid(), client, "Uploads", std::nullopt};
    core.ws.folders.push_back(folder);
    return folder.uuid;
}

// Files a new file to its request item. Items take PDF documents; anything else is filed only.
std::optional<json> attach(Service::Core& core, Upload const& upload, StoredFile const& file)
{
    if (!upload.request_item || !upload.job)
        return std::nullopt;
    Job* job = core.ws.job(upload.client, *upload.job);
    for (DocumentRequest& request : job->requests)
        for (RequestItem& item : request.items)
            if (item.uuid == *upload.request_item) {
                // The mark is only ever set here, not cleared: a file of another type leaves an
                // earlier document's mark on the item as it was.
                bool const attached = file.content_type == "application/pdf";
                if (attached)
                    item.has_document = true;
                return json{{"name", item.name}, {"request", request.name}, {"attached", attached}};
            }
    return std::nullopt;
}

void complete(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const body = json_body(call);
    if (!body)
        return;
    Content parts;
    std::string checksum;
    // Declared outside the block so that the pin outlasts the first lock and covers the hashing,
    // up to the end of the request.
    BlobPin pinned;
    {
        std::lock_guard lock(core.mutex);
        Upload* upload = path_upload(core, call);
        if (!upload || answered_as_settled(core, call, *upload))
            return;
        if (!body->is_object() || !body->value("parts", json()).is_array()) {
            reply_error(call.res, 422, "invalid_parts", "The body needs a list of parts");
            return;
        }
        auto received = received_parts(call, *upload, (*body)["parts"]);
        if (!received)
            return;
        parts = std::move(*received);
        pinned = core.blobs.pin(parts);
        checksum = upload->checksum;
    }
    // A large file takes seconds to hash: that is done outside the lock, on the parts as they were
    // when their ETags were checked, and the service answers other requests meanwhile. The file is
    // made of the parts as they are: its bytes are not written again.
    auto const digest = core.blobs.sha256(parts);
    if (!digest) {
        std::fprintf(stderr, "vensilor-devservice: %s\n", digest.error().c_str());
        reply_error(call.res, 500, "server_error", "The parts' bytes could not be read");
        return;
    }
    // Kept for later instead of answered at once: the session's state comes first, so completing
    // an upload cancelled meanwhile gives 410 and not a mismatch.
    bool const matches = crypto::base64(digest.value()) == checksum;

    // What the upload lets go of is freed after the lock, declared before it.
    std::map<unsigned, ReceivedPart> released;
    Content replaced;
    std::lock_guard lock(core.mutex);
    // Looked up afresh, since the earlier pointer was good only under the first lock and a cancel
    // or another completion may have come in between. The lock is now kept to the end, so the
    // checks and the change are one step.
    Upload* upload = path_upload(core, call);
    if (!upload || answered_as_settled(core, call, *upload))
        return;
    // The upload stays pending, so its parts can be sent again and the completion retried.
    if (!matches) {
        reply_error(call.res, 422, "checksum_mismatch", "The file's bytes do not match its checksum");
        return;
    }
    if (upload->kind == UploadKind::new_version) {
        StoredFile* file = core.ws.file(upload->target_file);
        if (!file) {
            reply_error(call.res, 404, "not_found", "This file is unavailable");
            return;
        }
        if (file->locked) {
            reply_error(call.res, 409, "file_locked", "This file is part of a " + *file->locked + " and can't change");
            return;
        }
        // The version must still be the one the client started from: with base_version 4 and the
        // file now at 5, the new bytes would overwrite a change the client had not seen.
        if (file->version != upload->base_version) {
            reply_error(call.res, 409, "version_conflict",
                        "This file changed after the version this change started from");
            return;
        }
        replaced = std::exchange(file->content, std::move(parts));
        file->version += 1;
        file->updated_at = now_rfc3339();
        upload->result_file = file->uuid;
        // Held apart from the file's own version, so the session goes on naming the version this
        // upload made after later changes.
        upload->result_version = file->version;
    } else {
        StoredFile file;
        file.uuid = crypto::new_uuid();
        file.client = upload->client;
        if (upload->destination == "folder")
            file.folder = upload->folder;
        else if (upload->destination == "uploads")
            file.folder = uploads_folder(core, upload->client);
        file.name = upload->file_name;
        file.content_type = upload->content_type;
        file.content = std::move(parts);
        file.updated_at = now_rfc3339();
        // This and the next line read `file`, so they come before the push_back, which moves it
        // away.
        upload->outcome = attach(core, *upload, file);
        upload->result_file = file.uuid;
        core.ws.files.push_back(std::move(file));
    }
    // From here storage refuses further bytes, as it takes them only for a pending upload. The
    // session's own hold on the blobs can go, because the file now has the content.
    upload->status = "completed";
    released.swap(upload->parts);
    upload->whole.reset();
    reply_json(call.res, 200, json{{"data", session_json(core, *upload)}});
}

void find_operation(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    std::lock_guard lock(core.mutex);
    auto const client = path_uuid(call.params.at(0));
    auto const op = path_uuid(call.params.at(1));
    auto const found = op ? core.ws.operations.find(*op) : core.ws.operations.end();
    // The misses share one 404, so an operation of another client is not told apart from an
    // unknown one.
    if (!client || found == core.ws.operations.end() || core.ws.uploads.at(found->second).client != *client) {
        reply_error(call.res, 404, "not_found", "No upload of this operation");
        return;
    }
    reply_json(call.res, 200, json{{"data", session_json(core, core.ws.uploads.at(found->second))}});
}

void cancel(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    std::map<unsigned, ReceivedPart> released; // freed after the lock
    std::lock_guard lock(core.mutex);
    Upload* upload = path_upload(core, call);
    if (!upload)
        return;
    // Only a completed upload is refused, since its file has been made; cancelling a second time
    // is answered like the first.
    if (upload->status == "completed") {
        reply_error(call.res, 409, "upload_completed", "This upload has completed already");
        return;
    }
    upload->status = "cancelled";
    released.swap(upload->parts);
    upload->whole.reset();
    // Answered with the session, as every answer about a session is.
    reply_json(call.res, 200, json{{"data", session_json(core, *upload)}});
}

void read_back(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    std::lock_guard lock(core.mutex);
    if (Upload* upload = path_upload(core, call))
        reply_json(call.res, 200, json{{"data", session_json(core, *upload)}});
}

} // namespace

json session_json(Service::Core& core, Upload const& upload)
{
    json data{{"uuid", upload.session}, {"status", upload.status}};
    // Addresses are signed for each answer and only while the upload is pending, the one state in
    // which storage takes bytes. Reading the session again therefore gives a client a new set.
    if (upload.status == "pending") {
        const std::string base = "/uploads/" + upload.session;
        if (upload.part_checksums.empty()) {
            data["transport"] = json{{"url", core.presign("PUT", base + "/object")}};
        } else {
            json parts = json::object();
            for (std::size_t n = 1; n <= upload.part_checksums.size(); ++n)
                parts[std::to_string(n)] = core.presign("PUT", base + "/parts/" + std::to_string(n));
            data["transport"] = json{{"parts", parts}};
        }
    }
    if (upload.result_file) {
        StoredFile const* file = core.ws.file(*upload.result_file);
        // The session names its file by UUID only; when that file is not found, the answer goes
        // out without `file`.
        if (file)
            data["file"]
                = json{{"web_url", core.workspace_origin() + "/clients/" + file->client + "/files/" + file->uuid},
                       {"version", upload.result_version}};
    }
    if (upload.outcome)
        data["request_item"] = *upload.outcome;
    return data;
}

void add_upload_routes(Service::Core& core)
{
    Service::Core* c = &core;
    // Binds the core to a plain handler function. The lambda holds a pointer, so the core must
    // outlive its routes.
    auto const on = [c](void (*fn)(Service::Core&, Call&)) { return [c, fn](Call& call) { fn(*c, call); }; };
    const HostKind ws = HostKind::workspace;
    core.add("POST", ws, "/api/v1/clients/([^/]+)/uploads", on(create_file_upload));
    core.add("POST", ws, "/api/v1/files/([^/]+)/uploads", on(create_version_upload));
    core.add("GET", ws, "/api/v1/clients/([^/]+)/uploads/operations/([^/]+)", on(find_operation));
    core.add("POST", ws, "/api/v1/uploads/([^/]+)/complete", on(complete));
    core.add("DELETE", ws, "/api/v1/uploads/([^/]+)", on(cancel));
    core.add("GET", ws, "/api/v1/uploads/([^/]+)", on(read_back));
}

} // namespace vensilor::devservice
