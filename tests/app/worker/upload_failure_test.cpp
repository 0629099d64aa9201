/*
 * Drives the upload worker one pass at a time with cycle(), against a service whose answers are
 * scripted through faults and a clock that the tests move by hand. Each test queues a file, sets
 * up the answers it needs, runs a pass and reads back the stored item, the notices or the requests
 * the service saw. Waiting is stored in the item as retry_at, so a test has to advance the clock
 * that far before a further pass takes the item up again. The first group follows failing uploads
 * to their retry, restart or end; the second follows cancellations, which are stored as a request
 * and carried out by the next pass.
 */
#include <gtest/gtest.h>

#include "app/worker/upload_outcome.hpp"
#include "app/worker/worker_fixture.hpp"

namespace vensilor::testing {
namespace {

using devservice::FaultAction;
using devservice::HostKind;
using records::QueueItemState;

// In these patterns * stands for an id or a part number, so a fault meets the request whatever id
// the run produced.
constexpr char create_path[] = "/api/v1/clients/*/uploads";
constexpr char complete_path[] = "/api/v1/uploads/*/complete";
constexpr char part_path[] = "/uploads/*/parts/*";
// Small files go to this address in one PUT, while files longer than one part use part_path. A
// fault on the wrong one of the two would never be met, so the size a test queues has to fit the
// path it scripts.
constexpr char object_path[] = "/uploads/*/object";

// Title and text of the notice for an upload that failed for good. The title carries the file
// name, so tests comparing with this pair need an item called report.pdf, which is also the name
// queue_file gives when none is passed.
const std::pair<std::string, std::string> did_not_upload{"report.pdf didn't upload", "Open Vensilor to retry."};

class UploadFailureTest : public WorkerTest { };

// Each answer of the service and storage, and what becomes of the item after one attempt.
TEST_F(UploadFailureTest, EachFailureIsPassingOrFinalByItsKind)
{
    // Passing keeps the item queued with one attempt counted and a wait; Final ends it as Failed
    // with a notice; Restarted queues it afresh with no attempt counted and nothing kept of the
    // old session.
    enum class Outcome { Passing, Final, Restarted };
    struct Case {
        char const* name;
        char const* method;
        HostKind host;
        char const* path;
        FaultAction action;
        int status;
        Outcome outcome;
        // Three meanings: a text must match exactly, an empty text means the item must carry no
        // error, and a null pointer means there must be some error whose wording is left open.
        char const* error;
        std::uint64_t size;
    };
    std::uint64_t const whole = 2000;
    // One full part and a second of 5 bytes, which is enough to make the worker send parts instead
    // of the whole object.
    std::uint64_t const parts = part + 5;
    // The status decides more than the request does: 500 and even 302 are tried again, 404, 409
    // and 401 are final, and 410 starts over, whether it comes from create, a part or complete. A
    // dropped connection has no status and counts as passing. The expired address and the wrong
    // ETag are scripted with status 0, yet must end with 403 and 400 in the item's error.
    std::vector<Case> const cases = {
        {"create 500", "POST", HostKind::workspace, create_path, FaultAction::respond, 500, Outcome::Passing,
         "The server could not accept this request (500)", whole},
        {"create 302", "POST", HostKind::workspace, create_path, FaultAction::respond, 302, Outcome::Passing,
         "The server could not accept this request (302)", whole},
        {"create 404", "POST", HostKind::workspace, create_path, FaultAction::respond, 404, Outcome::Final,
         "The server could not accept this request (404)", whole},
        {"create 409", "POST", HostKind::workspace, create_path, FaultAction::respond, 409, Outcome::Final,
         "The server could not accept this request (409)", whole},
        {"create 401", "POST", HostKind::workspace, create_path, FaultAction::respond, 401, Outcome::Final,
         "Sign in again to continue", whole},
        {"create 410", "POST", HostKind::workspace, create_path, FaultAction::respond, 410, Outcome::Restarted, "",
         whole},
        {"create dropped", "POST", HostKind::workspace, create_path, FaultAction::drop, 0, Outcome::Passing, nullptr,
         whole},
        {"part 500", "PUT", HostKind::storage, part_path, FaultAction::respond, 500, Outcome::Passing,
         "The server could not accept this request (500)", parts},
        {"part 410", "PUT", HostKind::storage, part_path, FaultAction::respond, 410, Outcome::Restarted, "", parts},
        {"part dropped", "PUT", HostKind::storage, part_path, FaultAction::drop, 0, Outcome::Passing, nullptr, parts},
        {"whole file expired address", "PUT", HostKind::storage, object_path, FaultAction::expired_address, 0,
         Outcome::Final, "The server could not accept this request (403)", whole},
        {"part wrong ETag", "PUT", HostKind::storage, part_path, FaultAction::wrong_etag, 0, Outcome::Final,
         "The server could not accept this request (400)", parts},
        {"complete 500", "POST", HostKind::workspace, complete_path, FaultAction::respond, 500, Outcome::Passing,
         "The server could not accept this request (500)", whole},
        {"complete 410", "POST", HostKind::workspace, complete_path, FaultAction::respond, 410, Outcome::Restarted, "",
         whole},
    };
    // All cases share one store, service and clock, so each has to leave no waiting item and no
    // unused fault behind for the next.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const queued = queue_file(bytes_of(c.size), "report.pdf");
        // Without a count the fault is used up by one matching request, which is why the second
        // pass further down can succeed.
        add_fault(c.method, c.host, c.path, c.action, c.status);
        // Notices pile up over the cases, so each case compares with the number it found rather
        // than with zero.
        auto const notices_before = notices().size();
        auto const start = now();
        cycle();
        auto const after = item(queued.id);
        switch (c.outcome) {
        case Outcome::Passing:
            EXPECT_EQ(after.state, QueueItemState::Queued);
            EXPECT_EQ(after.attempts, 1u);
            // The first step of the back-off, 1 << 1 = 2 seconds. The exact comparison works
            // because the clock stands still during the pass.
            EXPECT_EQ(after.retry_at, start + 2);
            EXPECT_EQ(notices().size(), notices_before);
            break;
        case Outcome::Final:
            EXPECT_EQ(after.state, QueueItemState::Failed);
            EXPECT_EQ(after.attempts, 1u);
            // Has to stop the test on a mismatch, since back() on an empty list is undefined.
            ASSERT_EQ(notices().size(), notices_before + 1);
            EXPECT_EQ(notices().back(), did_not_upload);
            break;
        case Outcome::Restarted:
            EXPECT_EQ(after.state, QueueItemState::Queued);
            EXPECT_EQ(after.attempts, 0u);
            // Zero makes the item due at once; a restart is not made to wait like a failure.
            EXPECT_EQ(after.retry_at, 0u);
            EXPECT_EQ(after.session, std::nullopt);
            EXPECT_TRUE(after.parts.empty());
            ASSERT_TRUE(after.operation_uuid);
            // The first operation id is the item's own id. A restart needs another one, or the
            // service would link the new upload to the session it has just declared gone.
            EXPECT_NE(*after.operation_uuid, queued.id);
            // The text form of a UUID: 32 hex digits and 4 hyphens.
            EXPECT_EQ(after.operation_uuid->size(), 36u);
            EXPECT_EQ(notices().size(), notices_before);
            break;
        }
        // The null test must come before the dereference. The first branch takes a real text, the
        // second the empty one, the last the null pointer.
        if (c.error && *c.error)
            EXPECT_EQ(after.error, c.error);
        else if (c.error)
            EXPECT_EQ(after.error, std::nullopt);
        else
            EXPECT_TRUE(after.error.has_value());
        // The staged copy stays for every outcome short of the item's end.
        std::error_code error;
        // The overload with an error code does not throw, so a file system error shows as a failed
        // expectation instead of ending the test.
        EXPECT_TRUE(std::filesystem::exists(after.spool, error));

        // Every item that is still waiting goes up once it is due, exactly once.
        if (c.outcome != Outcome::Final) {
            // Exactly the wait of a passing failure, so this also shows that an item is due when
            // the clock equals retry_at. A restarted item was due already.
            clock().advance(std::chrono::seconds(2));
            cycle();
            EXPECT_EQ(item(queued.id).state, QueueItemState::Completed);
        }
        // Asked for in each case, including those already completed, so the request must be
        // accepted for ended items too. For a failed item it is what lets the next pass finish it.
        ASSERT_TRUE(store::request_cancel(store(), key(), queued.id)); // out of the later cases' way
        clock().advance(std::chrono::seconds(2));
        cycle();
    }
}

// The two-factor code puts an item on hold when the workspace service sends it. From storage the
// same body has no such meaning: the 403 alone decides, and the item fails.
TEST_F(UploadFailureTest, TransferRefusalIsItsStatusEvenWithTheServiceTwoFactorBody)
{
    auto const queued = queue_file(bytes_of(3000));
    devservice::FaultScript refused;
    refused.method = "PUT";
    refused.host = HostKind::storage;
    refused.path = object_path;
    refused.status = 403;
    refused.headers = {{"Content-Type", "application/json"}};
    refused.body = R"({"code":"two_factor_setup_required"})";
    m_service->add_fault(refused);
    // Added behind the 403 for the same address. The expected error names 403, so the item must
    // end on the first refusal and not on this one.
    add_fault("PUT", HostKind::storage, object_path, FaultAction::respond, 401);
    cycle();
    auto const after = item(queued.id);
    EXPECT_EQ(after.state, QueueItemState::Failed);
    EXPECT_EQ(after.error, "The server could not accept this request (403)");
}

TEST_F(UploadFailureTest, StalledTransferIsPassingAndTheNextAttemptSendsIt)
{
    // Long enough that a busy machine never pauses a moving part this long.
    m_config.http.stall_limit = std::chrono::seconds(2);
    start_app();
    auto const bytes = bytes_of(part + 100);
    auto const queued = queue_file(bytes);
    devservice::FaultScript held;
    held.method = "PUT";
    held.host = HostKind::storage;
    // Names part 2 instead of using *, so part 1 gets through and the test can check that its
    // record outlives the failed attempt.
    held.path = "/uploads/*/parts/2";
    held.action = FaultAction::delay;
    // Must stay well above the 2 second stall limit, or the answer would arrive before the worker
    // gives up.
    held.delay = std::chrono::seconds(15);
    m_service->add_fault(held);
    cycle();
    auto const after = item(queued.id);
    EXPECT_EQ(after.state, QueueItemState::Queued);
    EXPECT_EQ(after.attempts, 1u);
    EXPECT_EQ(after.error, "The connection failed. Check your internet connection and retry");
    // Part 1 stays recorded after a passing failure, in contrast to a 410, which empties the list.
    EXPECT_EQ(after.parts.size(), 1u);
    clock().advance(std::chrono::seconds(2));
    cycle();
    EXPECT_EQ(item(queued.id).state, QueueItemState::Completed);
    ASSERT_EQ(m_service->files_named("report.pdf").size(), 1u);
    EXPECT_TRUE(m_service->files_named("report.pdf")[0].bytes == bytes);
}

// A staged copy cut short after it was queued cannot give the bytes its row names: the fault is
// the local copy, told at once, and no later attempt is made as if the network would bring them.
TEST_F(UploadFailureTest, StagedCopyCutShortFailsAtOnceAsLocalStorage)
{
    struct Case {
        char const* name;
        std::uint64_t size;
        std::uint64_t kept;
        // Parts that were whole in the shortened copy and so went up before the missing bytes were
        // noticed.
        std::size_t parts_sent;
    };
    // With part + 5 bytes queued, keeping part - 100 leaves even part 1 short, so nothing is sent.
    // Keeping part + 2 leaves part 1 whole, so it is sent, and part 2 then finds 2 of its 5 bytes.
    std::vector<Case> const cases = {
        {"whole file", 2000, 1000, 0},
        {"first part", part + 5, part - 100, 0},
        {"last part", part + 5, part + 2, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const queued = queue_file(bytes_of(c.size));
        // Cut after queueing, so the row still holds the full size and the two disagree.
        std::filesystem::resize_file(queued.spool, c.kept);
        auto const notices_before = notices().size();
        cycle();
        auto const after = item(queued.id);
        EXPECT_EQ(after.state, QueueItemState::Failed);
        EXPECT_EQ(after.attempts, 1u);
        EXPECT_EQ(after.error, "Local storage is unavailable");
        EXPECT_EQ(after.parts.size(), c.parts_sent);
        ASSERT_EQ(notices().size(), notices_before + 1);
        EXPECT_EQ(notices().back(), did_not_upload);

        m_service->clear_requests();
        // Far beyond the 2 second wait a first passing failure would get, so silence here means
        // the item has ended and is not merely waiting. Failed items of the earlier cases are
        // covered as well, since they are still in the queue.
        clock().advance(std::chrono::seconds(100));
        cycle();
        EXPECT_TRUE(targets().empty());
        EXPECT_EQ(item(queued.id).attempts, 1u);
    }
    // Holds for the last case too: a part that was sent does not become a file without the
    // complete request.
    EXPECT_TRUE(m_service->files_named("report.pdf").empty());
}

TEST_F(UploadFailureTest, FivePassingFailuresWaitLongerEachTimeAndTheSixthIsFinal)
{
    auto const queued = queue_file(bytes_of(100));
    // The final 0 is the count and keeps the fault in force, as all six attempts have to meet it.
    // The 0 before it is the unused status.
    add_fault("POST", HostKind::workspace, create_path, FaultAction::drop, 0, 0);
    for (std::uint32_t attempt = 1; attempt <= 5; ++attempt) {
        auto const start = now();
        cycle();
        auto const after = item(queued.id);
        EXPECT_EQ(after.attempts, attempt);
        EXPECT_EQ(after.state, QueueItemState::Queued);
        // The wait doubles with the attempts: 2, 4, 8, 16 and 32 seconds. Attempt 3, for example,
        // gives 1 << 3 = 8.
        EXPECT_EQ(after.retry_at, start + (1u << attempt));
        clock().advance(std::chrono::seconds(1u << attempt));
    }
    EXPECT_TRUE(notices().empty());
    // The loop's last step has already moved the clock by 32 seconds, so the sixth attempt is due
    // now.
    cycle();
    auto const failed = item(queued.id);
    EXPECT_EQ(failed.attempts, 6u);
    EXPECT_EQ(failed.state, QueueItemState::Failed);
    EXPECT_EQ(notices(), std::vector{did_not_upload});
    // A failed item without a cancel request is not taken again.
    m_service->clear_requests();
    // Longer than the 64 seconds that a seventh attempt would wait if the doubling went on.
    clock().advance(std::chrono::seconds(100));
    cycle();
    EXPECT_TRUE(targets().empty());
}

TEST_F(UploadFailureTest, TwoFactorWaitShowsOneNoticePerItemAndCountsNoAttempt)
{
    auto const first = queue_file(bytes_of(100), "a.pdf");
    auto const second = queue_file(bytes_of(101), "b.pdf");
    // Three answers for two items: the first pass uses one for each, and the third is left for the
    // first item a minute later. The second item then meets the service's normal answer.
    add_fault("POST", HostKind::workspace, create_path, FaultAction::two_factor, 0, 3);
    auto const start = now();
    cycle();
    std::pair<std::string, std::string> const waiting{
        "Uploads are waiting",
        "Your workspace requires two-factor authentication. Set it up on the Vensilor website "
        "and they upload by themselves."};
    // The text names no file, so the two notices are equal and only their number shows that each
    // item got its own.
    EXPECT_EQ(notices(), (std::vector{waiting, waiting}));
    for (auto const& id : {first.id, second.id}) {
        auto const after = item(id);
        EXPECT_EQ(after.state, QueueItemState::Queued);
        // The wait is a fixed 60 seconds and no attempt is counted, so an item can wait for the
        // user as long as it takes without nearing the sixth, final attempt.
        EXPECT_EQ(after.attempts, 0u);
        EXPECT_EQ(after.retry_at, start + 60);
        EXPECT_EQ(after.error,
                  "Your workspace requires two-factor authentication. Set it up on the Vensilor "
                  "website, then try again.");
    }
    // One second short of the wait, to show that nothing is sent early; the single second further
    // down makes both items due.
    clock().advance(std::chrono::seconds(59));
    m_service->clear_requests();
    cycle();
    EXPECT_TRUE(targets().empty());
    clock().advance(std::chrono::seconds(1));
    cycle();
    // Still required for the first: no second notice; the second goes up.
    EXPECT_EQ(notices().size(), 2u);
    EXPECT_EQ(item(first.id).retry_at, now() + 60);
    EXPECT_EQ(item(second.id).state, QueueItemState::Completed);
}

class CancelTest : public WorkerTest { };

TEST_F(CancelTest, CancelBeforeAnythingWasSentNeedsNoDelete)
{
    auto const queued = queue_file(bytes_of(100));
    ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
    cycle();
    auto const after = item(queued.id);
    EXPECT_EQ(after.state, QueueItemState::Cancelled);
    // The item has no session, but one might exist that was never stored, so the worker asks by
    // operation id. Nothing is found, so this lookup is the whole exchange and no DELETE follows.
    EXPECT_EQ(
        targets(),
        std::vector<std::string>{std::string("GET /api/v1/clients/") + bakery + "/uploads/operations/" + queued.id});
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(changed_events(), 1u);
    // An ended item is never taken again.
    clock().advance(std::chrono::seconds(10));
    cycle();
    // The requests were not cleared, so the one seen here is still the lookup from before.
    EXPECT_EQ(targets().size(), 1u);
}

// A session missing from the item (the program stopped before it stored it), or one that is not
// an id, is found again by the upload's operation and deleted.
TEST_F(CancelTest, SessionMissingOrNotAnIdIsLookedUpStoredAndDeleted)
{
    // The second value would change the address if it were put into the DELETE path as it stands,
    // so it has to be treated like a missing session.
    for (auto const& stored_session : {std::optional<std::string>(), std::optional<std::string>("x/../../clients")}) {
        SCOPED_TRACE(stored_session.value_or("none"));
        auto const queued = queue_file(bytes_of(2 * part));
        // Failing at a part, after create has succeeded, leaves a queued item with a real session,
        // which the test then overwrites in the store.
        add_fault("PUT", HostKind::storage, part_path, FaultAction::respond, 500);
        cycle();
        auto stored = item(queued.id);
        auto const session = *stored.session;
        stored.session = stored_session;
        ASSERT_TRUE(store::update_queue_item(store(), stored));
        ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
        m_service->clear_requests();
        // Passes the 2 second wait left by the failed attempt, so the item is due when the pass
        // runs.
        clock().advance(std::chrono::seconds(2));
        cycle();
        auto const after = item(queued.id);
        EXPECT_EQ(after.state, QueueItemState::Cancelled);
        // The id found by the lookup replaces what was stored.
        EXPECT_EQ(after.session, session);
        std::vector<std::string> const expected = {
            std::string("GET /api/v1/clients/") + bakery + "/uploads/operations/" + queued.id,
            "DELETE /api/v1/uploads/" + session,
        };
        EXPECT_EQ(targets(), expected);
        EXPECT_TRUE(spool_files().empty());
        EXPECT_TRUE(notices().empty());
    }
}

TEST_F(CancelTest, UploadTheServiceCompletedMeanwhileEndsCompletedWithoutNotice)
{
    // The service completes the upload, but its answer breaks off before any of its body.
    auto const queued = queue_file(bytes_of(500));
    devservice::FaultScript cut;
    cut.method = "POST";
    cut.host = HostKind::workspace;
    cut.path = complete_path;
    cut.action = FaultAction::stall;
    cut.stall_after = 0;
    cut.delay = std::chrono::milliseconds(1);
    m_service->add_fault(cut);
    cycle();
    // Without an answer the worker cannot know the upload is complete, so it counts a passing
    // failure and the item can still be cancelled.
    ASSERT_EQ(item(queued.id).state, QueueItemState::Queued);
    ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
    clock().advance(std::chrono::seconds(2));
    m_service->clear_requests();
    ASSERT_EQ(m_service->files_named("report.pdf").size(), 1u);
    cycle();
    auto const after = item(queued.id);
    EXPECT_EQ(after.state, QueueItemState::Completed);
    EXPECT_TRUE(after.web_url);
    // The DELETE cannot undo a finished upload, so the worker reads the session next. The answer
    // to complete was lost, which leaves this exchange as the source of the final state and the
    // web address.
    EXPECT_EQ(targets(),
              (std::vector<std::string>{"DELETE /api/v1/uploads/" + *after.session,
                                        "GET /api/v1/uploads/" + *after.session}));
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(m_service->files_named("report.pdf").size(), 1u);
}

TEST_F(CancelTest, DeleteOfASessionThatIsGoneEndsCancelled)
{
    // Both answers mean there is nothing left to delete, which is what the cancellation wanted, so
    // they end the item without an error or a notice.
    for (int const status : {404, 410}) {
        SCOPED_TRACE(status);
        auto const queued = queue_file(bytes_of(2 * part));
        add_fault("PUT", HostKind::storage, part_path, FaultAction::respond, 500);
        cycle();
        ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
        add_fault("DELETE", HostKind::workspace, "/api/v1/uploads/*", FaultAction::respond, status);
        auto const notices_before = notices().size();
        clock().advance(std::chrono::seconds(2));
        cycle();
        auto const after = item(queued.id);
        EXPECT_EQ(after.state, QueueItemState::Cancelled);
        EXPECT_EQ(notices().size(), notices_before);
        EXPECT_TRUE(spool_files().empty());
    }
}

// A cancellation the service keeps refusing is asked again after the upload's back-off, never at
// every pass, and its notice is shown once for one error text.
TEST_F(CancelTest, RefusedCancellationWaitsLongerEachTimeAndTellsOnce)
{
    struct Case {
        char const* name;
        int status;
        char const* error;
    };
    // A 403 is reported by its status. After a 409 the outcome depends on the session: here it is
    // still pending, so the item gets the text for an unconfirmed cancellation.
    for (auto const& c : {Case{"refused", 403, "The server could not accept this request (403)"},
                          Case{"conflict while pending", 409, "Cancellation could not be confirmed. Retry"}}) {
        SCOPED_TRACE(c.name);
        auto const queued = queue_file(bytes_of(2 * part));
        add_fault("PUT", HostKind::storage, part_path, FaultAction::respond, 500);
        cycle();
        ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
        // Count 0 keeps the refusal in force for all rounds, until clear_faults() lifts it.
        add_fault("DELETE", HostKind::workspace, "/api/v1/uploads/*", FaultAction::respond, c.status, 0);
        auto const notices_before = notices().size();
        clock().advance(std::chrono::seconds(2));

        std::uint64_t previous_wait = 0;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            auto const start = now();
            m_service->clear_requests();
            cycle();
            EXPECT_FALSE(targets().empty());
            auto const after = item(queued.id);
            // Failed is not the end while a cancel request stands: unlike a failed upload without
            // one, this item has a retry_at and is taken again.
            EXPECT_EQ(after.state, QueueItemState::Failed);
            EXPECT_EQ(after.error, c.error);
            // Guards the unsigned subtractions below: with retry_at before start they would wrap
            // to a huge wait, and an equal value would make previous_wait - 1 wrap.
            ASSERT_GT(after.retry_at, start);
            EXPECT_GT(after.retry_at - start, previous_wait);
            // The wait has a ceiling. Strict growth can be expected here because three rounds do
            // not reach it.
            EXPECT_LE(after.retry_at - start, worker::longest_cancel_wait_seconds);
            previous_wait = after.retry_at - start;
            // Compared with the count from before the first round, so a second notice for the same
            // error in a later round would fail here.
            ASSERT_EQ(notices().size(), notices_before + 1);
            EXPECT_EQ(notices().back(), did_not_upload);
            // Not asked again before then.
            m_service->clear_requests();
            // Stops one second before the item is due. A wait of 4, for example, must stay silent
            // at second 3 and ask again at second 4, where the next round starts.
            clock().advance(std::chrono::seconds(previous_wait - 1));
            cycle();
            EXPECT_TRUE(targets().empty());
            clock().advance(std::chrono::seconds(1));
        }
        // Once the service agrees, the item ends.
        m_service->clear_faults();
        cycle();
        EXPECT_EQ(item(queued.id).state, QueueItemState::Cancelled);
        EXPECT_TRUE(spool_files().empty());
    }
}

TEST_F(CancelTest, SessionIdFromTheLookupThatIsNotAnIdIsNeverStored)
{
    auto const queued = queue_file(bytes_of(100));
    ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
    // An id from the service is checked like a stored one, since this value would lead the DELETE
    // to another path. With no usable session the item fails and keeps none.
    answer_with("GET", "/api/v1/clients/*/uploads/operations/*",
                R"({"data":{"uuid":"../files/x","status":"pending"}})");
    cycle();
    auto const after = item(queued.id);
    EXPECT_EQ(after.state, QueueItemState::Failed);
    EXPECT_EQ(after.session, std::nullopt);
    EXPECT_EQ(after.error, "Cancellation could not be confirmed. Retry");
}

TEST_F(CancelTest, CompletedSessionWithoutAFileIsAskedAgainLaterAndLaterStill)
{
    auto const queued = queue_file(bytes_of(2 * part));
    add_fault("PUT", HostKind::storage, part_path, FaultAction::respond, 500);
    cycle();
    auto const session = *item(queued.id).session;
    ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
    clock().advance(std::chrono::seconds(2));

    std::uint64_t previous_wait = 0;
    for (int round = 0; round < 3; ++round) {
        // Both answers serve one request each, so they are set again in every round. The 409
        // refuses the DELETE, and the GET then reports a completed session without naming a file.
        add_fault("DELETE", HostKind::workspace, "/api/v1/uploads/*", FaultAction::respond, 409);
        // The first raw string ends just after the quote that opens the uuid value, and the second
        // begins with the quote that closes it.
        answer_with("GET", "/api/v1/uploads/*", R"({"data":{"uuid":")" + session + R"(","status":"completed"}})");
        auto const start = now();
        cycle();
        auto const after = item(queued.id);
        // Neither Completed, as there is no file to show, nor Cancelled, as the service says the
        // upload finished. The item stays in between, without a notice, and asks again later.
        EXPECT_EQ(after.state, QueueItemState::Cancelling);
        ASSERT_GT(after.retry_at, start);
        EXPECT_GT(after.retry_at - start, previous_wait);
        EXPECT_LE(after.retry_at - start, worker::longest_cancel_wait_seconds);
        previous_wait = after.retry_at - start;
        // Not asked again before then.
        m_service->clear_requests();
        clock().advance(std::chrono::seconds(previous_wait - 1));
        cycle();
        EXPECT_TRUE(targets().empty());
        clock().advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(notices().empty());
    // No scripted answers are left and the last wait has passed, so the DELETE reaches the service
    // itself, where the upload was never completed.
    cycle();
    EXPECT_EQ(item(queued.id).state, QueueItemState::Cancelled);
}

TEST_F(CancelTest, VersionUploadOutcomesReachTheEditingSession)
{
    std::vector<std::string> calls;
    // The two callbacks record what the worker reports to the editing side, in order. They hold
    // calls by reference and report success, so the worker carries on as usual. Both are set
    // before start_app() so that they are in place when the app starts.
    m_neighbours.mark_edit_failed = [&](store::Store const&, std::string_view, records::QueueItem const&) {
        calls.push_back("failed");
        return records::ok();
    };
    m_neighbours.release_pending_save = [&](store::Store const&, std::string_view, records::QueueItem const&,
                                            records::EditSessionState state) {
        calls.push_back(std::string("release ") + std::string(records::edit_session_state_names[std::size_t(state)]));
        return records::ok();
    };
    start_app();
    // Queues an ordinary upload and then turns its row into a new version of an existing file.
    // This must happen before the next pass, or the item would go up as a plain file.
    auto versioned = [&](std::uint32_t base) {
        auto queued = queue_file(bytes_of(100), "Client contact sheet.docx");
        queued.version_of = records::VersionTarget{"9823beb1-e6ba-4ad7-8de4-5321ad915a36", bakery, base, "edit-1"};
        EXPECT_TRUE(store::update_queue_item(store(), queued));
        return queued;
    };
    // The stale base version is refused with 409.
    auto const conflict = versioned(1);
    cycle();
    // A 409 on a plain upload gives the general text with the status. For a version it means the
    // base is out of date, so it gets its own error and notice, and the session is released as a
    // conflict.
    EXPECT_EQ(item(conflict.id).error, "This file changed in Vensilor after you opened it");
    EXPECT_EQ(item(conflict.id).state, QueueItemState::Failed);
    EXPECT_EQ(calls, std::vector<std::string>{"release conflict"});
    EXPECT_EQ(notices().back(),
              std::make_pair(std::string("Client contact sheet.docx wasn't saved to Vensilor"),
                             std::string("It changed in Vensilor after you opened it. Open Vensilor to keep your "
                                         "changes as a copy.")));

    // A complete answer without the version cannot be trusted as saved.
    auto const unconfirmed = versioned(2);
    devservice::FaultScript answer;
    answer.method = "POST";
    answer.host = HostKind::workspace;
    answer.path = complete_path;
    answer.status = 200;
    answer.headers = {{"Content-Type", "application/json"}};
    // The answer looks like success and even has a web address, but lacks the version, so the item
    // must fail instead of completing.
    answer.body = R"({"data":{"uuid":"s","status":"completed","file":{"web_url":"https://x"}}})";
    m_service->add_fault(answer);
    // Cleared so that the next check sees just this item's reports.
    calls.clear();
    cycle();
    EXPECT_EQ(item(unconfirmed.id).error, "The server could not confirm this version");
    EXPECT_EQ(item(unconfirmed.id).state, QueueItemState::Failed);
    // Marked as failed and not released, so the pending save stays with the session and can still
    // be retried or cancelled.
    EXPECT_EQ(calls, std::vector<std::string>{"failed"});
    EXPECT_EQ(notices().back(),
              std::make_pair(std::string("Client contact sheet.docx wasn't saved to Vensilor"),
                             std::string("Check your connection, then retry in Vensilor.")));

    // A cancelled version hands the session back to editing.
    calls.clear();
    // The item has already failed, and the request makes the worker take it up again. Its
    // cancellation must release the session as editing, not as a conflict.
    ASSERT_TRUE(store::request_cancel(store(), key(), unconfirmed.id));
    clock().advance(std::chrono::seconds(2));
    cycle();
    EXPECT_EQ(item(unconfirmed.id).state, QueueItemState::Cancelled);
    EXPECT_EQ(calls, std::vector<std::string>{"release editing"});
}

} // namespace
} // namespace vensilor::testing
