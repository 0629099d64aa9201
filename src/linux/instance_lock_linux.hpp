#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include <fcntl.h>

#include "records/result.hpp"

// One running program per data folder, whatever the session bus does: a launch that finds no
// running program on its bus (there is none, or it is not shared) still finds the one that holds
// this lock, and ends before it opens the store beside it. The lock is an open file description's
// own (F_OFD_SETLK): it goes with the process, and with an exec, which closes its descriptor.
// A file system that keeps no locks (NFS without its lock manager, many FUSE file systems) ends
// the start. No other form stands in: a process's own record lock goes with any close of the file
// and stays across an exec, and a file system that refuses this form is not trusted with another.
namespace vensilor::platform::linux_desktop {

inline constexpr char instance_lock_file[] = "instance.lock";

enum class LockHold : std::uint8_t {
    Exclusive,
    // The file system refused to keep the lock at all; nothing is held, and the start ends.
    NoneOnThisFileSystem,
};

// Held until destroyed or the process ends.
class InstanceLock {
public:
    explicit InstanceLock(int fd, LockHold hold = LockHold::Exclusive)
        : m_fd(fd)
        , m_hold(hold)
    {
    }
    InstanceLock(InstanceLock&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_hold(other.m_hold)
    {
    }
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(InstanceLock const&) = delete;
    InstanceLock& operator=(InstanceLock const&) = delete;
    ~InstanceLock();

    LockHold hold() const { return m_hold; }

private:
    int m_fd;
    LockHold m_hold;
};

// The call that sets the lock: fcntl(fd, F_OFD_SETLK, lock) unless a test gives its own.
using SetLock = int (*)(int fd, struct flock* lock);
int set_ofd_lock(int fd, struct flock* lock);

// Takes the lock on "instance.lock" in the data folder, making the folder as the store makes it
// when missing; none when another process holds it. A file system without locks gives a lock that
// holds nothing (`LockHold::NoneOnThisFileSystem`); any other failure is an error.
records::Result<std::optional<InstanceLock>> take_instance_lock(std::filesystem::path const& data_dir,
                                                                SetLock set_lock = set_ofd_lock);

} // namespace vensilor::platform::linux_desktop
