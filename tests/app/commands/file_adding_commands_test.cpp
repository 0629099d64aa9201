// `choose_files` and `accept_drop` through the program's dispatcher, against a real store file and
// spool, with the in-memory platform's dialog, Documents folder and page events.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/file_adding_commands.hpp"
#include "app/core/app_state.hpp"
#include "app/core/path_equality.hpp"
#include "app/credentials/account_key.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "records/json_writer.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/sqlite_access.hpp"
#include "store/store.hpp"
#include "support/test_app.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vensilor::platform::CommandOutcome;
using vensilor::platform::PickedEntry;
using vensilor::platform::PickedKind;
using vensilor::records::Account;
using vensilor::records::Destination;
using vensilor::records::QueueItem;
using vensilor::records::Settings;

// Written in the plain form, lower case with hyphens. The destination test spells the same Client
// in other forms to see which are taken.
constexpr char client_a[] = "0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a01";
constexpr char folder_a[] = "5f4c6a21-8d3e-4b0a-9c17-6e2d1f0a9b44";
constexpr char job_a[] = "c3a1f0e2-7b64-4d19-8e5a-0f9b2c7d6e13";
constexpr char item_a[] = "9e8d7c6b-5a49-4382-b1c0-d9e8f7a6b5c4";

// Built from fixed values, so the account key made from it is the same in each call. The queue,
// the settings and the spool folder are all looked up by that key.
Account test_account()
{
    return Account{"https://ws.example", "6f0c2d4e-1a3b-4c5d-8e7f-9a0b1c2d3e4f", "tenant-1", "Dana", "Dana & Co"};
}

// The smallest destination that is accepted: a Client and the kind, with no folder or Job. Tests
// start from it and change one field.
Destination root_of(std::string client, std::string name = "Client")
{
    Destination d;
    d.client_uuid = std::move(client);
    d.client_name = std::move(name);
    d.destination = "root";
    return d;
}

// A folder destination needs both the kind and the folder's id. One without the other is refused.
Destination folder_of(std::string client, std::string folder)
{
    Destination d = root_of(std::move(client));
    d.folder_uuid = std::move(folder);
    d.folder_name = "Tax 2024";
    d.destination = "folder";
    return d;
}

std::string json_of(Destination const& destination) { return *vensilor::records::to_json(destination); }

std::string quoted(fs::path const& path) { return *vensilor::records::to_json(path.string()); }

class FileAddingCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vensilor::store::init_store(test.data_dir()));
        // The state lives in the app, and this pointer only borrows it. Tests go through it to
        // change the signed-in account or the dropped paths behind the commands' back.
        state = &test.manage_state(test_account());
        fs::create_directories(documents());
        fs::create_directories(files());
        test.platform().paths->set_documents_dir(documents());
    }

    fs::path documents() const { return test.scratch() / "Documents"; }
    fs::path files() const { return test.scratch() / "files"; }
    vensilor::store::Store const& store() const { return state->store; }
    std::string key() const { return vensilor::credentials::account_key(test_account()); }

    fs::path make_file(std::string const& name, std::string const& bytes = "%PDF-1.7 test")
    {
        fs::path const path = files() / name;
        // The name may contain folders, as in "2024/return.pdf", so the parent is made first.
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the bytes are
        // written out before a command reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Stands in for the window receiving a drop: accept_drop takes just the paths found in this
    // set. The lock is held for the whole loop, so a command sees the drop complete or not at all.
    void drop(std::vector<fs::path> const& paths)
    {
        auto dropped = state->dropped_paths.lock();
        for (auto const& path : paths)
            dropped->add(path);
    }

    std::vector<fs::path> still_dropped()
    {
        auto paths = state->dropped_paths.lock()->paths();
        // Sorted so that a test can compare with a fixed list whatever order the set gives.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Serves one call and gives its only answer: "result <json>" or "message <text>".
    std::string call(std::string const& name, std::string const& args)
    {
        std::mutex mutex;
        std::vector<CommandOutcome> outcomes;
        // The sink refers to locals of this function, which is why the call must not return before
        // the run time is idle.
        bool const handled = dispatcher.dispatch(test.app(), {name, args}, [&](CommandOutcome outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
        });
        EXPECT_TRUE(handled) << name;
        EXPECT_TRUE(test.app().run_time().wait_until_idle(20s));
        std::lock_guard lock(mutex);
        // Exactly one answer is demanded: none would leave the page waiting, and two would be a
        // second reply to the same call.
        EXPECT_EQ(outcomes.size(), 1u) << name << " " << args;
        if (outcomes.empty())
            return "no answer";
        return (outcomes.front().ok ? "result " : "message ") + outcomes.front().text();
    }

    std::string accept_drop(std::vector<fs::path> const& paths, Destination const& destination)
    {
        std::string list = "[";
        // The list holds just "[" before the first path, so a comma is added from the second on.
        // An empty vector gives "[]", which the command accepts.
        for (auto const& path : paths)
            list += (list.size() > 1 ? "," : "") + quoted(path);
        list += "]";
        return call("accept_drop", R"({"paths":)" + list + R"(,"destination":)" + json_of(destination) + "}");
    }

    std::string choose_files(Destination const& destination)
    {
        return call("choose_files", R"({"destination":)" + json_of(destination) + "}");
    }

    std::vector<QueueItem> queue()
    {
        auto items = vensilor::store::list_queue_items(store(), key());
        EXPECT_TRUE(items);
        return items ? *items : std::vector<QueueItem>{};
    }

    std::vector<Destination> recent()
    {
        auto settings = vensilor::store::load_settings(store(), vensilor::store::settings_key(key()));
        EXPECT_TRUE(settings);
        // There are two layers to get through: the read can fail, and it can succeed without
        // finding a row. An account with no saved settings has no recent Clients.
        return settings && *settings ? (*settings)->recent_clients : std::vector<Destination>{};
    }

    // Counts events of any name, so an unexpected one fails these tests too. The name itself is
    // checked where dropped files are queued.
    std::size_t changed_events() { return test.platform().page_events->events().size(); }

    std::size_t spool_files()
    {
        std::error_code ignored;
        // Copies lie in a folder per account key. It need not exist before the first file is
        // added, and that counts as zero copies.
        auto const folder = store().spool_dir() / key();
        if (!fs::exists(folder))
            return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    std::optional<fs::path> last_pick_folder()
    {
        auto loaded = vensilor::store::load_last_pick_folder(store());
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : std::nullopt;
    }

    // A row as a damaged or older store file might hold it.
    void write_row(std::string const& row_key, std::string const& payload)
    {
        // Writes with plain SQL because the typed save functions produce well-formed payloads. An
        // existing row with the key is replaced.
        auto connection = vensilor::store::open_store(store());
        ASSERT_TRUE(connection);
        auto statement = vensilor::store::Statement::prepare(
            *connection, "INSERT OR REPLACE INTO settings(key, payload) VALUES(?, ?)");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bind({row_key, payload}));
        ASSERT_TRUE(statement->step());
    }

    // Declared first and so destroyed last, after the dispatcher. The state pointer below is valid
    // for as long as this object lives.
    vensilor::testing::TestApp test;
    vensilor::core::AppState* state = nullptr;
    vensilor::shell::CommandDispatcher dispatcher = vensilor::shell::build_command_dispatcher();
};

TEST_F(FileAddingCommandsTest, DestinationIsCheckedBeforeAnythingIsQueued)
{
    // Takes the destination by value, so a case can change its own copy in place and leave the
    // helpers' results alone.
    auto with = [](Destination d, auto change) {
        change(d);
        return d;
    };
    struct Case {
        char const* what;
        Destination destination;
        char const* answer;
    };
    Case const cases[] = {
        {"root", root_of(client_a), "result null"},
        {"folder", folder_of(client_a, folder_a), "result null"},
        {"uploads", with(root_of(client_a), [](Destination& d) { d.destination = "uploads"; }), "result null"},
        {"capital hex in braces", root_of("{0B0E7B5E-3A4F-4C43-9A57-2F1E1C5D6A01}"), "result null"},
        {"urn form", root_of("urn:uuid:0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a01"), "result null"},
        {"the all-zero id", root_of("00000000000000000000000000000000"), "result null"},
        {"a Job's request item",
         with(folder_of(client_a, folder_a),
              [](Destination& d) {
                  // A request item needs its Job beside it. Both ids are set here, and the
                  // destination is still an ordinary folder.
                  d.task_uuid = job_a;
                  d.request_item_uuid = item_a;
              }),
         "result null"},
        {"folder without its id", with(root_of(client_a), [](Destination& d) { d.destination = "folder"; }),
         "message Choose a Client and folder"},
        {"root with a folder", with(folder_of(client_a, folder_a), [](Destination& d) { d.destination = "root"; }),
         "message Choose a Client and folder"},
        {"uploads with a folder",
         with(folder_of(client_a, folder_a), [](Destination& d) { d.destination = "uploads"; }),
         "message Choose a Client and folder"},
        {"Folder in capitals", with(folder_of(client_a, folder_a), [](Destination& d) { d.destination = "Folder"; }),
         "message Choose a Client and folder"},
        {"no kind", with(root_of(client_a), [](Destination& d) { d.destination = ""; }),
         "message Choose a Client and folder"},
        {"request item without a Job, wrong kind too",
         with(root_of(client_a),
              [](Destination& d) {
                  // Two things are wrong at once: an item without a Job, and the kind "folder"
                  // without a folder. The expected text is the one about the Job, so that check
                  // has to come before the kind.
                  d.request_item_uuid = item_a;
                  d.destination = "folder";
              }),
         "message Choose the Job for this item"},
        {"malformed folder before the kind", with(root_of(client_a), [](Destination& d) { d.folder_uuid = "x"; }),
         "message This Client or folder is unavailable"},
        {"path in the Client id", root_of("../clients/" + std::string(client_a)),
         "message This Client or folder is unavailable"},
        {"Client id with a blank", root_of(std::string(client_a) + " "),
         "message This Client or folder is unavailable"},
        {"malformed Job", with(root_of(client_a), [](Destination& d) { d.task_uuid = "job-1"; }),
         "message This Client or folder is unavailable"},
        {"malformed request item",
         with(root_of(client_a),
              [](Destination& d) {
                  // The Job is valid so that the check gets as far as the item. Without it the
                  // answer would be the one about a missing Job.
                  d.task_uuid = job_a;
                  d.request_item_uuid = "item/../1";
              }),
         "message This Client or folder is unavailable"},
    };
    for (auto const& c : cases) {
        // Counts from before the call, because the queue and the events grow from case to case in
        // one store.
        std::size_t const events_before = changed_events();
        std::size_t const queued_before = queue().size();
        fs::path const file = make_file("checked.pdf");
        // Dropped anew each round, since an accepted call takes the path out of the set.
        drop({file});
        EXPECT_EQ(accept_drop({file}, c.destination), c.answer) << c.what;
        bool const accepted = std::string(c.answer) == "result null";
        EXPECT_EQ(queue().size(), queued_before + (accepted ? 1 : 0)) << c.what;
        EXPECT_EQ(changed_events(), events_before + (accepted ? 1 : 0)) << c.what;
        if (accepted) {
            // The recent list keeps the id as it was written. The form in braces and capitals
            // comes back unchanged, not turned into the plain one.
            EXPECT_EQ(recent().front().client_uuid, c.destination.client_uuid) << c.what;
        }
    }
}

TEST_F(FileAddingCommandsTest, RefusedArgumentsNeverReachTheBody)
{
    fs::path const file = make_file("a.pdf");
    drop({file});
    std::string const destination = json_of(root_of(client_a));
    struct Case {
        char const* command;
        std::string args;
        char const* refusal;
    };
    // The texts name the argument first, then what was found and what was expected. A wrong
    // element inside the list is reported under "paths" as well.
    Case const cases[] = {
        {"choose_files", R"({"destination":null})", "destination: invalid type: null, expected struct Destination"},
        {"choose_files", R"({})", "destination: missing field `destination`"},
        {"choose_files", R"({"destination":"root"})", "destination: invalid type: string, expected struct Destination"},
        {"choose_files", R"({"destination":{"client_uuid":1}})",
         "destination: invalid type: integer `1`, expected a string"},
        {"accept_drop", R"({"paths":)" + quoted(file) + R"(,"destination":)" + destination + "}",
         "paths: invalid type: string, expected a sequence"},
        {"accept_drop", R"({"paths":[)" + quoted(file) + R"(,7],"destination":)" + destination + "}",
         "paths: invalid type: integer `7`, expected path string"},
        {"accept_drop", R"({"paths":null,"destination":)" + destination + "}",
         "paths: invalid type: null, expected a sequence"},
        {"accept_drop", R"({"paths":[)" + quoted(file) + R"(]})", "destination: missing field `destination`"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(call(c.command, c.args),
                  std::string("message The command ") + c.command + " refused its argument " + c.refusal)
            << c.args;
    // Besides the texts, nothing may have happened: no dialog opened, the drop still waiting,
    // nothing queued and no event.
    EXPECT_TRUE(test.platform().dialogs->file_requests().empty());
    EXPECT_EQ(still_dropped(), std::vector<fs::path>{file});
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(changed_events(), 0u);
}

TEST_F(FileAddingCommandsTest, DroppedFilesAreQueuedInOrderWithTheWholeDestination)
{
    fs::path const first = make_file("return.pdf", "first file");
    fs::path const second = make_file("scan.jpg", "second file, longer");
    drop({first, second});
    Destination destination = folder_of(client_a, folder_a);
    destination.task_uuid = job_a;
    destination.task_name = "2024 return";
    destination.request_item_uuid = item_a;
    destination.request_item_name = "W-2";

    // Given in the opposite order to the drop, so the queue can be seen to follow the call and not
    // the set.
    EXPECT_EQ(accept_drop({second, first}, destination), "result null");

    auto const items = queue();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].file_name, "scan.jpg");
    EXPECT_EQ(items[1].file_name, "return.pdf");
    for (auto const& item : items) {
        EXPECT_EQ(item.destination, destination);
        EXPECT_EQ(item.state, vensilor::records::QueueItemState::Queued);
        // The queue keeps its own copy of the file, so a later change to the original doesn't
        // alter what is uploaded.
        EXPECT_TRUE(fs::is_regular_file(item.spool));
    }
    // "first file" is 5 + 1 + 4 = 10 bytes, which also shows that the sizes weren't swapped along
    // with the order.
    EXPECT_EQ(items[1].file_size, 10u);
    EXPECT_TRUE(still_dropped().empty());

    // The remembered destination has the Client and the folder but neither Job nor request item,
    // which belong to a single upload.
    Destination remembered = folder_of(client_a, folder_a);
    EXPECT_EQ(recent(), std::vector<Destination>{remembered});
    EXPECT_EQ(test.platform().page_events->events(),
              (std::vector<vensilor::testing::EmittedEvent>{{"desktop:changed", "null"}}));
}

TEST_F(FileAddingCommandsTest, OnlyPathsTheWindowReceivedAreTaken)
{
    fs::path const dropped = make_file("dropped.pdf");
    fs::path const never = make_file("never.pdf");
    // Differs from the dropped file in the case of one letter. On a case-sensitive file system it
    // is another file, so a comparison that ignores case would wrongly accept it.
    fs::path const other_case = make_file("Dropped.pdf");
    // A "\" is part of a name here: the dropped file and the one in the folder "sub" differ.
    fs::path const backslashed = make_file("sub\\a.pdf");
    fs::path const in_sub = make_file("sub/a.pdf");
    drop({dropped, backslashed});
    Destination const destination = root_of(client_a);

    // One path that wasn't dropped refuses the whole call, and the good path beside it isn't used
    // up.
    EXPECT_EQ(accept_drop({dropped, never}, destination), "message Drop the files again");
    EXPECT_EQ(accept_drop({other_case}, destination), "message Drop the files again");
    EXPECT_EQ(accept_drop({in_sub}, destination), "message Drop the files again");
    EXPECT_EQ(accept_drop({"/etc/passwd"}, destination), "message Drop the files again");
    EXPECT_EQ(still_dropped(), (std::vector<fs::path>{dropped, backslashed}));
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(changed_events(), 0u);

    // Equal as paths: the same file, written with a doubled separator.
    fs::path const spelled = files().string() + "//dropped.pdf";
    EXPECT_EQ(accept_drop({spelled, dropped}, destination), "result null");
    EXPECT_EQ(still_dropped(), std::vector<fs::path>{backslashed});
    auto const items = queue();
    // Both spellings match the one entry in the set, and each makes a queue item. Duplicates
    // within a call are not merged.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(vensilor::core::same_path(items[0].source, dropped));

    // Taken once: a second call with the same paths finds nothing.
    EXPECT_EQ(accept_drop({dropped}, destination), "message Drop the files again");
    EXPECT_EQ(queue().size(), 2u);
}

TEST_F(FileAddingCommandsTest, TwoCallsForTheSameDropCannotBothTakeIt)
{
    // Which call wins depends on timing, so a single round could pass by luck. Twenty give the two
    // more chances to overlap.
    for (int round = 0; round < 20; ++round) {
        fs::path const file = make_file("round" + std::to_string(round) + ".pdf");
        drop({file});
        std::string const args
            = R"({"paths":[)" + quoted(file) + R"(],"destination":)" + json_of(root_of(client_a)) + "}";
        std::mutex mutex;
        std::vector<std::string> answers;
        auto const sink = [&](CommandOutcome outcome) {
            std::lock_guard lock(mutex);
            answers.push_back((outcome.ok ? "result " : "message ") + outcome.payload);
        };
        // Sent back to back without waiting in between, so both may be running at once. Looking a
        // path up and taking it out must therefore be one step under the lock.
        dispatcher.dispatch(test.app(), {"accept_drop", args}, sink);
        dispatcher.dispatch(test.app(), {"accept_drop", args}, sink);
        ASSERT_TRUE(test.app().run_time().wait_until_idle(20s));
        // The answers come in either order. After sorting, "message" stands before "result".
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(answers, (std::vector<std::string>{"message Drop the files again", "result null"}));
    }
    // One item per round: the call that lost queued nothing.
    EXPECT_EQ(queue().size(), 20u);
}

TEST_F(FileAddingCommandsTest, DropRefusalsLeaveTheDroppedSetAsItWas)
{
    fs::path const file = make_file("a.pdf");
    drop({file});

    EXPECT_EQ(accept_drop({}, root_of(client_a)), "result null"); // an empty list passes the check
    EXPECT_TRUE(queue().empty());
    // Even with no files the Client goes into the recent list and the page is told.
    EXPECT_EQ(recent().size(), 1u);
    EXPECT_EQ(changed_events(), 1u);

    *state->signed_in.write() = std::nullopt;
    // Signing in is checked before the drop is taken, so the user can sign in and still use the
    // same drop.
    EXPECT_EQ(accept_drop({file}, root_of(client_a)), "message Sign in to continue");
    EXPECT_EQ(still_dropped(), std::vector<fs::path>{file});

    *state->signed_in.write() = test_account();
    // Makes the lock unusable, as a failure while holding it would. The command has to answer with
    // its ordinary text and not fail itself.
    vensilor::testing::poison(state->dropped_paths);
    EXPECT_EQ(accept_drop({file}, root_of(client_a)), "message Drop the files again");
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(changed_events(), 1u);
}

TEST_F(FileAddingCommandsTest, ARefusedFileQueuesNothingAndTheDropIsGone)
{
    fs::path const file = make_file("a.pdf");
    // A directory with a permitted ending, so the name alone can't get it refused. The check has
    // to look at what the path is.
    fs::path const folder = files() / "folder.pdf";
    fs::create_directories(folder);
    fs::path const empty = make_file("empty.pdf", "");
    fs::path const notes = make_file("notes.exe", "MZ");
    // Dropped once for three calls. Each call names paths the others don't, so a refusal can't
    // come from a path that is already gone.
    drop({file, folder, empty, notes});

    EXPECT_EQ(accept_drop({file, folder}, root_of(client_a)), "message Choose individual local files");
    EXPECT_EQ(accept_drop({empty}, root_of(client_a)), "message Files must be between 1 byte and 5 GB");
    // The content isn't empty, so the size check passes and the ending decides.
    EXPECT_EQ(accept_drop({notes}, root_of(client_a)), "message Choose a PDF, image or Office file");

    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(spool_files(), 0u); // the first file's copy removed with the rest
    EXPECT_TRUE(recent().empty());
    EXPECT_EQ(changed_events(), 0u);
    // Accepted paths left the set before the copying, and are not put back.
    EXPECT_TRUE(still_dropped().empty());
}

TEST_F(FileAddingCommandsTest, UnreadableSettingsLeaveTheFilesQueued)
{
    // Valid JSON with a text where a truth value belongs, so reading the settings fails and not
    // the parsing of the JSON.
    write_row(vensilor::store::settings_key(key()), R"({"autostart":"yes"})");
    fs::path const file = make_file("a.pdf");
    drop({file});

    EXPECT_EQ(accept_drop({file}, root_of(client_a)), "message Saved data is invalid");
    // The recent list is updated after the files are queued. When that step fails the call answers
    // with its message and sends no event, but the item stays in the queue.
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(changed_events(), 0u);
}

TEST_F(FileAddingCommandsTest, RecentClientsKeepTheEightNewestOncePerClient)
{
    // Settings other than the recent list, to be found untouched at the end. Updating the list
    // rewrites the whole record, so a careless write would lose them.
    Settings before;
    before.autostart = true;
    before.watched_folders.push_back({"/home/u/Scans", 17, std::set<std::string>{"a.pdf"}});
    ASSERT_TRUE(vensilor::store::save_settings(store(), vensilor::store::settings_key(key()), before));

    std::vector<std::string> clients;
    // One digit completes the id, so nine Clients are the most this scheme can make. That is one
    // more than the list holds.
    for (int i = 1; i <= 9; ++i) {
        clients.push_back("0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a0" + std::to_string(i));
        EXPECT_EQ(accept_drop({}, root_of(clients.back(), "Client " + std::to_string(i))), "result null");
    }
    auto list = recent();
    ASSERT_EQ(list.size(), 8u);
    // The newest comes first: index 0 is clients[8] and index 7 is clients[1]. Client 1, the
    // oldest, has dropped out.
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].client_uuid, clients[8 - i]);

    // The same Client again, in another folder and for a Job: moved to the front, without the Job.
    Destination again = folder_of(clients[4], folder_a);
    again.task_uuid = job_a;
    again.task_name = "2024 return";
    EXPECT_EQ(accept_drop({}, again), "result null");
    list = recent();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0], folder_of(clients[4], folder_a));
    // The former first entry moves down one place, and the length stays at eight because the
    // Client's old entry was removed.
    EXPECT_EQ(list[1].client_uuid, clients[8]);
    EXPECT_EQ(
        std::count_if(list.begin(), list.end(), [&](Destination const& d) { return d.client_uuid == clients[4]; }), 1);

    auto after = vensilor::store::load_settings(store(), vensilor::store::settings_key(key()));
    ASSERT_TRUE(after && *after);
    EXPECT_TRUE((*after)->autostart);
    EXPECT_EQ((*after)->watched_folders, before.watched_folders);
}

