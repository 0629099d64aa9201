/*
 * Covers how a pass picks and orders its work, and how the loop spaces the passes, rather than how
 * a file is transferred. Tests put items into the store in a chosen state, run a cycle, then judge
 * by the requests sent and the change events whether an item was taken. Two of them run the worker
 * on a second thread, to sign out in the middle of an upload and to watch the real loop pause on
 * the manual clock.
 */
#include <gtest/gtest.h>

#include "app/worker/worker_fixture.hpp"

namespace vensilor::testing {
namespace {

using devservice::FaultAction;
using devservice::HostKind;
using records::QueueItemState;

class WorkerLoopTest : public WorkerTest { };

TEST_F(WorkerLoopTest, SignedOutCycleTouchesNothing)
{
    auto const queued = queue_file(bytes_of(100));
    state_signed_out();
    cycle();
    EXPECT_TRUE(targets().empty());
    EXPECT_EQ(changed_events(), 0u);
    EXPECT_EQ(item(queued.id).state, QueueItemState::Queued);
}

TEST_F(WorkerLoopTest, ItemIsTakenWhenDueAndByItsState)
{
    struct Case {
        QueueItemState state;
        std::int64_t retry_from_now;
        bool cancel;
        bool taken;
    };
    // Queued and Uploading items are taken once due. A Failed one is taken only when a cancel was
    // requested, and even then not before its retry time. Completed and Cancelled items stay as
    // they are, whatever was requested.
    std::vector<Case> const cases = {
        {QueueItemState::Queued, 0, false, true},     {QueueItemState::Queued, 1, false, false},
        {QueueItemState::Uploading, -5, false, true}, {QueueItemState::Cancelling, 0, true, true},
        {QueueItemState::Failed, 0, false, false},    {QueueItemState::Failed, 0, true, true},
        {QueueItemState::Failed, 1, true, false},     {QueueItemState::Completed, 0, true, false},
        {QueueItemState::Cancelled, 0, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(records::state_name(c.state)) + " " + std::to_string(c.retry_from_now)
                     + (c.cancel ? " cancel" : ""));
        auto queued = queue_file(bytes_of(100));
        queued.state = c.state;
        // The sum is done in signed numbers because the offset may be negative: a time of 1000
        // with -5 gives 995.
        queued.retry_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(now()) + c.retry_from_now);
        ASSERT_TRUE(store::update_queue_item(store(), queued));
        if (c.cancel) {
            ASSERT_TRUE(store::request_cancel(store(), key(), queued.id));
        }
        m_service->clear_requests();
        auto const events = changed_events();
        cycle();
        EXPECT_EQ(!targets().empty(), c.taken);
        EXPECT_EQ(changed_events() > events, c.taken);
        if (!c.taken) {
            // queued was read before the cancel request, so this also requires that request to
            // leave the item's own fields alone.
            EXPECT_EQ(item(queued.id), queued) << "a skipped item is not written";
        }
        // Out of the later cases' way.
        auto ended = item(queued.id);
        ended.state = QueueItemState::Cancelled;
        ASSERT_TRUE(store::update_queue_item(store(), ended));
    }
}

TEST_F(WorkerLoopTest, ItemsGoOneAfterAnotherEachEventAfterItsItem)
{
    auto const first = queue_file(bytes_of(100), "a.pdf");
    auto const second = queue_file(bytes_of(200), "b.pdf");
    cycle();
    EXPECT_EQ(item(first.id).state, QueueItemState::Completed);
    EXPECT_EQ(item(second.id).state, QueueItemState::Completed);
    auto const requests = targets();
    // Three requests for each item: create, PUT and complete.
    ASSERT_EQ(requests.size(), 6u);
    // The second item's create comes after the first item's complete.
    EXPECT_TRUE(requests[2].ends_with("/complete"));
    // The create body carries the item's id as its operation_uuid, which shows whose create this
    // is.
    EXPECT_NE(m_service->requests()[3].body.find(second.id), std::string::npos);
    // Each: uploading, then its end.
    EXPECT_EQ(changed_events(), 4u);
}

TEST_F(WorkerLoopTest, SignOutDuringAnUploadEndsThePassAfterThatItem)
{
    auto const first = queue_file(bytes_of(100), "a.pdf");
    auto const second = queue_file(bytes_of(200), "b.pdf");
    devservice::FaultScript slow;
    slow.method = "POST";
    slow.host = HostKind::workspace;
    slow.path = "/api/v1/uploads/*/complete";
    slow.action = FaultAction::delay;
    slow.delay = std::chrono::seconds(4);
    m_service->add_fault(slow);
    std::thread pass([this] { cycle(); });
    // The first item's create, PUT and complete each open a connection, so the third means its
    // complete is now being held.
    bool const completing = eventually([&] { return connections() >= 3; });
    state_signed_out();
    pass.join();
    // Checked after the join, since destroying a thread that is still joinable ends the whole
    // process.
    ASSERT_TRUE(completing);
    // Sign-out doesn't break off the item in hand; it is noticed before the next one, which is
    // left unwritten.
    EXPECT_EQ(item(first.id).state, QueueItemState::Completed);
    EXPECT_EQ(item(second.id), second);
    EXPECT_EQ(targets().size(), 3u);
}

TEST_F(WorkerLoopTest, NeighbourStepsRunInOrderAndAFailureStopsNoneOfThem)
{
    std::vector<std::string> calls;
    m_neighbours.scan_edit_changes
        = [&](store::Store const&, std::string_view, worker::WorkerTime) -> records::Result<std::size_t> {
        calls.push_back("scan");
        // The first step fails on purpose, to show that the other two and the upload still run.
        return records::AppError::sql(records::SqlCondition::QueryReturnedNoRows);
    };
    m_neighbours.close_idle_edits
        = [&](store::Store const&, std::string_view, worker::WorkerTime time) -> records::Result<std::size_t> {
        calls.push_back("idle " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count()));
        return std::size_t{2};
    };
    m_neighbours.check_watched_folders = [&](core::App const&, store::Store const&, records::Account const& account,
                                             worker::WorkerTime) { calls.push_back("watched " + account.name); };
    // Builds a new worker with the callbacks set above.
    start_app();
    auto const queued = queue_file(bytes_of(100));
    clock().advance(std::chrono::seconds(3));
    cycle();
    // The 3 seconds advanced since the restart are the time handed to the step, hence "idle 3".
    EXPECT_EQ(calls, (std::vector<std::string>{"scan", "idle 3", "watched Dana Whitfield"}));
    // One for the closed sessions together, two for the item.
    EXPECT_EQ(changed_events(), 3u);
    EXPECT_EQ(item(queued.id).state, QueueItemState::Completed);
}

