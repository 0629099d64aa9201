// The contract between the page and the native side: every command the page may call, its
// argument keys and kinds in the order the body takes them, where it runs and whether its body is
// given the shared state (and so is refused before the setup step stored it). The dispatcher's commands are held to it
// here; the page's bridge is held to the same table through a file that its contract test reads.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/command_dispatcher.hpp"
#include "records/json_value.hpp"

namespace vensilor::shell {
namespace {

// PageReadsTheSameTable compares this file with the table and, when asked to, overwrites it in
// place.
std::filesystem::path const contract_file
    = std::filesystem::path(VENSILOR_SOURCE_DIR) / "page" / "tests" / "unit" / "fixtures" / "native-commands.json";

// Says whether a command's body gets the shared state. A named type keeps the last column of the
// table readable where a bool would not be.
enum class Shared : std::uint8_t { No, State };

// One command as both sides must see it. The arguments are compared as a vector, so their order
// counts as much as their keys and kinds.
struct Row {
    std::string name;
    std::vector<ArgumentSpec> arguments;
    Runs runs;
    Shared state;
};

// The kind names are part of the contract: they are compared with what the dispatcher's commands
// report and written to the page's file. Changing a word here therefore breaks both checks until
// the other sides follow.
constexpr ArgumentSpec text(std::string_view key) { return {key, "text"}; }
constexpr ArgumentSpec optional_text(std::string_view key) { return {key, "optional text"}; }
constexpr ArgumentSpec page(std::string_view key) { return {key, "page number"}; }
constexpr ArgumentSpec destination() { return {"destination", "Destination"}; }

// Where a command runs and whether it gets the state are independent: "snapshot" runs in place
// with the state, "sign_out" runs as a task without it. The order of the rows is the order in the
// page's file, so even moving a row makes that file stale.
std::vector<Row> const contract = {
    {"snapshot", {}, Runs::InPlace, Shared::State},
    {"retry", {text("id")}, Runs::InPlace, Shared::No},
    {"cancel", {text("id")}, Runs::InPlace, Shared::No},
    {"set_autostart", {{"enabled", "boolean"}}, Runs::InPlace, Shared::No},
    {"unwatch_folder", {{"path", "path"}}, Runs::InPlace, Shared::No},
    {"watch_suggestions", {}, Runs::InPlace, Shared::No},
    {"discard_edit", {text("id")}, Runs::InPlace, Shared::No},
    {"finish_editing", {text("id")}, Runs::InPlace, Shared::No},
    {"save_edit_copy", {text("id")}, Runs::InPlace, Shared::No},
    {"show_edit", {text("id")}, Runs::InPlace, Shared::No},
    {"sign_in", {text("origin")}, Runs::InPlace, Shared::No},
    {"open_web", {text("url")}, Runs::InPlace, Shared::No},
    {"open_watched", {text("id")}, Runs::InPlace, Shared::No},
    {"dismiss_watched", {text("id")}, Runs::InPlace, Shared::No},
    {"install_update", {}, Runs::InPlace, Shared::No},
    {"browse_clients", {text("query"), page("page")}, Runs::Task, Shared::State},
    {"browse_folders", {text("client"), optional_text("folder"), page("page")}, Runs::Task, Shared::State},
    {"browse_files", {text("client"), optional_text("folder"), page("page")}, Runs::Task, Shared::State},
    {"browse_jobs", {text("client"), page("page")}, Runs::Task, Shared::State},
    {"create_folder", {text("client"), optional_text("parent"), text("name")}, Runs::Task, Shared::State},
    {"rename_folder", {text("client"), text("folder"), text("name")}, Runs::Task, Shared::State},
    {"sign_out", {}, Runs::Task, Shared::No},
    {"choose_files", {destination()}, Runs::Task, Shared::No},
    {"accept_drop", {{"paths", "path list"}, destination()}, Runs::Task, Shared::No},
    {"watch_folder", {{"suggested", "optional path"}}, Runs::Task, Shared::No},
    {"file_watched", {text("id"), destination()}, Runs::Task, Shared::No},
    {"check_update", {}, Runs::Task, Shared::No},
    {"open_for_editing", {text("file"), destination()}, Runs::Task, Shared::No},
};

// Used for the file and for the dispatcher check, where names make a mismatch readable in the test
// output.
std::string_view runs_name(Runs runs) { return runs == Runs::InPlace ? "in place" : "task"; }

// Builds the exact text of the page's file from the table. The shared-state column is left out, so
// a change there doesn't affect the file and is caught only by the dispatcher test.
std::string contract_text()
{
    records::JsonValue commands = records::JsonValue::array();
    for (auto const& row : contract) {
        // Starting from an explicit array gives commands without arguments, such as "snapshot", an
        // empty list.
        records::JsonValue arguments = records::JsonValue::array();
        for (auto const& argument : row.arguments)
            arguments.push_back({{"key", argument.key}, {"kind", argument.kind}});
        records::JsonValue command = records::JsonValue::object();
        command["name"] = row.name;
        command["arguments"] = std::move(arguments);
        command["runs"] = runs_name(row.runs);
        commands.push_back(std::move(command));
    }
    // The indent of two and the final newline belong to the comparison, which is made on the whole
    // text.
    return records::JsonValue{{"commands", std::move(commands)}}.dump(2) + "\n";
}

TEST(CommandContract, TheTableHasEveryPageCommandOnce)
{
    std::set<std::string> names;
    std::size_t tasks = 0;
    for (auto const& row : contract) {
        // insert reports false for a name already in the set, which makes a duplicate row fail
        // under its own name.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        tasks += row.runs == Runs::Task;
    }
    // Both totals have to be changed by hand when a command is added or removed, so a row can't
    // appear or vanish unnoticed.
    EXPECT_EQ(names.size(), 28u);
    EXPECT_EQ(tasks, 13u);
}

// Goes from the dispatcher to the table: each registered command needs a row that agrees with it
// in all columns.
TEST(CommandContract, DispatcherCommandsKeepToTheTable)
{
    auto const dispatcher = build_command_dispatcher();
    // With no commands the loop below would check nothing and the test would pass.
    EXPECT_FALSE(dispatcher.commands().empty());
    for (auto const& [name, command] : dispatcher.commands()) {
        auto const row = std::find_if(contract.begin(), contract.end(), [&](Row const& r) { return r.name == name; });
        // Must be fatal, because the next lines dereference the row.
        ASSERT_NE(row, contract.end()) << name << " is no command of the page";
        EXPECT_EQ(command.arguments(), row->arguments) << name;
        EXPECT_EQ(runs_name(command.rules().runs), runs_name(row->runs)) << name;
        // Every value of Given other than App counts as being given the state. For "sign_out",
        // marked Shared::No, the command must therefore report Given::App.
        EXPECT_EQ(command.given() != Given::App, row->state == Shared::State) << name << ": given the shared state";
    }
}

TEST(CommandContract, PageReadsTheSameTable)
{
    std::string const expected = contract_text();
    // It is enough that the variable exists; its value is not looked at. The skip ends the test
    // after writing, so such a run shows as skipped and not as a passed comparison.
    if (std::getenv("VENSILOR_WRITE_PAGE_SAMPLES")) {
        std::ofstream(contract_file, std::ios::binary | std::ios::trunc) << expected;
        GTEST_SKIP() << "wrote " << contract_file;
    }
    // Reading and writing are both binary, so no newline conversion can make equal texts differ.
    std::ifstream in(contract_file, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << contract_file;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string const stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, expected) << contract_file << " is stale: run this test with VENSILOR_WRITE_PAGE_SAMPLES=1, "
                                << "then the page's contract test";
}

} // namespace
} // namespace vensilor::shell
