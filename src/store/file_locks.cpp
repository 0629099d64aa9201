#include "store/file_locks.hpp"

#include <cerrno>

#include <fcntl.h>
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

} // namespace

records::Result<FileLocks> probe_file_locks(Store const& store)
{
    VENSILOR_TRY(make_private_folder(store.data_dir));
    auto const path = store.data_dir / lock_probe_file;
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, private_file_mode);
    if (fd < 0)
        return AppError::io_errno(errno, "open the file of the lock probe");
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
