/*
 * Runs the commands that open links and watched files, dismiss watched files and install an
 * update, calling each by name with JSON arguments. The answer is compared as text, and the
 * effects are read back from the recording platform, the store and the emitted events. Those
 * records grow over a whole test, so the counts checked are running totals. The link tests sign in
 * first and sign out last, because a signed-out call is refused whatever its arguments. The update
 * tests build on the same fixture but first point the platform at a program file in the scratch
 * folder for the install to replace.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_fixture.hpp"
#include "app/commands/link_commands.hpp"
#include "app/core/app_state.hpp"
#include "app/updates/updater.hpp"
#include "store/queries.hpp"
#include "store/watched_table.hpp"

namespace vensilor::commands {
namespace {

using records::WatchedFile;
using records::WatchedFileState;

class LinkCommandsTest : public testing::CommandTest {
protected:
    std::string origin() const { return m_service->workspace_origin(); }
    std::string key() const { return credentials::account_key(account()); }

    // Puts both halves of a watched file in place, a small file on disk and its row under this
    // account's key. The id names the file too, so two ids in one test never share a path. The
    // record is returned so that a test can compare the path or send the id.
    WatchedFile watched(std::string const& id, WatchedFileState file_state)
    {
        WatchedFile file;
        file.id = id;
        file.account = key();
        file.path = m_test->scratch() / (id + ".pdf");
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before the row that points to it is saved.
        std::ofstream(file.path) << "%PDF-1.7\n";
        file.file_name = id + ".pdf";
        file.state = file_state;
        EXPECT_TRUE(store::save_watched_file(state().store, key(), id, file.path, file));
        return file;
    }

    // Gives an empty optional when no record comes back. An empty optional equals no state, so a
    // comparison with an expected state fails instead of reading a missing record.
    std::optional<WatchedFileState> state_of(std::string const& id)
    {
        auto const file = store::get_watched_file(state().store, key(), id);
        return file ? std::optional(file->state) : std::nullopt;
    }
};

TEST_F(LinkCommandsTest, OpenWebOpensOnlyTheWorkspacesOwnLinksInTheirParsedForm)
{
    sign_in();
    auto const port = std::to_string(m_service->port());
    struct Case {
        std::string link;
        std::string answer;
        std::string opened; // empty: nothing reaches the opener
    };
    std::vector<Case> const cases = {
        {origin() + "/clients/x/files/y", "result null", origin() + "/clients/x/files/y"},
        {"https://WORKSPACE.localhost:" + port + "/2fa/setup", "result null", origin() + "/2fa/setup"},
        {"HTTPS://workspace.localhost:" + port + "/a/../b?c#d", "result null", origin() + "/b?c#d"},
        {"https://workspace.localhost:" + port + "\\x", "result null", origin() + "/x"},
        {"https://other.localhost:" + port + "/", "message This link is outside your workspace", ""},
        {"https://workspace.localhost:1/", "message This link is outside your workspace", ""},
        {"https://workspace.localhost/", "message This link is outside your workspace", ""},
        {"http://workspace.localhost:" + port + "/", "message This link is outside your workspace", ""},
        {"https://dana@workspace.localhost:" + port + "/", "message This link is outside your workspace", ""},
        {"https://:pw@workspace.localhost:" + port + "/", "message This link is outside your workspace", ""},
        {"https://workspace.localhost:" + port + "@evil.localhost/", "message This link is outside your workspace", ""},
        {"mailto:dana@workspace.localhost", "message This link is outside your workspace", ""},
        {"file:///etc/passwd", "message This link is outside your workspace", ""},
        {"javascript:alert(1)", "message This link is outside your workspace", ""},
        {"/clients/x", "message This link is unavailable", ""},
        {"", "message This link is unavailable", ""},
        {"https://", "message This link is unavailable", ""},
    };
    for (auto const& each : cases) {
        // The opener keeps its calls from earlier cases, so each case is measured against the
        // count just before it.
        auto const before = platform().opener->calls().size();
        // The link goes through the JSON writer because one case holds a backslash, which would
        // make the arguments invalid if pasted in as it is.
        EXPECT_EQ(call("open_web", "{\"url\":" + records::JsonValue(each.link).dump() + "}"), each.answer) << each.link;
        auto const calls = platform().opener->calls();
        if (each.opened.empty()) {
            EXPECT_EQ(calls.size(), before) << each.link;
        } else {
            // Stops the test here, since the next line reads the last call and there may be none.
            ASSERT_EQ(calls.size(), before + 1) << each.link;
            EXPECT_EQ(calls.back(), "open_url " + each.opened);
        }
    }

    // The default port of the scheme is dropped before the origins are compared.
    EXPECT_EQ(*check_workspace_link("https://ws.example", "https://WS.Example:443/p"), "https://ws.example/p");

    // The link below is a good one, so the answer can only come from the opener's failure. The
    // wrongly typed argument after it gets its own message, which shows that arguments are read
    // before the opener is asked.
    platform().opener->set_succeeding(false);
    EXPECT_EQ(call("open_web", R"({"url":")" + origin() + R"(/"})"), "message The browser could not open");
    EXPECT_EQ(call("open_web", R"({"url":1})"),
              "message The command open_web refused its argument url: invalid type: integer `1`, expected a string");

    // The opener is still failing, yet the answer is about signing in: the account is checked
    // before anything is opened.
    sign_out_locally();
    EXPECT_EQ(call("open_web", R"({"url":")" + origin() + R"(/"})"), "message Sign in to continue");
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(LinkCommandsTest, OpenWatchedOpensTheRowsPathWhateverItsState)
{
    sign_in();
    auto const waiting = watched("11111111-1111-4111-8111-111111111111", WatchedFileState::ToFile);
    auto const filed = watched("22222222-2222-4222-8222-222222222222", WatchedFileState::Filed);
    EXPECT_EQ(call("open_watched", R"({"id":")" + waiting.id + R"("})"), "result null");
    EXPECT_EQ(call("open_watched", R"({"id":")" + filed.id + R"("})"), "result null");
    EXPECT_EQ(platform().opener->calls(),
              (std::vector<std::string>{"open_path " + waiting.path.string(), "open_path " + filed.path.string()}));

    EXPECT_EQ(call("open_watched", R"({"id":"no such row"})"), "message This file is no longer waiting to be filed");
    // The id is matched as a plain value. If it became part of the query text, this one would
    // match every row.
    EXPECT_EQ(call("open_watched", R"({"id":"' OR 1=1 --"})"), "message This file is no longer waiting to be filed");
    // The row belongs to this account only.
    EXPECT_TRUE(store::save_watched_file(state().store, "another account", "33333333-3333-4333-8333-333333333333",
                                         waiting.path.parent_path() / "other.pdf", waiting));
    EXPECT_EQ(call("open_watched", R"({"id":"33333333-3333-4333-8333-333333333333"})"),
              "message This file is no longer waiting to be filed");
    // Still the two calls from the start, so none of the three refusals reached the opener.
    EXPECT_EQ(platform().opener->calls().size(), 2u);

    // A file deleted by hand before the worker's next scan.
    platform().opener->set_succeeding(false);
    // The file is in fact still on disk; the opener's failure stands for its absence. The message
    // therefore comes from the opener's answer, not from a look at the file.
    EXPECT_EQ(call("open_watched", R"({"id":")" + waiting.id + R"("})"),
              "message No app on this computer opens this file type");

    sign_out_locally();
    EXPECT_EQ(call("open_watched", R"({"id":")" + waiting.id + R"("})"), "message Sign in to continue");
    EXPECT_TRUE(events().empty());
}

TEST_F(LinkCommandsTest, DismissWatchedTakesAWaitingRowOffTheList)
{
    sign_in();
    auto const waiting = watched("11111111-1111-4111-8111-111111111111", WatchedFileState::ToFile);
    EXPECT_EQ(call("dismiss_watched", R"({"id":")" + waiting.id + R"("})"), "result null");
    // The row stays in the store with a new state; dismissing does not delete it.
    EXPECT_EQ(state_of(waiting.id), WatchedFileState::Dismissed);
    EXPECT_EQ(events(), std::vector<testing::EmittedEvent>{changed()});

    // Twice, and a row on its way to the queue: refused, and no event.
    EXPECT_EQ(call("dismiss_watched", R"({"id":")" + waiting.id + R"("})"), "message This file is already filed");
    auto const filing = watched("22222222-2222-4222-8222-222222222222", WatchedFileState::Filing);
    EXPECT_EQ(call("dismiss_watched", R"({"id":")" + filing.id + R"("})"), "message This file is already filed");
    EXPECT_EQ(state_of(filing.id), WatchedFileState::Filing);
    EXPECT_EQ(events().size(), 1u);

    // No such row, and a row that cannot be read: nothing to take off, no failure.
    EXPECT_EQ(call("dismiss_watched", R"({"id":"no such row"})"), "result null");
    // A connection of the test's own, because the rows below hold payloads that saving a record
    // could not produce.
    auto connection = store::open_store(state().store);
    ASSERT_TRUE(connection);
    // Its payload no record, a blob, or text that is not UTF-8.
    for (auto const& [id, payload] : std::vector<std::pair<std::string, std::string>>{
             {"bad", "'{\"id\":7}'"}, {"blob", "x'7b7d'"}, {"bytes", "CAST(x'ff7b' AS TEXT)"}}) {
        // The payload is pasted in without quotes of its own, so SQLite evaluates it as an
        // expression. That is how the blob literal and the CAST reach the column as a blob and as
        // broken text.
        auto const insert = "INSERT INTO watched(id, account, path, payload) VALUES ('" + id + "', '" + key() + "', '/"
            + id + ".pdf', " + payload + ")";
        ASSERT_TRUE(connection->execute(insert.c_str())) << id;
        EXPECT_EQ(call("dismiss_watched", R"({"id":")" + id + R"("})"), "result null") << id;
    }
    // One event from the first dismissal, one for the missing row and three for the unreadable
    // rows. The two refusals added none.
    EXPECT_EQ(events().size(), 5u);

    // A store that cannot be opened answers its text.
    std::filesystem::remove(state().store.database_path());
    // A folder under the database's name makes opening it fail. The file has to go first, as a
    // folder cannot be created over it.
    std::filesystem::create_directory(state().store.database_path());
    EXPECT_EQ(call("dismiss_watched", R"({"id":")" + waiting.id + R"("})"), "message Queue storage is unavailable");
    EXPECT_EQ(events().size(), 5u);

    sign_out_locally();
    EXPECT_EQ(call("dismiss_watched", R"({"id":"x"})"), "message Sign in to continue");
    EXPECT_EQ(events().size(), 5u);
}

class InstallUpdateTest : public LinkCommandsTest {
protected:
    void SetUp() override
    {
        LinkCommandsTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the setup would go on with a fixture that is half built.
        if (HasFatalFailure())
            return;
        m_test->manage_state();
        m_target = m_test->scratch() / "bin" / "vensilor";
        std::filesystem::create_directories(m_target.parent_path());
        // The install replaces the file at the executable path. This copy gives it one in the
        // scratch folder, so the running test program is left alone.
        std::filesystem::copy_file("/bin/true", m_target);
        platform().paths->set_executable_path(m_target);
    }

    // A verified update waiting in the state, as the update check leaves it.
    void download_update()
    {
        devservice::Release release;
        release.version = "0.2.0";
        release.package = "#!/bin/sh\necho updated\n";
        m_service->publish_release(release);
        auto const found = updates::check_for_update(app(), app().server_config());
        // The error has to be ruled out before the version is read. A failure here leaves only
        // this helper, not the test that called it.
        ASSERT_TRUE(found) << found.error().debug_text();
        ASSERT_EQ(*found, "0.2.0");
    }

    std::filesystem::path m_target;
};

TEST_F(InstallUpdateTest, NothingWaitingAnswersNullAndAnInstallRestartsWithoutAnswer)
{
    EXPECT_EQ(call("install_update"), "result null");
    EXPECT_EQ(platform().process->restarts(), 0);

    download_update();
    // A successful install ends in a restart, so "no answer" is the expected outcome and not a
    // timeout. The argument the command does not know is ignored.
    EXPECT_EQ(call("install_update", R"({"unrelated":1})"), "no answer");
    EXPECT_EQ(platform().process->restarts(), 1);
    EXPECT_TRUE(platform().process->exits().empty());
    // The installed update is no longer offered.
    EXPECT_EQ(updates::ready_update_version(app()), std::nullopt);
}

TEST_F(InstallUpdateTest, AFailedInstallUsesTheUpdateUp)
{
    download_update();
    // Nothing can be renamed over a folder.
    auto const folder = m_target.parent_path() / "folder";
    std::filesystem::create_directory(folder);
    platform().paths->set_executable_path(folder);
    EXPECT_EQ(call("install_update"), "message The update could not be installed. Retry later");
    EXPECT_EQ(updates::ready_update_version(app()), std::nullopt);
    // The failed attempt has already taken the update out of the state, so a second call finds
    // nothing waiting and does not try the same package again.
    EXPECT_EQ(call("install_update"), "result null");
    EXPECT_EQ(platform().process->restarts(), 0);

    testing::poison(state().pending_update);
    // A pending update that cannot be read gets its own message, and is not mistaken for having no
    // update.
    EXPECT_EQ(call("install_update"), "message Updates are unavailable");
}

} // namespace
} // namespace vensilor::commands
