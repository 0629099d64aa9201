// The watched folders inside real worker cycles: the scan, its notices and events, and a filed PDF
// uploaded to the dev service and moved into "Filed".
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/watch/watched_files.hpp"
#include "app/worker/neighbour_hooks.hpp"
#include "app/worker/worker_fixture.hpp"
#include "store/queries.hpp"
#include "store/watched_table.hpp"

namespace vensilor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using records::WatchedFileState;

// Drives whole worker cycles against a watched Inbox. A test saves files, moves the manual clock
// by hand and calls cycle(), then reads the rows, notices and events back.
class WatchCycleTest : public WorkerTest {
protected:
    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp only returns from that function, so the check
        // after it stops this one from building on a half-made fixture.
        WorkerTest::SetUp();
        if (HasFatalFailure())
            return;
        // The watch hooks are added first, so the worker made on the next line is constructed from
        // a set that already holds them.
        worker::add_watch_hooks(m_neighbours, app());
        m_worker = std::make_unique<worker::Worker>(app(), m_neighbours);
        fs::create_directories(inbox());
        records::Settings settings;
        // The set of existing names is given but empty: the folder held nothing when watching
        // began, so no file saved by a test counts as an old one.
        settings.watched_folders.push_back({.path = inbox(), .since = now() - 60, .existing = std::set<std::string>{}});
        ASSERT_TRUE(store::save_settings(store(), store::settings_key(key()), settings));
    }

    fs::path inbox() const { return m_test->scratch() / "Inbox"; }

    fs::path save_pdf(std::string const& name, std::string const& bytes)
    {
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned and a cycle can look at the file.
        std::ofstream(inbox() / name, std::ios::binary) << bytes;
        return inbox() / name;
    }

    // Two cycles 3 s apart of worker time: what settled is listed.
    void settle()
    {
        cycle();
        clock().advance(3s);
        cycle();
    }

    std::vector<records::WatchedFile> rows()
    {
        // A store error is reported as a test failure here, so the empty list returned in that
        // case cannot make a test that expects no rows pass.
        auto rows = store::list_watched_files(store(), key());
        EXPECT_TRUE(rows) << rows.error().debug_text();
        return rows ? *rows : std::vector<records::WatchedFile>{};
    }
};

TEST_F(WatchCycleTest, SavedPdfIsListedFiledUploadedOnceAndMovedIntoFiled)
{
    std::string const bytes = bytes_of(70'000);
    save_pdf("Harbour Street 2024.pdf", bytes);
    // One cycle has only a first sight of the file. It takes a second look, 3 s later, to list it.
    cycle();
    EXPECT_TRUE(rows().empty()) << "not settled yet";
    clock().advance(3s);
    cycle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(notices(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Harbour Street 2024.pdf is ready to file", "Open Vensilor to choose its Client."}}));
    // One event after two cycles: the first, which listed nothing, sent none.
    EXPECT_EQ(changed_events(), 1u);

    auto const item = watch::queue_watched_file(store(), key(), rows().front().id, at_top_of_bakery());
    ASSERT_TRUE(item) << item.error().debug_text();
    clock().advance(2s);
    cycle();
    // The local variable item hides the fixture's method of the same name, hence the this->.
    EXPECT_EQ(this->item(item->id).state, records::QueueItemState::Completed);
    auto const served = m_service->files_named("Harbour Street 2024.pdf");
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served.front().bytes, bytes);
    EXPECT_EQ(served.front().client, bakery);
    // Once the upload has completed, the row leaves the list and the file leaves the Inbox, in the
    // same cycle.
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(fs::exists(inbox() / "Harbour Street 2024.pdf"));
    EXPECT_TRUE(fs::is_regular_file(inbox() / "Filed" / "Harbour Street 2024.pdf"));

    // Nothing comes back from "Filed", and nothing uploads twice.
    clock().advance(10s);
    settle();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(m_service->files_named("Harbour Street 2024.pdf").size(), 1u);
    EXPECT_EQ(notices().size(), 1u);
}

TEST_F(WatchCycleTest, OneNoticeForAllFoundInAScanAndNoneForADeletion)
{
    save_pdf("a.pdf", "%PDF a");
    save_pdf("b.pdf", "%PDF b");
    settle();
    // Both files settle in the same scan, so the notice gives a count instead of a name, and the
    // page gets one event for the two.
    EXPECT_EQ(notices(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"2 files are ready to file", "Open Vensilor to choose their Clients."}}));
    EXPECT_EQ(changed_events(), 1u);

    fs::remove(inbox() / "a.pdf");
    // A deletion needs no settling: a single cycle drops the row. The event count goes from 1 to 2
    // while the notices stay at 1.
    cycle();
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(changed_events(), 2u);
    cycle();
    EXPECT_EQ(changed_events(), 2u) << "an unchanged list tells the page nothing";
}

