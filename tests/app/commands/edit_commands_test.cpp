// Opening server files for editing and the edit menu's commands, through the program's own
// dispatcher against the dev service over HTTPS.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/destination_check.hpp"
#include "app/commands/edit_commands.hpp"
#include "app/commands/edit_download.hpp"
#include "app/commands/link_commands.hpp"
#include "app/commands/open_for_editing.hpp"
#include "app/credentials/account_key.hpp"
#include "app/editing/edit_names.hpp"
#include "app/editing/edit_sessions.hpp"
#include "app/editing/editing_files.hpp"
#include "app/network/endpoints.hpp"
#include "app/network/storage_url.hpp"
#include "command_fixture.hpp"
#include "spool/checksum.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"
#include "support/seen_file_calls.hpp"

namespace vensilor::testing {
namespace {

namespace fs = std::filesystem;
using records::EditSession;
using records::EditSessionState;

// Ids the dev service has to know from the start: the first is used as a Client, the other two as
// files. Tests that need another file add one through the service.
constexpr char bakery[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
constexpr char contact_sheet[] = "9823beb1-e6ba-4ad7-8de4-5321ad915a36";
constexpr char engagement_letter[] = "b37523a5-3b4a-4ee2-8463-513755ac0ecd"; // in a signature request

class EditCommandsTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be asked for
        // here. Going on would reach sign_in() with m_test possibly still null.
        if (HasFatalFailure())
            return;
        m_token = sign_in();
    }

    // A separate handle on the app's data folder, so the tests read what the commands really wrote
    // to disk and not what the app holds in memory.
    store::Store store() const { return store::Store{m_test->data_dir()}; }
    std::string key() const { return credentials::account_key(account()); }
    fs::path editing_dir() const { return m_test->data_dir() / "editing"; }

    static std::string destination_json()
    {
        records::Destination destination;
        destination.client_uuid = bakery;
        destination.client_name = "Harbour Street Bakery Ltd";
        destination.destination = "root";
        return *records::to_json(destination);
    }

    // The id is pasted into the JSON without escaping, so it must not hold quotes or backslashes.
    // "not a uuid" is fine, as it still makes valid JSON and reaches the command's own check.
    std::string open(std::string const& file)
    {
        return call("open_for_editing", R"({"file":")" + file + R"(","destination":)" + destination_json() + "}");
    }

    std::string on_session(std::string const& command, std::string const& id)
    {
        return call(command, R"({"id":")" + id + R"("})");
    }

    std::vector<EditSession> sessions() const { return *store::list_edits(store(), key()); }

    // An unknown id gives a default file, so a comparison of bytes then fails in the test instead
    // of reading an empty optional.
    devservice::ServedFile served(std::string const& uuid) const
    {
        return m_service->file(uuid).value_or(devservice::ServedFile{});
    }

    // A folder that doesn't exist sets the error and yields the end iterator, so the result is an
    // empty list. Tests rely on this when nothing has created the editing folder yet.
    std::vector<fs::path> files_under(fs::path const& folder) const
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (auto const& entry : fs::recursive_directory_iterator(folder, error))
            if (!entry.is_directory())
                found.push_back(entry.path());
        return found;
    }

    // Matches by prefix, so a target that goes on with a query or a longer path is found too.
    std::vector<devservice::RecordedRequest> requests_to(std::string const& start) const
    {
        std::vector<devservice::RecordedRequest> found;
        for (auto const& request : m_service->requests())
            if (request.target.starts_with(start))
                found.push_back(request);
        return found;
    }

    // Header names are case-insensitive in HTTP. The four-iterator form of std::equal also
    // compares the lengths, so "Accept" doesn't match "Accept-Encoding".
    static std::optional<std::string> header(devservice::RecordedRequest const& request, std::string const& name)
    {
        for (auto const& [key, value] : request.headers)
            if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return value;
        return std::nullopt;
    }

    bool token_sent_outside_the_workspace() const
    {
        auto const origin_host = m_service->workspace_origin().substr(std::string("https://").size());
        for (auto const& request : m_service->requests())
            if (request.host != origin_host && header(request, "Authorization"))
                return true;
        return false;
    }

    // What sign_in() issued in SetUp, kept so that a test can compare it with the header that was
    // sent.
    std::string m_token;
};

