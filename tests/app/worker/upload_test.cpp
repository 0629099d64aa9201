/*
 * Runs the worker's upload path end to end: a test stages a file in the spool, runs a cycle
 * against the in-process service, then compares the stored queue item, the requests the service
 * recorded and the files it holds. Faults and scripted answers have to be added before the cycle
 * that should meet them, since they take the place of the service's own answer. Tests of a retry
 * step the manual clock to the stored retry time and clear the recorded requests first, so that
 * the later checks see the second attempt alone. A plain successful upload reads as a create, the
 * storage PUTs in part order, then the complete.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "app/worker/worker_fixture.hpp"
#include "base/sha256.hpp"
#include "spool/checksum.hpp"

namespace vensilor::testing {
namespace {

using devservice::FaultAction;
using devservice::HostKind;
using records::QueueItemState;

class UploadTest : public WorkerTest {
protected:
    // The service's next answer to a create request, in place of its own.
    void answer_create(std::string body) { answer_with("POST", "/api/v1/clients/*/uploads", std::move(body)); }

    // Copies the matches in the order they were recorded, so the first and last entries are the
    // first and last transfers sent, and they outlive a later clear_requests(). Unlike targets(),
    // this keeps the query, headers and body size.
    std::vector<devservice::RecordedRequest> puts() const
    {
        std::vector<devservice::RecordedRequest> found;
        for (auto const& request : m_service->requests())
            if (request.method == "PUT")
                found.push_back(request);
        return found;
    }
};

// 70,000 bytes is well under one part, so the file takes the short route: one PUT to /object
// instead of numbered parts, and a complete request with an empty part list.
TEST_F(UploadTest, SmallFileGoesWholeToItsAddressAndCompletes)
{
    auto const bytes = bytes_of(70'000);
    auto const queued = queue_file(bytes);
    cycle();

    auto const done = item(queued.id);
    EXPECT_EQ(done.state, QueueItemState::Completed);
    // An ASSERT, because the expected targets below dereference the session.
    ASSERT_TRUE(done.session);
    auto const served = m_service->files_named("report.pdf");
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].bytes, bytes);
    EXPECT_EQ(served[0].folder, std::nullopt);
    EXPECT_EQ(done.web_url, m_service->workspace_origin() + "/clients/" + bakery + "/files/" + served[0].uuid);
    EXPECT_EQ(done.error, std::nullopt);
    // Part records belong to transfers in parts; a file sent whole leaves none, even after it
    // completes.
    EXPECT_TRUE(done.parts.empty());
    // The staged copy goes once the item has completed.
    EXPECT_TRUE(spool_files().empty());

    std::vector<std::string> const expected = {
        std::string("POST /api/v1/clients/") + bakery + "/uploads",
        "PUT /uploads/" + *done.session + "/object",
        "POST /api/v1/uploads/" + *done.session + "/complete",
    };
    EXPECT_EQ(targets(), expected);
    // By the order just checked, index 1 is the PUT and index 2 the complete.
    auto const requests = m_service->requests();
    EXPECT_EQ(requests[2].body, R"({"parts":[]})");
    // No token, cookie or other header of the service goes to storage.
    std::vector<std::pair<std::string, std::string>> const put_headers = {
        {"Content-Length", "70000"},
        {"Content-Type", "application/pdf"},
        {"Host", requests[1].host},
        {"User-Agent", "VensilorDesktop/0.1.11 (linux)"},
        {"x-amz-checksum-sha256", queued.checksum},
    };
    // The lists are compared whole, so an extra header fails this as well as a missing one. The
    // checksum sent is the one already on the item when it was staged.
    EXPECT_EQ(sent_headers(requests[1]), put_headers);
    // Storage has a host name of its own on the service's port, which is how faults can tell
    // HostKind::storage from HostKind::workspace.
    EXPECT_TRUE(requests[1].host.ends_with(".storage.localhost:" + std::to_string(m_service->port())));
    // Uploading, then the item's end.
    EXPECT_EQ(changed_events(), 2u);
    EXPECT_TRUE(notices().empty());
}

