/*
 * Serves the storage host: presigned PUTs bring in an upload's bytes, whole or part by part, and
 * presigned GETs hand out one version of a stored file. Both handlers begin with the address
 * check, which answers in storage's own error form. Hashing, reading and staging the bytes run
 * outside the service's lock, which is held while the workspace is looked up or changed. A PUT
 * leaves its blob on the pending upload, where completing the upload picks it up.
 */
#include <cstdio>
#include <utility>

#include "devservice/core.hpp"
#include "devservice/crypto.hpp"

namespace vensilor::devservice {

namespace {

// What a presigned address must be to be honoured; false when an error was answered.
bool address_honoured(Service::Core& core, Call& call)
{
    // Refused before the signature is looked at: a client that sends its own credentials along
    // with a presigned address fails here even if the address is good.
    if (call.req.has_header("Authorization")) {
        reply_storage_error(
            call.res, 400, "InvalidArgument",
            "Only one auth mechanism allowed; only the X-Amz-Algorithm query parameter or the Authorization header "
            "should be specified");
        return false;
    }
    // An expired_address fault skips the real check, so an address with a valid signature is
    // answered as expired too.
    const PresignCheck check = call.fault && call.fault->action == FaultAction::expired_address
        ? PresignCheck::expired
        : core.check_presign(call.req);
    if (check == PresignCheck::bad_signature) {
        reply_storage_error(call.res, 403, "SignatureDoesNotMatch",
                            "The request signature we calculated does not match the signature you provided.");
        return false;
    }
    if (check == PresignCheck::expired) {
        reply_storage_error(call.res, 403, "AccessDenied", "Request has expired");
        return false;
    }
    return true;
}

// Takes the bytes of a whole file (part 0) or of one part.
void put_object(Service::Core& core, Call& call, unsigned part)
{
    if (!address_honoured(core, call))
        return;
    if (call.req.has_header("Transfer-Encoding") || came_without_length()) {
        reply_storage_error(call.res, 411, "MissingContentLength", "You must provide the Content-Length HTTP header.");
        return;
    }
    // The part is hashed and written before the lock is taken: the service answers other requests
    // meanwhile.
    std::string const& body = call.req.body;
    const std::string digest = crypto::sha256(body);
    const std::string actual = crypto::base64(digest);
    const std::string body_etag = "\"" + crypto::md5_hex(body) + "\"";
    auto staged = core.blobs.stage(body, digest);
    if (!staged) {
        std::fprintf(stderr, "vensilor-devservice: %s\n", staged.error().c_str());
        reply_storage_error(call.res, 500, "InternalError", "We encountered an internal error. Please try again.");
        return;
    }
    std::lock_guard lock(core.mutex);
    auto const found = core.ws.uploads.find(call.params.at(0));
    // Checked only now, after staging, as the upload may be completed or cancelled while the bytes
    // are written. A return between here and the commit leaves the staged bytes uncommitted.
    if (found == core.ws.uploads.end() || found->second.status != "pending") {
        reply_storage_error(call.res, 404, "NoSuchUpload", "The specified multipart upload does not exist.");
        return;
    }
    Upload& upload = found->second;
    const std::size_t parts = upload.part_checksums.size();
    // Part 0 stands for the whole file and is taken only when no part checksums were declared;
    // otherwise parts run from 1 to `parts`. This also keeps the index `part - 1` below in range.
    if ((part == 0) != (parts == 0) || part > parts) {
        reply_storage_error(call.res, 400, "InvalidArgument", "This upload takes no such part.");
        return;
    }
    // Each part but the last is part_size long, and the last holds the rest: with parts of
    // 5,242,880 bytes, a file of 12,000,000 has 1,514,240 in part 3.
    const std::uint64_t expected_size
        = part == 0 ? upload.file_size : std::min<std::uint64_t>(part_size, upload.file_size - (part - 1) * part_size);
    if (body.size() != expected_size) {
        reply_storage_error(call.res, 400, "InvalidArgument",
                            "This part must be " + std::to_string(expected_size) + " bytes; "
                                + std::to_string(body.size()) + " came.");
        return;
    }
    const std::string given = call.req.get_header_value("x-amz-checksum-sha256");
    if (given.empty()) {
        reply_storage_error(call.res, 400, "InvalidRequest", "This upload needs the x-amz-checksum-sha256 header.");
        return;
    }
    std::string const& declared = part == 0 ? upload.checksum : upload.part_checksums[part - 1];
    // Two comparisons: with the bytes that came, and with the checksum declared when the session
    // was opened, so that a body which matches its own header but belongs to another part is
    // refused.
    if (given != actual || given != declared) {
        reply_storage_error(call.res, 400, "BadDigest",
                            given != actual ? "The SHA256 checksum you specified did not match the calculated checksum."
                                            : "The SHA256 checksum you specified is not the one this upload declared.");
        return;
    }
    ReceivedPart received{body_etag, core.blobs.commit(std::move(staged.value()))};
    // The fault alters only the answer: the stored ETag stays the true one, so completion refuses
    // a client that lists the altered one.
    std::string etag = received.etag;
    if (call.fault && call.fault->action == FaultAction::wrong_etag)
        etag = call.fault->etag.empty() ? "\"" + crypto::md5_hex(body + "wrong") + "\"" : call.fault->etag;
    if (part == 0)
        upload.whole = std::move(received);
    else
        upload.parts[part] = std::move(received);
    call.res.status = 200;
    call.res.set_header("ETag", etag);
    call.res.set_header("x-amz-checksum-sha256", actual);
}

void get_object(Service::Core& core, Call& call)
{
    if (!address_honoured(core, call))
        return;
    Content content;
    std::string content_type;
    BlobPin pinned;
    {
        std::lock_guard lock(core.mutex);
        StoredFile const* file = core.ws.file(call.params.at(0));
        // Only the current version can be had: an address for version 2 stops working once the
        // file is at version 3.
        if (!file || std::to_string(file->version) != call.params.at(1)) {
            reply_storage_error(call.res, 404, "NoSuchKey", "The specified key does not exist.");
            return;
        }
        // Copied and pinned under the lock, because completing a new version may exchange the
        // file's content as soon as the lock is let go.
        content = file->content;
        content_type = file->content_type;
        pinned = core.blobs.pin(content);
    }
    if (call.fault && call.fault->action == FaultAction::hold_reading)
        core.hold_until_released();
    // Read, hashed and put into the answer outside the lock, as a part is taken.
    auto bytes = core.blobs.read(content);
    if (!bytes) {
        std::fprintf(stderr, "vensilor-devservice: %s\n", bytes.error().c_str());
        reply_storage_error(call.res, 500, "InternalError", "We encountered an internal error. Please try again.");
        return;
    }
    call.res.status = 200;
    call.res.set_header("ETag", "\"" + crypto::md5_hex(bytes.value()) + "\"");
    call.res.set_header("Content-Type", content_type);
    call.res.body = std::move(bytes.value());
}

} // namespace

void add_storage_routes(Service::Core& core)
{
    Service::Core* c = &core;
    const HostKind st = HostKind::storage;
    core.add("PUT", st, "/uploads/([^/]+)/object", [c](Call& call) { put_object(*c, call, 0); });
    core.add("PUT", st, "/uploads/([^/]+)/parts/([1-9][0-9]{0,4})",
             [c](Call& call) { put_object(*c, call, static_cast<unsigned>(std::stoul(call.params.at(1)))); });
    core.add("GET", st, "/files/([^/]+)/versions/([0-9]+)", [c](Call& call) { get_object(*c, call); });
}

} // namespace vensilor::devservice
