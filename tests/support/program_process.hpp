#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vensilor::testing {

// The test's own environment, with `changes` ("NAME=value") in place of its entries of those
// names, and without the entries named in `removed`.
inline std::vector<std::string> environment_with(std::vector<std::string> const& changes,
                                                 std::vector<std::string_view> const& removed = {})
{
    auto const named = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view const current(*entry);
        bool const replaced = std::any_of(changes.begin(), changes.end(),
                                          [&](std::string const& change) { return named(current) == named(change); });
        if (!replaced && std::find(removed.begin(), removed.end(), named(current)) == removed.end())
            environment.emplace_back(current);
    }
    environment.insert(environment.end(), changes.begin(), changes.end());
    return environment;
}

// Texts as exec takes them: pointers into them, then a null one. They must outlive the list.
inline std::vector<char*> exec_list(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (auto& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// The program started directly, with a data folder of its own under `home`, until it ends or
// the test does. Its standard error goes to a file of its own.
class ProgramProcess {
public:
    // `changes` are "NAME=value" entries that replace the test's own.
    explicit ProgramProcess(std::filesystem::path const& home, std::vector<std::string> arguments = {},
                            std::string const& executable = VENSILOR_BINARY_DIR "/vensilor",
                            std::vector<std::string> changes = {})
        : m_errors(home / ("stderr-" + std::to_string(s_count++) + ".txt"))
    {
        changes.push_back("XDG_DATA_HOME=" + (home / "share").string());
        auto environment = environment_with(changes);
        auto const envp = exec_list(environment);

        arguments.insert(arguments.begin(), executable);
        auto const argv = exec_list(arguments);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        m_started_at = std::chrono::steady_clock::now();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramProcess()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ProgramProcess(ProgramProcess const&) = delete;
    ProgramProcess& operator=(ProgramProcess const&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The exit status once the program has ended (128 + the signal when a signal ended it).
    std::optional<int> status()
    {
        int status = 0;
        if (!m_status && m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_ended_at = std::chrono::steady_clock::now();
        }
        return m_status;
    }

    // How long the program ran from its spawn, once it ends within `limit`; none while it runs.
    std::optional<std::chrono::steady_clock::duration> run_time(std::chrono::seconds limit)
    {
        while (!status()) {
            auto const now = std::chrono::steady_clock::now();
            if (now - m_started_at > limit)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return m_ended_at - m_started_at;
    }
    // When `status` first saw the program ended.
    std::chrono::steady_clock::time_point ended_at() const { return m_ended_at; }

    std::string errors() const
    {
        std::ifstream in(m_errors, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static inline int s_count = 0;
    std::filesystem::path m_errors;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::chrono::steady_clock::time_point m_started_at;
    std::chrono::steady_clock::time_point m_ended_at;
};

} // namespace vensilor::testing
