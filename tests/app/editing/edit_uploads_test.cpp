// Changes of working copies reaching the service as new versions through the worker, with the
// dev service over HTTPS and the worker's clock stepped by hand.
#include <gtest/gtest.h>

#include "app/editing/edit_fixture.hpp"
#include "app/editing/edit_watch.hpp"
#include "store/queue_table.hpp"

namespace vensilor::testing {
namespace {

using records::EditSessionState;

// Counts the requests that start an upload of a new version of the contact sheet. The whole target
// must match, so other requests made during the same cycle don't count.
std::size_t version_uploads(std::vector<std::string> const& targets)
{
    return static_cast<std::size_t>(
        std::count(targets.begin(), targets.end(), std::string("POST /api/v1/files/") + contact_sheet + "/uploads"));
}

TEST_F(EditingTest, ASettledChangeBecomesTheNextVersionOnTheService)
{
    auto const opened = open_session();
    ASSERT_EQ(opened.state, EditSessionState::Editing);
    save_copy(opened, "the user's edit");

    // This cycle sees the change and starts its settling time. At 2,999 ms nothing may be sent;
    // one millisecond later the 3 s are full, and that same cycle both queues the change and
    // uploads it.
    cycle();
    clock().advance(std::chrono::milliseconds(2'999));
    cycle();
    EXPECT_EQ(version_uploads(targets()), 0u) << "not settled yet";
    clock().advance(std::chrono::milliseconds(1));
    cycle();

    auto const file = served(contact_sheet);
    EXPECT_EQ(file.version, 3u);
    EXPECT_EQ(file.bytes, "the user's edit");
    auto const saved = session(opened.id);
    EXPECT_EQ(saved.state, EditSessionState::Editing);
    // The new version becomes the base and its checksum the synced one. The next scan compares
    // against these, which is why writing the same bytes again below starts no upload.
    EXPECT_EQ(saved.base_version, 3u);
    EXPECT_EQ(saved.saved_version, 3u);
    EXPECT_EQ(saved.saved_at, now());
    EXPECT_EQ(saved.synced_checksum, checksum_of("the user's edit"));
    EXPECT_FALSE(saved.pending_item);
    EXPECT_GE(changed_events(), 1u);

    // The same bytes written back are no change.
    save_copy(opened, "the user's edit");
    m_service->clear_requests();
    cycle_past_settling();
    EXPECT_EQ(version_uploads(targets()), 0u);
}

TEST_F(EditingTest, AnEmptyCopyNeverSettles)
{
    auto const opened = open_session();
    save_copy(opened, "");
    // Well over the 3 s go by, 13 s in all, so it is the empty content that holds the upload back
    // and not the time.
    cycle_past_settling();
    clock().advance(std::chrono::seconds(10));
    cycle();
    EXPECT_EQ(version_uploads(targets()), 0u);
    EXPECT_EQ(session(opened.id).state, EditSessionState::Editing);
}

TEST_F(EditingTest, AVersionSavedMeanwhileOnTheServiceIsAConflictThatKeepsTheUsersChanges)
{
    auto const opened = open_session();
    // The session is based on version 2 while the service moves on to 3, so the user's save is
    // sent against an outdated base and refused.
    ASSERT_TRUE(m_service->add_version(contact_sheet, "a colleague's edit"));
    save_copy(opened, "the user's edit");
    cycle_past_settling();

    auto const refused = session(opened.id);
    EXPECT_EQ(refused.state, EditSessionState::Conflict);
    EXPECT_FALSE(refused.pending_item);
    EXPECT_EQ(read_file(opened.local_path), "the user's edit");
    EXPECT_EQ(served(contact_sheet).bytes, "a colleague's edit");
    EXPECT_EQ(served(contact_sheet).version, 3u);

    // Finishing would remove the only copy of changes that never reached the service, so the user
    // has to save them as a copy or discard them first.
    auto const finished = editing::finish_edit_session(store(), key(), opened.id);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().invalid_text(), editing::copy_or_discard_first);
    // A conflict is not watched: no second attempt at the version.
    m_service->clear_requests();
    cycle_past_settling();
    EXPECT_EQ(version_uploads(targets()), 0u);

    // The changes are queued as an ordinary new file with no version_of, so the conflicting
    // version plays no part any more. The session and its folder are already gone before the
    // upload runs, so the queued item can't depend on the working copy.
    auto const copy = editing::save_edit_as_copy(store(), key(), opened.id);
    ASSERT_TRUE(copy) << copy.error().debug_text();
    EXPECT_EQ(copy->file_name, "Client contact sheet (my changes).docx");
    EXPECT_EQ(copy->destination, at_top_of_bakery());
    EXPECT_FALSE(copy->version_of);
    EXPECT_FALSE(session_exists(opened.id));
    EXPECT_FALSE(std::filesystem::exists(opened.local_path.parent_path()));

    // No settling time applies to the copy: it is already in the queue, and one cycle without
    // moving the clock sends it.
    cycle();
    auto const copies = m_service->files_named("Client contact sheet (my changes).docx");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].bytes, "the user's edit");
    EXPECT_EQ(copies[0].client, bakery);

