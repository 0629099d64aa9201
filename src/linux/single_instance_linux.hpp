#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtk/gtk.h>

#include "platform/window.hpp"

// One running program per session bus: a later launch hands its arguments and working folder to
// the running one over the bus and ends.
namespace vensilor::platform::linux_desktop {

struct Launch {
    std::vector<std::string> arguments; // the program path first
    std::string working_folder;
    // What the launch's launcher gave it to bring the window forward.
    ActivationToken activation_token;
};

// What a launcher hands a program in its environment so that its window may take the focus.
struct LaunchTokens {
    std::optional<std::string> xdg_activation_token; // XDG_ACTIVATION_TOKEN
    std::optional<std::string> desktop_startup_id;   // DESKTOP_STARTUP_ID
};

// Reads both from the environment and removes them from it, so that nothing the program starts
// inherits them; before GTK starts, which would take the second for itself. A value that is
// empty or not UTF-8 counts as none.
LaunchTokens take_launch_tokens();

enum class InstanceRole : std::uint8_t { Primary, Remote };

class SingleInstance {
public:
    using LaunchHandler = std::function<void(Launch)>;

    // `on_first` gets this process's own launch, `on_later` each later one; both run on the GTK
    // thread, inside `run`. `on_activate` serves activation from the desktop.
    SingleInstance(std::string const& identifier, LaunchHandler on_first, LaunchHandler on_later,
                   std::function<void()> on_activate);
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    // Takes the name on the session bus, or finds the process that holds it. The text of the
    // failure when neither can be done.
    std::variant<InstanceRole, std::string> register_instance();

    // The primary runs its loop until the program quits; a remote hands its command line over,
    // exactly as the process got it, and gets the primary's status back. Either launch carries
    // `tokens` along; the launch's token is the xdg-activation one where there is one.
    int run(int argc, char** argv, LaunchTokens const& tokens = {});

    GtkApplication* application() const { return m_application; }

private:
    static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
    static void on_activate_signal(GApplication*, gpointer self);

    GtkApplication* m_application;
    LaunchHandler m_on_first;
    LaunchHandler m_on_later;
    std::function<void()> m_on_activate;
};

} // namespace vensilor::platform::linux_desktop
