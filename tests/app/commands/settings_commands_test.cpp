/*
 * Checks the commands that change the start at login setting, stop watching a folder and suggest
 * folders to watch. Settings are one stored row per account, and start at login also has an entry
 * on the platform, so the tests compare both and look at the order in which they change. Most
 * tests write a row first, call a command by name, then read the row back along with the
 * platform's calls and the events sent. One test runs a second writer on the same row to show that
 * changes are merged and not overwritten.
 */
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/local_command_fixture.hpp"
#include "store/queries.hpp"

namespace vensilor::testing {
namespace {

using records::Settings;
using records::WatchedFolder;

class SettingsCommandsTest : public LocalCommandTest {
protected:
    // The load has two layers: it can fail, or succeed and find no row. The first value_or covers
    // the failure, which the check above has already reported, and the second turns a missing row
    // into default settings.
    Settings stored()
    {
        auto const settings = store::load_settings(m_store, settings_key());
        EXPECT_TRUE(settings);
        return settings.value_or(std::nullopt).value_or(Settings{});
    }
    // Tells a missing row from a row of defaults, which stored() returns as the same value.
    bool has_row() { return store::load_settings(m_store, settings_key()).value().has_value(); }
    void store_settings(Settings const& settings)
    {
        ASSERT_TRUE(store::save_settings(m_store, settings_key(), settings));
    }
    std::vector<std::string> start_entry_calls() { return m_test.platform().start_at_login->calls(); }