TEST_F(WatchCycleTest, UnreadableSettingsKeepTheList)
{
    save_pdf("a.pdf", "%PDF a");
    settle();
    ASSERT_EQ(rows().size(), 1u);
    // Dismissing marks the row. Had the list been emptied and filled again, the file would come
    // back as ToFile, so the state checked below tells a kept row from a new one.
    ASSERT_TRUE(watch::dismiss_watched_file(store(), key(), rows().front().id));

    // A lone brace cannot be parsed, so the settings row exists but fails to load. That must not
    // be taken for having no watched folders, the case tested last.
    ASSERT_TRUE(
        store::run_write(store(), "UPDATE settings SET payload='{' WHERE key=?1", {store::settings_key(key())}));
    settle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().front().state, WatchedFileState::Dismissed);

    // No settings at all: no folder is watched, and the list empties.
    ASSERT_TRUE(store::run_write(store(), "DELETE FROM settings WHERE key=?1", {store::settings_key(key())}));
    cycle();
    EXPECT_TRUE(rows().empty());
}

// Quiet cycles skip the listing; each way a file can change must still bring the scan.
TEST_F(WatchCycleTest, EveryChangeOfAQuietFolderIsSeen)
{
    auto const path = save_pdf("a.pdf", "%PDF one");
    settle();
    ASSERT_EQ(rows().size(), 1u);
    // The id is read once and used for every later dismissal, so the row has to keep it through
    // all the changes below.
    auto const id = rows().front().id;
    auto const dismiss = [&] { ASSERT_TRUE(watch::dismiss_watched_file(store(), key(), id)); };
    // Runs three cycles over 6 s of worker time, enough to notice the change and then find the
    // file settled. A dismissed row must return to ToFile as the same single row.
    auto const comes_back = [&](char const* how) {
        SCOPED_TRACE(how);
        for (int i = 0; i < 3; ++i) {
            clock().advance(2s);
            cycle();
        }
        ASSERT_EQ(rows().size(), 1u);
        EXPECT_EQ(rows().front().state, WatchedFileState::ToFile);
    };

    dismiss();
    std::ofstream(path, std::ios::binary | std::ios::app) << " two"; // written in place
    comes_back("written in place");

    dismiss();
    // Size and content stay as they were, so the write time alone has to count as a change.
    fs::last_write_time(path, fs::last_write_time(path) + 1h);
    comes_back("touched");

    // Written through a link from outside the folder: no notice names the folder, so only the
    // periodic full listing finds it.
    fs::path const outside = m_test->scratch() / "outside.pdf";
    // Making a link alters the file's link count, so a cycle runs before the dismissal. The row's
    // later return can then be put down to the write alone.
    fs::create_hard_link(path, outside);
    clock().advance(2s);
    cycle();
    dismiss();
    std::ofstream(outside, std::ios::binary | std::ios::app) << " three";
    // 20 cycles of 2 s make 40 s of worker time, against the 6 s above, to reach the periodic full
    // listing.
    for (int i = 0; i < 20; ++i) {
        clock().advance(2s);
        cycle();
    }
    EXPECT_EQ(rows().front().state, WatchedFileState::ToFile);
    EXPECT_EQ(rows().front().file_size, fs::file_size(path));

    // A folder watched from now on is listed at once.
    fs::path const more = m_test->scratch() / "More";
    fs::create_directories(more);
    std::ofstream(more / "b.pdf") << "%PDF b";
    // The stored settings are extended, not replaced, so the Inbox stays watched and the final
    // count is 2: a.pdf and b.pdf.
    auto settings = *store::load_settings(store(), store::settings_key(key()));
    settings->watched_folders.push_back({.path = more, .since = now() - 60, .existing = std::set<std::string>{}});
    ASSERT_TRUE(store::save_settings(store(), store::settings_key(key()), *settings));
    settle();
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(WatchCycleTest, FileChangedWhileFilingIsListedAgainWhenItsItemIsCancelled)
{
    auto const path = save_pdf("a.pdf", "%PDF one");
    settle();
    ASSERT_EQ(rows().size(), 1u);
    auto const item = watch::queue_watched_file(store(), key(), rows().front().id, at_top_of_bakery());
    ASSERT_TRUE(item);
    // The cancel request and the change to the file both come before the next cycle, so the worker
    // meets them together.
    ASSERT_TRUE(store::request_cancel(store(), key(), item->id));
    std::ofstream(path, std::ios::binary | std::ios::app) << " and more";
    for (int i = 0; i < 4; ++i) {
        clock().advance(2s);
        cycle();
    }
    EXPECT_EQ(this->item(item->id).state, records::QueueItemState::Cancelled);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().front().state, WatchedFileState::ToFile);
    // The row must describe the file as it is now: 8 bytes at first, 17 after the append, not the
    // size it was queued with.
    EXPECT_EQ(rows().front().file_size, fs::file_size(path));
}

} // namespace
} // namespace vensilor::testing
