#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include <unistd.h>

// Whole writes and flushes on POSIX descriptors, and the descriptors themselves. Each returns 0 or the errno of the
// failure, so that every caller words the error its own way.
namespace vensilor::base {

// Owns an open descriptor and closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, so that a failure of close counts.
    int close()
    {
        int const result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Writes every byte, going on after short writes and interrupted calls.
int write_all(int fd, std::span<std::byte const> bytes);
int write_all(int fd, std::string_view bytes);

// The file's data and metadata on disk.
int flush_file(int fd);

// The file's data on disk, with only the metadata needed to read it back (its size).
int flush_file_data(int fd);

// The folder's entries on disk, so that a file created or renamed in it stays after a crash.
int flush_folder(std::filesystem::path const& folder);

} // namespace vensilor::base
