#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/shell/command_arguments.hpp"
#include "platform/page_commands.hpp"
#include "records/app_error.hpp"
#include "records/json_value.hpp"
#include "records/json_writer.hpp"
#include "records/result.hpp"

// The frame every page command runs in. A body is an ordinary function: it takes what the
// program gives it (the application handle, the shared state, or both, first), then its
// arguments already read by their kinds, and returns a Result. The adapter reads the
// arguments, runs the body in place or as a task, and answers the page exactly once with the
// result's JSON text or one message; it alone decides what reaches the error log.
namespace vensilor::shell {

enum class Runs : std::uint8_t {
    InPlace, // on the thread that delivers the call; only quick local work
    Task,    // a new task on the run time for each call
};

// Which failures of a body go to the error log, under the command's label. Refusals of the
// frame (arguments, missing state, an unwritable result) are never logged.
enum class FailureLog : std::uint8_t {
    Never,
    Every,
    // Every failure but the refusal of a caller who is not signed in.
    AfterSignIn,
};

struct CommandRules {
    Runs runs = Runs::InPlace;
    FailureLog log = FailureLog::Never;
    std::string_view log_label{};
};

// The argument kinds of a command, in the order its body takes them.
template <typename... Kinds>
std::tuple<Kinds...> arguments(Kinds... kinds)
{
    return {kinds...};
}

// What a task body hands back when its main work waits on the user or on the disk (a dialog,
// copying files): the work runs on the blocking pool, and the task's thread is free again at
// once. Its result answers the call; a work that ends without one (it threw) is answered with
// `no_result`, the command's fixed text.
template <typename T>
struct BlockingHalf {
    std::function<records::Result<T>(core::App const&)> work;
    std::string_view no_result;
};

// What a body that runs in place hands back when the system answers its request later (the file
// manager asked to show a folder): `start` makes the request and is given the function that
// answers the call with its outcome, once, on the event-loop thread. The loop goes on meanwhile.
template <typename T>
struct LaterAnswer {
    using Finish = std::function<void(records::Result<T>)>;
    std::function<void(core::App const&, Finish)> start;
};

// The refusal of a body that is given the shared state before the setup step stored it.
std::string missing_state_refusal(std::string_view command);

// The error string of a failed body: its display text, nothing added.
std::string error_into_message(records::AppError error);

// Whether a body's failure is written to the error log by the command's rules.
bool logs_failure(CommandRules const& rules, records::AppError const& error);

// Answers a body's failure: logged by the rules, then its error string.
void answer_failure(core::App const& app, CommandRules const& rules, records::AppError error,
                    platform::CommandAnswer const& answer);

// Answers a written result, or the writer's own text when the result could not be written.
void answer_written(records::Result<std::string> text, platform::CommandAnswer const& answer);

// The result forms: null, a record, a list of records, an optional text, server JSON.
inline records::Result<std::string> write_command_result(records::JsonValue const& value)
{
    return records::write_json_value(value);
}

template <typename T>
records::Result<std::string> write_command_result(T const& value)
{
    return records::to_json(value);
}

// A result its body wrote itself, in its result form: for an answer too large to build twice.
// A writer's failure is answered with the writer's own text, as for any other result.
struct WrittenJson {
    // Taken by the answer rather than copied: it runs to megabytes.
    mutable records::Result<std::string> text;
};

inline records::Result<std::string> write_command_result(WrittenJson const& value) { return std::move(value.text); }

// A result its body kept as the shape of one JSON object, for an answer of megabytes most of
// which the body wrote at an earlier call: it goes as that shape, whose text is written only
// where it is asked for. A writer's failure is answered with the writer's own text.
struct ShapedJson {
    mutable records::Result<std::shared_ptr<platform::AnswerShape const>> shape;
};

namespace detail {

template <typename T>
struct IsResult : std::false_type {
};
template <typename T>
struct IsResult<records::Result<T>> : std::true_type {
};

enum class Given : std::uint8_t { App, State, AppAndState };

template <typename Body, typename... Values>
constexpr Given given_of()
{
    if constexpr (std::is_invocable_v<Body const&, core::App const&, core::AppState&, Values...>)
        return Given::AppAndState;
    else if constexpr (std::is_invocable_v<Body const&, core::App const&, Values...>)
        return Given::App;
    else {
        static_assert(std::is_invocable_v<Body const&, core::AppState&, Values...>,
                      "a body takes the application handle, the shared state or both, then its arguments");
        return Given::State;
    }
}

template <typename T>
struct IsBlockingHalf : std::false_type {
};
template <typename T>
struct IsBlockingHalf<BlockingHalf<T>> : std::true_type {
};

template <typename T>
struct IsLaterAnswer : std::false_type {
};
template <typename T>
struct IsLaterAnswer<LaterAnswer<T>> : std::true_type {
};

template <typename T>
void answer_success(records::Result<T> const& result, platform::CommandAnswer const& answer)
{
    if constexpr (std::is_void_v<T>) {
        answer(platform::CommandOutcome::result("null"));
    } else if constexpr (std::is_same_v<T, ShapedJson>) {
        if (result->shape)
            answer(platform::CommandOutcome::shaped(std::move(result->shape).value()));
        else
            answer_written(std::move(result->shape).error(), answer);
    } else {
        answer_written(write_command_result(*result), answer);
    }
}

template <typename T>
void answer_after_blocking_half(core::App const& app, CommandRules rules, BlockingHalf<T> half,
                                platform::CommandAnswer const& answer)
{
    app.run_time().spawn_blocking("blocking half", [weak = app.weak(), rules, answer, half = std::move(half)] {
        auto const app = weak.lock();
        if (!app)
            return; // the program is ending; so does the call, unanswered
        std::optional<records::Result<T>> outcome;
        try {
            outcome.emplace(half.work(*app));
        } catch (...) {
            // Ended without a result: answered with the command's own text below.
        }
        if (!outcome)
            answer(platform::CommandOutcome::message(std::string(half.no_result)));
        else if (!*outcome)
            answer_failure(*app, rules, std::move(*outcome).error(), answer);
        else
            answer_success(*outcome, answer);
    });
}

template <typename T>
void answer_later(core::App const& app, CommandRules rules, LaterAnswer<T> later, platform::CommandAnswer const& answer)
{
    later.start(app, [weak = app.weak(), rules, answer](records::Result<T> outcome) {
        if (outcome) {
            answer_success(outcome, answer);
            return;
        }
        if (auto const app = weak.lock())
            answer_failure(*app, rules, std::move(outcome).error(), answer);
        else
            answer(platform::CommandOutcome::message(error_into_message(std::move(outcome).error())));
    });
}

template <typename... Kinds, std::size_t... I>
bool read_all(std::string_view command, [[maybe_unused]] std::string_view text,
              [[maybe_unused]] std::tuple<Kinds...> const& kinds,
              [[maybe_unused]] std::tuple<typename Kinds::Value...>& values, std::string& refusal,
              std::index_sequence<I...>)
{
    std::string reason;
    std::string_view failed_key;
    // In the body's order; the first refusal ends the reading.
    bool const read = ((read_argument(text, std::get<I>(kinds), std::get<I>(values), reason)
                        || (failed_key = std::get<I>(kinds).key, false))
                       && ...);
    if (!read)
        refusal = argument_refusal(command, failed_key, reason);
    return read;
}

} // namespace detail

// What the program hands a body before its arguments.
using Given = detail::Given;

// One argument as the page sends it.
struct ArgumentSpec {
    std::string_view key;
    std::string_view kind;

