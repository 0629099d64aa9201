// The data folder's lock across real processes: one holder at a time, gone with its holder and
// with an exec, as a restart does it.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/instance_lock_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vensilor-lock-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        m_home = pattern;
        m_data = m_home / "share" / "com.vensilor.desktop";
        ASSERT_EQ(::pipe(m_ready), 0);
        ASSERT_EQ(::pipe(m_release), 0);
    }
    void TearDown() override
    {
        for (int fd : {m_ready[0], m_ready[1], m_release[0], m_release[1]})
            ::close(fd);
        fs::remove_all(m_home);
    }

    bool taken_here() const
    {
        auto const taken = take_instance_lock(m_data);
        return taken && taken->has_value();
    }
    bool held_elsewhere() const
    {
        auto const taken = take_instance_lock(m_data);
        return taken && !taken->has_value();
    }

    // A child that takes the lock, reports 'y' or 'n' on the ready pipe, then either waits for a
    // byte on the release pipe or first executes a shell that reports 'e' and waits the same way.
    pid_t holder(bool then_exec) const
    {
        int const ready = m_ready[1];
        int const release = m_release[0];
        pid_t const child = ::fork();
        if (child != 0)
            return child;
        auto const taken = take_instance_lock(m_data);
        char const held = taken && taken->has_value() ? 'y' : 'n';
        (void)::write(ready, &held, 1);
        if (then_exec) {
            ::dup2(ready, STDOUT_FILENO);
            ::dup2(release, STDIN_FILENO);
            ::execl("/bin/sh", "sh", "-c", "printf e; read line", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        char go = 0;
        (void)::read(release, &go, 1);
        ::_exit(0);
    }

    char next_ready_byte() const
    {
        char byte = 0;
        return ::read(m_ready[0], &byte, 1) == 1 ? byte : '\0';
    }
    // Lets the holder end, and waits for it.
    void release(pid_t child) const
    {
        ASSERT_EQ(::write(m_release[1], "x\n", 2), 2);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }

    fs::path m_home;
    fs::path m_data;
    int m_ready[2] = {-1, -1};
    int m_release[2] = {-1, -1};
};

TEST_F(InstanceLockTest, OneProcessHoldsTheDataFolderUntilItEnds)
{
    pid_t const child = holder(false);
    ASSERT_GT(child, 0);
    ASSERT_EQ(next_ready_byte(), 'y');
    EXPECT_TRUE(held_elsewhere());
    release(child);
    EXPECT_TRUE(taken_here());
    struct stat info = {};
    ASSERT_EQ(::stat(m_data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(InstanceLockTest, AnExecLetsTheLockGoForTheNewImage)
{
    pid_t const child = holder(true);
    ASSERT_GT(child, 0);
    ASSERT_EQ(next_ready_byte(), 'y');
    ASSERT_EQ(next_ready_byte(), 'e');
    EXPECT_TRUE(taken_here()) << "the executed image still holds the lock";
    release(child);
}

TEST_F(InstanceLockTest, OneHolderInTheSameProcessToo)
{
    auto const first = take_instance_lock(m_data);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_TRUE(held_elsewhere());
}

TEST_F(InstanceLockTest, ALinkInPlaceOfTheLockFileIsNeverFollowed)
{
    fs::create_directories(m_data);
    fs::create_symlink(m_home / "elsewhere", m_data / instance_lock_file);
    auto const taken = take_instance_lock(m_data);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind(), records::ErrorKind::Io);
    EXPECT_FALSE(fs::exists(m_home / "elsewhere"));
}

// The lock call of a file system that keeps no locks, by the error it gives.
template <int Error>
int refuse_lock(int, struct flock*)
{
    errno = Error;
    return -1;
}

// Told apart from a lock held elsewhere, so that the start can end saying so.
TEST_F(InstanceLockTest, AFileSystemWithoutLocksIsToldApartAndHoldsNothing)
{
    for (auto const set_lock : {&refuse_lock<ENOLCK>, &refuse_lock<EOPNOTSUPP>, &refuse_lock<ENOTSUP>,
                                &refuse_lock<ENOSYS>, &refuse_lock<EINVAL>}) {
        auto const taken = take_instance_lock(m_data, set_lock);
        ASSERT_TRUE(taken) << taken.error().debug_text();
        ASSERT_TRUE(taken->has_value());
        EXPECT_EQ((*taken)->hold(), LockHold::NoneOnThisFileSystem);
    }
    // Holding nothing, it keeps no real lock from being taken.
    EXPECT_TRUE(taken_here());
}

TEST_F(InstanceLockTest, ALockHeldElsewhereStillRefusesAndOtherFailuresStillEndTheStart)
{
    EXPECT_TRUE([&] {
        auto const taken = take_instance_lock(m_data, &refuse_lock<EAGAIN>);
        return taken && !taken->has_value();
    }());
    auto const broken = take_instance_lock(m_data, &refuse_lock<EIO>);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), records::ErrorKind::Io);

    auto const first = take_instance_lock(m_data);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->hold(), LockHold::Exclusive);
    EXPECT_TRUE(held_elsewhere());
}

} // namespace
} // namespace vensilor::platform::linux_desktop
