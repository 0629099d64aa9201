#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtk/gtk.h>

// One running program per session bus: a later launch hands its arguments and working folder to
// the running one over the bus and ends.
namespace vensilor::platform::linux_desktop {

struct Launch {
    std::vector<std::string> arguments; // the program path first
    std::string working_folder;
};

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
    // exactly as the process got it, and gets the primary's status back.
    int run(int argc, char** argv);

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
