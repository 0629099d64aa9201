// The probe of the data folder's locks beside a program that holds the store: it finds the locks
// kept and leaves the holder's alone, and this process's own too.
#include <fstream>
#include <functional>
#include <iterator>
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

// The contents of a file, or "<none>".
std::string text_of(std::filesystem::path const& file)
{
    std::ifstream in(file);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
}

TEST(FileLocks, ALeftoverProbeFileIsMadePrivateOrReplacedAndTheStartGoesOn)
{
    // What an earlier program, another user or a restore may have left in the probe's place. The
    // probe reads only, so a file it cannot write still serves; what it cannot use as its own
    // plain file (a link, a FIFO, a folder) gives way to a new one, the link's target untouched.
    TempFolder temp;
    auto const target = temp.path() / "target";
    std::ofstream(target) << "not the probe's";
    std::filesystem::permissions(target, std::filesystem::perms(0644));
    struct Leftover {
        char const* what;
        std::function<bool(std::filesystem::path const&)> make;
    };
    auto const file_of_mode = [](unsigned mode) {
        return [mode](std::filesystem::path const& file) {
            int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0 && ::fchmod(fd, mode) == 0 && ::close(fd) == 0;
        };
    };
    Leftover const leftovers[] = {
        {"a read-only file", file_of_mode(0400)},
        {"a file anybody may write", file_of_mode(0666)},
        {"a file nobody may open", file_of_mode(0000)},
        {"a link to another file",
         [&](std::filesystem::path const& file) { return ::symlink(target.c_str(), file.c_str()) == 0; }},
        {"a FIFO", [](std::filesystem::path const& file) { return ::mkfifo(file.c_str(), 0600) == 0; }},
        {"an empty folder", [](std::filesystem::path const& file) { return ::mkdir(file.c_str(), 0700) == 0; }},
    };
    for (auto const& [what, make] : leftovers) {
        SCOPED_TRACE(what);
        auto const data_dir = temp.path() / what;
        std::filesystem::create_directory(data_dir);
        auto const file = data_dir / lock_probe_file;
        ASSERT_TRUE(make(file));
        auto const probed = probe_file_locks(Store{data_dir});
        EXPECT_EQ(probed ? *probed == FileLocks::Kept ? "kept" : "not kept" : probed.error().debug_text(), "kept");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        EXPECT_EQ(mode_of(file), 0600u);
        // A second start finds it as the first left it.
        EXPECT_TRUE(probe_file_locks(Store{data_dir}));
    }
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(text_of(target), "not the probe's");
}

TEST(FileLocks, ALeftoverOfAnotherUserThatThisOneCannotOpenIsReplaced)
{
    // The probe's file of a run as another user (root, through sudo) in a data folder this user
    // owns: this user can neither open it nor change its mode. Run as root, the file stays root's
    // and the probe runs in a child that becomes nobody; otherwise mode 0000 keeps this user out.
    TempFolder temp;
    auto const data_dir = temp.path() / "data";
    std::filesystem::create_directory(data_dir, temp.path());
    std::filesystem::permissions(data_dir, std::filesystem::perms(0700));
    auto const file = data_dir / lock_probe_file;
    int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    uid_t const nobody = 65534;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(temp.path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(data_dir.c_str(), nobody, nobody), 0);
    } else {
        ASSERT_EQ(::fchmod(fd, 0), 0);
    }
    ::close(fd);
    ASSERT_EQ(::access(file.c_str(), F_OK), 0);

    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        std::string said;
        if (::geteuid() == 0 && (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0))
            said = "<could not become nobody>";
        else if (::open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0)
            said = "<the leftover opened>";
        else if (auto const probed = probe_file_locks(Store{data_dir}); !probed)
            said = probed.error().debug_text();
        else
            said = *probed == FileLocks::Kept ? "kept" : "not kept";
        (void)::write(answer[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string said;
    char buffer[512];
    ssize_t read = 0;
    while ((read = ::read(answer[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<std::size_t>(read));
    ::close(answer[0]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(said, "kept");
    struct stat info = {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid() == 0 ? nobody : ::geteuid());
}

TEST(FileLocks, ALeftoverThatCannotGiveWayEndsTheStartWithTheFailure)
{
    // A folder with something in it is never emptied for the probe.
    TempFolder temp;
    auto const file = temp.path() / lock_probe_file;
    std::filesystem::create_directory(file);
    std::ofstream(file / "kept") << "the user's";
    auto const probed = probe_file_locks(Store{temp.path()});
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().debug_text(), "Io(open the file of the lock probe: Is a directory)");
    EXPECT_EQ(text_of(file / "kept"), "the user's");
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