TEST_F(EditCommandsTest, OpeningDownloadsMarksAndActivatesTheCopyAndOpensIt)
{
    EXPECT_EQ(open(contact_sheet), "result null");

    auto const all = sessions();
    ASSERT_EQ(all.size(), 1u);
    auto const& session = all[0];
    EXPECT_EQ(session.state, EditSessionState::Editing);
    // The same number stands in the download path checked below: the session is based on the
    // version that was fetched.
    EXPECT_EQ(session.base_version, 2u);
    EXPECT_EQ(session.file_name, "Client contact sheet.docx");
    EXPECT_EQ(session.copy_to.client_uuid, bakery);
    EXPECT_EQ(read_file(session.local_path), served(contact_sheet).bytes);
    EXPECT_EQ(session.synced_checksum, *spool::hash_file(session.local_path));
    // The session's folder holds the copy and nothing else, so the temporary file of the download
    // is gone by the time the call is answered.
    EXPECT_EQ(files_under(session.local_path.parent_path()), std::vector<fs::path>{session.local_path});
    EXPECT_EQ(platform().opener->calls(), std::vector<std::string>{"open_path " + session.local_path.string()});
    EXPECT_EQ(events(), std::vector<EmittedEvent>{changed()});

    auto const downloads = requests_to("/files/" + std::string(contact_sheet) + "/versions/2");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_FALSE(header(downloads[0], "Authorization")) << "storage never gets the token";
    EXPECT_FALSE(token_sent_outside_the_workspace());
}

TEST_F(EditCommandsTest, AnOpenSessionWithChangesOpensWithoutAskingTheService)
{
    ASSERT_EQ(open(contact_sheet), "result null");
    auto const session = sessions().at(0);
    // The copy's bytes no longer match the synced checksum. From here on the session holds work
    // that a fresh download would destroy.
    write_file(session.local_path, "unsaved work");
    m_service->clear_requests();

    EXPECT_EQ(open(contact_sheet), "result null");
    // Not even the file's current version is asked for, so changed work can be opened with no
    // connection.
    EXPECT_TRUE(m_service->requests().empty());
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_EQ(read_file(session.local_path), "unsaved work");
}

TEST_F(EditCommandsTest, AnUnchangedSessionOpensFromItsCopyWhenTheServiceIsUnreachableOrTheSame)
{
    ASSERT_EQ(open(contact_sheet), "result null");
    auto const session = sessions().at(0);
    add_fault("GET", devservice::HostKind::workspace, "/api/v1/files/*/edit", devservice::FaultAction::drop);
    EXPECT_EQ(open(contact_sheet), "result null");
    EXPECT_EQ(open(contact_sheet), "result null");
    // Sessions are compared as whole values: neither reopening may touch the state, the base
    // version, the checksum or the path.
    EXPECT_EQ(sessions(), std::vector<EditSession>{session});
    // One call for the download and one for each of the two reopenings. The opener runs although
    // no event follows.
    EXPECT_EQ(platform().opener->calls().size(), 3u);
    EXPECT_EQ(events().size(), 1u) << "only the first open changed anything";
}

TEST_F(EditCommandsTest, ANewerVersionReplacesAClosedCopyButNotAnOpenOne)
{
    ASSERT_EQ(open(contact_sheet), "result null");
    auto const old = sessions().at(0);
    ASSERT_TRUE(m_service->add_version(contact_sheet, "a colleague's edit"));

    // The name follows the lock file LibreOffice puts beside a document while it is open. Its
    // presence is what makes the copy count as open in an editor here.
    auto const lock = old.local_path.parent_path() / ".~lock.Client contact sheet.docx#";
    write_file(lock, "dana");
    EXPECT_EQ(open(contact_sheet), "message " + std::string(editing::newer_version_waiting));
    // The refusal leaves the old session exactly as it was, so the user can close the editor and
    // try again.
    EXPECT_EQ(sessions(), std::vector<EditSession>{old});

    fs::remove(lock);
    EXPECT_EQ(open(contact_sheet), "result null");
    auto const now = sessions();
    ASSERT_EQ(now.size(), 1u);
    // The newer version comes as a new session with its own id and folder, not as an update of the
    // old row. An id remembered from before is therefore no longer valid.
    EXPECT_NE(now[0].id, old.id);
    EXPECT_EQ(now[0].base_version, 3u);
    EXPECT_EQ(read_file(now[0].local_path), "a colleague's edit");
    EXPECT_FALSE(fs::exists(old.local_path.parent_path()));
    EXPECT_EQ(events().size(), 3u) << "opened, old removed, new opened";
}