// Both bodies are compared as complete strings, so a moved key, an extra key or a missing one
// fails the test.
TEST_F(UploadTest, CreateBodyHasItsKeysInByteOrderAndOnlyTheTargetFieldsGiven)
{
    auto destination = at_top_of_bakery();
    destination.destination = "uploads";
    destination.task_uuid = year_end_job;
    // The task and request item names stay out of the request body below, which carries their ids
    // alone. The request item's name is seen again in the notice.
    destination.task_name = "Year-end accounts 2024";
    destination.request_item_uuid = savings_statement;
    destination.request_item_name = "Savings account statement";
    auto const queued = queue_file(bytes_of(10), "statement.pdf", destination);
    auto const plain = queue_file(bytes_of(11), "plain.pdf");
    cycle();

    auto const requests = m_service->requests();
    // Each of the two files takes a create, a PUT and a complete, so the creates are at indexes 0
    // and 3.
    ASSERT_GE(requests.size(), 6u);
    EXPECT_EQ(requests[0].body,
              R"({"checksum":")" + queued.checksum
                  + R"(","content_type":"application/pdf","destination":"uploads","file_name":)"
                    R"("statement.pdf","file_size":10,"folder_uuid":null,"operation_uuid":")"
                  + queued.id + R"(","part_checksums":[],"request_item_uuid":")" + savings_statement
                  + R"(","task_uuid":")" + year_end_job + R"("})");
    // With no task or request item set, those two keys are left out altogether, while folder_uuid
    // is still sent as null. part_checksums is empty in both bodies, as 10 and 11 bytes each fit
    // in one part.
    EXPECT_EQ(requests[3].body,
              R"({"checksum":")" + plain.checksum
                  + R"(","content_type":"application/pdf","destination":"root","file_name":)"
                    R"("plain.pdf","file_size":11,"folder_uuid":null,"operation_uuid":")"
                  + plain.id + R"(","part_checksums":[]})");
    // The request item took the PDF: one notice, for that item alone.
    std::vector<std::pair<std::string, std::string>> const expected
        = {{"Added to Bank statements", "statement.pdf is attached to Savings account statement."}};
    EXPECT_EQ(notices(), expected);
    EXPECT_EQ(item(plain.id).state, QueueItemState::Completed);
}

TEST_F(UploadTest, FileTheRequestItemCouldNotTakeIsFiledWithItsNotice)
{
    auto destination = at_top_of_bakery();
    destination.destination = "uploads";
    destination.task_uuid = year_end_job;
    // No request item name is set on this destination, yet the notice below has it, so the name
    // can't come from the destination given here.
    destination.request_item_uuid = savings_statement;
    auto const queued = queue_file(bytes_of(10), "statement.docx", destination);
    cycle();
    // A file the request item can't take is still a successful upload: the item completes without
    // an error state, and the notice is what tells the user to attach it.
    EXPECT_EQ(item(queued.id).state, QueueItemState::Completed);
    std::vector<std::pair<std::string, std::string>> const expected
        = {{"statement.docx was filed",
            "It couldn't be added to Savings account statement. Attach it on the Job in Vensilor."}};
    EXPECT_EQ(notices(), expected);
}

