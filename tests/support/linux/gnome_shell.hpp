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
    // The title of the window that a click at this point of the screen goes to; empty when it
    // goes to none. On Wayland the shell sends a click to what it last painted there: a window
    // moved or raised since, but not painted there yet, does not get it.
    std::string window_at(int x, int y);
    // The centre of an actor the expression finds, once it is painted there, so that a click on
    // it reaches it.
    std::optional<std::pair<int, int>> centre_of(std::string const& actor_expression);

    // What the shell holds that decides where a click goes and who has the focus: the focus
    // window, the windows by stacking, the pointer and what it is over, grabs, the overview and
    // the notices. For a test's failure message.
    std::string state();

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
