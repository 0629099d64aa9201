#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

// Stand-ins for the programs that the desktop starts for what a program opens, for the tests
// that end that program from its terminal: they write down where they run and then stay.
namespace vensilor::testing {

// Where a process runs, from its /proc stat line.
struct Placement {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    int terminal = 0; // 0: no controlling terminal

    // In a session and a process group of its own, with no controlling terminal: no signal for
    // another's terminal or group reaches it.
    bool on_its_own() const { return session == pid && group == pid && terminal == 0; }
    std::string text() const
    {
        return "pid " + std::to_string(pid) + ", group " + std::to_string(group) + ", session "
            + std::to_string(session) + ", terminal " + std::to_string(terminal);
    }
};

inline std::optional<Placement> placement_in(std::string const& stat)
{
    // The command's name, in parentheses, may hold anything.
    auto const name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return std::nullopt;
    Placement placement;
    std::istringstream head(stat.substr(0, name_end));
    std::istringstream rest(stat.substr(name_end + 1));
    char state = 0;
    if (!(head >> placement.pid)
        || !(rest >> state >> placement.parent >> placement.group >> placement.session >> placement.terminal))
        return std::nullopt;
    return placement;
}

inline std::optional<Placement> placement_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    return placement_in(stat);
}

// The processes whose parent is `pid`.
inline std::vector<Placement> children_of(pid_t pid)
{
    std::vector<Placement> found;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto const placement = placement_of(static_cast<pid_t>(std::stoi(name)));
        if (placement && placement->parent == pid)
            found.push_back(*placement);
    }
    return found;
}

// Whether the process has ended: gone, or a zombie that its parent has not reaped yet.
inline bool has_ended(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    auto const name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.find(" Z ", name_end) == name_end + 1;
}

// Handler scripts in a folder of the test's own. Each start writes down its role and its stat
// line, then stays while the test's process runs and answers a ping with a file of its own.
// Whatever of them still runs is ended, one by one, with this object.
class StayingHandlers {
public:
    struct Started {
        std::string role;
        std::optional<Placement> placement;
    };

    explicit StayingHandlers(std::filesystem::path folder)
        : m_folder(std::move(folder))
        , m_records(m_folder / "records")
    {
        std::filesystem::create_directories(m_records);
    }
    ~StayingHandlers()
    {
        // In sessions of their own, nothing else ends them.
        for (auto const& started : m_started)
            if (started.placement && is_own(started.placement->pid))
                ::kill(started.placement->pid, SIGKILL);
    }
    StayingHandlers(StayingHandlers const&) = delete;
    StayingHandlers& operator=(StayingHandlers const&) = delete;

    // The script for one role; `first` are shell lines it runs once it has written down where
    // it runs, before it stays.
    std::filesystem::path script(std::string const& role, std::string const& first = {}) const
    {
        std::filesystem::path const path = m_folder / role;
        std::ofstream(path) << "#!/bin/sh\nrecords='" << m_records.string() << "'\n{ printf '%s\\n' '" << role
                            << "'; cat /proc/$$/stat; } > \"$records/$$.part\"\n"
                               "mv \"$records/$$.part\" \"$records/$$.started\"\n"
                            << first << "while kill -0 " << ::getpid()
                            << " 2>/dev/null; do\n"
                               "  [ ! -e \"$records/ping\" ] || : > \"$records/$$.alive\"\n"
                               "  sleep 0.1\n"
                               "done\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // Whether `count` starts have been written down, within `limit`.
    bool started(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        do {
            m_started.clear();
            for (auto const& entry : std::filesystem::directory_iterator(m_records)) {
                if (entry.path().extension() != ".started")
                    continue;
                std::ifstream in(entry.path());
                Started started;
                std::string stat;
                std::getline(in, started.role);
                std::getline(in, stat);
                started.placement = placement_in(stat);
                m_started.push_back(std::move(started));
            }
            if (m_started.size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    std::vector<Started> const& starts() const { return m_started; }

    // Whether the start answers a ping made after everything that came before.
    bool answers(pid_t pid) const
    {
        auto const alive = m_records / (std::to_string(pid) + ".alive");
        std::filesystem::remove(alive);
        std::ofstream(m_records / "ping").flush();
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(alive) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(alive);
    }

private:
    // Whether the process is still one of these scripts, not another that took its id.
    bool is_own(pid_t pid) const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return command.find(m_folder.string()) != std::string::npos;
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_records;
    std::vector<Started> m_started;
};

} // namespace vensilor::testing