TEST_F(UploadTest, PartWithoutAUsableETagIsRecordedWithAnEmptyOne)
{
    auto const queued = queue_file(bytes_of(2 * part));
    // Taken without an ETag, then with one holding a byte that may not be sent back.
    for (auto const& headers : {std::vector<std::pair<std::string, std::string>>{},
                                std::vector<std::pair<std::string, std::string>>{{"ETag", "\"abc\x01\""}}}) {
        // Each script is spent on one request. The path matches any part, so part 1 meets the
        // answer with no ETag and part 2 the one with the control byte.
        devservice::FaultScript answer;
        answer.method = "PUT";
        answer.host = HostKind::storage;
        answer.path = "/uploads/*/parts/*";
        answer.status = 200;
        answer.headers = headers;
        m_service->add_fault(answer);
    }
    cycle();
    auto const after = item(queued.id);
    ASSERT_EQ(after.parts.size(), 2u);
    // A missing or unusable ETag doesn't stop the transfer: the part is recorded with an empty
    // string and part 2 is still sent. The failure comes only when the service refuses the
    // complete.
    EXPECT_EQ(after.parts[0].etag, "");
    EXPECT_EQ(after.parts[1].etag, "");
    // Those answers were not the service's own: it holds neither part and refuses the complete.
    EXPECT_EQ(after.state, QueueItemState::Failed);
    // The complete request still lists such a part, with its empty ETag, rather than dropping it
    // from the list.
    EXPECT_NE(m_service->requests().back().body.find(R"({"ETag":"","PartNumber":1})"), std::string::npos);
}

TEST_F(UploadTest, SessionWithNoAddressesForASmallFileSendsNothingAndCompletesWithNoParts)
{
    auto const queued = queue_file(bytes_of(part));
    // Exactly one part's worth of bytes still counts as a small file. The case rests on this,
    // because a file with part checksums would be expected to have part addresses.
    ASSERT_TRUE(queued.part_checksums.empty());
    answer_create(
        R"({"data":{"uuid":"7d0c3e2a-6b1f-4f57-9a43-2f8e1c5d9b10","status":"pending","transport":{"parts":{}}}})");
    cycle();
    std::vector<std::string> const expected = {std::string("POST /api/v1/clients/") + bakery + "/uploads",
                                               "POST /api/v1/uploads/7d0c3e2a-6b1f-4f57-9a43-2f8e1c5d9b10/complete"};
    EXPECT_EQ(targets(), expected);
    EXPECT_EQ(m_service->requests().back().body, R"({"parts":[]})");
}

TEST_F(UploadTest, PartsAreTheirExactByteRanges)
{
    // sent holds the body sizes of the PUTs in order; last_target is the end of the last PUT's
    // path once its query is cut off.
    struct Case {
        std::uint64_t size;
        std::vector<std::size_t> sent;
        char const* last_target;
    };
    // The sizes sit around the part boundary. 5,242,880 bytes go whole to /object; 5,242,881 make
    // a full part and a second of 1 byte; 15,728,633 make two full parts and a third of 5,242,873.
    for (auto const& c : {Case{part, {part}, "/object"}, Case{part + 1, {part, 1}, "/parts/2"},
                          Case{3 * part - 7, {part, part, part - 7}, "/parts/3"}}) {
        SCOPED_TRACE(c.size);
        // All cases share one service, so the requests of the case before have to go before puts()
        // is counted. The size in the file name likewise keeps files_named() to one match.
        m_service->clear_requests();
        // The size doubles as the seed, so each case has its own byte sequence.
        auto const bytes = bytes_of(c.size, static_cast<unsigned>(c.size));
        auto const name = "size-" + std::to_string(c.size) + ".pdf";
        auto const queued = queue_file(bytes, name);
        cycle();
        auto const done = item(queued.id);
        EXPECT_EQ(done.state, QueueItemState::Completed);
        auto const sent = puts();
        std::vector<std::size_t> sizes;
        for (auto const& put : sent) {
            sizes.push_back(put.body_size);
            auto const length = std::find_if(put.headers.begin(), put.headers.end(),
                                             [](auto const& h) { return h.first == "Content-Length"; });
            // Guards the dereference on the next line when the header is absent.
            ASSERT_NE(length, put.headers.end());
            EXPECT_EQ(length->second, std::to_string(put.body_size));
        }
        EXPECT_EQ(sizes, c.sent);
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.back().target.substr(0, sent.back().target.find('?')).ends_with(c.last_target));
        // One PUT means the file went whole and left no part records; with two or more, each part
        // leaves one.
        EXPECT_EQ(done.parts.size(), c.sent.size() > 1 ? c.sent.size() : 0u);
        auto const served = m_service->files_named(name);
        ASSERT_EQ(served.size(), 1u);
        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing megabytes of random
        // bytes.
        EXPECT_TRUE(served[0].bytes == bytes);
    }
}

