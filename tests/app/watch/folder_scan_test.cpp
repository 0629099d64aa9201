/*
 * Checks which files in a watched folder reach the list and when they leave it. A scan takes the
 * folders' entries, drops names and kinds it must not list, and passes the rest to a settle
 * tracker that holds a file back until its size and time have stood still for three seconds.
 * Settled files become rows in the store, and rows whose file or folder is gone are removed. The
 * tracker and the store carry over from one scan to the next, so the order of the scans and the
 * times given to them matter in each test.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/watch/settle_tracker.hpp"
#include "app/watch/watch_fixture.hpp"
#include "app/watch/watched_files.hpp"
#include "app/watch/watched_names.hpp"

namespace vensilor::testing {
namespace {

namespace fs = std::filesystem;
using records::WatchedFileState;

TEST(WatchedNames, OnlyVisibleUtf8PdfNames)
{
    struct Case {
        std::string name;
        bool watched;
    };
    // The ending matches in any case, but a dot in front hides the file, so ".pdf" fails as well.
    // "~$" is refused while a single "~" is fine. A lone \xe9 byte is not valid UTF-8, whereas
    // \xc3\xa9 is.
    for (Case const& c : std::vector<Case>{{"report.pdf", true},
                                           {"REPORT.PDF", true},
                                           {"Smith 2024.Pdf", true},
                                           {"a.b.pdf", true},
                                           {"report.pdfx", false},
                                           {"report.pd", false},
                                           {"report", false},
                                           {"pdf", false},
                                           {".pdf", false},
                                           {".hidden.pdf", false},
                                           {"~$report.pdf", false},
                                           {"~report.pdf", true},
                                           {"caf\xc3\xa9.pdf", true},
                                           {"caf\xe9.pdf", false},
                                           {"\xff\xfe.pdf", false}}) {
        EXPECT_EQ(watch::is_watchable_pdf_name(c.name), c.watched) << c.name;
        // The same rule reached through a full path; the two functions must agree on every name.
        EXPECT_EQ(watch::watchable_pdf_name(fs::path("/home/dana/Inbox") / c.name).has_value(), c.watched) << c.name;
    }
    // A path that ends in a slash has an empty file name, so there is nothing to watch.
    EXPECT_EQ(watch::watchable_pdf_name("/home/dana/Inbox/"), std::nullopt);
}

TEST(SettleTracker, SettlesAfterThreeUnchangedSecondsAndRestartsOnAnyChange)
{
    watch::SettleTracker tracker;
    // Keeps the path fixed, so the calls below differ only in size, modification time and clock.
    auto track = [&](std::uint64_t size, records::UInt128 modified, std::chrono::milliseconds now) {
        return watch::track_file_stability(tracker, "/in/a.pdf", size, modified, now);
    };
    // The first sight at 1000 ms starts the wait: 3999 is 2999 ms later and too early, 4000 is
    // exactly three seconds.
    EXPECT_FALSE(track(10, 5, 1000ms));
    EXPECT_FALSE(track(10, 5, 3999ms));
    EXPECT_TRUE(track(10, 5, 4000ms)) << "3.000 s counts";
    EXPECT_TRUE(track(10, 5, 9000ms)) << "a settled file stays settled";
    EXPECT_FALSE(track(11, 5, 9000ms)) << "a new size restarts the wait";
    // The wait now runs from 11000, so 13999 is still too early and 14000 is enough.
    EXPECT_FALSE(track(11, 6, 11000ms)) << "so does a new time";
    EXPECT_FALSE(track(11, 6, 13999ms));
    EXPECT_TRUE(track(11, 6, 14000ms));
    // A clock reading before the first sight must count as no time passed, not wrap round to a
    // huge wait.
    EXPECT_FALSE(track(11, 6, 1000ms)) << "a time before the first sight";

    // Size and time stay the same for an hour, yet a file of zero bytes does not settle.
    EXPECT_FALSE(watch::track_file_stability(tracker, "/in/empty.pdf", 0, 5, 0ms));
    EXPECT_FALSE(watch::track_file_stability(tracker, "/in/empty.pdf", 0, 5, 3600s)) << "never when empty";
}

class FolderScanTest : public WatchTest { };

// A file counts as new if it was modified at or after the folder's time, or if its name was not
// recorded when the folder was added.
TEST_F(FolderScanTest, NewFilesByTheFolderTimeAndItsNames)
{
    std::int64_t const before = folder_since - 3600;
    write_file(inbox() / "old-known.pdf", "a", before);          // stood there when the folder was added
    write_file(inbox() / "old-copied.pdf", "b", before);         // copied in later with an old time
    write_file(inbox() / "edited-known.pdf", "c", folder_since); // stood there, edited in the same second
    write_file(inbox() / "new.pdf", "d", folder_since + 5, 999'999'999);

    // old-known.pdf is older and recorded, so it stays out. old-copied.pdf is just as old but not
    // recorded, and edited-known.pdf is recorded but carries the folder's own second, so both are
    // listed.
    auto const folder = watched(inbox(), std::set<std::string>{"old-known.pdf", "edited-known.pdf"});
    auto const outcome = scan_settled({folder});
    EXPECT_TRUE(outcome.changed);
    auto listed = names(outcome.rows);
    // Sorted because the order in which a scan finds files is not part of what is tested.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"edited-known.pdf", "new.pdf", "old-copied.pdf"}));

    // No names recorded: the time alone decides. An empty set of names lists every PDF.
    fs::path const other = m_test.scratch() / "Other";
    fs::create_directories(other);
    write_file(other / "old.pdf", "e", before);
    write_file(other / "new.pdf", "f", folder_since + 1);
    EXPECT_EQ(names(scan_settled({watched(other)}).rows), std::vector<std::string>{"new.pdf"});
    auto const all = scan_settled({watched(other, std::set<std::string>{})});
    EXPECT_EQ(names(all.rows), std::vector<std::string>{"old.pdf"}) << "new.pdf is listed already";

    auto const row = std::find_if(outcome.rows.begin(), outcome.rows.end(),
                                  [](auto const& file) { return file.file_name == "new.pdf"; });
    // Stops the test before a missing row is read through the end iterator.
    ASSERT_NE(row, outcome.rows.end());
    EXPECT_EQ(row->path, inbox() / "new.pdf");
    EXPECT_EQ(row->file_size, 1u);
    // Modification times are whole nanoseconds. The cast comes first, so the multiplication is
    // done in 128 bits.
    EXPECT_EQ(row->modified, static_cast<records::UInt128>(folder_since + 5) * 1'000'000'000u + 999'999'999u);
    // The time of the scan, not that of the file, which is folder_since + 5.
    EXPECT_EQ(row->detected_at, folder_since + 100);
    EXPECT_EQ(row->state, WatchedFileState::ToFile);
    EXPECT_EQ(row->queue_item, std::nullopt);
    EXPECT_EQ(row->id.size(), 36u);
}

// Passes the scan times by hand, to place the moment of listing to the millisecond.
TEST_F(FolderScanTest, ListedOnlyOnceSettledAndNeverWhenEmpty)
{
    auto const folders = std::vector{watched(inbox())};
    auto const path = write_file(inbox() / "scan.pdf", "12");
    write_file(inbox() / "empty.pdf", "");

    // The first sight of both files, which starts the wait but lists neither.
    EXPECT_TRUE(scan(folders, 10s).rows.empty());
    // It grows: each change starts the wait again.
    write_file(path, "1234", folder_since + 61);
    // This scan sees the new size and time and restarts the wait at 12 s, so 14.999 s is too early
    // and 15 s is enough.
    EXPECT_TRUE(scan(folders, 12s).rows.empty());
    EXPECT_TRUE(scan(folders, 14999ms).rows.empty());
    auto const outcome = scan(folders, 15s);
    EXPECT_EQ(names(outcome.rows), std::vector<std::string>{"scan.pdf"});
    EXPECT_EQ(outcome.rows.front().file_size, 4u);
    EXPECT_TRUE(scan(folders, 60s).rows.empty()) << "listed once; the empty file never";
    EXPECT_EQ(names(rows()), std::vector<std::string>{"scan.pdf"});
}

// Surrounds one ordinary PDF with entries that have a matching name but the wrong kind, or the
// right kind but an unsuitable name.
TEST_F(FolderScanTest, HostileEntriesAreSkipped)
{
    fs::create_directories(inbox() / "folder.pdf");
    auto const real = write_file(inbox() / "real.pdf", "%PDF");
    fs::create_symlink(real, inbox() / "link.pdf");
    fs::create_symlink(inbox() / "nowhere.pdf", inbox() / "dangling.pdf");
    // Opening a pipe for reading waits for a writer, so a scan that opened it before checking its
    // kind would hang.
    ASSERT_EQ(::mkfifo((inbox() / "pipe.pdf").c_str(), 0600), 0);
    write_file(inbox() / "caf\xe9.pdf", "%PDF");
    write_file(inbox() / ".hidden.pdf", "%PDF");
    write_file(inbox() / "~$lock.pdf", "%PDF");
    write_file(inbox() / "notes.txt", "text");

    // With an empty set of names every entry counts as new, so whatever is left out fails by its
    // kind or its name.
    auto const outcome = scan_settled({watched(inbox(), std::set<std::string>{})});
    EXPECT_EQ(names(outcome.rows), std::vector<std::string>{"real.pdf"});
}

TEST_F(FolderScanTest, DismissedFileComesBackOnlyWhenItChanges)
{
    auto const folders = std::vector{watched(inbox())};
    auto const path = write_file(inbox() / "a.pdf", "one");
    auto const first = scan_settled(folders);
    ASSERT_EQ(first.rows.size(), 1u);
    auto const id = first.rows.front().id;
    ASSERT_TRUE(watch::dismiss_watched_file(m_store, key(), id));

    // The dismissed row stays in the store, which is how a later scan knows not to list the same
    // file again.
    auto const unchanged = scan_settled(folders);
    EXPECT_FALSE(unchanged.changed);
    EXPECT_EQ(rows().front().state, WatchedFileState::Dismissed);

    write_file(path, "one", folder_since + 120); // same size, new time
    auto const back = scan_settled(folders);
    ASSERT_EQ(back.rows.size(), 1u);
    // The old row is brought back with the new time instead of a second row being made for the
    // same path.
    EXPECT_EQ(back.rows.front().id, id);
    EXPECT_EQ(back.rows.front().state, WatchedFileState::ToFile);
    EXPECT_EQ(back.rows.front().modified, static_cast<records::UInt128>(folder_since + 120) * 1'000'000'000u);
}

TEST_F(FolderScanTest, RowsLeaveWithTheirFileOrTheirFolder)
{
    fs::path const other = m_test.scratch() / "Other";
    fs::create_directories(other);
    write_file(inbox() / "gone.pdf", "1");
    write_file(inbox() / "stays.pdf", "2");
    write_file(other / "elsewhere.pdf", "3");
    write_file(other / "filing.pdf", "4");
    auto const both = std::vector{watched(inbox()), watched(other)};
    ASSERT_EQ(scan_settled(both).rows.size(), 4u);

    auto all = rows();
    // A copy, changed and saved by hand below to stand for a file whose upload is under way; no
    // queue item is needed for that.
    auto filing = *std::find_if(all.begin(), all.end(), [](auto const& f) { return f.file_name == "filing.pdf"; });
    filing.state = WatchedFileState::Filing;
    filing.queue_item = "1b8f3c52-4a4e-4f6b-9a8e-0c6d2b1f7e3a";
    ASSERT_TRUE(store::save_watched_file(m_store, key(), filing.id, filing.path, filing));

    fs::remove(inbox() / "gone.pdf");
    // One scan is enough here, because taking rows away does not wait for anything to settle.
    auto const outcome = scan(both, m_now);
    EXPECT_TRUE(outcome.changed);
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(sorted_names(rows()), (std::vector<std::string>{"elsewhere.pdf", "filing.pdf", "stays.pdf"}));

    // The other folder is no longer watched: its listed rows go, its filing row waits for its upload.
    EXPECT_TRUE(scan({watched(inbox())}, m_now).changed);
    // elsewhere.pdf still exists but its folder is no longer watched. filing.pdf stays, since
    // dropping it would lose track of the original that its upload must move.
    EXPECT_EQ(sorted_names(rows()), (std::vector<std::string>{"filing.pdf", "stays.pdf"}));

    // A link in place of a listed file takes it off the list: the scan would never list a link.
    fs::remove(inbox() / "stays.pdf");
    // The link leads to a real PDF with content, so being a link is the only reason for its row to
    // go.
    fs::create_symlink(other / "elsewhere.pdf", inbox() / "stays.pdf");
    EXPECT_TRUE(scan({watched(inbox())}, m_now).changed);
    EXPECT_EQ(names(rows()), std::vector<std::string>{"filing.pdf"});
}

TEST_F(FolderScanTest, FolderThatDisappearsOrCannotBeListedIsSkipped)
{
    fs::path const lost = m_test.scratch() / "Lost";
    fs::path const loop = m_test.scratch() / "Loop";
    fs::create_directories(lost);
    write_file(lost / "a.pdf", "1");
    write_file(inbox() / "b.pdf", "2");
    // A link to itself cannot be listed by anyone, root included.
    fs::create_symlink(loop, loop);
    // The folder that cannot be listed comes first, so a scan that gave up at the first error
    // would miss the other two.
    auto const folders = std::vector{watched(loop), watched(lost), watched(inbox())};
    ASSERT_EQ(scan_settled(folders).rows.size(), 2u);

    fs::remove_all(lost);
    auto const outcome = scan(folders, m_now);
    EXPECT_TRUE(outcome.changed);
    // A folder that has vanished takes its rows with it, though it is still among the watched
    // ones.
    EXPECT_EQ(names(rows()), std::vector<std::string>{"b.pdf"});

    write_file(inbox() / "c.pdf", "3");
    EXPECT_EQ(names(scan_settled(folders).rows), std::vector<std::string>{"c.pdf"}) << "the others are still scanned";
}

TEST_F(FolderScanTest, FolderWithoutReadPermissionIsSkipped)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a folder without read permission; the link loop case covers an unlistable folder";
    write_file(inbox() / "a.pdf", "1");
    fs::permissions(inbox(), fs::perms::none);
    auto const outcome = scan_settled({watched(inbox())});
    // Restored before the check, because a folder without permissions cannot be emptied when the
    // scratch folder is cleared.
    fs::permissions(inbox(), fs::perms::owner_all);
    EXPECT_TRUE(outcome.rows.empty());
}

TEST_F(FolderScanTest, VanishedFilesLoseTheirSettleHistory)
{
    auto const folders = std::vector{watched(inbox())};
    auto const path = write_file(inbox() / "a.pdf", "1");
    scan(folders, 10s);
    // Entries are keyed by the file's full path as text.
    EXPECT_TRUE(m_tracker.contains(path.native()));
    fs::remove(path);
    scan(folders, 11s);
    // An entry left behind would still count from 10 s, and the file that returns with the same
    // size would be listed by the scan at 14 s.
    EXPECT_TRUE(m_tracker.empty());
    // Back again: the wait starts over.
    write_file(path, "1");
    EXPECT_TRUE(scan(folders, 12s).rows.empty());
    EXPECT_TRUE(scan(folders, 14s).rows.empty());
    // The file was seen anew at 12 s, so it settles at 15 s.
    EXPECT_EQ(scan(folders, 15s).rows.size(), 1u);
}

} // namespace
} // namespace vensilor::testing
