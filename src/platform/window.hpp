#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The program's windows as the core sees them. Every call may come from any thread: the
// platform does the work on its UI thread. A step that the platform knows to have failed
// answers false; callers decide whether that matters.
namespace vensilor::platform {

// What the user's action that asked for the window hands on, where the desktop gives the focus
// only for such an action: an xdg-activation token or a startup-notification id. None when
// the action came with none; the window is then shown as the desktop allows.
using ActivationToken = std::optional<std::string>;

class Window {
public:
    virtual ~Window() = default;

    virtual bool show() = 0;
    // Restores the window when it is minimised; a window that is not minimised stays as it is.
    virtual bool unminimize() = 0;
    // Gives the window the focus, which also brings it to the front, with the token of the
    // action that asked for it.
    virtual bool focus(ActivationToken const& token) = 0;
    virtual bool hide() = 0;
};

class Windows {
public:
    virtual ~Windows() = default;

    // The window with this label ("main"), or null when there is none.
    virtual std::shared_ptr<Window> find(std::string_view label) = 0;
};

} // namespace vensilor::platform