TEST_F(UploadTest, FailedPartIsResumedWithOnlyTheMissingParts)
{
    // Five parts: four full ones and a last one of 10 bytes.
    auto const bytes = bytes_of(4 * part + 10);
    auto const queued = queue_file(bytes);
    add_fault("PUT", HostKind::storage, "/uploads/*/parts/3", FaultAction::respond, 503);
    // Read before the cycle so that retry_at can be checked exactly; the manual clock moves only
    // when a test advances it.
    auto const start = now();
    cycle();

    auto failed = item(queued.id);
    // A 503 from storage is worth another try, so the item goes back to Queued with one attempt
    // counted and a wait of 2 seconds, rather than to Failed.
    EXPECT_EQ(failed.state, QueueItemState::Queued);
    EXPECT_EQ(failed.attempts, 1u);
    EXPECT_EQ(failed.retry_at, start + 2);
    // Each part is recorded as it succeeds and the failure of part 3 ends the attempt, so 1 and 2
    // are kept and 4 and 5 were never tried.
    ASSERT_EQ(failed.parts.size(), 2u);
    EXPECT_EQ(failed.parts[0].part_number, 1u);
    EXPECT_EQ(failed.parts[1].part_number, 2u);

    // Not due yet: nothing is asked and nothing changes.
    m_service->clear_requests();
    auto const events = changed_events();
    clock().advance(std::chrono::seconds(1));
    cycle();
    EXPECT_TRUE(targets().empty());
    EXPECT_EQ(changed_events(), events);

    // This brings the clock to start + 2, the retry time itself, and an item is due from that
    // second on.
    clock().advance(std::chrono::seconds(1));
    cycle();
    auto const done = item(queued.id);
    EXPECT_EQ(done.state, QueueItemState::Completed);
    // The resumed attempt sends its create again and is given the same session. That match is what
    // lets the recorded parts 1 and 2 stand.
    EXPECT_EQ(done.session, failed.session);
    std::vector<std::string> const expected = {
        std::string("POST /api/v1/clients/") + bakery + "/uploads",
        "PUT /uploads/" + *done.session + "/parts/3",
        "PUT /uploads/" + *done.session + "/parts/4",
        "PUT /uploads/" + *done.session + "/parts/5",
        "POST /api/v1/uploads/" + *done.session + "/complete",
    };
    EXPECT_EQ(targets(), expected);
    // The complete has to name all five parts: 1 and 2 with the ETags kept from the first attempt,
    // 3 to 5 with those just received.
    auto const complete = m_service->requests().back().body;
    EXPECT_NE(complete.find(R"("PartNumber":1},{"ETag":)"), std::string::npos);
    EXPECT_NE(complete.find(R"("PartNumber":5}]})"), std::string::npos);
    auto const served = m_service->files_named("report.pdf");
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].bytes == bytes);
    EXPECT_TRUE(spool_files().empty());
}

