/*
 * Carries writes and flushes through to their end on POSIX descriptors, repeating a call that a
 * signal interrupted and handing any other errno back as the result.
 */
#include "base/file_io.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vensilor::base {

int write_all(int fd, std::span<std::byte const> bytes)
{
    while (!bytes.empty()) {
        ssize_t const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No errno comes with a write of zero bytes, and trying again could loop forever.
        if (written == 0)
            return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

int write_all(int fd, std::string_view bytes)
{
    return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

int flush_file(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int flush_file_data(int fd)
{
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int flush_folder(std::filesystem::path const& folder)
{
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The result is taken before the close, which could overwrite errno.
    int const result = flush_file(fd);
    ::close(fd);
    return result;
}

} // namespace vensilor::base
