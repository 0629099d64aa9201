/*
 * Gives the watch tests a store, a settle tracker and an Inbox folder, and lets them call the scan
 * directly, with no worker. The store and the tracker live as long as the test, so each scan
 * builds on what earlier ones left there. Tests write files with chosen times, scan at a chosen
 * worker time and read the rows back. Worker time, counted from m_now, is separate from the Unix
 * seconds used for file times.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/credentials/account_key.hpp"
#include "app/watch/folder_scan.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "store/watched_table.hpp"
#include "support/test_app.hpp"

// Real folders under a scratch folder and a real store file; file times are set with utimensat
// and worker time is passed in, so the settle and since rules run without waiting.
namespace vensilor::testing {

using namespace std::chrono_literals;

inline constexpr std::uint64_t folder_since = 1'750'000'000; // the manual clock's wall time

class WatchTest : public ::testing::Test {
public:
    static records::Account account() { return demo_account(); }
    static std::string key() { return credentials::account_key(account()); }

protected:
    void SetUp() override
    {
        // A failed ASSERT ends SetUp here, before m_store is assigned from a result that holds no
        // store.
        auto store = store::init_store(m_test.data_dir());
        ASSERT_TRUE(store) << store.error().debug_text();
        m_store = *store;
        m_test.manage_state(account());
        std::filesystem::create_directories(inbox());
    }

    std::filesystem::path inbox() const { return m_test.scratch() / "Inbox"; }

    // A folder watched since `folder_since`, with no names recorded unless given.
    records::WatchedFolder watched(std::filesystem::path const& path,
                                   std::optional<std::set<std::string>> existing = std::nullopt) const
    {
        return {.path = path, .since = folder_since, .existing = std::move(existing)};
    }

    // Writes the file and gives it this last-write time (Unix seconds and nanoseconds).
    static std::filesystem::path write_file(std::filesystem::path const& path, std::string const& bytes,
                                            std::int64_t seconds = folder_since + 60, long nanoseconds = 0)
    {
        // The stream is a temporary that closes on this line. The time has to be set after that,
        // since a later flush would replace it with the real clock's.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        set_time(path, seconds, nanoseconds);
        return path;
    }

    static void set_time(std::filesystem::path const& path, std::int64_t seconds, long nanoseconds = 0)
    {
        // The first entry is the access time, the second the modification time. With
        // AT_SYMLINK_NOFOLLOW a symbolic link gets the time itself, not its target.
        struct timespec const times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    watch::ScanOutcome scan(std::vector<records::WatchedFolder> const& folders, std::chrono::nanoseconds now)
    {
        // The wall time passed is folder_since + 100, so a file with the default time of + 60 is
        // newer than the watch and 40 s old.
        auto outcome = watch::scan_watched_folders(m_tracker, m_store, key(), folders, now, folder_since + 100);
        EXPECT_TRUE(outcome) << outcome.error().debug_text();
        return outcome ? *outcome : watch::ScanOutcome{};
    }

    // Scans twice, 3 s apart: what has settled by then is listed.
    watch::ScanOutcome scan_settled(std::vector<records::WatchedFolder> const& folders)
    {
        // From the initial 10 s the scans run at 10 s and 13 s, and m_now ends at 14 s, ready for
        // another call. Only the second outcome is returned.
        scan(folders, m_now);
        m_now += 3s;
        auto outcome = scan(folders, m_now);
        m_now += 1s;
        return outcome;
    }

    std::vector<records::WatchedFile> rows()
    {
        auto rows = store::list_watched_files(m_store, key());
        EXPECT_TRUE(rows) << rows.error().debug_text();
        return rows ? *rows : std::vector<records::WatchedFile>{};
    }

    std::vector<std::string> names(std::vector<records::WatchedFile> const& files)
    {
        std::vector<std::string> out;
        for (auto const& file : files)
            out.push_back(file.file_name);
        return out;
    }

    std::vector<std::string> sorted_names(std::vector<records::WatchedFile> const& files)
    {
        auto out = names(files);
        std::sort(out.begin(), out.end());
        return out;
    }

    void save_folders(std::vector<records::WatchedFolder> folders)
    {
        // Starts from default settings, so whatever was saved for the account before is replaced
        // as a whole.
        records::Settings settings;
        settings.watched_folders = std::move(folders);
        ASSERT_TRUE(store::save_settings(m_store, store::settings_key(key()), settings));
    }

    // Declared first and so destroyed last: the scratch folder's owner outlives the store and
    // tracker.
    TestApp m_test;
    store::Store m_store;
    watch::SettleTracker m_tracker;
    std::chrono::nanoseconds m_now{10s};
};

} // namespace vensilor::testing
