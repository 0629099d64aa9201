#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/window.hpp"

// Desktop notices: a title line, one line of body text and one activation.
namespace vensilor::platform {

struct Notice {
    std::string title;
    // Plain text: the platform escapes it where the notice server reads markup.
    std::string body;
    // The desktop entry that names the sender; none for a build that is not installed.
    std::optional<std::string> desktop_entry;
};

class Notices {
public:
    virtual ~Notices() = default;

    // Shows the notice without waiting for it to be clicked or dismissed. `on_activate` runs
    // once, on a thread of the platform's choosing, when the user activates the notice, with
    // the token the notice server gave for it, if any. A server that brings the program forward
    // itself may never call it. False when the notice could not be shown.
    virtual bool show(Notice notice, std::function<void(ActivationToken const& token)> on_activate) = 0;
};

} // namespace vensilor::platform