TEST_F(UploadTest, PartsRecordedOutOfOrderAreSortedAndNotSentAgain)
{
    auto const bytes = bytes_of(3 * part);
    auto const queued = queue_file(bytes);
    add_fault("PUT", HostKind::storage, "/uploads/*/parts/3", FaultAction::respond, 500);
    cycle();
    // An older record may hold its parts in another order.
    auto stored = item(queued.id);
    ASSERT_EQ(stored.parts.size(), 2u);
    // Part 2 now stands ahead of part 1. If the stored order were used as it is, the complete
    // would list 2, 1, 3 instead of rising part numbers.
    std::swap(stored.parts[0], stored.parts[1]);
    ASSERT_TRUE(store::update_queue_item(store(), stored));

    clock().advance(std::chrono::seconds(2));
    m_service->clear_requests();
    cycle();
    auto const done = item(queued.id);
    ASSERT_EQ(done.state, QueueItemState::Completed);
    ASSERT_EQ(done.parts.size(), 3u);
    for (std::uint64_t n = 1; n <= 3; ++n)
        EXPECT_EQ(done.parts[n - 1].part_number, n);
    // Only part 3 goes out: the recorded parts are matched by their number, not by their place in
    // the list.
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_NE(puts()[0].target.find("/parts/3?"), std::string::npos);
    auto const complete = m_service->requests().back().body;
    auto const first = complete.find(R"("PartNumber":1)");
    auto const second = complete.find(R"("PartNumber":2)");
    // These are offsets into the body, so the smaller one is the part listed first.
    EXPECT_LT(first, second);
    EXPECT_TRUE(m_service->files_named("report.pdf").at(0).bytes == bytes);
}

TEST_F(UploadTest, MissingPartAddressFailsAfterTheEarlierPartsAreRecorded)
{
    auto const queued = queue_file(bytes_of(3 * part));
    // A first attempt gives the session and a good address for its part 1.
    add_fault("PUT", HostKind::storage, "/uploads/*/parts/1", FaultAction::respond, 500);
    cycle();
    auto const session = *item(queued.id).session;
    // Rebuilt from the recorded host and target with the query included, because a presigned
    // address doesn't work without its signature. Part 1's failure ended the attempt, so there is
    // one PUT to take it from.
    std::string address;
    for (auto const& request : m_service->requests())
        if (request.method == "PUT")
            address = "https://" + request.host + request.target;
    ASSERT_FALSE(address.empty());

    // The same session again, with addresses for parts 1 and 3 but none for 2. Part 3 can borrow
    // part 1's address because the worker stops at the gap and never uses it.
    answer_create(R"({"data":{"uuid":")" + session + R"(","status":"pending","transport":{"parts":{"1":")" + address
                  + R"(","3":")" + address + R"("}}}})");
    clock().advance(std::chrono::seconds(2));
    m_service->clear_requests();
    cycle();
    auto const failed = item(queued.id);
    // Failed, not Queued: a gap in the answer isn't retried on its own, and the error text leaves
    // the retry to the user.
    EXPECT_EQ(failed.state, QueueItemState::Failed);
    EXPECT_EQ(failed.error, "An upload part is missing. Retry the upload");
    // Part 1 was sent and stored before the gap was met, so its record survives the failure.
    ASSERT_EQ(failed.parts.size(), 1u);
    EXPECT_EQ(failed.parts[0].part_number, 1u);
    EXPECT_EQ(puts().size(), 1u);
}

TEST_F(UploadTest, SessionIdThatIsNotAnIdSendsNothingMore)
{
    auto const queued = queue_file(bytes_of(2 * part));
    // The session id becomes a segment of later request paths, where "../" would point at another
    // resource. Anything that isn't a uuid therefore ends the item before it is stored or used.
    answer_create(R"({"data":{"uuid":"../files/x","status":"pending","transport":{"parts":{}}}})");
    cycle();
    auto const failed = item(queued.id);
    EXPECT_EQ(failed.state, QueueItemState::Failed);
    EXPECT_EQ(failed.error, "The server could not confirm this upload");
    EXPECT_EQ(failed.session, std::nullopt) << "never stored";
    EXPECT_EQ(targets(), std::vector<std::string>{std::string("POST /api/v1/clients/") + bakery + "/uploads"});
}