TEST_F(FileAddingCommandsTest, TheDialogOffersTheQueuesFileTypesFromTheRightFolder)
{
    // Makes one pick and returns the folder its dialog was asked to start in. The requests pile up
    // over the test, so the last one belongs to this call.
    auto const start_of_next_pick = [&] {
        EXPECT_EQ(choose_files(root_of(client_a)), "result null");
        auto const requests = test.platform().dialogs->file_requests();
        return requests.back().start_folder;
    };

    // Nothing is remembered yet, so the dialog starts in the Documents folder.
    EXPECT_EQ(start_of_next_pick(), documents());
    auto const request = test.platform().dialogs->file_requests().front();
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, "Documents");
    EXPECT_EQ(request.filters[0].extensions,
              (std::vector<std::string>{"pdf", "png", "jpg", "jpeg", "tif", "tiff", "gif", "webp", "bmp", "doc", "docx",
                                        "xls", "xlsx", "ppt", "pptx", "csv", "txt"}));

    fs::path const remembered = test.scratch() / "Clients";
    fs::create_directories(remembered);
    ASSERT_TRUE(vensilor::store::save_last_pick_folder(store(), remembered));
    EXPECT_EQ(start_of_next_pick(), remembered);

    // Through a link to it, it is still a directory.
    fs::create_directory_symlink(remembered, test.scratch() / "linked");
    ASSERT_TRUE(vensilor::store::save_last_pick_folder(store(), test.scratch() / "linked"));
    EXPECT_EQ(start_of_next_pick(), test.scratch() / "linked");

    // fs::remove takes away the link and not the folder behind it. The remembered path now leads
    // nowhere, so the Documents folder is used again.
    fs::remove(test.scratch() / "linked");
    EXPECT_EQ(start_of_next_pick(), documents());

    test.platform().paths->set_documents_dir(std::nullopt);
    // With neither folder to be had, the request carries no start folder at all.
    EXPECT_EQ(start_of_next_pick(), std::nullopt);

    // Cut-off JSON in place of the remembered folder. A row that can't be read is treated like a
    // missing one here and doesn't stop the pick.
    write_row("last_pick_folder", "[1");
    test.platform().paths->set_documents_dir(documents());
    EXPECT_EQ(start_of_next_pick(), documents());
}