    auto const again = editing::save_edit_as_copy(store(), key(), opened.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().invalid_text(), editing::no_longer_open);
}

TEST_F(EditingTest, ASaveDuringTheUploadStaysOpenAndBecomesTheVersionAfter)
{
    auto const opened = open_session();
    save_copy(opened, "first save");
    // The scan alone queues the change; the user saves again before the queue pass sends it.
    editing::SettleTracker tracker;
    // The first scan notes the change at 0 s and the second finds it settled at 3 s. The times are
    // passed in directly, so the worker's own clock stands still and its queue pass has not run
    // yet.
    ASSERT_TRUE(editing::scan_edit_changes(tracker, store(), key(), std::chrono::seconds(0)));
    auto const queued = editing::scan_edit_changes(tracker, store(), key(), std::chrono::seconds(3));
    ASSERT_TRUE(queued && queued->size() == 1u);
    EXPECT_EQ(session(opened.id).state, EditSessionState::Saving);
    EXPECT_EQ(session(opened.id).pending_item, queued->front().id);
    // Finishing now only marks it closing.
    ASSERT_TRUE(editing::finish_edit_session(store(), key(), opened.id));
    EXPECT_TRUE(session(opened.id).closing);
    // The queued change was staged with the bytes of the first save, so writing the working copy
    // now must not alter what the next cycle sends.
    save_copy(opened, "second save");

    cycle();
    EXPECT_EQ(served(contact_sheet).bytes, "first save");
    // When the first upload is confirmed, the copy no longer matches what was sent. Ending the
    // session then would lose the second save, so the closing mark is dropped and editing goes on.
    auto const after_first = session(opened.id);
    EXPECT_EQ(after_first.state, EditSessionState::Editing) << "changed again, so not closed";
    EXPECT_FALSE(after_first.closing);
    // The base must move to 3 here, because the second save is sent against it. With base 2 it
    // would be refused as a conflict instead of becoming version 4.
    EXPECT_EQ(after_first.base_version, 3u);
    EXPECT_EQ(read_file(opened.local_path), "second save");

    clock().advance(std::chrono::seconds(3));
    cycle_past_settling();
    EXPECT_EQ(served(contact_sheet).bytes, "second save");
    EXPECT_EQ(served(contact_sheet).version, 4u);
    EXPECT_EQ(session(opened.id).base_version, 4u);
}

TEST_F(EditingTest, FinishingAChangedCopyEndsTheSessionOnceItsVersionIsConfirmed)
{
    auto const opened = open_session();
    save_copy(opened, "last words");
    // Finishing doesn't wait for the change to settle. It queues the change itself and returns the
    // item, and the session stays behind, marked closing, until the upload is confirmed.
    auto const finished = editing::finish_edit_session(store(), key(), opened.id);
    ASSERT_TRUE(finished) << finished.error().debug_text();
    ASSERT_EQ(finished->size(), 1u);
    EXPECT_EQ(finished->front().version_of->base_version, 2u);
    EXPECT_EQ(finished->front().version_of->edit_id, opened.id);
    EXPECT_TRUE(session(opened.id).closing);

    cycle();
    EXPECT_EQ(served(contact_sheet).bytes, "last words");
    EXPECT_FALSE(session_exists(opened.id));
    // The session's own folder goes, but the account's folder above it stays, as other sessions
    // may lie in it.
    EXPECT_FALSE(std::filesystem::exists(opened.local_path.parent_path()));
    EXPECT_TRUE(std::filesystem::exists(opened.local_path.parent_path().parent_path())) << "K stays";
}

TEST_F(EditingTest, AFailedVersionUploadIsKeptForARetry)
{
    auto const opened = open_session();
    // The service answers the start of the upload with 422, a refusal that is not a version
    // conflict.
    add_fault("POST", devservice::HostKind::workspace, std::string("/api/v1/files/") + contact_sheet + "/uploads",
              devservice::FaultAction::respond, 422);
    save_copy(opened, "refused once");
    cycle_past_settling();
    auto const failed = session(opened.id);
    EXPECT_EQ(failed.state, EditSessionState::Failed);
    // Unlike a conflict, which clears the pending item, a failure keeps both the item and the link
    // to it, so a retry can find the same change again.
    ASSERT_TRUE(failed.pending_item);
    EXPECT_EQ(item(*failed.pending_item).state, records::QueueItemState::Failed);
    EXPECT_EQ(read_file(opened.local_path), "refused once");
}

// The scan saves from the session it read at the start of its cycle. A finish or a discard may
// come before its staging or between its staging and its queueing; either way the user's command
// decides what reaches the service.
TEST_F(EditingTest, AFinishOrDiscardWhileTheScanSavesDecidesWhatUploads)
{
    enum class Command { Finish, Discard };
    enum class When { BeforeStaging, AfterStaging };
    struct Case {
        char const* name;
        Command command;
        When when;
    };
    for (auto const& c : {Case{"finish before staging", Command::Finish, When::BeforeStaging},
                          Case{"finish after staging", Command::Finish, When::AfterStaging},
                          Case{"discard before staging", Command::Discard, When::BeforeStaging},
                          Case{"discard after staging", Command::Discard, When::AfterStaging}}) {
        SCOPED_TRACE(c.name);
        auto const opened = open_session();
        std::string const edit = std::string("edit: ") + c.name;
        save_copy(opened, edit);
        // This snapshot plays the session as the scan read it. Both later calls are given it
        // although the command has changed or removed the stored row since, so they must check the
        // store again before queueing.
        auto const as_read = session(opened.id);
        std::optional<records::QueueItem> staged;
        if (c.when == When::AfterStaging) {
            // Staging copies the change into the spool without queueing it, which opens the gap
            // the command then falls into.
            auto made = editing::stage_edit_change(store(), key(), as_read);
            ASSERT_TRUE(made && *made);
            staged = **made;
        }
        if (c.command == Command::Finish) {
            ASSERT_TRUE(editing::finish_edit_session(store(), key(), opened.id));
        } else {
            auto const pending = editing::discard_edit_session(store(), key(), opened.id);
            ASSERT_TRUE(pending);
            // No item of this session was queued, so the discard has none to hand back for
            // cancelling.
            EXPECT_FALSE(*pending);
        }
        // Counted after the command, so the item that a finish queues is already included and any
        // further one would come from the scan.
        auto const items_before = store::list_queue_items(store(), key())->size();
        auto const after_command = store::get_edit(store(), key(), opened.id);

        auto const queued = staged ? editing::queue_edit_change(store(), key(), as_read, *staged)
                                   : editing::save_edit_change(store(), key(), as_read);
        // Either an error or an empty result will do here; what matters is that no second item
        // appears and the stored session stays as the command left it.
        EXPECT_TRUE(!queued || !*queued) << "nothing queued";
        EXPECT_EQ(store::list_queue_items(store(), key())->size(), items_before);
        auto const now_stored = store::get_edit(store(), key(), opened.id);
        ASSERT_EQ(now_stored.has_value(), after_command.has_value());
        if (after_command) {
            EXPECT_EQ(*now_stored, *after_command);
        }
        // Only the finish's own staged copy is left.
        EXPECT_EQ(spool_files().size(), c.command == Command::Finish ? 1u : 0u);

        // The cases share one file on the service and each finish raises its version, so the
        // expectations are relative to the version at this point.
        auto const version_before = served(contact_sheet).version;
        auto const notices_before = notices().size();
        m_service->clear_requests();
        cycle();
        if (c.command == Command::Finish) {
            EXPECT_EQ(version_uploads(targets()), 1u);
            EXPECT_EQ(served(contact_sheet).version, version_before + 1);
            EXPECT_EQ(served(contact_sheet).bytes, edit);
            EXPECT_FALSE(session_exists(opened.id));
        } else {
            EXPECT_EQ(version_uploads(targets()), 0u);
            EXPECT_EQ(served(contact_sheet).version, version_before);
        }
        // The user must not be told of a failure when the scan simply came too late, and no staged
        // file may stay behind after the cycle.
        EXPECT_EQ(notices().size(), notices_before);
        EXPECT_TRUE(spool_files().empty());
    }
}

TEST_F(EditingTest, ADiscardedSaveOnItsWayIsCancelled)
{
    auto const opened = open_session();
    save_copy(opened, "never mind");
    editing::SettleTracker tracker;
    ASSERT_TRUE(editing::scan_edit_changes(tracker, store(), key(), std::chrono::seconds(0)));
    ASSERT_TRUE(editing::scan_edit_changes(tracker, store(), key(), std::chrono::seconds(3)));
    // The discard removes the session and its folder at once but leaves the queued item alone and
    // returns its id. Asking for the cancel is up to the caller, and without it the change would
    // remain queued.
    auto const pending = editing::discard_edit_session(store(), key(), opened.id);
    ASSERT_TRUE(pending && *pending);
    ASSERT_TRUE(store::request_cancel(store(), key(), **pending));
    EXPECT_FALSE(session_exists(opened.id));
    EXPECT_FALSE(std::filesystem::exists(opened.local_path.parent_path()));

    // The cycle finds the cancel request before anything is sent, so the item ends as Cancelled
    // and the service stays at version 2.
    cycle();
    EXPECT_EQ(item(**pending).state, records::QueueItemState::Cancelled);
    EXPECT_EQ(served(contact_sheet).version, 2u);
}

} // namespace
} // namespace vensilor::testing
