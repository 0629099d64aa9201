#pragma once

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Files as the tests of editing make and read them, and another process that keeps one open.
namespace vensilor::testing {

inline void write_file(std::filesystem::path const& path, std::string const& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process that opens the file read-only, as an editor holding its document would, and
// keeps it open until this ends.
class FileHolder {
public:
    explicit FileHolder(std::filesystem::path const& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and the end of the child.
            ::close(ready[0]);
            int const fd = ::open(path.c_str(), O_RDONLY);
            char const state = fd >= 0 ? 'y' : 'n';
            (void)::write(ready[1], &state, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char state = 'n';
        if (m_pid > 0 && ::read(ready[0], &state, 1) == 1)
            m_holding = state == 'y';
        ::close(ready[0]);
    }
    ~FileHolder() { release(); }
    FileHolder(FileHolder const&) = delete;
    FileHolder& operator=(FileHolder const&) = delete;

    bool holding() const { return m_holding; }

    void release()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_holding = false;
    }

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};

} // namespace vensilor::testing