TEST_F(FileAddingCommandsTest, PickedFilesAreQueuedAndTheirFolderRemembered)
{
    fs::path const first = make_file("2024/return.pdf", "first");
    fs::path const second = make_file("2024/scan.png", "second");
    fs::path const elsewhere = make_file("other/letter.docx", "third");
    // A dialog may hand back paths or file URLs, and both can occur in one pick. The second entry
    // has to be turned into a path first.
    test.platform().dialogs->answer_files(std::vector<PickedEntry>{
        {PickedKind::Path, first.string()},
        {PickedKind::Url, "file://" + second.string()},
        {PickedKind::Path, elsewhere.string()},
    });

    EXPECT_EQ(choose_files(folder_of(client_a, folder_a)), "result null");

    auto const items = queue();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].file_name, "return.pdf");
    EXPECT_EQ(items[1].file_name, "scan.png");
    EXPECT_EQ(items[2].file_name, "letter.docx");
    // The folder comes from the first entry. The last one lies in "other", so taking it from there
    // would show.
    EXPECT_EQ(last_pick_folder(), files() / "2024");
    EXPECT_EQ(recent(), std::vector<Destination>{folder_of(client_a, folder_a)});
    EXPECT_EQ(changed_events(), 1u);
}

TEST_F(FileAddingCommandsTest, ACancelledDialogStillAddsTheEmptyList)
{
    ASSERT_TRUE(vensilor::store::save_last_pick_folder(store(), documents()));
    // An empty list means the user closed the dialog. A dialog that couldn't be shown is told by
    // std::nullopt instead.
    test.platform().dialogs->answer_files(std::vector<PickedEntry>{});
    EXPECT_EQ(choose_files(root_of(client_a)), "result null");
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(recent(), std::vector<Destination>{root_of(client_a)});
    EXPECT_EQ(changed_events(), 1u);
    // With no entry there is no folder to take, so the remembered one stays.
    EXPECT_EQ(last_pick_folder(), documents());

    // So a refused destination is still reported, once the dialog closed.
    Destination unchecked = root_of(client_a);
    unchecked.destination = "folder";
    EXPECT_EQ(choose_files(unchecked), "message Choose a Client and folder");
    // Both calls opened a dialog: the refused destination was not checked ahead of it.
    EXPECT_EQ(test.platform().dialogs->file_requests().size(), 2u);
}