    // Settings with a recent client and a watched folder in them. A command that wrote the row
    // back from defaults would lose these, and the comparison would show it.
    Settings m_recent{.recent_clients = {{.client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a",
                                          .client_name = "Acme Holdings",
                                          .folder_name = "Files",
                                          .destination = "root"}},
                      .watched_folders = {{.path = "/home/dana/Scans", .since = 1'750'000'000}}};
};

TEST_F(SettingsCommandsTest, SetAutostartChangesTheEntryThenTheStoredSetting)
{
    store_settings(m_recent);
    EXPECT_EQ(call("set_autostart", R"({"enabled":true})"), "result null");
    // Only autostart may differ from what was stored; the recent client and the folder must
    // survive the change.
    auto expected = m_recent;
    expected.autostart = true;
    EXPECT_EQ(stored(), expected);
    EXPECT_TRUE(m_test.platform().start_at_login->is_enabled());
    EXPECT_EQ(events(), std::vector<std::string>{"desktop:changed"});
    EXPECT_TRUE(call("snapshot").starts_with(R"(result {"account":{)"));
    EXPECT_NE(call("snapshot").find(R"("settings":{"autostart":true,)"), std::string::npos);

    // Refused by the entry: nothing stored, no event.
    m_test.platform().start_at_login->set_succeeding(false);
    EXPECT_EQ(call("set_autostart", R"({"enabled":false})"), "message The start at login setting could not be saved");
    // The entry is asked before the row is written, so its refusal leaves the stored value at true
    // and the two still agree.
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(events().size(), 1u);

    m_test.platform().start_at_login->set_succeeding(true);
    EXPECT_EQ(call("set_autostart", R"({"enabled":false})"), "result null");
    EXPECT_FALSE(stored().autostart);
    // The refused call is recorded as well, which is why "disable" appears twice.
    EXPECT_EQ(start_entry_calls(), (std::vector<std::string>{"enable", "disable", "disable"}));
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(SettingsCommandsTest, SetAutostartOffWithTheEntryRemovedOutsideIsRefused)
{
    Settings shown = m_recent;
    shown.autostart = true;
    store_settings(shown);
    // The starting point of the test: the row says on while the platform has no entry, as after
    // the user removed it by hand.
    ASSERT_FALSE(m_test.platform().start_at_login->is_enabled());

    EXPECT_EQ(call("set_autostart", R"({"enabled":false})"), "message The start at login setting could not be saved");
    EXPECT_EQ(stored(), shown);
    // The command did ask the platform, and the failure to disable a missing entry is what stops
    // it. The row therefore keeps saying on.
    EXPECT_EQ(start_entry_calls(), std::vector<std::string>{"disable"});
    EXPECT_TRUE(events().empty());
}

TEST_F(SettingsCommandsTest, SetAutostartRefusalsTouchNeitherEntryNorSettings)
{
    std::string const refused = "message The command set_autostart refused its argument enabled: ";
    struct Case {
        std::string args;
        std::string answer;
    };
    // Nothing is converted to a boolean: the text "true" and the number 1 are refused like null.
    for (Case const& c : std::vector<Case>{
             {R"({"enabled":"true"})", refused + "invalid type: string, expected a boolean"},
             {R"({"enabled":1})", refused + "invalid type: integer `1`, expected a boolean"},
             {R"({"enabled":null})", refused + "invalid type: null, expected a boolean"},
             {"{}", refused + "missing field `enabled`"},
         })
        EXPECT_EQ(call("set_autostart", c.args), c.answer) << c.args;

    // A settings row that does not read: the entry is not asked.
    ASSERT_TRUE(store::run_write(m_store, "INSERT INTO settings(key, payload) VALUES(?1, 'null')", {settings_key()}));
    EXPECT_EQ(call("set_autostart", R"({"enabled":true})"), "message Saved data is invalid");

    sign_out();
    EXPECT_EQ(call("set_autostart", R"({"enabled":true})"), "message Sign in to continue");
    // Covers every call above. Arguments, the stored row and the sign-in are all checked before
    // the entry is touched.
    EXPECT_TRUE(start_entry_calls().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(SettingsCommandsTest, NoSettingsChangeIsLostBesideOtherWriters)
{
    // Another writer of the row (a folder being watched, a recent Client) at the same time.
    constexpr int rounds = 40;
    // Holds the main loop back until the other thread is running. Without it the forty calls could
    // be over before the thread starts, and the two writers would never meet.
    std::atomic<bool> started{false};
    std::thread other([&] {
        started = true;
        for (int i = 0; i < rounds; ++i) {
            // The change is made inside the callback, on the settings handed to it. Saving a copy
            // read earlier could put back an old autostart value or drop a folder.
            ASSERT_TRUE(
                store::modify_settings(m_store, settings_key(), [&](Settings& settings) -> records::Result<void> {
                    settings.watched_folders.push_back({.path = "/home/dana/Folder " + std::to_string(i)});
                    return {};
                }));
        }
    });
    while (!started)
        std::this_thread::yield();
    // Even rounds switch the setting on and odd rounds switch it off. The last round is 39, so it
    // must end up off.
    for (int i = 0; i < rounds; ++i)
        ASSERT_EQ(call("set_autostart", i % 2 ? R"({"enabled":false})" : R"({"enabled":true})"), "result null");
    other.join();
    auto const settings = stored();
    EXPECT_FALSE(settings.autostart);
    // Each round of the other thread adds one folder, so a total below 40 means that a command
    // wrote over one of them.
    EXPECT_EQ(settings.watched_folders.size(), static_cast<std::size_t>(rounds));
}

TEST_F(SettingsCommandsTest, UnwatchFolderRemovesEveryEntryOfThatPath)
{
    Settings settings = m_recent;
    // The first and third entries name the same folder, one with a slash at the end, so one call
    // has to remove both.
    settings.watched_folders = {{.path = "/home/dana/Scans", .since = 1},
                                {.path = "/home/dana/Inbox", .since = 2},
                                {.path = "/home/dana/Scans/", .since = 3},
                                {.path = "/home/dana/Print", .since = 4}};
    store_settings(settings);
    struct Case {
        std::string path;
        std::vector<std::string> left;
    };
    // The cases run in order on the same row, and each list is what remains after all calls so
    // far: four folders through the first four cases, then two, then one. Paths are compared by
    // their parts, so doubled slashes, "." and a final slash make no difference, while ".." is not
    // resolved. The length 17 counts the 16 characters of the path and the zero after it, which a
    // plain literal would drop.
    for (Case const& c : std::vector<Case>{
             // Nothing of the text is cut off or resolved.
             {std::string("/home/dana/Inbox\0", 17),
              {"/home/dana/Scans", "/home/dana/Inbox", "/home/dana/Scans/", "/home/dana/Print"}},
             {"/home/dana/Documents/../Inbox",
              {"/home/dana/Scans", "/home/dana/Inbox", "/home/dana/Scans/", "/home/dana/Print"}},
             // Case matters, and "\" is a character of a name here, not a separator.
             {"/home/dana/scans", {"/home/dana/Scans", "/home/dana/Inbox", "/home/dana/Scans/", "/home/dana/Print"}},
             {"/home/dana\\Scans", {"/home/dana/Scans", "/home/dana/Inbox", "/home/dana/Scans/", "/home/dana/Print"}},
             {"/home//dana/./Scans/", {"/home/dana/Inbox", "/home/dana/Print"}},
             {"/home/dana/Print", {"/home/dana/Inbox"}},
             {"/home/dana/Unwatched", {"/home/dana/Inbox"}},
         }) {
        // The JSON writer escapes the zero character and the backslash, so both reach the command
        // unchanged.
        std::string const args = records::JsonValue{{"path", c.path}}.dump();
        EXPECT_EQ(call("unwatch_folder", args), "result null") << c.path;
        std::vector<std::string> left;
        for (auto const& folder : stored().watched_folders)
            left.push_back(folder.path.string());
        EXPECT_EQ(left, c.left) << c.path;
    }
    EXPECT_EQ(stored().recent_clients, m_recent.recent_clients);
    EXPECT_EQ(events().size(), 7u); // also when nothing was removed
}

TEST_F(SettingsCommandsTest, UnwatchFolderRefusals)
{
    std::string const refused = "message The command unwatch_folder refused its argument path: ";
    EXPECT_EQ(call("unwatch_folder", R"({"path":null})"), refused + "invalid type: null, expected path string");
    EXPECT_EQ(call("unwatch_folder", R"({"path":["/home/dana/Scans"]})"),
              refused + "invalid type: sequence, expected path string");
    // The refused calls must not create the row either.
    EXPECT_FALSE(has_row());
    // Nothing stored yet: the defaults are saved.
    EXPECT_EQ(call("unwatch_folder", R"({"path":"/home/dana/Scans"})"), "result null");
    EXPECT_TRUE(has_row());
    sign_out();
    EXPECT_EQ(call("unwatch_folder", R"({"path":"/home/dana/Scans"})"), "message Sign in to continue");
    // Only the one accepted call sent an event, although it had no folder to remove.
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(SettingsCommandsTest, WatchSuggestionsOfferThePrintFolderUnlessWatched)
{
    auto& paths = *m_test.platform().paths;
    paths.set_documents_dir("/home/dana/Documents");
    EXPECT_EQ(call("watch_suggestions"),
              R"(result [{"path":"/home/dana/Documents/Vensilor Print","label":"Vensilor Print"}])");

    Settings settings = m_recent;
    // The same folder spelled with a doubled slash and a final one. It still counts as watched, so
    // it is not suggested.
    settings.watched_folders.push_back({.path = "/home/dana/Documents//Vensilor Print/"});
    store_settings(settings);
    EXPECT_EQ(call("watch_suggestions", R"({"ignored":1})"), "result []");

    // A Documents folder whose name is not UTF-8 cannot be written for the page.
    paths.set_documents_dir(std::filesystem::path("/home/dana/Dokumente\xff"));
    // The watched folder lies elsewhere, so the suggestion would be offered. Writing its path as
    // JSON is what fails, and the command answers with that error instead of an empty list.
    EXPECT_EQ(call("watch_suggestions"), "message path contains invalid UTF-8 characters");

    paths.set_documents_dir(std::nullopt);
    EXPECT_EQ(call("watch_suggestions"), "message The Documents folder is unavailable");
    sign_out();
    EXPECT_EQ(call("watch_suggestions"), "message Sign in to continue");
    EXPECT_TRUE(events().empty());
}

} // namespace
} // namespace vensilor::testing
