// A folder listing that fails part-way, as a failing disk or a folder removed meanwhile makes it:
// the entries read before the failure stand, and nothing is taken for gone because it was not read.
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/watch/watch_fixture.hpp"
#include "app/watch/watched_folders.hpp"
#include "support/failing_listing_reads.hpp"

namespace vensilor::testing {
namespace {

class ListingFailureTest : public WatchTest { };

TEST_F(ListingFailureTest, AFolderToWatchKeepsTheNamesReadBeforeItsListingFailed)
{
    write_file(inbox() / "a.pdf", "1");
    write_file(inbox() / "b.pdf", "2");
    // The first read gives every entry; the next one, which would find the end, fails.
    int const status = in_child_with_failing_listing_reads(
        [](int read) { return read == 2 ? EIO : 0; },
        [&] {
            auto const snapshot = watch::snapshot_watched_folder(inbox(), folder_since);
            if (!snapshot) {
                std::fprintf(stderr, "refused: %s\n", snapshot.error().debug_text().c_str());
                return 1;
            }
            return snapshot->existing == std::set<std::string>{"a.pdf", "b.pdf"} ? 0 : 2;
        });
    if (status == filter_refused)
        GTEST_SKIP() << "the kernel refused the filter that fails the reads";
    EXPECT_EQ(status, 0) << "1: the folder was refused; 2: names are missing";
}

TEST_F(ListingFailureTest, AScanWhoseListingFailsDropsNoRowOfAFileStillThere)
{
    auto const path = write_file(inbox() / "waiting.pdf", "1");
    records::WatchedFile const row{.id = "2a7c4f0e-3b1d-4e5f-9a6b-7c8d9e0f1a2b",
                                   .account = key(),
                                   .path = path,
                                   .file_name = "waiting.pdf",
                                   .file_size = 1,
                                   .modified = records::UInt128(folder_since + 60) * 1'000'000'000u,
                                   .detected_at = folder_since};
    ASSERT_TRUE(store::save_watched_file(m_store, key(), row.id, row.path, row));
    auto const folders = std::vector<records::WatchedFolder>{watched(inbox())};
    int const status = in_child_with_failing_listing_reads(
        [](int read) { return read == 1 ? EIO : 0; },
        [&] {
            auto const outcome = watch::scan_watched_folders(m_tracker, m_store, key(), folders, m_now, folder_since);
            auto const kept = store::list_watched_files(m_store, key());
            if (!outcome || !kept)
                return 1;
            return !outcome->changed && kept->size() == 1 && kept->front() == row ? 0 : 2;
        });
    if (status == filter_refused)
        GTEST_SKIP() << "the kernel refused the filter that fails the reads";
    EXPECT_EQ(status, 0) << "1: the scan or the store failed; 2: the row was changed or dropped";
}

} // namespace
} // namespace vensilor::testing
