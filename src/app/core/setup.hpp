#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "records/result.hpp"

// The setup step: run once, on the event-loop thread, when the event loop starts and the main
// window exists. It opens the store, restores the signed-in account, stores the one AppState,
// lets the shell do its desktop steps and starts the two background tasks last.
namespace vensilor::core {

struct SetupSteps {
    // The shell's steps between the state and the background tasks, in this order: hiding the
    // main window for "--background", the tray menu and icon, the deep-link listener. Its
    // failure fails the setup step; the state already exists then.
    std::function<records::Result<void>(App const&)> desktop;
    // Before the desktop steps, while no command can act on the store yet: the worker finishes
    // what a stop of the program interrupted, so that no command meets it half done.
    std::function<void(App const&)> finish_interrupted;
    // The worker and the update checks: each runs as a loop of the run time with its own copy
    // of the handle, until the run time stops. Nothing waits for them.
    std::function<void(App)> worker;
    std::function<void(App)> update_checks;
};

records::Result<void> setup_app(App const& app, SetupSteps const& steps);

inline constexpr std::string_view background_argument = "--background";

// Started for the tray: one of the arguments, the program's own path included, is exactly
// "--background".
bool started_for_tray(std::vector<std::string> const& arguments);

} // namespace vensilor::core
