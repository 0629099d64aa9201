// `watch_folder` and `file_watched` through the program's dispatcher, against a real store file,
// real folders and the in-memory platform's folder dialog and Documents folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/local_command_fixture.hpp"
#include "records/json_writer.hpp"
#include "store/queue_table.hpp"
#include "store/watched_table.hpp"

namespace vensilor::testing {
namespace {

namespace fs = std::filesystem;
using platform::PickedEntry;
using platform::PickedKind;
using records::WatchedFolder;

constexpr char client[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";

// Gives the JSON string with its own quotes and escapes, so callers paste it into a request
// without adding quotes.
std::string quoted(fs::path const& path) { return *records::to_json(path.string()); }

records::Destination bakery()
{
    return {.client_uuid = client, .client_name = "Harbour Street Bakery Ltd", .destination = "root"};
}

class WatchCommandsTest : public LocalCommandTest {
protected:
    // The base set-up comes first here. The Documents folder is then made on disk before the
    // platform reports it; a test that needs it missing takes it back with `std::nullopt`.
    void SetUp() override
    {
        LocalCommandTest::SetUp();
        fs::create_directories(documents());
        m_test.platform().paths->set_documents_dir(documents());
    }

    fs::path documents() const { return m_test.scratch() / "Documents"; }
    fs::path print_folder() const { return documents() / "Vensilor Print"; }

    std::string watch_suggested(fs::path const& path)
    {
        return call("watch_folder", R"({"suggested":)" + quoted(path) + "}");
    }
    std::string watch_chosen() { return call("watch_folder", R"({"suggested":null})"); }
    std::string file(std::string const& id, records::Destination const& destination = bakery())
    {
        return call("file_watched", R"({"id":")" + id + R"(","destination":)" + *records::to_json(destination) + "}");
    }

    // Reads the settings back from the store, so it proves what was saved and not just what was
    // answered. Settings that were never saved count as an empty list; a failed load also fails
    // the test.
    std::vector<WatchedFolder> watched()
    {
        auto settings = store::load_settings(m_store, settings_key());
        EXPECT_TRUE(settings);
        return settings && *settings ? (*settings)->watched_folders : std::vector<WatchedFolder>{};
    }

    // A listed row for a file of the folder, as the scan would leave it.
    records::WatchedFile listed(fs::path const& path)
    {
        // The unnamed stream is closed at the end of this statement, so the eight bytes that
        // `file_size` states are on disk before the row is saved.
        std::ofstream(path, std::ios::binary) << "%PDF-1.7";
        // Each call gives the same id. A test that needs a second row beside it copies the row and
        // changes both id and path.
        records::WatchedFile row{.id = "2a7c4f0e-3b1d-4e5f-9a6b-7c8d9e0f1a2b",
                                 .account = key(),
                                 .path = path,
                                 .file_name = path.filename().string(),
                                 .file_size = 8,
                                 .detected_at = 1'750'000'000};
        EXPECT_TRUE(store::save_watched_file(m_store, key(), row.id, row.path, row));
        return row;
    }
};

TEST_F(WatchCommandsTest, SuggestedFolderIsCreatedAndWatchedOnlyWhileOffered)
{
    // The trailing slash makes a different string but still names the offered folder, which does
    // not exist until this call.
    EXPECT_EQ(watch_suggested(print_folder().native() + "/"), "result null") << "compared as paths";
    EXPECT_TRUE(fs::is_directory(print_folder()));
    auto const folders = watched();
    ASSERT_EQ(folders.size(), 1u);
    // `std::filesystem::path` counts a trailing slash as an extra empty component, so this also
    // shows that the folder was stored without the slash of the request.
    EXPECT_EQ(folders.front().path, print_folder());
    EXPECT_EQ(folders.front().since, 1'750'000'000u);
    EXPECT_EQ(folders.front().existing, std::set<std::string>{});
    EXPECT_EQ(events(), std::vector<std::string>{"desktop:changed"});

    // Watched now, so no longer offered; a path of another case or anywhere else never was.
    for (fs::path const& path : {print_folder(), documents() / "vensilor print", m_test.scratch()}) {
        EXPECT_EQ(watch_suggested(path), "message Choose a folder to watch") << path;
    }
    // A refusal must come before the folder is made, or a wrong path would leave an empty folder
    // behind.
    EXPECT_FALSE(fs::exists(documents() / "vensilor print"));
    EXPECT_EQ(watched().size(), 1u);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(WatchCommandsTest, ChosenFolderIsWatchedWithItsPdfs)
{
    auto& dialogs = *m_test.platform().dialogs;
    fs::path const scans = m_test.scratch() / "Scans";
    fs::create_directories(scans);
    fs::create_directories(m_test.scratch() / "Scans \xff"); // a name no settings record can hold
    // On disk before the folder is watched, so it is recorded in `existing`; `new.pdf` below comes
    // later and must not be added by picking the folder again.
    std::ofstream(scans / "old.pdf") << "%PDF";

    dialogs.answer_folder(std::vector<PickedEntry>{}); // cancelled
    // A cancelled dialog answers like a success, so only the empty list and the missing event tell
    // them apart.
    EXPECT_EQ(watch_chosen(), "result null");
    EXPECT_TRUE(watched().empty());
    EXPECT_TRUE(events().empty());

    dialogs.answer_folder(scans);
    EXPECT_EQ(watch_chosen(), "result null");
    ASSERT_EQ(watched().size(), 1u);
    EXPECT_EQ(watched().front().existing, std::set<std::string>{"old.pdf"});

    // The same folder again: told to the page, nothing new stored.
    auto const first = watched();
    std::ofstream(scans / "new.pdf") << "%PDF";
    dialogs.answer_folder(scans.native() + "/");
    EXPECT_EQ(watch_chosen(), "result null");
    EXPECT_EQ(watched(), first);
    EXPECT_EQ(events().size(), 2u);

    auto const path = [](fs::path const& picked) { return PickedEntry{PickedKind::Path, picked.native()}; };
    auto const url = [](std::string text) { return PickedEntry{PickedKind::Url, std::move(text)}; };
    struct Case {
        std::optional<std::vector<PickedEntry>> picked; // none: the dialog could not be shown
        std::string answer;
    };
    // An entry that names no local folder, such as an empty path or a URL with a host, gets
    // another message than a path that is relative, missing or a plain file.
    std::vector<Case> const cases = {
        {std::nullopt, "message The folder could not be added"},
        {{{path("")}}, "message Choose a folder on this computer"},
        {{{url("sftp://files.example/Scans")}}, "message Choose a folder on this computer"},
        {{{url("file://files.example/Scans")}}, "message Choose a folder on this computer"},
        {{{path("relative/Scans")}}, "message This folder is unavailable"},
        {{{path(m_test.scratch() / "missing")}}, "message This folder is unavailable"},
        {{{path(scans / "old.pdf")}}, "message This folder is unavailable"},
        {{{path(m_test.scratch() / "Scans \xff")}}, "message Saved data is invalid"},
        // A local folder that the dialog named by its URL is that folder.
        {{{url("file://" + scans.native())}}, "result null"},
    };
    for (auto const& each : cases) {
        dialogs.answer_folder(each.picked);
        EXPECT_EQ(watch_chosen(), each.answer)
            << (each.picked && !each.picked->empty() ? each.picked->front().value : "");
    }
    EXPECT_EQ(watched(), first);
    // Three dialogs came before the table: cancelled, first pick and repeat. With the nine cases
    // that makes 12 requests, the dialog that could not be shown included.
    EXPECT_EQ(dialogs.folder_requests(), std::vector<std::optional<fs::path>>(3 + cases.size(), std::nullopt))
        << "no start folder";
}

TEST_F(WatchCommandsTest, SignedOutOrWithoutDocumentsNothingIsWatched)
{
    m_test.platform().paths->set_documents_dir(std::nullopt);
    EXPECT_EQ(watch_suggested(print_folder()), "message The Documents folder is unavailable");
    sign_out();
    EXPECT_EQ(watch_chosen(), "message Sign in to continue");
    // The sign-in is checked before the dialog opens, so a signed-out user is not asked for a
    // folder in vain.
    EXPECT_TRUE(m_test.platform().dialogs->folder_requests().empty());
    EXPECT_TRUE(watched().empty());
}

TEST_F(WatchCommandsTest, FilingQueuesTheListedFileOnceAndRemembersItsClient)
{
    fs::create_directories(m_test.scratch() / "Inbox");
    auto const row = listed(m_test.scratch() / "Inbox" / "statement.pdf");
    EXPECT_EQ(file(row.id), "result null");
    auto const items = store::list_queue_items(m_store, key());
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().destination, bakery());
    // The row stays stored and names its queue item; filing the same id again below is refused
    // instead of queued twice.
    EXPECT_EQ(store::get_watched_file(m_store, key(), row.id)->queue_item, items->front().id);
    auto const settings = store::load_settings(m_store, settings_key());
    ASSERT_TRUE(settings && *settings);
    ASSERT_EQ((*settings)->recent_clients.size(), 1u);
    EXPECT_EQ((*settings)->recent_clients.front().client_uuid, client);
    EXPECT_EQ(events(), std::vector<std::string>{"desktop:changed"});

    EXPECT_EQ(file(row.id), "message This file is already filed");
    EXPECT_EQ(file("7d0c3b1a-9e8f-4a6b-8c5d-4e3f2a1b0c9d"), "message This file is no longer waiting to be filed");
    // `listed` reuses the id of the row filed above, so the copy gets its own id. Its path
    // `gone-too.pdf` is never written to disk, which is what makes the filing fail.
    auto const gone = listed(m_test.scratch() / "Inbox" / "gone.pdf");
    auto other = gone;
    other.id = "3b8d5f1f-4c2e-4f60-8b7c-8d9e0f1a2b3c";
    other.path = m_test.scratch() / "Inbox" / "gone-too.pdf";
    ASSERT_TRUE(store::save_watched_file(m_store, key(), other.id, other.path, other));
    EXPECT_EQ(file(other.id), "message This file was moved or deleted");
    EXPECT_EQ(store::list_queue_items(m_store, key())->size(), 1u);
}

TEST_F(WatchCommandsTest, FilingChecksTheDestinationBeforeTheSignIn)
{
    sign_out();
    auto refused = bakery();
    refused.client_uuid = "not-a-uuid";
    // Both faults are present, a malformed client id and no sign-in, and the destination's message
    // wins. With a good destination the next call gets as far as the sign-in check.
    EXPECT_EQ(file("2a7c4f0e-3b1d-4e5f-9a6b-7c8d9e0f1a2b", refused), "message This Client or folder is unavailable");
    EXPECT_EQ(file("2a7c4f0e-3b1d-4e5f-9a6b-7c8d9e0f1a2b"), "message Sign in to continue");
}

} // namespace
} // namespace vensilor::testing