    bool operator==(ArgumentSpec const&) const = default;
};

// One command of the page, its body bound to its arguments and rules.
class Command {
public:
    using Run = std::function<void(core::App const&, std::string const& arguments, platform::CommandAnswer const&)>;

    Command(std::string name, CommandRules rules, Given given, std::vector<ArgumentSpec> arguments, Run run);
    // A command with no arguments that is given the application handle alone.
    Command(std::string name, CommandRules rules, Run run);

    std::string const& name() const { return m_name; }
    CommandRules const& rules() const { return m_rules; }
    Given given() const { return m_given; }
    // In the order the body takes them.
    std::vector<ArgumentSpec> const& arguments() const { return m_arguments; }

    // In place: answered when this returns. As a task: answered when the task ends; a run time
    // that is stopping drops the task, and the call gets no answer from it.
    void serve(core::App const& app, platform::CommandCall call, platform::CommandAnswer answer) const;

private:
    std::string m_name;
    CommandRules m_rules;
    Given m_given;
    std::vector<ArgumentSpec> m_arguments;
    std::shared_ptr<Run const> m_run;
};

template <typename Body, typename... Kinds>
Command make_command(std::string name, CommandRules rules, std::tuple<Kinds...> kinds, Body body)
{
    using Values = std::tuple<typename Kinds::Value...>;
    constexpr detail::Given given = detail::given_of<Body, typename Kinds::Value...>();
    Command::Run run = [name, rules, kinds, body = std::move(body)](core::App const& app, std::string const& text,
                                                                    platform::CommandAnswer const& answer) {
        if constexpr (given != detail::Given::App) {
            if (!app.has_state()) {
                answer(platform::CommandOutcome::message(missing_state_refusal(name)));
                return;
            }
        }
        Values values;
        std::string refusal;
        if (!detail::read_all(name, text, kinds, values, refusal, std::index_sequence_for<Kinds...>{})) {
            answer(platform::CommandOutcome::message(std::move(refusal)));
            return;
        }
        auto result = std::apply(
            [&](auto&&... value) {
                if constexpr (given == detail::Given::AppAndState)
                    return body(app, app.state(), std::move(value)...);
                else if constexpr (given == detail::Given::App)
                    return body(app, std::move(value)...);
                else
                    return body(app.state(), std::move(value)...);
            },
            values);
        static_assert(detail::IsResult<decltype(result)>::value, "a body returns a Result");
        if (!result) {
            answer_failure(app, rules, std::move(result).error(), answer);
            return;
        }
        using Value = typename decltype(result)::value_type;
        if constexpr (detail::IsBlockingHalf<Value>::value) {
            detail::answer_after_blocking_half(app, rules, std::move(result).value(), answer);
        } else if constexpr (detail::IsLaterAnswer<Value>::value) {
            detail::answer_later(app, rules, std::move(result).value(), answer);
        } else {
            detail::answer_success(result, answer);
        }
    };
    std::vector<ArgumentSpec> specs;
    std::apply(
        [&](auto const&... kind) {
            (specs.push_back({kind.key, std::decay_t<decltype(kind)>::name}), ...);
        },
        kinds);
    return Command(std::move(name), rules, given, std::move(specs), std::move(run));
}

} // namespace vensilor::shell
