#pragma once

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/types.h>

#include "support/shell_command.hpp"

namespace vensilor::testing {

// An X display of the test's own, so that the windows its programs show never appear on the
// display where the window tests look for theirs. While this lives, the test's process and all it
// starts use that display.
class OwnDisplay {
public:
    OwnDisplay()
    {
        if (char const* display = std::getenv("DISPLAY"))
            m_previous = display;
        // Xvfb picks a free number and writes it once it accepts clients. Without -noreset it
        // resets when its last client leaves and drops a client still connecting meanwhile: the
        // program started again just after a killed one, which a loaded machine makes slow to connect.
        std::string const started = run("exec 3>&1; Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 "
                                        ">/dev/null 2>&1 3>&3 & echo \"$!\"; exec 3>&-");
        auto const newline = started.find('\n');
        if (newline == std::string::npos)
            return;
        m_pid = std::atoi(started.substr(0, newline).c_str());
        std::string const number = started.substr(newline + 1, started.find('\n', newline + 1) - newline - 1);
        if (m_pid <= 0 || number.empty())
            return;
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
    }
    ~OwnDisplay()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        if (m_previous)
            ::setenv("DISPLAY", m_previous->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    OwnDisplay(OwnDisplay const&) = delete;
    OwnDisplay& operator=(OwnDisplay const&) = delete;

    bool started() const { return !m_display.empty(); }

private:
    std::optional<std::string> m_previous;
    std::string m_display;
    pid_t m_pid = -1;
};

} // namespace vensilor::testing