TEST_F(FileAddingCommandsTest, AnInvalidDestinationIsReportedAfterThePick)
{
    fs::path const file = make_file("2023/return.pdf");
    test.platform().dialogs->answer_files(std::vector<PickedEntry>{{PickedKind::Path, file.string()}});
    EXPECT_EQ(choose_files(root_of("not-a-client")), "message This Client or folder is unavailable");
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(changed_events(), 0u);
    // The folder is remembered as soon as the files are picked, so it changes even though the
    // destination is refused afterwards.
    EXPECT_EQ(last_pick_folder(), files() / "2023");
}

TEST_F(FileAddingCommandsTest, AFolderNameThatIsNoUtf8KeepsTheRememberedFolder)
{
    ASSERT_TRUE(vensilor::store::save_last_pick_folder(store(), documents()));
    // The byte 0xFF can't occur in UTF-8, yet Linux allows it in a name. The file exists, but its
    // path can't be written as JSON text.
    fs::path const file = make_file("Scans \xFF/a.pdf");
    test.platform().dialogs->answer_files(std::vector<PickedEntry>{{PickedKind::Path, file.string()}});
    // The queue keeps paths as JSON text, so the store refuses the file as well; no copy is left.
    EXPECT_EQ(choose_files(root_of(client_a)), "message Saved data is invalid");
    EXPECT_EQ(last_pick_folder(), documents());
    EXPECT_TRUE(queue().empty());
    // The copying comes before the store's refusal, so the copy has to be removed again.
    EXPECT_EQ(spool_files(), 0u);
    EXPECT_EQ(changed_events(), 0u);
}

