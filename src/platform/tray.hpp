#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window.hpp"

// The program's icon in the desktop's tray, with its menu.
namespace vensilor::platform {

struct TrayEntry {
    std::string id;
    std::string label;
};

struct TrayIcon {
    std::string id;
    std::string tooltip;
    std::vector<unsigned char> png;
    std::vector<TrayEntry> entries; // in menu order, all enabled
    // Runs on the UI thread with the id of the chosen entry and the token the tray host gave
    // for that click, if any.
    std::function<void(std::string const& entry_id, ActivationToken const& token)> on_select;
};

class Tray {
public:
    virtual ~Tray() = default;

    // Builds the icon, which then lives as long as the program. Called once, on the UI thread.
    // A desktop that shows no tray is not a failure; false only when the icon could not be made.
    virtual bool show(TrayIcon icon) = 0;
};

} // namespace vensilor::platform
