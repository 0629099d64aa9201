// What a stop of the program leaves, as the worker's first pass after the next start finds it:
// each case is the state a stop between two durable steps leaves, and the pass finishes or undoes
// what was under way.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/editing/edit_fixture.hpp"
#include "app/editing/interrupted_edits.hpp"
#include "app/editing/removing_folder.hpp"
#include "app/watch/watched_files.hpp"
#include "app/worker/neighbour_hooks.hpp"
#include "app/worker/upload_outcome.hpp"
#include "store/live_queue.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/watched_table.hpp"
#include "support/step_hold.hpp"

namespace vensilor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::EditSessionState;
using records::QueueItemState;
using records::WatchedFileState;

class AfterStopTest : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        if (HasFatalFailure())
            return;
        fs::create_directories(inbox());
        records::Settings settings;
        settings.watched_folders.push_back({.path = inbox(), .since = 0, .existing = std::set<std::string>{}});
        ASSERT_TRUE(store::save_settings(store(), store::settings_key(key()), settings));
        start_again();
    }

    // What a stop after a save's item was stored, before its session was marked saving, leaves:
    // the session editing and naming no item. The item stored.
    records::QueueItem stop_after_save_stored(records::EditSession const& opened)
    {
        save_copy(opened, "my edit");
        auto const saved = editing::save_edit_change(store(), key(), session(opened.id));
        EXPECT_TRUE(saved && *saved);
        auto back = session(opened.id);
        back.state = EditSessionState::Editing;
        back.pending_item.reset();
        EXPECT_TRUE(store::save_edit(store(), key(), back.id, back));
        return saved && *saved ? **saved : records::QueueItem{};
    }

    // A new worker, as the next start of the program makes it: nothing kept from before.
    void start_again()
    {
        m_neighbours = {};
        worker::add_editing_hooks(m_neighbours, app());
        worker::add_watch_hooks(m_neighbours, app());
        m_worker = std::make_unique<worker::Worker>(app(), m_neighbours);
    }

    // The next start: a new worker and its pass at start, as the setup step runs it.
    void restart()
    {
        start_again();
        m_worker->finish_interrupted();
    }

    fs::path inbox() const { return m_test->scratch() / "Inbox"; }

    // A PDF on the "To file" list, as a scan listed it.
    records::WatchedFile listed_pdf(std::string const& name)
    {
        std::ofstream(inbox() / name, std::ios::binary) << "%PDF " << bytes_of(3000);
        cycle();
        clock().advance(3s);
        cycle();
        for (auto const& row : rows())
            if (row.file_name == name)
                return row;
        ADD_FAILURE() << name << " was not listed";
        return {};
    }

    std::vector<records::WatchedFile> rows() const
    {
        auto rows = store::list_watched_files(store(), key());
        return rows ? *rows : std::vector<records::WatchedFile>{};
    }

    void set_state(records::QueueItem item, QueueItemState state)
    {
        item.state = state;
        ASSERT_TRUE(store::update_queue_item(store(), item));
    }

    fs::path account_folder() const { return store().data_dir / "editing" / key().substr(0, 12); }
};

TEST_F(AfterStopTest, ARowStillFilingFollowsItsEndedItem)
{
    // Stopped after "completed" was stored, before the row was marked filed; and after
    // "cancelled" was stored, before the row went back on the list.
    auto const completed_row = listed_pdf("completed.pdf");
    auto const completed = watch::queue_watched_file(store(), key(), completed_row.id, at_top_of_bakery());
    ASSERT_TRUE(completed);
    set_state(*completed, QueueItemState::Completed);
    auto const cancelled_row = listed_pdf("cancelled.pdf");
    auto const cancelled = watch::queue_watched_file(store(), key(), cancelled_row.id, at_top_of_bakery());
    ASSERT_TRUE(cancelled);
    set_state(*cancelled, QueueItemState::Cancelled);

    restart();
    cycle();
    auto const left = rows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().id, cancelled_row.id);
    EXPECT_EQ(left.front().state, WatchedFileState::ToFile);
    EXPECT_FALSE(left.front().queue_item);
    EXPECT_TRUE(fs::is_regular_file(inbox() / "Filed" / "completed.pdf"));
    EXPECT_FALSE(fs::exists(inbox() / "completed.pdf"));
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(targets().empty()) << "nothing goes to the service again";
}