TEST_F(UploadTest, PartsOfAnotherSessionAreSentAgainToTheOneTheServiceGives)
{
    auto const bytes = bytes_of(2 * part + 10);
    auto const queued = queue_file(bytes);
    add_fault("PUT", HostKind::storage, "/uploads/*/parts/3", FaultAction::respond, 500);
    cycle();
    // As if an earlier session of this operation had ended on the service.
    auto stored = item(queued.id);
    auto const session = *stored.session;
    ASSERT_EQ(stored.parts.size(), 2u);
    // The record now names a session other than the one the service will give. Parts 1 and 2 were
    // sent to the service's session, but by this record they belong elsewhere.
    stored.session = "0b1e5d4c-3f2a-4e6b-8c7d-9a0f1e2d3c4b";
    for (auto& sent : stored.parts)
        sent.etag = "\"elsewhere\"";
    ASSERT_TRUE(store::update_queue_item(store(), stored));

    clock().advance(std::chrono::seconds(2));
    m_service->clear_requests();
    cycle();
    auto const done = item(queued.id);
    ASSERT_EQ(done.state, QueueItemState::Completed) << done.error.value_or("");
    EXPECT_EQ(done.session, session);
    // All three parts go out, not just the missing third: part records count only for the session
    // they were stored with, so a change of session discards them.
    EXPECT_EQ(puts().size(), 3u);
    EXPECT_TRUE(m_service->files_named("report.pdf").at(0).bytes == bytes);
}

TEST_F(UploadTest, SessionStatusDecidesWhetherAnythingIsSent)
{
    // file is raw JSON placed straight after the status value, so a non-empty one has to begin
    // with a comma.
    struct Case {
        char const* status;
        char const* file;
        QueueItemState state;
        std::optional<std::string> error;
    };
    // A completed session needs a file in the answer to count as success; without one the item
    // fails. An empty status ends the same way as "cancelled".
    for (auto const& c : {
             Case{"completed",
                  R"(,"file":{"web_url":"https://workspace.localhost/f/1","version":1},)"
                  R"("request_item":{"attached":true})",
                  QueueItemState::Completed, std::nullopt},
             Case{"completed", "", QueueItemState::Failed, "The uploaded file could not be found"},
             Case{"cancelled", "", QueueItemState::Failed,
                  "This upload was cancelled. Add the file again to upload it"},
             Case{"", "", QueueItemState::Failed, "This upload was cancelled. Add the file again to upload it"},
         }) {
        SCOPED_TRACE(std::string(c.status) + c.file);
        auto const queued = queue_file(bytes_of(100));
        answer_create(std::string(R"({"data":{"uuid":"s-1","status":")") + c.status + "\"" + c.file + "}}");
        // This drops the requests recorded so far but not the scripted answer, which the cycle
        // below still meets.
        m_service->clear_requests();
        // Notices add up over the cases, so the check is against the count before this cycle.
        auto const notices_before = notices().size();
        cycle();
        auto const ended = item(queued.id);
        EXPECT_EQ(ended.state, c.state);
        EXPECT_EQ(ended.error, c.error);
        EXPECT_EQ(ended.session, std::nullopt) << "not an id, so never stored";
        EXPECT_EQ(targets().size(), 1u) << "no transfer and no complete request";
        if (c.state == QueueItemState::Completed) {
            EXPECT_EQ(ended.web_url, "https://workspace.localhost/f/1");
            // The label stands in for both the request and the item's name.
            ASSERT_EQ(notices().size(), notices_before + 1);
            EXPECT_EQ(notices().back(),
                      std::make_pair(std::string("Added to the request"),
                                     std::string("report.pdf is attached to the request.")));
        }
    }
}