TEST_F(FileAddingCommandsTest, EntriesThatAreNoLocalPathQueueNothing)
{
    fs::path const file = make_file("a.pdf");
    ASSERT_TRUE(vensilor::store::save_last_pick_folder(store(), documents()));
    // In order: another scheme, a file on another host, an encoded slash that would add a folder
    // level, an encoded zero byte, a query, and text that is no URL. A simple decoder would turn
    // some of these into a wrong path.
    std::string const refused[] = {
        "sftp://host/home/u/a.pdf",
        "file://server/share/a.pdf",
        "file://" + files().string() + "/a%2Fb.pdf",
        "file://" + files().string() + "/a%00.pdf",
        "file://" + file.string() + "?x",
        "not a url",
    };
    for (auto const& url : refused) {
        // A good path stands before the bad entry, so the loop also shows that one bad entry
        // refuses the whole pick, before its folder is remembered.
        test.platform().dialogs->answer_files(
            std::vector<PickedEntry>{{PickedKind::Path, file.string()}, {PickedKind::Url, url}});
        EXPECT_EQ(choose_files(root_of(client_a)), "message Choose local files") << url;
    }
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(last_pick_folder(), documents());
    EXPECT_EQ(changed_events(), 0u);

    // A percent-encoded name of this computer is a local file.
    fs::path const spaced = make_file("tax return.pdf");
    test.platform().dialogs->answer_files(
        std::vector<PickedEntry>{{PickedKind::Url, "file://localhost" + files().string() + "/tax%20return.pdf"}});
    EXPECT_EQ(choose_files(root_of(client_a)), "result null");
    ASSERT_EQ(queue().size(), 1u);
    // The source is the decoded path: "%20" became a blank, and the host "localhost" was dropped.
    EXPECT_EQ(queue().front().source, spaced);
}