TEST_F(AfterStopTest, ARowFilingForAnItemNeverStoredGoesBackOnTheList)
{
    auto row = listed_pdf("never.pdf");
    row.state = WatchedFileState::Filing;
    row.queue_item = "7d3f5a84-8f5c-4f2b-9f0e-3a1f3c7b9e21";
    ASSERT_TRUE(store::save_watched_file(store(), key(), row.id, row.path, row));

    restart();
    cycle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().front().state, WatchedFileState::ToFile);
    EXPECT_FALSE(rows().front().queue_item);
    EXPECT_TRUE(watch::queue_watched_file(store(), key(), row.id, at_top_of_bakery())) << "fileable again";
}

TEST_F(AfterStopTest, ASessionStillSavingACancelledItemIsReleased)
{
    // Stopped after "cancelled" was stored, before the session let go of its save.
    auto const opened = open_session();
    save_copy(opened, "my edit");
    auto const saved = editing::save_edit_change(store(), key(), session(opened.id));
    ASSERT_TRUE(saved && *saved);
    set_state(**saved, QueueItemState::Cancelled);
    ASSERT_EQ(session(opened.id).state, EditSessionState::Saving);

    restart();
    cycle();
    auto const now = session(opened.id);
    EXPECT_EQ(now.state, EditSessionState::Editing);
    EXPECT_FALSE(now.pending_item);

    // Later saves upload again.
    save_copy(opened, "my edit, again");
    clock().advance(2s);
    cycle_past_settling();
    EXPECT_EQ(session(opened.id).state, EditSessionState::Editing);
    EXPECT_EQ(served(contact_sheet).bytes, "my edit, again");
}

TEST_F(AfterStopTest, ASaveQueuedBeforeItsSessionNamedItIsTakenUp)
{
    // Stopped after the version's item was stored, before the session was marked saving.
    auto const opened = open_session();
    stop_after_save_stored(opened);
    ASSERT_FALSE(HasFailure());

    restart();
    cycle();
    auto const now = session(opened.id);
    EXPECT_EQ(now.state, EditSessionState::Editing);
    EXPECT_FALSE(now.pending_item);
    EXPECT_EQ(now.synced_checksum, checksum_of("my edit"));
    EXPECT_EQ(served(contact_sheet).bytes, "my edit");
    EXPECT_EQ(served(contact_sheet).version, 3u) << "one new version, not a second from the change scan";
}

TEST_F(AfterStopTest, ASaveCancelledAfterTheRecoveryReadTheQueueIsNotTakenUp)
{
    // Stopped as above; the recovery reads the queue, and before it reaches the session the user
    // cancels the save and its cancellation ends (the session does not name it, so stays as it is).
    auto const opened = open_session();
    auto const saved = stop_after_save_stored(opened);
    ASSERT_FALSE(HasFailure());

    auto const read = store::LiveQueue::read(store(), key());
    ASSERT_TRUE(read);
    ASSERT_TRUE(store::request_cancel(store(), key(), saved.id));
    auto cancelling = item(saved.id);
    auto const cancelled = worker::cancel_upload(app(), store(), account(), cancelling, m_neighbours);
    ASSERT_TRUE(cancelled) << cancelled.error().debug_text();
    ASSERT_EQ(item(saved.id).state, QueueItemState::Cancelled);

    editing::finish_interrupted_edits(store(), key(), *read);
    auto const now = session(opened.id);
    EXPECT_EQ(now.state, EditSessionState::Editing) << "saving an item that has ended";
    EXPECT_FALSE(now.pending_item);
}

