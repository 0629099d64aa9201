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

records::Result<StoreLocks> probe_store_locks(Store const& store)
{
    VENSILOR_TRY(make_private_folder(store.data_dir));
    auto const path = store.database_path();
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, private_file_mode);
    if (fd < 0)
        return AppError::io_errno(errno, "open the database");
    // The first byte: SQLite locks only bytes from 1 GiB on.
    struct flock first = {};
    first.l_type = F_RDLCK;
    first.l_whence = SEEK_SET;
    first.l_len = 1;
    int failure = 0;
    while (::fcntl(fd, F_SETLK, &first) != 0 && (failure = errno) == EINTR)
        failure = 0;
    ::close(fd); // lets the lock go
    // A lock held elsewhere shows that the file system keeps them.
    if (failure == 0 || failure == EAGAIN || failure == EACCES)
        return StoreLocks::Kept;
    if (keeps_no_locks(failure))
        return StoreLocks::NotKept;
    return AppError::io_errno(failure, "lock the database");
}

} // namespace vensilor::store
