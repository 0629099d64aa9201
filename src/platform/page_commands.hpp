#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/answer_shape.hpp"

namespace vensilor::platform {

// What the page's side of the bridge hands over for one command call.
struct CommandCall {
    std::string name;
    std::string args_json; // the arguments' JSON text as the page sent it; the command reads it
};

// One answer per call: a JSON result, or one message text for the page to show. A result too
// large to write whole at every call comes as its shape, with `payload` empty.
struct CommandOutcome {
    bool ok = false;
    std::string payload;
    std::shared_ptr<AnswerShape const> shape;

    static CommandOutcome result(std::string json) { return {true, std::move(json), nullptr}; }
    static CommandOutcome message(std::string text) { return {false, std::move(text), nullptr}; }
    static CommandOutcome shaped(std::shared_ptr<AnswerShape const> shape) { return {true, {}, std::move(shape)}; }

    // The result's JSON text, or the message.
    std::string text() const { return shape ? shape->whole() : payload; }
};

// May be called from any thread, exactly once; the platform moves the answer to its UI thread.
using CommandAnswer = std::function<void(CommandOutcome)>;

using CommandHandler = std::function<void(CommandCall, CommandAnswer)>;

} // namespace vensilor::platform
