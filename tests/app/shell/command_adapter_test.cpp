/*
 * Registers small commands with make_command, dispatches them by name with JSON argument text, and
 * checks the exact text of the answer. A call goes through the dispatcher to the command's body,
 * either in place or as a task on the app's run time, and its outcome lands in a sink that a mutex
 * guards. Because tasks answer later, the tests wait for the run time to become idle before they
 * read the sink. The tests also cover refused arguments, log lines, commands that need the shared
 * state, and work handed on to the blocking pool.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/command_adapter.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "records/watched.hpp"
#include "support/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using vensilor::core::App;
using vensilor::core::AppState;
using vensilor::platform::CommandOutcome;
using vensilor::records::AppError;
using vensilor::records::JsonValue;
using vensilor::records::Result;
using vensilor::shell::arguments;
using vensilor::shell::CommandDispatcher;
using vensilor::shell::CommandRules;
using vensilor::shell::FailureLog;
using vensilor::shell::make_command;
using vensilor::shell::Runs;
namespace arg = vensilor::shell::arg;

// Every answer a call got, with the thread that gave it.
struct Answers {
    // Guards both vectors, since a task gives its answer from a thread of the run time while the
    // test's own thread reads them.
    std::mutex mutex;
    std::vector<CommandOutcome> outcomes;
    std::vector<std::thread::id> threads;

    // The returned function holds a pointer to this object, so the object must stay alive until
    // the last answer is in. Callers wait for the run time to go idle before it leaves scope.
    vensilor::platform::CommandAnswer sink()
    {
        return [this](CommandOutcome outcome) {
            std::lock_guard lock(mutex);
            // Both vectors grow under one lock, so the same index in each belongs to the same
            // answer.
            outcomes.push_back(std::move(outcome));
            threads.push_back(std::this_thread::get_id());
        };
    }
};

// The prefix keeps a success and a failure with the same text apart.
std::string describe(CommandOutcome const& outcome) { return (outcome.ok ? "result " : "message ") + outcome.text(); }

// GoogleTest builds a new fixture for each test, so the commands, the run count and the app begin
// afresh every time.
class CommandAdapterTest : public ::testing::Test {
protected:
    // Serves one call and gives its only answer; a task is waited for through the run time.
    std::string call(std::string const& name, std::string const& args, bool* handled = nullptr)
    {
        Answers answers;
        bool const found = dispatcher.dispatch(test.app(), {name, args}, answers.sink());
        if (handled)
            *handled = found;
        // Must come before answers is read or destroyed: until the run time is idle, a task may
        // still write to it through the sink.
        EXPECT_TRUE(test.app().run_time().wait_until_idle(10s));
        std::lock_guard lock(answers.mutex);
        // Catches a command that never answers as well as one that answers twice.
        EXPECT_EQ(answers.outcomes.size(), 1u) << name << " " << args;
        // Calling front() on an empty vector is undefined, so a missing answer gets a text of its
        // own and the test fails on the comparison instead.
        return answers.outcomes.empty() ? "no answer" : describe(answers.outcomes.front());
    }

    // A log that was never written gives an empty text, because a stream that failed to open
    // yields no characters. The check on the quiet command relies on this.
    std::string log_text() const
    {
        std::ifstream in(test.data_dir() / "logs" / "vensilor.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    vensilor::testing::TestApp test;
    CommandDispatcher dispatcher;
    // Counts how often a body ran, which shows whether a refusal stopped a call before it got
    // there.
    std::atomic<int> runs{0};
};

// Arguments are found by name and passed in the order of the arguments() list, whatever their
// order in the JSON. Members that the list does not name, such as extra, are ignored.
TEST_F(CommandAdapterTest, BodyGetsItsArgumentsInOrderAndItsResultIsWrittenCompact)
{
    dispatcher.add(make_command(
        "browse", {}, arguments(arg::Text{"client"}, arg::OptionalText{"folder"}, arg::PageNumber{"page"}),
        [this](App const&, std::string client, std::optional<std::string> folder, std::uint32_t page) {
            ++runs;
            // A missing folder is turned into an explicit null, so the member still shows up in
            // the result.
            JsonValue const folder_value = folder ? JsonValue(*folder) : JsonValue();
            return Result<JsonValue>(JsonValue{
                {"z_client", client}, {"folder", folder_value}, {"page", page}, {"nested", {{"b", 1}, {"a", 2}}}});
        }));
    // The members come out sorted by name at both levels and without spaces, although the body
    // lists z_client first and b before a.
    EXPECT_EQ(call("browse", R"({"page":3,"client":"c","extra":[1]})"),
              R"(result {"folder":null,"nested":{"a":2,"b":1},"page":3,"z_client":"c"})");
    EXPECT_EQ(call("browse", R"({"client":"c","folder":"f","page":0})"),
              R"(result {"folder":"f","nested":{"a":2,"b":1},"page":0,"z_client":"c"})");
    EXPECT_EQ(runs, 2);

    // The first argument in the body's order decides the refusal, whatever the object's order.
    EXPECT_EQ(call("browse", R"({"page":"x","folder":7})"),
              "message The command browse refused its argument client: missing field `client`");
    // Both folder and page are wrong here, and folder is reported because it is listed before
    // page.
    EXPECT_EQ(call("browse", R"({"page":-1,"folder":7,"client":"c"})"),
              "message The command browse refused its argument folder: invalid type: integer `7`, expected a string");
    // A fraction is refused rather than rounded to a page number.
    EXPECT_EQ(call("browse", R"({"client":"c","page":1.5})"),
              "message The command browse refused its argument page: invalid type: floating point `1.5`, "
              "expected u32");
    // An array is not matched to the arguments by position. The refusal names client because that
    // is the first argument to be read.
    EXPECT_EQ(call("browse", R"(["c",null,1])"),
              "message The command browse refused its argument client: invalid type: sequence, expected a map");
    EXPECT_EQ(runs, 2) << "a refused call never reaches its body";
}

// Covers a body without a value, an optional, and a list of records. A void success and an empty
// optional are both written as null.
TEST_F(CommandAdapterTest, EachResultFormIsWrittenAsTheContractSays)
{
    dispatcher.add(
        make_command("nothing", {}, arguments(), [](App const&) -> Result<void> { return vensilor::records::ok(); }));
    dispatcher.add(make_command("version", {}, arguments(arg::Boolean{"some"}),
                                [](App const&, bool some) -> Result<std::optional<std::string>> {
                                    return some ? std::optional<std::string>("0.2.0") : std::nullopt;
                                }));
    dispatcher.add(
        make_command("suggestions", {}, arguments(arg::Path{"path"}), [](App const&, std::filesystem::path path) {
            using vensilor::records::WatchSuggestion;
            return Result<std::vector<WatchSuggestion>>(std::vector<WatchSuggestion>{{path, "Scans"}});
        }));
    EXPECT_EQ(call("nothing", "{}"), "result null");
    EXPECT_EQ(call("version", R"({"some":true})"), R"(result "0.2.0")");
    EXPECT_EQ(call("version", R"({"some":false})"), "result null");
    // A record keeps an order of its own, path before label, unlike the sorted members of a
    // JsonValue.
    EXPECT_EQ(call("suggestions", R"({"path":"/home/a/Scans"})"),
              R"(result [{"path":"/home/a/Scans","label":"Scans"}])");
    // A path that is no UTF-8 cannot be written: the writer's own text, not "Saved data is invalid".
    // (Such a path never comes from JSON text; a body can still return one from the disk.)
    dispatcher.add(make_command("bad_path", {}, arguments(), [](App const&) {
        using vensilor::records::WatchSuggestion;
        // The byte 0xFF never occurs in valid UTF-8. The body succeeds here, so the failure comes
        // from writing its result.
        return Result<std::vector<WatchSuggestion>>(std::vector<WatchSuggestion>{{"/home/a/\xFF", "x"}});
    }));
    EXPECT_EQ(call("bad_path", "{}"), "message path contains invalid UTF-8 characters");
}

TEST_F(CommandAdapterTest, BodyFailureIsItsDisplayTextAndTheRulesDecideTheLogLine)
{
    // Registers the same body under different names and rules, so any difference in the log comes
    // from the rules alone. The argument picks the error, and any text other than the two named
    // gives the 404.
    auto failing = [this](std::string name, CommandRules rules) {
        dispatcher.add(make_command(std::move(name), rules, arguments(arg::Text{"fail"}),
                                    [this](App const&, std::string fail) -> Result<JsonValue> {
                                        ++runs;
                                        if (fail == "sign-in")
                                            return AppError::invalid("Sign in to continue");
                                        if (fail == "network")
                                            return AppError::network("Could not connect to server", 7);
                                        return AppError::api(404);
                                    }));
    };
    // The default rules log nothing, Every logs each failure of the body, and AfterSignIn leaves
    // out the failure that asks the user to sign in.
    failing("quiet", {});
    failing("folders", {.log = FailureLog::Every, .log_label = "folders"});
    failing("clients", {.log = FailureLog::AfterSignIn, .log_label = "clients"});
    // Sets the wall clock to a fixed time, so the start of each log line can be compared exactly.
    test.platform().clock->set_wall(std::chrono::system_clock::time_point(1'760'000'000s));

    EXPECT_EQ(call("quiet", R"({"fail":"api"})"), "message The server could not accept this request (404)");
    EXPECT_EQ(log_text(), "");

    EXPECT_EQ(call("folders", R"({"fail":"sign-in"})"), "message Sign in to continue");
    EXPECT_EQ(call("clients", R"({"fail":"sign-in"})"), "message Sign in to continue");
    EXPECT_EQ(call("clients", R"({"fail":"network"})"),
              "message The connection failed. Check your internet connection and retry");
    // Refusals of the frame are never logged, whatever the command's rules.
    EXPECT_EQ(call("folders", R"({"fail":1})"),
              "message The command folders refused its argument fail: invalid type: integer `1`, expected a string");
    // One run of quiet, one of folders and two of clients; the refused fifth call adds none.
    EXPECT_EQ(runs, 4);
    // Two lines remain from the five calls. The text after the bar is the network error's detail,
    // which goes to the log but was not part of the answer above.
    EXPECT_EQ(log_text(),
              "1760000000 0.1.11 folders: Sign in to continue\n"
              "1760000000 0.1.11 clients: The connection failed. Check your internet connection and "
              "retry | Could not connect to server\n");
}

TEST_F(CommandAdapterTest, BodyGivenTheSharedStateWaitsForTheSetupStep)
{
    // The parameters of the body decide what the command needs: taking AppState& makes it wait for
    // the state, with or without App beside it.
    dispatcher.add(make_command("with_state", {}, arguments(arg::Text{"id"}),
                                [this](AppState& state, std::string id) -> Result<std::string> {
                                    ++runs;
                                    return state.store.data_dir.filename().string() + ":" + id;
                                }));
    dispatcher.add(
        make_command("with_both", {}, arguments(), [this](App const& app, AppState& state) -> Result<std::string> {
            ++runs;
            // Compares addresses, so it shows that the body gets the app's own state and not a
            // copy.
            return &app.state() == &state ? "same" : "other";
        }));
    // Checked before the arguments, which are not looked at.
    EXPECT_EQ(call("with_state", "{}"), "message The command with_state needs AppState, which is not ready yet");
    EXPECT_EQ(call("with_both", "{}"), "message The command with_both needs AppState, which is not ready yet");
    EXPECT_EQ(runs, 0);

    // From here on the state is there, and the commands registered earlier work without being
    // added again.
    test.manage_state();
    EXPECT_EQ(call("with_state", R"({"id":"7"})"), R"(result "data:7")");
    EXPECT_EQ(call("with_both", "{}"), R"(result "same")");
}

TEST_F(CommandAdapterTest, TaskCommandAnswersFromTheRunTimeAndInPlaceFromTheCaller)
{
    // One body serves both commands, so only the Runs rule can account for the different thread.
    auto body = [](App const&, bool) -> Result<void> { return vensilor::records::ok(); };
    dispatcher.add(make_command("in_place", {}, arguments(arg::Boolean{"on"}), body));
    dispatcher.add(make_command("task", {.runs = Runs::Task}, arguments(arg::Boolean{"on"}), body));
    for (auto const& [name, elsewhere] : {std::pair{"in_place", false}, std::pair{"task", true}}) {
        Answers answers;
        ASSERT_TRUE(dispatcher.dispatch(test.app(), {name, R"({"on":true})"}, answers.sink()));
        ASSERT_TRUE(test.app().run_time().wait_until_idle(10s));
        std::lock_guard lock(answers.mutex);
        ASSERT_EQ(answers.outcomes.size(), 1u) << name;
        EXPECT_EQ(describe(answers.outcomes[0]), "result null");
        // Dispatching happens on this thread, so an equal id means the answer was given in place,
        // and a different one that it came from the run time.
        EXPECT_EQ(answers.threads[0] != std::this_thread::get_id(), elsewhere) << name;
    }
    // A task's arguments are read in the task, and refused there.
    EXPECT_EQ(call("task", R"({"on":"yes"})"),
              "message The command task refused its argument on: invalid type: string, expected a boolean");
}

// Has an app of its own instead of the fixture, because the thread counts matter: with a single
// task thread, a dialog wait that held it would keep every later task from starting.
TEST(CommandAdapterBlockingHalf, AnswersFromThePoolAndLeavesTheTaskThreadFree)
{
    vensilor::testing::TestApp test({.task_threads = 1, .blocking_threads = 2});
    CommandDispatcher dispatcher;
    std::promise<void> closed;
    // A shared_future can be copied, which is needed because the body and the half it returns each
    // capture it.
    std::shared_future<void> dialog_closed = closed.get_future().share();
    dispatcher.add(make_command(
        "pick", {.runs = Runs::Task}, arguments(arg::Text{"how"}),
        [dialog_closed](App const&, std::string how) -> Result<vensilor::shell::BlockingHalf<std::string>> {
            // Fails in the first part, before a half exists, so nothing reaches the blocking pool.
            if (how == "refused")
                return AppError::invalid("Sign in to continue");
            // Carries the work for the pool together with the message to answer with if that work
            // throws. An error the work returns keeps its own text.
            return vensilor::shell::BlockingHalf<std::string>{[how, dialog_closed](App const&) -> Result<std::string> {
                                                                  if (how == "wait")
                                                                      dialog_closed.wait();
                                                                  if (how == "throw")
                                                                      throw std::runtime_error("the dialog went away");
                                                                  if (how == "fail")
                                                                      return AppError::invalid("Choose local files");
                                                                  return how;
                                                              },
                                                              "File selection failed"};
        }));
    // A promise can be fulfilled only once, so close may be called just once in this test.
    dispatcher.add(make_command("close", {.runs = Runs::Task}, arguments(), [&closed](App const&) -> Result<void> {
        closed.set_value();
        return vensilor::records::ok();
    }));

    auto const answers_of = [&](std::vector<std::string> const& hows) {
        Answers answers;
        for (auto const& how : hows)
            dispatcher.dispatch(test.app(), {"pick", R"({"how":")" + how + R"("})"}, answers.sink());
        EXPECT_TRUE(test.app().run_time().wait_until_idle(10s));
        std::lock_guard lock(answers.mutex);
        std::vector<std::string> texts;
        for (auto const& outcome : answers.outcomes)
            texts.push_back(describe(outcome));
        // Answers from several threads arrive in no fixed order, so they are sorted before they
        // are compared.
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    // The thrown exception shows up as "File selection failed" and not with its own text, while
    // the two returned errors keep theirs.
    EXPECT_EQ(answers_of({"done", "fail", "throw", "refused"}),
              (std::vector<std::string>{"message Choose local files", "message File selection failed",
                                        "message Sign in to continue", R"(result "done")"}));

    // With the one task thread free while the half waits, a later task can end the wait.
    Answers answers;
    // Sent before close, so that a wait on the task thread would leave close stuck behind it and
    // the idle check would run out of time.
    dispatcher.dispatch(test.app(), {"pick", R"({"how":"wait"})"}, answers.sink());
    dispatcher.dispatch(test.app(), {"close", "{}"}, answers.sink());
    ASSERT_TRUE(test.app().run_time().wait_until_idle(10s));
    std::lock_guard lock(answers.mutex);
    std::vector<std::string> texts;
    for (auto const& outcome : answers.outcomes)
        texts.push_back(describe(outcome));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{R"(result "wait")", "result null"}));
}

// Replaces the fixture's empty dispatcher with the application's full set of commands.
TEST_F(CommandAdapterTest, NamesMatchExactlyAndTheSnapshotIgnoresItsArguments)
{
    dispatcher = vensilor::shell::build_command_dispatcher();
    test.manage_state();
    // Compared as text, so the order of the members is checked along with their values.
    std::string const signed_out = R"(result {"account":null,"settings":{"autostart":false,"recent_clients":[],)"
                                   R"("watched_folders":[]},"queue":[],"edits":[],"to_file":[],"version":"0.1.11",)"
                                   R"("update":null})";
    bool handled = false;
    EXPECT_EQ(call("snapshot", "{}", &handled), signed_out);
    EXPECT_TRUE(handled);
    EXPECT_EQ(call("snapshot", R"({"unrelated":[1,{"x":null}]})"), signed_out);
    // Differs from the real name by case, by a space at either end, or by being only its
    // beginning; none of them may match.
    for (std::string name : {"Snapshot", "snapshot ", " snapshot", "snap"}) {
        // An unknown name makes dispatch return false but still gets exactly one answer, which
        // call() checks.
        EXPECT_EQ(call(name, "{}", &handled), "message Unknown command \"" + name + "\"");
        EXPECT_FALSE(handled) << name;
    }
    // The explicit length of 9 keeps the null character after the eight letters. Without it the
    // string would end at the null and be the real name. The message shows that character as an
    // escape.
    EXPECT_EQ(call(std::string("snapshot\0", 9), "{}", &handled), R"(message Unknown command "snapshot\u0000")");
    EXPECT_FALSE(handled);
}

} // namespace
