#pragma once

#include <functional>
#include <string>

namespace vensilor::platform {

// What the page's side of the bridge hands over for one command call.
struct CommandCall {
    std::string name;
    std::string args_json; // the arguments' JSON text as the page sent it; the command reads it
};

// One answer per call: a JSON result, or one message text for the page to show.
struct CommandOutcome {
    bool ok = false;
    std::string payload;

    static CommandOutcome result(std::string json) { return {true, std::move(json)}; }
    static CommandOutcome message(std::string text) { return {false, std::move(text)}; }
};

// May be called from any thread, exactly once; the platform moves the answer to its UI thread.
using CommandAnswer = std::function<void(CommandOutcome)>;

using CommandHandler = std::function<void(CommandCall, CommandAnswer)>;

} // namespace vensilor::platform