TEST(FileAddingCommandsPool, AnOpenDialogHoldsNoTaskThread)
{
    // With a single task thread, an open dialog that occupied it would leave the second call
    // waiting until the dialog closed.
    vensilor::testing::TestApp test({.task_threads = 1, .blocking_threads = 2});
    ASSERT_TRUE(vensilor::store::init_store(test.data_dir()));
    test.manage_state(test_account());
    auto const dispatcher = vensilor::shell::build_command_dispatcher();
    std::mutex mutex;
    std::vector<std::string> answers;
    auto const sink = [&](CommandOutcome outcome) {
        std::lock_guard lock(mutex);
        answers.push_back((outcome.ok ? "result " : "message ") + outcome.payload);
    };
    std::string const args = R"({"paths":[],"destination":)" + json_of(root_of(client_a)) + "}";

    test.platform().dialogs->hold_file_dialogs();
    dispatcher.dispatch(test.app(), {"choose_files", R"({"destination":)" + json_of(root_of(client_a)) + "}"}, sink);
    // Makes sure the dialog is really open before the drop is sent. Otherwise the drop could be
    // answered first and the test would show nothing.
    ASSERT_TRUE(test.platform().dialogs->wait_for_file_dialogs(1, 10s));
    // The one task thread is free: a drop is taken and answered while the dialog is open.
    dispatcher.dispatch(test.app(), {"accept_drop", args}, sink);
    // Polls up to 1000 times with 10 ms between, about 10 seconds in all. It counts answers
    // because the first call is still open and the run time can't be expected to go idle.
    auto const answered = [&](std::size_t count) {
        for (int i = 0; i < 1000; ++i) {
            {
                // The inner block releases the lock before the sleep. Holding it would keep the
                // sink from adding the awaited answer.
                std::lock_guard lock(mutex);
                if (answers.size() >= count)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // The dialog is still held, so the one answer counted here has to be the drop's.
    ASSERT_TRUE(answered(1));
    test.platform().dialogs->release_file_dialogs();
    ASSERT_TRUE(test.app().run_time().wait_until_idle(10s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, (std::vector<std::string>{"result null", "result null"}));
}

TEST_F(FileAddingCommandsTest, NoDialogWithoutSignInAndAFailedDialogIsReported)
{
    *state->signed_in.write() = std::nullopt;
    EXPECT_EQ(choose_files(root_of(client_a)), "message Sign in to continue");
    // The sign-in check comes before the dialog, so the user isn't asked to choose files that
    // would then be refused.
    EXPECT_TRUE(test.platform().dialogs->file_requests().empty());

    *state->signed_in.write() = test_account();
    test.platform().dialogs->answer_files(std::nullopt); // the dialog could not be shown
    EXPECT_EQ(choose_files(root_of(client_a)), "message File selection failed");
    // Unlike a cancelled dialog, a failed one stops the call before the adding, so the Client
    // isn't remembered and no event is sent.
    EXPECT_TRUE(recent().empty());
    EXPECT_EQ(changed_events(), 0u);
}

} // namespace
