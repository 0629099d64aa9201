/*
 * Exercises writing and flushing on real descriptors, with a pipe that forces partial writes and a
 * scratch folder made for each test and removed after it. The calls answer 0 on success and the
 * errno value itself on failure.
 */
#include <cerrno>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/file_io.hpp"

namespace {

using namespace vensilor::base;

class FileIo : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char name[] = "/tmp/vensilor-base-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::filesystem::path m_folder;
};

TEST_F(FileIo, WritesEveryByteThroughAPipeThatTakesLittleAtATime)
{
    // A pipe accepts at most its buffer per write, so a large write arrives in pieces.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string const data(1 << 20, 'x');
    std::string received;
    // The reader runs beside the write: a blocking write of 1 MiB into a pipe nobody drains would
    // not return.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
    });
    EXPECT_EQ(write_all(fds[1], data), 0);
    ::close(fds[1]);
    // The closed write end gives the reader its end of file; without it this join would wait
    // forever.
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, data);
}

TEST_F(FileIo, FailuresAreTheirErrno)
{
    EXPECT_EQ(write_all(-1, "x"), EBADF);
    EXPECT_EQ(flush_file(-1), EBADF);
    EXPECT_EQ(flush_file_data(-1), EBADF);
    EXPECT_EQ(flush_folder(m_folder / "missing"), ENOENT);
    int const fd = ::open((m_folder / "file").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_all(fd, "text"), 0);
    EXPECT_EQ(flush_file_data(fd), 0);
    EXPECT_EQ(flush_file(fd), 0);
    ::close(fd);
    EXPECT_EQ(flush_folder(m_folder), 0);
    EXPECT_EQ(flush_folder(m_folder / "file"), ENOTDIR);
}

} // namespace
