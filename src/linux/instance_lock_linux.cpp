/*
 * Takes the data folder's lock without waiting for it: the folder is made, the lock file opened
 * and a write lock asked of it. The descriptor goes straight into an `InstanceLock`, so each later
 * return either hands it to the caller or closes it.
 */
#include "linux/instance_lock_linux.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "store/file_locks.hpp"
#include "store/private_files.hpp"

namespace vensilor::platform::linux_desktop {

using records::AppError;

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int set_ofd_lock(int fd, struct flock* lock) { return ::fcntl(fd, F_OFD_SETLK, lock); }

records::Result<std::optional<InstanceLock>> take_instance_lock(std::filesystem::path const& data_dir, SetLock set_lock)
{
    VENSILOR_TRY(store::make_private_folder(data_dir));
    auto const path = data_dir / instance_lock_file;
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, store::private_file_mode);
    if (fd < 0)
        return AppError::io_errno(errno, "open the instance lock");
    InstanceLock lock(fd);
    // Start and length stay zero, which from SEEK_SET covers the file to its end however far it
    // grows, even when empty. F_OFD_SETLK also demands the zero `l_pid`.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (set_lock(fd, &whole) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return std::optional<InstanceLock>();
        if (store::keeps_no_locks(errno))
            return std::optional<InstanceLock>(InstanceLock(-1, LockHold::NoneOnThisFileSystem));
        if (errno != EINTR)
            return AppError::io_errno(errno, "take the instance lock");
    }
    return std::optional<InstanceLock>(std::move(lock));
}

} // namespace vensilor::platform::linux_desktop
