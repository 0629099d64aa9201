#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/restart.hpp"

namespace vensilor::platform::linux_desktop {

// Replaces this process with a new image; returns only on failure, with the errno.
using ExecProgram
    = std::function<int(std::filesystem::path const& executable, std::vector<std::string> const& arguments)>;

// Ending through the GTK application's loop, and restarting by executing the program again in
// place of this process. A restart whose exec fails returns, and the program goes on.
class LinuxProcess final : public Process {
public:
    // `arguments` are the program's own, the first being its name as started. `exec` is the
    // step that replaces the process (execv unless a test puts its own).
    LinuxProcess(std::optional<std::filesystem::path> executable, std::vector<std::string> arguments,
                 ExecProgram exec = {});

    void exit(int code) override;
    void restart() override;

    // The code asked for with exit(), for `main` to return once the loop has ended.
    std::optional<int> exit_code() const;

private:
    std::optional<std::filesystem::path> m_executable;
    std::vector<std::string> m_arguments;
    ExecProgram m_exec;
    std::atomic<int> m_exit_code{-1};
};

// Gives up the application's unique name on the session bus, so that the new process becomes
// the primary instance rather than handing its arguments to this one.
void release_single_instance();

} // namespace vensilor::platform::linux_desktop
