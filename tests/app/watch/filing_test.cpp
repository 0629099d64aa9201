/*
 * Follows a watched PDF from its listed row to the "Filed" folder. queue_watched_file stages a
 * copy in the spool, adds a queue item and turns the row to Filing. When the upload ends,
 * mark_filed moves the original into "Filed" and drops the row, while unfile_cancelled puts the
 * row back on the list. The store and the disk can disagree at each step, so the tests change,
 * remove or replace files between the calls and check that no file is lost and no row is left
 * pointing at nothing. The last test covers the snapshot taken when a folder is first watched.
 */
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/watch/filed_move.hpp"
#include "app/watch/watch_fixture.hpp"
#include "app/watch/watched_files.hpp"
#include "app/watch/watched_folders.hpp"
#include "spool/refusals.hpp"
#include "store/queue_table.hpp"
#include "store/sqlite_access.hpp"
#include "support/seen_file_calls.hpp"

namespace vensilor::testing {
namespace {

namespace fs = std::filesystem;
using records::WatchedFile;
using records::WatchedFileState;

// Gives back an empty string when the file cannot be opened, so a missing file shows up as a
// mismatch in the comparisons.
std::string read_all(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Returns the same value on each call, so tests can compare an item's destination with a fresh
// one.
records::Destination bakery()
{
    records::Destination destination;
    destination.client_uuid = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
    destination.client_name = "Harbour Street Bakery Ltd";
    destination.destination = "root";
    return destination;
}

// Adds short cuts from a new file to its row and on to its queue item, over the store and inbox of
// WatchTest.
class FilingTest : public WatchTest {
protected:
    // One listed row for a new file of these bytes.
    WatchedFile listed(std::string const& name, std::string const& bytes = "%PDF-1.7 statement")
    {
        write_file(inbox() / name, bytes);
        // The outcome holds only rows this scan put on the list, so files listed earlier in a test
        // do not spoil the count of one.
        auto const outcome = scan_settled({watched(inbox())});
        EXPECT_EQ(outcome.rows.size(), 1u);
        // An empty row keeps the helper from reading the front of an empty vector; the test has
        // already been marked as failed.
        return outcome.rows.empty() ? WatchedFile{} : outcome.rows.front();
    }

    WatchedFile row(std::string const& id)
    {
        auto found = store::get_watched_file(m_store, key(), id);
        EXPECT_TRUE(found) << found.error().debug_text();
        return found ? *found : WatchedFile{};
    }

    // Really tries to file the row, so on success the queue has one item more. The word "queued"
    // then stands in for the refusal text.
    std::string refusal(std::string const& id)
    {
        auto const queued = watch::queue_watched_file(m_store, key(), id, bakery());
        return queued ? "queued" : queued.error().display_text();
    }

    std::vector<records::QueueItem> queue()
    {
        auto items = store::list_queue_items(m_store, key());
        EXPECT_TRUE(items);
        return items ? *items : std::vector<records::QueueItem>{};
    }

    // Lies inside the watched folder itself, so filing is a move between two neighbouring folders.
    fs::path filed() const { return inbox() / "Filed"; }
};

TEST_F(FilingTest, FilingQueuesTheFileAndTheRowFollowsItsItem)
{
    auto const file = listed("statement.pdf");
    auto const item = watch::queue_watched_file(m_store, key(), file.id, bakery());
    ASSERT_TRUE(item) << item.error().debug_text();
    EXPECT_EQ(item->destination, bakery());
    // The spool holds a copy of its own, so the upload does not depend on the original staying in
    // place.
    EXPECT_EQ(read_all(item->spool), "%PDF-1.7 statement");
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().front().id, item->id);

    auto const filing = row(file.id);
    EXPECT_EQ(filing.state, WatchedFileState::Filing);
    EXPECT_EQ(filing.queue_item, item->id);
    // Filing changes the state and the queue item but keeps the time the file was first seen.
    EXPECT_EQ(filing.detected_at, file.detected_at);
    // A row that is already filing is refused, and the queue still has its one item.
    EXPECT_EQ(refusal(file.id), "This file is already filed");
    EXPECT_EQ(queue().size(), 1u);

    // Cancelled: back on the list; filed again and completed: moved into "Filed", row gone.
    ASSERT_TRUE(watch::unfile_cancelled(m_store, key(), item->id));
    EXPECT_EQ(row(file.id).state, WatchedFileState::ToFile);
    // The link to the cancelled item has to go too, or the row would still follow an upload that
    // no longer exists.
    EXPECT_EQ(row(file.id).queue_item, std::nullopt);
    auto const again = watch::queue_watched_file(m_store, key(), file.id, bakery());
    ASSERT_TRUE(again);
    auto const moved = watch::mark_filed(m_store, key(), again->id, folder_since + 200);
    ASSERT_TRUE(moved) << moved.error().debug_text();
    EXPECT_EQ(*moved, filed() / "statement.pdf");
    EXPECT_EQ(read_all(filed() / "statement.pdf"), "%PDF-1.7 statement");
    EXPECT_FALSE(fs::exists(inbox() / "statement.pdf"));
    EXPECT_TRUE(rows().empty());

    // An item that files no row changes nothing.
    EXPECT_EQ(*watch::mark_filed(m_store, key(), again->id, folder_since + 200), std::nullopt);
    EXPECT_TRUE(watch::unfile_cancelled(m_store, key(), item->id));
}

TEST_F(FilingTest, AFilingTheStoreRefusesLeavesTheRowOnTheList)
{
    // The queue takes no item, and the row takes no change back to the list either: a filing
    // written in two steps would leave the row filing, hidden, for an item never stored.
    auto const file = listed("statement.pdf");
    auto connection = store::open_store(m_store);
    ASSERT_TRUE(connection);
    // These triggers are stored in the database, not tied to this connection, so they also fire
    // for the connection that queue_watched_file uses. The first stops the new item; the second
    // stops an attempt to undo the row afterwards. Only a single transaction leaves the row as it
    // was.
    ASSERT_TRUE(connection->execute(
        "CREATE TRIGGER no_items BEFORE INSERT ON queue BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
        "CREATE TRIGGER no_way_back BEFORE UPDATE ON watched WHEN json_extract(NEW.payload, '$.state') = 'to_file'"
        " BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));

    auto const refused = watch::queue_watched_file(m_store, key(), file.id, bakery());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), records::ErrorKind::Sql);
    EXPECT_EQ(row(file.id), file) << "still waiting to be filed, as it was";
    EXPECT_TRUE(queue().empty());
    // is_empty returns false on an error, so the check below also needs the spool folder to exist.
    // It was made for the staged copy, which must be gone again.
    std::error_code ignored;
    EXPECT_TRUE(fs::is_empty(m_store.spool_dir() / key(), ignored)) << "no staged copy left behind";

    // The same row files normally afterwards, so the refusal left nothing in its way.
    ASSERT_TRUE(connection->execute("DROP TRIGGER no_items; DROP TRIGGER no_way_back;"));
    EXPECT_EQ(refusal(file.id), "queued");
}

TEST_F(FilingTest, FilingRefusesWhatIsNoLongerThere)
{
    // An id that no row has.
    EXPECT_EQ(refusal("4c4d8f7e-0f5e-4d0b-8a53-3f6f4f0c8e21"), "This file is no longer waiting to be filed");

    auto const dismissed = listed("dismissed.pdf");
    ASSERT_TRUE(watch::dismiss_watched_file(m_store, key(), dismissed.id));
    // A dismissed row gets the same text as a filed one; anything not waiting on the list is
    // refused alike.
    EXPECT_EQ(refusal(dismissed.id), "This file is already filed");

    auto const deleted = listed("deleted.pdf");
    // No scan runs after the removal, so the row still says the file is waiting and the refusal
    // must come from looking at the disk.
    fs::remove(deleted.path);
    EXPECT_EQ(refusal(deleted.id), "This file was moved or deleted");

    // A link in the file's place is not the file that was listed, and is never copied.
    auto const linked = listed("linked.pdf");
    write_file(m_test.scratch() / "secret.pdf", "not for upload");
    fs::remove(linked.path);
    // The link leads to a readable PDF, so opening it while following links would succeed and copy
    // the wrong file.
    fs::create_symlink(m_test.scratch() / "secret.pdf", linked.path);
    EXPECT_EQ(refusal(linked.id), "This file was moved or deleted");

    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(row(linked.id).state, WatchedFileState::ToFile);
    // Not even the folder for staged copies exists, so each refusal came before any staging began.
    EXPECT_FALSE(fs::exists(m_store.spool_dir() / key())) << "nothing was staged";
}

// The upload carries the bytes staged when the file was queued. Moving a file that changed since
// would put content away that was never uploaded, so the row goes back to the list.
TEST_F(FilingTest, FileThatChangesBeforeItsUploadEndsIsNotMoved)
{
    // The name appears in failure messages; the function makes the change to the file. Its lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Case {
        char const* what;
        void (*change)(fs::path const&);
    };
    std::vector<Case> const cases = {
        {"grown", [](fs::path const& path) { write_file(path, "%PDF-1.7 statement, and a second page"); }},
        {"touched", [](fs::path const& path) { set_time(path, folder_since + 500); }},
        {"replaced by a link",
         [](fs::path const& path) {
             fs::remove(path);
             fs::create_symlink("/etc/hostname", path);
         }},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name each round, because the earlier rows and files are still there.
        auto const file = listed("changed-" + std::to_string(n++) + ".pdf");
        auto const item = watch::queue_watched_file(m_store, key(), file.id, bakery());
        ASSERT_TRUE(item);
        c.change(file.path);
        auto const moved = watch::mark_filed(m_store, key(), item->id, folder_since + 300);
        // Leaving the file alone is a success without a path, not an error.
        ASSERT_TRUE(moved);
        EXPECT_EQ(*moved, std::nullopt);
        auto const back = row(file.id);
        EXPECT_EQ(back.state, WatchedFileState::ToFile);
        EXPECT_EQ(back.queue_item, std::nullopt);
        // The time handed to mark_filed becomes the new detection time, as if the file had just
        // been found.
        EXPECT_EQ(back.detected_at, folder_since + 300);
        // symlink_status looks at the link itself, so the link counts as present wherever it
        // leads.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file.path)));
        EXPECT_FALSE(fs::exists(filed() / file.file_name));
    }
}

TEST_F(FilingTest, FiledNamesAreNeverReplaced)
{
    // The number goes before the last dot, so "a.b.pdf" with 3 becomes "a.b (3).pdf"; without a
    // dot it goes at the end.
    for (auto const& [name, n, expected] : std::vector<std::tuple<std::string, int, std::string>>{
             {"a.pdf", 2, "a (2).pdf"}, {"a.b.pdf", 3, "a.b (3).pdf"}, {"a", 10, "a (10)"}}) {
        EXPECT_EQ(watch::filed_candidate_name(name, static_cast<std::uint64_t>(n)), expected);
    }

    fs::create_directories(filed());
    write_file(filed() / "a.pdf", "first");
    write_file(filed() / "a (2).pdf", "second");
    fs::create_symlink(m_test.scratch() / "nowhere", filed() / "a (3).pdf"); // taken, though it leads nowhere
    auto const file = listed("a.pdf", "third");
    auto const item = watch::queue_watched_file(m_store, key(), file.id, bakery());
    ASSERT_TRUE(item);
    auto const moved = watch::mark_filed(m_store, key(), item->id, folder_since);
    ASSERT_TRUE(moved);
    // The plain name and the numbers 2 and 3 are taken, so 4 is the first free one. A test that
    // followed the dangling link would take 3 for free.
    EXPECT_EQ(*moved, filed() / "a (4).pdf");
    EXPECT_EQ(read_all(filed() / "a.pdf"), "first");
    EXPECT_EQ(read_all(filed() / "a (2).pdf"), "second");
    EXPECT_TRUE(fs::is_symlink(filed() / "a (3).pdf"));
    EXPECT_EQ(read_all(filed() / "a (4).pdf"), "third");
}

TEST_F(FilingTest, ALongestNameAlreadyFiledMovesUnderAShortenedStem)
{
    // 255 bytes: "a", then two-byte characters, then ".pdf"; no character is ever cut in two.
    auto const stem_of = [](int accents) {
        // One byte plus two for each accented character, so every stem has an odd length.
        std::string stem = "a";
        for (int i = 0; i < accents; ++i)
            stem += "\xC3\xA9";
        return stem;
    };
    std::string const name = stem_of(125) + ".pdf";
    ASSERT_EQ(name.size(), watch::longest_file_name);
    // For 2, " (2)" and ".pdf" take 8 bytes and leave 247: 1 + 2 x 123, exactly 255 in all. For 10
    // there are 246 left, but 123 characters need 247, so 122 are kept and the name is 254 bytes.
    // For 100 there are 245 left, which 122 characters fill exactly.
    for (auto const& [n, accents] : std::vector<std::pair<int, int>>{{2, 123}, {10, 122}, {100, 122}}) {
        auto const candidate = watch::filed_candidate_name(name, static_cast<std::uint64_t>(n));
        EXPECT_EQ(candidate, stem_of(accents) + " (" + std::to_string(n) + ").pdf");
        EXPECT_LE(candidate.size(), watch::longest_file_name);
    }

    fs::create_directories(filed());
    write_file(filed() / name, "first");
    auto const file = listed(name, "second");
    auto const item = watch::queue_watched_file(m_store, key(), file.id, bakery());
    ASSERT_TRUE(item);
    auto const moved = watch::mark_filed(m_store, key(), item->id, folder_since);
    ASSERT_TRUE(moved);
    // Two checks before the path is read: the call succeeded, and it did move the file.
    ASSERT_TRUE(*moved);
    // The name itself is taken, so the first numbered one is used, with its stem cut to fit.
    EXPECT_EQ((*moved)->filename().string(), watch::filed_candidate_name(name, 2));
    EXPECT_EQ(read_all(**moved), "second");
    EXPECT_EQ(read_all(filed() / name), "first");
}

// When "Filed" is a link or a plain file, the move must not go through it or replace it. The
// upload is done, though, so the row stays as Filed and later scans try the move again.
TEST_F(FilingTest, FiledThatIsNoFolderOfItsOwnKeepsTheFileWhereItIs)
{
    fs::path const outside = m_test.scratch() / "Outside";
    fs::create_directories(outside);
    struct Case {
        char const* what;
        void (*make)(fs::path const& filed, fs::path const& outside);
    };
    std::vector<Case> const cases = {
        {"a link to a folder elsewhere", [](fs::path const& f, fs::path const& o) { fs::create_symlink(o, f); }},
        {"a file", [](fs::path const& f, fs::path const&) { write_file(f, "not a folder"); }},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the real folder the previous round's last scan made; in the first round there is
        // nothing to remove.
        fs::remove_all(filed());
        c.make(filed(), outside);
        auto const file = listed("kept-" + std::to_string(n++) + ".pdf");
        auto const item = watch::queue_watched_file(m_store, key(), file.id, bakery());
        ASSERT_TRUE(item);
        auto const moved = watch::mark_filed(m_store, key(), item->id, folder_since);
        ASSERT_TRUE(moved) << "the failed move is left to the scan";
        EXPECT_EQ(*moved, std::nullopt);
        // Filed, not ToFile: putting it back on the list would invite a second upload of the same
        // file.
        EXPECT_EQ(row(file.id).state, WatchedFileState::Filed);
        EXPECT_TRUE(fs::is_regular_file(file.path));
        // In the link case a move through "Filed" would have ended up here.
        EXPECT_TRUE(fs::is_empty(outside));

        // The scan tries again each cycle and leaves the file to its row meanwhile.
        auto const outcome = scan_settled({watched(inbox())});
        EXPECT_TRUE(outcome.rows.empty());
        EXPECT_EQ(row(file.id).state, WatchedFileState::Filed);

        // Removes the link or the file itself, never what the link leads to.
        fs::remove(filed());
        // With nothing in the way, one scan makes the folder, moves the file and drops the row.
        scan({watched(inbox())}, m_now);
        EXPECT_TRUE(fs::is_regular_file(filed() / file.file_name));
        EXPECT_FALSE(fs::exists(file.path));
        EXPECT_TRUE(rows().empty());
    }
}

// If the row went first and the power failed, the file could be back in the inbox with no row to
// say it was uploaded. Both folders must therefore be synced before the database is written.
TEST_F(FilingTest, TheMoveIntoFiledReachesTheDiskBeforeItsRowGoes)
{
    // Renamed, and where the file system has no rename that refuses to replace, linked then unlinked.
    for (int const refused : {0, EINVAL}) {
        // With 0 the renameat2 call goes through; with EINVAL it fails, which forces the way by
        // link and unlink.
        SCOPED_TRACE(refused == 0 ? "renamed" : "linked");
        std::string const name = "statement-" + std::to_string(refused) + ".pdf";
        auto const file = listed(name);
        auto const item = watch::queue_watched_file(m_store, key(), file.id, bakery());
        ASSERT_TRUE(item);
        // The calls are watched in a child process, which can report back only a number: 0 for the
        // right order, 1 for no move and 2 for a missing sync.
        int const status = in_child_seeing_file_calls(
            [&](SeenFileCalls const& seen) {
                auto const moved = watch::mark_filed(m_store, key(), item->id, folder_since + 200);
                if (!moved || *moved != filed() / name)
                    return 1;
                // An empty text means the order was right. Both folders are named because the move
                // changes both: one gains the entry, the other loses it.
                auto const order
                    = seen.synced_after_rename(filed() / name, {filed(), inbox()}, m_store.database_path());
                // The exit status cannot carry the details, so they are printed before the child
                // ends.
                std::fprintf(stderr, "%s", order.c_str());
                return order.empty() ? 0 : 2;
            },
            [refused](long number) { return number == __NR_renameat2 ? refused : 0; });
        if (status == filter_refused)
            GTEST_SKIP() << "the kernel refused the filter that sees the file calls";
        EXPECT_EQ(status, 0) << "1: not moved; 2: a folder was not synced before the row went";
        // The child shares files with this process but not memory, so the result is checked again
        // on the disk and in the store.
        EXPECT_TRUE(fs::is_regular_file(filed() / name));
        EXPECT_TRUE(rows().empty());
    }
}

// Unlike a changed file, one that is gone has nothing to put back on the list, so its row is
// dropped and the call still succeeds.
TEST_F(FilingTest, FiledFileThatIsGoneLosesItsRow)
{
    auto const file = listed("gone.pdf");
    auto const item = watch::queue_watched_file(m_store, key(), file.id, bakery());
    ASSERT_TRUE(item);
    fs::remove(file.path);
    auto const moved = watch::mark_filed(m_store, key(), item->id, folder_since);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, std::nullopt);
    EXPECT_TRUE(rows().empty());
}

