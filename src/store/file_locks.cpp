#include "store/file_locks.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/private_files.hpp"

namespace vensilor::store {

using records::AppError;

bool keeps_no_locks(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL;
}

namespace {

// The error of one read lock on the file's first byte, or 0 when it was taken; closing the
// descriptor lets it go. Probes of two processes at once take compatible locks.
int first_byte_lock_error(int fd, int command)
{
    struct flock first = {};
    first.l_type = F_RDLCK;
    first.l_whence = SEEK_SET;
    first.l_len = 1;
    while (::fcntl(fd, command, &first) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// The probe's file as one try found it: open, or why not, and whether what is there is a leftover
// that a new file may replace.
struct ProbeFile {
    int fd = -1;
    int error = 0;
    bool replaceable = false;
};

// Opened for reading, as the probe takes read locks only, and without blocking, should a FIFO be
// found there. What the user cannot read or make private (another user's), and what is no plain
// file (a link, a FIFO), is no use to the probe; the folder is the user's, so a new file may take
// its place.
ProbeFile open_probe_file_once(std::filesystem::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, private_file_mode);
    if (fd < 0) {
        int const error = errno;
        return {.error = error,
                .replaceable
                = error == EACCES || error == EPERM || error == ELOOP || error == EISDIR || error == ENXIO};
    }
    ProbeFile found;
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        found.error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        found = {.error = EINVAL, .replaceable = true};
    } else if ((info.st_mode & 07777) != private_file_mode && ::fchmod(fd, private_file_mode) != 0) {
        int const error = errno;
        found = {.error = error, .replaceable = error == EPERM};
    } else {
        return {.fd = fd};
    }
    ::close(fd);
    return found;
}

records::Result<int> open_probe_file(std::filesystem::path const& path)
{
    auto found = open_probe_file_once(path);
    if (found.error != 0 && found.replaceable) {
        if (::remove(path.c_str()) != 0 && errno != ENOENT)
            return AppError::io_errno(found.error, "open the file of the lock probe");
        found = open_probe_file_once(path);
    }
    if (found.error != 0)
        return AppError::io_errno(found.error, "open the file of the lock probe");
    return found.fd;
}

} // namespace

records::Result<FileLocks> probe_file_locks(Store const& store)
{
    VENSILOR_TRY(make_private_folder(store.data_dir));
    VENSILOR_TRY_ASSIGN(int const fd, open_probe_file(store.data_dir / lock_probe_file));
    int failure = first_byte_lock_error(fd, F_SETLK);
    if (failure == 0)
        failure = first_byte_lock_error(fd, F_OFD_SETLK);
    ::close(fd);
    // A lock held elsewhere shows that the file system keeps them.
    if (failure == 0 || failure == EAGAIN || failure == EACCES)
        return FileLocks::Kept;
    if (keeps_no_locks(failure))
        return FileLocks::NotKept;
    return AppError::io_errno(failure, "lock the file of the lock probe");
}

} // namespace vensilor::store
