// The probe of the data folder's locks beside a program that holds the store: it finds the locks
// kept and leaves the holder's alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/file_locks.hpp"
#include "store/store.hpp"
#include "temp_folder.hpp"

namespace vensilor::store {
namespace {

using testing::mode_of;
using testing::TempFolder;

TEST(FileLocks, ALocalDiskKeepsThemWhileAnotherProcessHoldsTheStore)
{
    TempFolder temp;
    auto const data_dir = temp.path() / "share" / "com.vensilor.desktop";
    auto const first = probe_file_locks(Store{data_dir});
    ASSERT_TRUE(first) << first.error().debug_text();
    EXPECT_EQ(*first, FileLocks::Kept);
    EXPECT_EQ(mode_of(data_dir), 0700u);
    EXPECT_EQ(mode_of(data_dir / "queue.sqlite"), 0600u);
    auto const store = init_store(data_dir);
    ASSERT_TRUE(store);

    // A child in the middle of a write holds SQLite's exclusive lock until told to end.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto connection = open_store(*store);
        char const held = connection && connection->execute("BEGIN EXCLUSIVE") ? 'y' : 'n';
        (void)::write(ready[1], &held, 1);
        char go = 0;
        (void)::read(release[0], &go, 1);
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    auto const beside = probe_file_locks(*store);
    ASSERT_TRUE(beside) << beside.error().debug_text();
    EXPECT_EQ(*beside, FileLocks::Kept);
    // The holder's lock still stands.
    auto connection = open_store(*store);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA busy_timeout=0"));
    EXPECT_FALSE(connection->execute("BEGIN IMMEDIATE"));

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

} // namespace
} // namespace vensilor::store