TEST_F(WorkerLoopTest, RunStartsAtOnceAndPausesAfterEachCycle)
{
    auto const first = queue_file(bytes_of(100), "a.pdf");
    app().run_time().spawn_loop("worker", [copy = app()] { worker::run_worker(copy); });
    // A sleeper means the first pass is over and the loop is pausing. No time was advanced before
    // this, so that pass began at once.
    ASSERT_TRUE(clock().wait_for_sleepers(1));
    EXPECT_EQ(item(first.id).state, QueueItemState::Completed);

    auto const second = queue_file(bytes_of(200), "b.pdf");
    // One millisecond short of the pause, so the loop must still be asleep; the next step reaches
    // 2,000 exactly.
    clock().advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(item(second.id).state, QueueItemState::Queued);
    clock().advance(std::chrono::milliseconds(1));
    // Advancing the clock only wakes the loop's thread, so its work is awaited in real time.
    ASSERT_TRUE(eventually([&] { return item(second.id).state == QueueItemState::Completed; }));
    // Waits for the second pause to begin, so that it is among those checked below.
    ASSERT_TRUE(clock().wait_for_sleepers(1));
    for (auto const& pause : clock().sleeps())
        EXPECT_EQ(pause, std::chrono::milliseconds(2000));
    EXPECT_TRUE(app().stop());
}

TEST_F(WorkerLoopTest, StagedCopiesOfEndedItemsAreRemovedAtTheFirstPass)
{
    // The program stopped after an item ended but before its copy went.
    auto completed = queue_file(bytes_of(100), "a.pdf");
    completed.state = QueueItemState::Completed;
    ASSERT_TRUE(store::update_queue_item(store(), completed));
    auto failed = queue_file(bytes_of(100), "b.pdf");
    failed.state = QueueItemState::Failed;
    ASSERT_TRUE(store::update_queue_item(store(), failed));
    cycle();
    // Only the completed item's copy goes. A failed item keeps its own, which a later retry needs
    // to send.
    EXPECT_EQ(spool_files(), std::vector<std::filesystem::path>{failed.spool});
    EXPECT_TRUE(targets().empty());
}

} // namespace
} // namespace vensilor::testing