TEST_F(EditCommandsTest, RefusalsBeforeAnySessionIsMade)
{
    EXPECT_EQ(open("not a uuid"), "message " + std::string(commands::client_or_folder_unavailable));
    EXPECT_EQ(open(engagement_letter), "message " + std::string(commands::part_of_signature));
    // The file really exists in the service, so the lookup succeeds and the refusal comes from its
    // type.
    auto const notes = m_service->add_file(bakery, "setup.exe", "MZ");
    EXPECT_EQ(open(notes), "message " + std::string(editing::cannot_edit_type));
    // None of the three refusals may leave a trace: no row, no file, no opener call and no event.
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(files_under(editing_dir()).empty());
    EXPECT_TRUE(platform().opener->calls().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(EditCommandsTest, AFailedDownloadLeavesNothingOfTheNewSession)
{
    add_fault("GET", devservice::HostKind::storage, "/files/*/versions/*", devservice::FaultAction::respond, 404);
    EXPECT_EQ(open(contact_sheet), "message " + std::string(commands::download_refused));
    // The second fault breaks the connection where the first refused by status. The texts differ,
    // but both paths have to clean up in the same way.
    add_fault("GET", devservice::HostKind::storage, "/files/*/versions/*", devservice::FaultAction::stall, 200, 1,
              std::chrono::milliseconds(200));
    EXPECT_EQ(open(contact_sheet), "message The connection failed. Check your internet connection and retry");
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(files_under(editing_dir()).empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(EditCommandsTest, HostileServerNamesStayInsideTheEditingFolder)
{
    // The names try parent folders, an absolute path, an embedded zero byte, control characters,
    // excess length and backslashes. The explicit length 8 keeps the part after the zero byte,
    // which a plain C string would lose.
    for (std::string const& name :
         std::vector<std::string>{"../../../escape.docx", "/tmp/abs.docx", std::string("nul\0.pdf", 8),
                                  "ctl\x01\x1b.xlsx", std::string(300, 'n') + ".docx", "..\\..\\back.txt"}) {
        auto const uuid = m_service->add_file(bakery, name, "bytes of " + name);
        EXPECT_EQ(open(uuid), "result null") << name;
    }
    auto const all = sessions();
    ASSERT_EQ(all.size(), 6u);
    for (auto const& session : all) {
        // Three steps up from the copy lead to the editing folder, so a copy lies exactly two
        // folders below it. A name that added or removed a level would break this.
        EXPECT_EQ(session.local_path.parent_path().parent_path().parent_path(), editing_dir());
        // The longest name here has 300 letters and ".docx", 305 characters, so it has to be
        // shortened to pass.
        EXPECT_LE(session.local_path.filename().string().size(), 247u);
        // The content was made from the name the service was given. The session must therefore
        // keep that name unaltered, while the name on disk may differ from it.
        EXPECT_EQ(read_file(session.local_path), "bytes of " + session.file_name);
    }
    EXPECT_EQ(files_under(editing_dir()).size(), 6u);
    // Looks over the whole scratch folder for files written elsewhere. The prefix test allows the
    // store's database and the files SQLite keeps beside it, and the added "/" keeps a sibling
    // such as "editing2" from passing as inside.
    for (auto const& file : files_under(m_test->scratch()))
        if (!file.string().starts_with(editing_dir().string() + "/")) {
            EXPECT_TRUE(file.filename().string().starts_with("queue.sqlite")) << file;
        }
}

TEST_F(EditCommandsTest, WithNoAppForTheTypeTheSessionStillOpens)
{
    platform().opener->set_succeeding(false);
    // The copy is complete by the time the opener fails, so the session is kept and announced. The
    // user gets a message but can still reach the file.
    EXPECT_EQ(open(contact_sheet), "message " + std::string(commands::no_app_for_type));
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(sessions()[0].state, EditSessionState::Editing);
    EXPECT_EQ(events(), std::vector<EmittedEvent>{changed()});
}

TEST_F(EditCommandsTest, FinishAndDiscardEndSessionsAndTellThePage)
{
    ASSERT_EQ(open(contact_sheet), "result null");
    auto const unchanged = sessions().at(0);
    // With no changes there is nothing to upload, so the session ends at once and its folder goes
    // with it.
    EXPECT_EQ(on_session("finish_editing", unchanged.id), "result null");
    EXPECT_TRUE(sessions().empty());
    EXPECT_FALSE(fs::exists(unchanged.local_path.parent_path()));

    ASSERT_EQ(open(contact_sheet), "result null");
    auto const changed_copy = sessions().at(0);
    write_file(changed_copy.local_path, "changed");
    EXPECT_EQ(on_session("finish_editing", changed_copy.id), "result null");
    // With changes the session stays until they are saved: it is marked as closing and points to
    // the queue item that carries the upload.
    auto const saving = sessions().at(0);
    EXPECT_EQ(saving.state, EditSessionState::Saving);
    EXPECT_TRUE(saving.closing);
    ASSERT_TRUE(saving.pending_item);

    EXPECT_EQ(on_session("discard_edit", saving.id), "result null");
    EXPECT_TRUE(sessions().empty());
    // The upload may already be under way, so discarding records a cancel request for the queue
    // item as well as removing the session.
    EXPECT_TRUE(*store::is_cancel_requested(store(), key(), *saving.pending_item));
    // Two opens, two finishes and one discard make five. The failing call below comes after this
    // count.
    EXPECT_EQ(events().size(), 5u);

    EXPECT_EQ(on_session("discard_edit", saving.id), "message " + std::string(editing::no_longer_open));
}

TEST_F(EditCommandsTest, ShowRevealsTheCopyWhileItExists)
{
    ASSERT_EQ(open(contact_sheet), "result null");
    auto const session = sessions().at(0);
    EXPECT_EQ(on_session("show_edit", session.id), "result null");
    EXPECT_EQ(platform().opener->calls().back(), "reveal " + session.local_path.string());

    // The call is answered when the file manager reports, not before.
    platform().opener->hold_reveals();
    // Dispatched by hand because call() waits for the answer, which is being held back here. The
    // shared pointer keeps the answers alive for as long as the sink does.
    auto answers = std::make_shared<Answers>();
    auto const sink = [answers](platform::CommandOutcome outcome) {
        std::lock_guard lock(answers->mutex);
        answers->outcomes.push_back(std::move(outcome));
    };
    ASSERT_TRUE(m_dispatcher.dispatch(app(), {"show_edit", R"({"id":")" + session.id + R"("})"}, sink));
    EXPECT_TRUE(answers->outcomes.empty());
    platform().opener->report_reveals();
    // The answer has to be there as soon as the reveal is reported, with no further wait.
    ASSERT_EQ(answers->outcomes.size(), 1u);
    EXPECT_TRUE(answers->outcomes.front().ok);
    EXPECT_EQ(answers->outcomes.front().payload, "null");

    // A file manager that cannot show it, and no folder opened instead.
    platform().opener->set_succeeding(false);
    EXPECT_EQ(on_session("show_edit", session.id), "message " + std::string(commands::folder_could_not_open));
    platform().opener->set_succeeding(true);

    // A missing copy gives the same text as a failing file manager, so the opener is set to
    // succeed again first to tell the two causes apart.
    fs::remove(session.local_path);
    EXPECT_EQ(on_session("show_edit", session.id), "message " + std::string(commands::folder_could_not_open));
    // The one event is from opening. Showing a copy changes no data, so the page isn't told.
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(EditCommandsTest, TheMenuRefusesUnknownSessionsWrongStatesAndSignedOutCallers)
{
    ASSERT_EQ(open(contact_sheet), "result null");
    auto const session = sessions().at(0);
    // The session is in the Editing state, and a separate copy is offered just for changes the
    // service refused.
    EXPECT_EQ(on_session("save_edit_copy", session.id), "message " + std::string(editing::only_refused_changes));
    // The id is well formed but belongs to no session, so these answers come from the lookup and
    // not from the format check.
    for (char const* command : {"finish_editing", "save_edit_copy", "discard_edit", "show_edit"})
        EXPECT_EQ(on_session(command, "00000000-0000-4000-8000-000000000000"),
                  "message " + std::string(editing::no_longer_open))
            << command;
    sign_out_locally();
    // The id still names an existing session, so the sign-in check has to come before the lookup.
    // The row survives, as the count at the end shows.
    for (char const* command : {"finish_editing", "save_edit_copy", "discard_edit", "show_edit"})
        EXPECT_EQ(on_session(command, session.id), "message Sign in to continue") << command;
    EXPECT_EQ(open(contact_sheet), "message Sign in to continue");
    EXPECT_EQ(sessions().size(), 1u);
}

// Calls the download directly, which lets the tests use addresses the service itself would not
// hand out.
class EditDownloadTest : public EditCommandsTest {
protected:
    records::Result<void> download(std::string const& address)
    {
        return commands::download_edit_copy(app(), account(), address, m_copy);
    }

    // Where the copy goes. A test sets it and creates its parent folder before it downloads.
    fs::path m_copy;
};

TEST_F(EditDownloadTest, TheWorkspaceGetsTheTokenAndNoOtherHostDoes)
{
    m_copy = m_test->scratch() / "E" / "report.docx";
    fs::create_directories(m_copy.parent_path());
    auto const content = m_service->workspace_origin() + "/api/v1/files/" + contact_sheet + "/content";
    ASSERT_TRUE(download(content));
    EXPECT_EQ(read_file(m_copy), served(contact_sheet).bytes);
    auto const fetched = requests_to("/api/v1/files/" + std::string(contact_sheet) + "/content");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(header(fetched[0], "Authorization"), "Bearer " + m_token);
    EXPECT_FALSE(header(fetched[0], "Accept"));
    m_service->clear_requests();

    auto const port = std::to_string(m_service->port());
    // The first four differ from the workspace in one respect each: port, scheme, a longer host
    // with the same beginning, and another host. The last puts a user name before a storage host.
    // A check by prefix or by host alone would let some of them through.
    for (std::string const& other : std::vector<std::string>{
             "https://workspace.localhost:1/api/v1/files/x/content",
             "http://workspace.localhost:" + port + "/api/v1/files/x/content",
             "https://workspace.localhost.evil.localhost:" + port + "/x",
             "https://evil.localhost:" + port + "/api/v1/files/x/content",
             "https://user@bkt" + std::string(devservice::storage_suffix) + ":" + port + "/x",
         }) {
        auto const refused = download(other);
        ASSERT_FALSE(refused) << other;
        EXPECT_EQ(refused.error().display_text(), network::upload_address_invalid) << other;
    }
    // The addresses are refused before a connection is made, so the token had no chance to leave
    // either.
    EXPECT_TRUE(m_service->requests().empty());
    EXPECT_FALSE(token_sent_outside_the_workspace());
}

TEST_F(EditDownloadTest, RefusedAnswersAndBadAddressesLeaveNoCopy)
{
    m_copy = m_test->scratch() / "E" / "report.docx";
    fs::create_directories(m_copy.parent_path());
    auto const bad = download("not an address");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().invalid_text(), network::download_address_invalid);

    auto const content = m_service->workspace_origin() + "/api/v1/files/" + contact_sheet + "/content";
    // 302 is among the refused ones: a redirect is treated as a failed download and not followed.
    for (int status : {302, 401, 404, 500}) {
        add_fault("GET", devservice::HostKind::workspace, "/api/v1/files/*/content", devservice::FaultAction::respond,
                  status);
        auto const refused = download(content);
        ASSERT_FALSE(refused) << status;
        EXPECT_EQ(refused.error().invalid_text(), commands::download_refused) << status;
    }
    EXPECT_FALSE(fs::exists(m_copy));

    // A 200 without a body. The earlier refusals left no file, so the empty copy must come from
    // this answer.
    add_fault("GET", devservice::HostKind::workspace, "/api/v1/files/*/content", devservice::FaultAction::respond, 200);
    ASSERT_TRUE(download(content));
    EXPECT_EQ(read_file(m_copy), "") << "an empty answer is an empty copy";
    EXPECT_EQ(files_under(m_copy.parent_path()), std::vector<fs::path>{m_copy});
}

TEST_F(EditDownloadTest, TheCopysNameReachesTheDiskBeforeTheDownloadEnds)
{
    m_copy = m_test->scratch() / "E" / "report.docx";
    fs::create_directories(m_copy.parent_path());
    auto const content = m_service->workspace_origin() + "/api/v1/files/" + contact_sheet + "/content";
    // The download runs in a child process whose file calls are observed, so its result comes back
    // as the exit status: 0 for good, 1 for no download, 2 for a wrong order.
    int const status = in_child_seeing_file_calls([&](SeenFileCalls const& seen) {
        if (!download(content))
            return 1;
        // An empty text means the folder was synced after the rename. On Linux a rename is sure to
        // survive a power loss only once the directory holding the name has been synced.
        auto const order = seen.synced_after_rename(m_copy, {m_copy.parent_path()});
        std::fprintf(stderr, "%s", order.c_str());
        return order.empty() ? 0 : 2;
    });
    // Some systems don't allow the filter to be installed. That says nothing about the download,
    // so the test is skipped and not failed.
    if (status == filter_refused)
        GTEST_SKIP() << "the kernel refused the filter that sees the file calls";
    EXPECT_EQ(status, 0) << "1: not downloaded; 2: its folder was not synced after the rename";
    EXPECT_EQ(read_file(m_copy), served(contact_sheet).bytes);
}

TEST(EditDownload, TheTemporaryNameReplacesTheExtension)
{
    // Only the last extension is replaced, and a name without one gets the ending added. "a.docx"
    // and "a.pdf" would thus share a temporary name, which is harmless as long as a session's
    // folder holds a single copy.
    EXPECT_EQ(commands::partial_path("/e/report.docx"), "/e/report.partial");
    EXPECT_EQ(commands::partial_path("/e/a.b.pdf"), "/e/a.b.partial");
    EXPECT_EQ(commands::partial_path("/e/README"), "/e/README.partial");
}

} // namespace
} // namespace vensilor::testing
