#pragma once

#include <memory>
#include <mutex>

#include <gtk/gtk.h>

#include "platform/window.hpp"

namespace vensilor::platform::linux_desktop {

// Shows the window in front with the focus, on the GTK thread. With a token the desktop takes it
// as the user's action (on Wayland the activation carries it, on X11 its time becomes the
// window's user time); without one GTK asks with the last input the program had, which a
// Wayland desktop may refuse.
void present_window(GtkWindow* window, ActivationToken const& token);

// The program's one window, "main", for the core. Every operation runs on the GTK thread.
class LinuxWindows final : public Windows {
public:
    ~LinuxWindows() override;

    // On the GTK thread, once the window exists; null when it is gone.
    void attach(GtkWindow* window);

    std::shared_ptr<Window> find(std::string_view label) override;

private:
    std::mutex m_mutex;
    GtkWindow* m_window = nullptr; // our own reference
};

} // namespace vensilor::platform::linux_desktop
