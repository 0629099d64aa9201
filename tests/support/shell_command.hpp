#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

// The X window titled "Vensilor" while it is shown; none while it is hidden.
inline std::optional<unsigned long> visible_window()
{
    std::string const found = run("xdotool search --onlyvisible --name '^Vensilor$' 2>/dev/null");
    if (found.empty())
        return std::nullopt;
    return std::stoul(found);
}

// The program's file dialog while it is shown, by the title it has for its action: GTK's own
// chooser, as no portal is on the test bus.
inline std::optional<unsigned long> visible_file_dialog()
{
    for (char const* title : {"Select Files", "Select a Folder"}) {
        std::string const found = run(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
        if (!found.empty())
            return std::stoul(found);
    }
    return std::nullopt;
}

} // namespace vensilor::testing
