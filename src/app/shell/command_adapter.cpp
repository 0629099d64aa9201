/*
 * Carries one page call from its argument text to its answer. A Command holds its body as a
 * type-erased function, which `serve` runs on the calling thread or as a spawned task. The bodies
 * built by `make_command` hand an error to `answer_failure` and a written result to
 * `answer_written`, and each of these two passes one outcome to the answer function it is given.
 */
#include "app/shell/command_adapter.hpp"

#include "app/core/error_log.hpp"
#include "app/network/api_request.hpp"

namespace vensilor::shell {

std::string missing_state_refusal(std::string_view command)
{
    return "The command " + std::string(command) + " needs AppState, which is not ready yet";
}

std::string error_into_message(records::AppError error) { return error.display_text(); }

bool logs_failure(CommandRules const& rules, records::AppError const& error)
{
    switch (rules.log) {
    case FailureLog::Never:
        return false;
    case FailureLog::Every:
        return true;
    case FailureLog::AfterSignIn:
        // The kind is tested first, so `invalid_text` is asked only of an Invalid error. An
        // Invalid error with any other text is still logged.
        return !(error.is(records::ErrorKind::Invalid) && error.invalid_text() == network::sign_in_to_continue);
    }
    return false;
}

void answer_failure(core::App const& app, CommandRules const& rules, records::AppError error,
                    platform::CommandAnswer const& answer)
{
    if (logs_failure(rules, error))
        core::log_error(app, rules.log_label, error);
    answer(platform::CommandOutcome::message(error_into_message(std::move(error))));
}

void answer_written(records::Result<std::string> text, platform::CommandAnswer const& answer)
{
    if (text) {
        answer(platform::CommandOutcome::result(std::move(text).value()));
        return;
    }
    // The writer's own text (e.g. a path that is not UTF-8), not the display text of Json.
    records::AppError const error = std::move(text).error();
    answer(platform::CommandOutcome::message(error.source() ? error.source()->text() : error.display_text()));
}

// The body sits behind a shared pointer so that a spawned task can keep it alive by itself, even
// if this Command is gone before the task runs.
Command::Command(std::string name, CommandRules rules, Given given, std::vector<ArgumentSpec> arguments, Run run)
    : m_name(std::move(name))
    , m_rules(rules)
    , m_given(given)
    , m_arguments(std::move(arguments))
    , m_run(std::make_shared<Run const>(std::move(run)))
{
}

Command::Command(std::string name, CommandRules rules, Run run)
    : Command(std::move(name), rules, Given::App, {}, std::move(run))
{
}

void Command::serve(core::App const& app, platform::CommandCall call, platform::CommandAnswer answer) const
{
    if (m_rules.runs == Runs::InPlace) {
        (*m_run)(app, call.args_json, answer);
        return;
    }
    // Nothing waits for the task or cancels it. It holds the handle weakly, so that a task
    // never ends the application it runs in.
    app.run_time().spawn(
        [weak = app.weak(), run = m_run, arguments = std::move(call.args_json), answer = std::move(answer)] {
            // The lock holds the application for as long as the body runs. If it is already gone,
            // the body is skipped and the call gets no answer.
            if (auto app = weak.lock())
                (*run)(*app, arguments, answer);
        });
}

} // namespace vensilor::shell
