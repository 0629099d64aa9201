#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// GNOME Shell as the tests see it: what it did with the windows, read through org.gnome.Shell.Eval
// (open only in a shell started with --unsafe-mode), and a pointer and keyboard of the
// compositor's own, whose clicks mutter counts as the user's.
namespace vensilor::testing {

class GnomeShell {
public:
    GnomeShell();
    ~GnomeShell();
    GnomeShell(GnomeShell const&) = delete;
    GnomeShell& operator=(GnomeShell const&) = delete;

    // Whether the shell answers, and has made the virtual input devices.
    bool ready() const { return m_ready; }
    bool wayland() const { return m_wayland; }

    // The value of a JavaScript expression evaluated in the shell; none when it threw. The helpers
    // of `T` (global._vensilorTest) are in scope.
    std::optional<nlohmann::json> eval(std::string const& expression);

    // A click of the primary button at a point of the screen, after moving the pointer there.
    bool click(int x, int y);
    bool move_pointer(int x, int y);
    // The centre of an actor the expression finds, once it is on the screen.
    std::optional<std::pair<int, int>> centre_of(std::string const& actor_expression);

    // A token for activating a window, as a launcher makes one for the user's click: a startup
    // sequence of the shell's, stamped now.
    std::optional<std::string> launch_token();

private:
    std::optional<nlohmann::json> evaluate(std::string const& script);

    struct Bus;
    Bus* m_bus = nullptr;
    bool m_ready = false;
    bool m_wayland = false;
};

} // namespace vensilor::testing