TEST_F(UploadTest, VersionTargetWinsOverDestination)
{
    auto queued = queue_file(bytes_of(100));
    // The item keeps the destination queue_file() gave it, so both targets are set and the worker
    // has to choose. The third value is the version the edit was based on.
    queued.version_of = records::VersionTarget{"9823BEB1-E6BA-4AD7-8DE4-5321AD915A36", bakery, 2, "edit-1"};
    ASSERT_TRUE(store::update_queue_item(store(), queued));
    std::vector<std::uint32_t> saved;
    m_neighbours.record_saved_version = [&](store::Store const&, std::string_view, records::QueueItem const&,
                                            std::uint32_t version, std::uint64_t) -> records::Result<void> {
        saved.push_back(version);
        return records::ok();
    };
    // SetUp made its worker before the callback was set; this one is made with it.
    m_worker = std::make_unique<worker::Worker>(app(), m_neighbours);
    cycle();
    auto const done = item(queued.id);
    EXPECT_EQ(done.state, QueueItemState::Completed);
    // The new version is one above its base: 2 gives 3, reported once.
    EXPECT_EQ(saved, std::vector<std::uint32_t>{3});
    auto const requests = m_service->requests();
    EXPECT_EQ(requests[0].target, "/api/v1/files/9823BEB1-E6BA-4AD7-8DE4-5321AD915A36/uploads");
    // The item's own destination must not leak into a version upload, whose address already names
    // the file.
    EXPECT_EQ(requests[0].body.find("destination"), std::string::npos);
    EXPECT_NE(requests[0].body.find(R"("base_version":2,)"), std::string::npos);
}

TEST_F(UploadTest, TargetThatCannotBeSentIsRefusedBeforeAnyRequest)
{
    auto no_destination = queue_file(bytes_of(5));
    no_destination.destination.reset();
    ASSERT_TRUE(store::update_queue_item(store(), no_destination));
    auto bad_version = queue_file(bytes_of(6));
    bad_version.version_of = records::VersionTarget{"not-a-uuid", bakery, 1, "edit-1"};
    ASSERT_TRUE(store::update_queue_item(store(), bad_version));
    // One cycle takes both items: the refusal of the first doesn't keep the second from being
    // handled.
    cycle();
    EXPECT_EQ(item(no_destination.id).error, "Choose a Client and folder");
    EXPECT_EQ(item(bad_version.id).error, "This Client or folder is unavailable");
    EXPECT_EQ(item(bad_version.id).state, QueueItemState::Failed);
    EXPECT_TRUE(targets().empty());
}

TEST_F(UploadTest, CancelDuringAPartLetsThatPartFinishAndSendsNoMore)
{
    auto const queued = queue_file(bytes_of(4 * part));
    devservice::FaultScript slow;
    slow.method = "PUT";
    slow.host = HostKind::storage;
    slow.path = "/uploads/*/parts/2";
    slow.action = FaultAction::delay;
    slow.delay = std::chrono::seconds(4);
    m_service->add_fault(slow);

    // The pass runs on its own thread because the cancel has to arrive while a part is in transit.
    std::thread pass([this] { cycle(); });
    // The create, part 1 and part 2 each open a connection; part 2 is then held by the service.
    bool const in_part_two = eventually([&] { return connections() >= 3; });
    // The request goes through the store, where the running pass finds it once part 2 has been
    // answered.
    ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
    pass.join();
    ASSERT_TRUE(in_part_two);

    auto const ended = item(queued.id);
    EXPECT_EQ(ended.state, QueueItemState::Cancelled);
    // Part 2 was under way when the cancel came, so it is finished and recorded; the cancel takes
    // effect before part 3.
    ASSERT_EQ(ended.parts.size(), 2u);
    std::vector<std::string> const expected = {
        std::string("POST /api/v1/clients/") + bakery + "/uploads",
        "PUT /uploads/" + *ended.session + "/parts/1",
        "PUT /uploads/" + *ended.session + "/parts/2",
        "DELETE /api/v1/uploads/" + *ended.session,
    };
    EXPECT_EQ(targets(), expected);
    // A cancelled item gives up its staged copy, and the DELETE above ends the session on the
    // service.
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(m_service->files_named("report.pdf").empty());
    EXPECT_TRUE(notices().empty());
}

} // namespace
} // namespace vensilor::testing
