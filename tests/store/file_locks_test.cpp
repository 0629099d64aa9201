// The probe of the data folder's locks beside a program that holds the store: it finds the locks
// kept and leaves the holder's alone, and this process's own too.
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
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
    EXPECT_EQ(mode_of(data_dir / lock_probe_file), 0600u);
    // None of SQLite's files: the probe never opens one.
    EXPECT_FALSE(std::filesystem::exists(data_dir / "queue.sqlite"));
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

// The lock that another process meets on the bytes SQLite locks in `file` (from its pending
// byte to the end of its shared range), as "READ by this process", "none" and so on. Asked of
// a child, which inherits none of this process's record locks; /proc/locks is no witness, as a
// read of it may list a lock twice, or skip one, while other processes' locks come and go.
std::string lock_met_on(std::filesystem::path const& file)
{
    int answer[2] = {-1, -1};
    if (::pipe(answer) != 0)
        return "<no pipe>";
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        struct flock wanted = {};
        wanted.l_type = F_WRLCK;
        wanted.l_whence = SEEK_SET;
        wanted.l_start = 0x40000000;
        wanted.l_len = 512;
        int const fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::fcntl(fd, F_GETLK, &wanted) != 0)
            wanted.l_type = -1;
        (void)::write(answer[1], &wanted, sizeof wanted);
        ::_exit(0);
    }
    ::close(answer[1]);
    struct flock met = {};
    bool const read = child > 0 && ::read(answer[0], &met, sizeof met) == static_cast<ssize_t>(sizeof met);
    ::close(answer[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    if (!read || met.l_type == -1)
        return "<not asked>";
    if (met.l_type == F_UNLCK)
        return "none";
    std::string const type = met.l_type == F_RDLCK ? "READ" : "WRITE";
    return type + (met.l_pid == ::getpid() ? " by this process" : " by process " + std::to_string(met.l_pid));
}

// A process that, once told, asks for the database file to itself, as a connection in exclusive
// locking mode does, and as a closing connection does before it folds the log into the database
// and deletes it; every open connection's shared lock on the file holds that off. Forked before
// this process opens the database: SQLite keeps a process's locks in memory too, and a child of a
// process that holds them would take them for its own.
class ExclusiveTaker {
public:
    explicit ExclusiveTaker(std::filesystem::path const& database)
    {
        if (::pipe(m_go) != 0 || ::pipe(m_answer) != 0)
            return;
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::close(m_go[1]);
        char start = 0;
        if (::read(m_go[0], &start, 1) != 1)
            ::_exit(0);
        sqlite3* handle = nullptr;
        bool const taken = sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
            && sqlite3_busy_timeout(handle, 0) == SQLITE_OK
            && sqlite3_exec(handle, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr)
                == SQLITE_OK;
        char const said = taken ? 'y' : 'n';
        (void)::write(m_answer[1], &said, 1);
        ::_exit(0);
    }
    ExclusiveTaker(ExclusiveTaker const&) = delete;
    ExclusiveTaker& operator=(ExclusiveTaker const&) = delete;
    ~ExclusiveTaker()
    {
        for (int fd : {m_go[0], m_go[1], m_answer[0], m_answer[1]})
            if (fd >= 0)
                ::close(fd);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    bool started() const { return m_pid > 0; }

    // Whether it took the file: 'y' or 'n'.
    char take()
    {
        char said = 0;
        if (::write(m_go[1], "x", 1) != 1 || ::read(m_answer[0], &said, 1) != 1)
            return '?';
        return said;
    }

private:
    int m_go[2] = {-1, -1};
    int m_answer[2] = {-1, -1};
    pid_t m_pid = -1;
};

TEST(FileLocks, AProbeWhileThisProcessReadsTheStoreLeavesItsLocksStanding)
{
    TempFolder temp;
    auto const data_dir = temp.path() / "data";
    auto const database = data_dir / "queue.sqlite";
    ExclusiveTaker other(database);
    ASSERT_TRUE(other.started());

    auto const store = init_store(data_dir);
    ASSERT_TRUE(store) << store.error().debug_text();
    auto reader = open_store(*store);
    ASSERT_TRUE(reader) << reader.error().debug_text();
    ASSERT_TRUE(reader->execute("BEGIN; SELECT count(*) FROM queue"));
    ASSERT_EQ(lock_met_on(database), "READ by this process") << "the open read transaction holds no lock on the file";

    auto const probed = probe_file_locks(*store);
    ASSERT_TRUE(probed) << probed.error().debug_text();
    EXPECT_EQ(*probed, FileLocks::Kept);
    EXPECT_EQ(lock_met_on(database), "READ by this process")
        << "this process's lock on the database file went with the probe";
    EXPECT_EQ(other.take(), 'n') << "another process took the database file to itself inside an open read transaction";
    EXPECT_TRUE(reader->execute("COMMIT"));
}

} // namespace
} // namespace vensilor::store
