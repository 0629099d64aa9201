#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "records/result.hpp"

// One running program per data folder, whatever the session bus does: a launch that finds no
// running program on its bus (there is none, or it is not shared) still finds the one that holds
// this lock, and ends before it opens the store beside it. The lock is an open file description's
// own (F_OFD_SETLK): it goes with the process, and with an exec, which closes its descriptor.
namespace vensilor::platform::linux_desktop {

inline constexpr char instance_lock_file[] = "instance.lock";

// Held until destroyed or the process ends.
class InstanceLock {
public:
    explicit InstanceLock(int fd)
        : m_fd(fd)
    {
    }
    InstanceLock(InstanceLock&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(InstanceLock const&) = delete;
    InstanceLock& operator=(InstanceLock const&) = delete;
    ~InstanceLock();

private:
    int m_fd;
};

// Takes the lock on "instance.lock" in the data folder, making the folder as the store makes it
// when missing; none when another process holds it.
records::Result<std::optional<InstanceLock>> take_instance_lock(std::filesystem::path const& data_dir);

} // namespace vensilor::platform::linux_desktop
