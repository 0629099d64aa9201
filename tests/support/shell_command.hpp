#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// For tests that look at the desktop session from outside, as a user's tools would.
namespace vensilor::testing {

// The standard output of a shell command; empty when it cannot be started.
inline std::string run(std::string const& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

// Whether the condition holds within the limit, checked every 100 ms: other processes change
// the state these tests wait for.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// The shown X windows that xdotool's search finds, e.g. "--name '^Vensilor$'". The search gives
// up, and finds nothing, when a window it is looking at goes away under it: the X server's
// BadWindow on stderr. Such a search is no answer, so it is made again.
inline std::vector<unsigned long> visible_windows(std::string const& which)
{
    std::vector<unsigned long> found;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::istringstream lines(run("xdotool search --onlyvisible " + which + " 2>&1"));
        found.clear();
        bool aborted = false;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                found.push_back(std::stoul(line));
            else if (line.find("X Error") != std::string::npos)
                aborted = true;
        }
        if (!aborted)
            break;
    }
    return found;
}

// The X window titled "Vensilor" while it is shown; none while it is hidden.
inline std::optional<unsigned long> visible_window()
{
    auto const found = visible_windows("--name '^Vensilor$'");
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// The program's file dialog while it is shown, by the title it has for its action: GTK's own
// chooser, as no portal is on the test bus.
inline std::optional<unsigned long> visible_file_dialog()
{
    for (char const* title : {"Select Files", "Select a Folder"}) {
        auto const found = visible_windows(std::string("--name '^") + title + "$'");
        if (!found.empty())
            return found.front();
    }
    return std::nullopt;
}

} // namespace vensilor::testing