TEST_F(FilingTest, AddingAFolderRecordsItsPdfsOnceAndKeepsTheFirstEntry)
{
    write_file(inbox() / "b.pdf", "1");
    write_file(inbox() / "a.PDF", "2");
    write_file(inbox() / ".hidden.pdf", "3");
    write_file(inbox() / "notes.txt", "4");
    // Recorded along with the files: the snapshot goes by name and does not look at what kind of
    // entry it is.
    fs::create_directories(inbox() / "sub.pdf");
    auto const snapshot = watch::snapshot_watched_folder(inbox(), folder_since);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->since, folder_since);
    EXPECT_EQ(snapshot->existing, (std::set<std::string>{"a.PDF", "b.pdf", "sub.pdf"}));
    // A folder that cannot be read must fail here. An empty set of names in its place would make a
    // later scan list every PDF in the folder.
    EXPECT_EQ(watch::snapshot_watched_folder(m_test.scratch() / "missing", 0).error().display_text(),
              "Local storage is unavailable");

    ASSERT_TRUE(watch::add_watched_folder(m_store, account(), *snapshot));
    auto later = *snapshot;
    // The same folder written with trailing slashes, which must not count as a second one.
    later.path = inbox().native() + "//";
    later.since = folder_since + 1000;
    ASSERT_TRUE(watch::add_watched_folder(m_store, account(), later));
    auto const settings = store::load_settings(m_store, store::settings_key(key()));
    ASSERT_TRUE(settings && *settings);
    // The first entry stays as it was. Taking the later time and names would let files that
    // arrived in between pass for old ones.
    EXPECT_EQ((*settings)->watched_folders, std::vector<records::WatchedFolder>{*snapshot});
}

} // namespace
} // namespace vensilor::testing