TEST_F(AfterStopTest, LeftoversOfStagingOpeningAndRemovalAreRemovedAndAFolderOfALiveSessionGoesBack)
{
    // A copy staged whose row was never written, and one being staged right now by a command.
    auto const spool = store().spool_dir() / key();
    fs::create_directories(spool);
    std::ofstream(spool / "4b1e3c1a-54b0-4f55-8b8f-0d5d3a2b8d11", std::ios::binary) << "orphan";
    // A session left opening, with its partial download.
    auto const opening
        = editing::create_edit_session(store(), key(), contact_sheet, contact_sheet_name, 2, at_top_of_bakery());
    ASSERT_TRUE(opening);
    write_file(opening->local_path.parent_path() / "Client contact sheet.partial", "half");
    // A session's folder renamed for removal whose row was never deleted, and one whose was.
    auto const kept = open_session();
    fs::rename(kept.local_path.parent_path(), fs::path(kept.local_path.parent_path()) += editing::removing_suffix);
    fs::create_directories(account_folder() / "0123456789ab.removing");
    write_file(account_folder() / "0123456789ab.removing" / "gone.docx", "discarded");

    // The copy of an item that failed for good stays; that of one that completed goes, even when
    // it appears only after the start (it is read by its id, not from a list of every item).
    auto const item_in = [&](char const* id, QueueItemState state) {
        records::QueueItem item;
        item.id = id;
        item.account = key();
        item.state = state;
        item.retry_at = std::numeric_limits<std::uint64_t>::max();
        item.spool = spool / id;
        ASSERT_TRUE(store::insert_queue_item(store(), item));
    };
    item_in("5d2a7c1e-3b4f-4e6a-9c8d-2f1e0a9b8c7d", QueueItemState::Failed);
    std::ofstream(spool / "5d2a7c1e-3b4f-4e6a-9c8d-2f1e0a9b8c7d", std::ios::binary) << "failed";
    item_in("6e3b8d2f-4c5a-4f7b-8d9e-3a2f1b0c9d8e", QueueItemState::Completed);

    start_again();
    std::ofstream(spool / "9c0f7c2e-0a55-4a8e-b7a4-1f1d2e3c4b5a", std::ios::binary) << "being staged";
    std::ofstream(spool / "6e3b8d2f-4c5a-4f7b-8d9e-3a2f1b0c9d8e", std::ios::binary) << "completed";
    m_worker->finish_interrupted();
    cycle();

    auto const left = spool_files();
    EXPECT_EQ(std::set<fs::path>(left.begin(), left.end()),
              (std::set<fs::path>{spool / "5d2a7c1e-3b4f-4e6a-9c8d-2f1e0a9b8c7d",
                                  spool / "9c0f7c2e-0a55-4a8e-b7a4-1f1d2e3c4b5a"}));
    EXPECT_FALSE(session_exists(opening->id));
    EXPECT_FALSE(fs::exists(opening->local_path.parent_path()));
    EXPECT_EQ(read_file(kept.local_path), served(contact_sheet).bytes) << "the live session's copy is back";
    for (auto const& entry : fs::directory_iterator(account_folder()))
        EXPECT_FALSE(entry.path().string().ends_with(editing::removing_suffix)) << entry.path();
    EXPECT_TRUE(targets().empty());
}

TEST_F(AfterStopTest, AFolderSetAsideByAnAccountWithNoRowLeftIsRemoved)
{
    StepHold hold;
    if (!hold.watched())
        GTEST_SKIP() << "this build has no stop points to hold a discard at";
    // An account signed out long ago whose one session is discarded: the stop comes after the
    // row is deleted, before the folder set aside is removed, and the store holds nothing of it.
    std::string const other(64, 'b');
    auto const file = served(contact_sheet);
    auto const created
        = editing::create_edit_session(store(), other, contact_sheet, file.name, file.version, at_top_of_bakery());
    ASSERT_TRUE(created);
    write_file(created->local_path, file.bytes);
    ASSERT_TRUE(editing::activate_edit_session(store(), other, created->id));
    auto const set_aside = fs::path(created->local_path.parent_path()) += editing::removing_suffix;

    std::thread discard([&] { (void)editing::discard_edit_session(store(), other, created->id); });
    hold.hold(discard.get_id());
    bool const reached = hold.wait_reached();
    if (reached) {
        EXPECT_TRUE(fs::exists(set_aside));
        EXPECT_FALSE(store::get_edit(store(), other, created->id));
        restart();
        EXPECT_FALSE(fs::exists(set_aside)) << "a copy of the user's file is left under the data folder";
    }
    hold.let_go();
    discard.join();
    ASSERT_TRUE(reached) << "the discard stored nothing";
}

} // namespace
} // namespace vensilor::testing
