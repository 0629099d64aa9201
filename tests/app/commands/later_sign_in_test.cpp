// An account signed in after the program started, and used at once: its first worker cycle runs
// while a file it opens for editing is still downloading and a PDF it files is just stored. The
// commands' work is held at those moments; nothing of it may be taken for what a stop left.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/credentials/account_key.hpp"
#include "app/watch/file_facts.hpp"
#include "app/watch/watched_files.hpp"
#include "app/worker/worker.hpp"
#include "command_fixture.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"
#include "store/watched_table.hpp"
#include "support/step_hold.hpp"

namespace vensilor::testing {
namespace {

namespace fs = std::filesystem;
using records::EditSessionState;
using records::WatchedFileState;

constexpr char contact_sheet[] = "9823beb1-e6ba-4ad7-8de4-5321ad915a36";
constexpr char statement_row[] = "1f0e2d3c-4b5a-4697-8a8b-9c0d1e2f3a4b";

records::Destination bakery()
{
    records::Destination destination;
    destination.client_uuid = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
    destination.client_name = "Harbour Street Bakery Ltd";
    destination.destination = "root";
    return destination;
}

class LaterSignInTest : public CommandTest {
protected:
    store::Store store() const { return store::Store{m_test->data_dir()}; }
    std::string key() const { return credentials::account_key(account()); }
    fs::path inbox() const { return m_test->scratch() / "Inbox"; }

    // The account's PDF waiting on its "To file" list in a watched folder, from an earlier run.
    void file_waiting_to_be_filed()
    {
        fs::create_directories(inbox());
        std::ofstream(inbox() / "statement.pdf", std::ios::binary) << "%PDF-1.7 statement";
        records::Settings settings;
        settings.watched_folders.push_back({.path = inbox(), .since = 0, .existing = std::set<std::string>{}});
        ASSERT_TRUE(store::save_settings(store(), store::settings_key(key()), settings));
        records::WatchedFile row;
        row.id = statement_row;
        row.account = key();
        row.path = inbox() / "statement.pdf";
        row.file_name = "statement.pdf";
        auto const facts = watch::file_facts(row.path);
        ASSERT_TRUE(facts);
        row.file_size = facts->size;
        row.modified = facts->modified;
        row.state = WatchedFileState::ToFile;
        ASSERT_TRUE(store::save_watched_file(store(), key(), row.id, row.path, row));
    }

    std::string destination_json() const { return *records::to_json(bakery()); }
};

TEST_F(LaterSignInTest, ItsFirstCycleUndoesNoOpeningAndOffersNoFilingTwice)
{
    StepHold hold;
    if (!hold.watched())
        GTEST_SKIP() << "this build has no stop points to hold a command at";
    file_waiting_to_be_filed();

    // The start, signed out: the program's worker and its pass at start, as the setup step runs them.
    sign_out_locally();
    auto worker = worker::program_worker(app());
    worker.finish_interrupted();

    // Signed in later, as a sign-in completes; the account opens a file, whose download the
    // service holds.
    platform().credentials->write(credentials::credential_service, key(), m_service->issue_token());
    ASSERT_TRUE(store::save_active_account(store(), account()));
    *state().signed_in.write() = account();
    add_fault("GET", devservice::HostKind::any, "/files/*/versions/*", devservice::FaultAction::hold, 500, 1);
    auto opened = std::make_shared<Answers>();
    ASSERT_TRUE(m_dispatcher.dispatch(
        app(),
        {"open_for_editing",
         R"({"file":")" + std::string(contact_sheet) + R"(","destination":)" + destination_json() + "}"},
        [opened](platform::CommandOutcome outcome) {
            std::lock_guard lock(opened->mutex);
            opened->outcomes.push_back(std::move(outcome));
        }));
    ASSERT_TRUE(m_service->wait_for_held(1, std::chrono::seconds(30)));
    auto const sessions = store::list_edits(store(), key());
    ASSERT_TRUE(sessions && sessions->size() == 1);
    ASSERT_EQ(sessions->front().state, EditSessionState::Opening);

    // And files the PDF, held at the first thing it stores.
    std::promise<records::Result<records::QueueItem>> filed;
    std::thread filing([&] { filed.set_value(watch::queue_watched_file(store(), key(), statement_row, bakery())); });
    hold.hold(filing.get_id());
    ASSERT_TRUE(hold.wait_reached());

    // The account's first cycle, at that moment.
    worker.cycle();

    hold.let_go();
    filing.join();
    auto const item = filed.get_future().get();
    ASSERT_TRUE(item) << item.error().debug_text();
    m_service->release_held();
    ASSERT_TRUE(app().run_time().wait_until_idle(std::chrono::seconds(30)));
    worker.cycle();

    {
        std::lock_guard lock(opened->mutex);
        ASSERT_EQ(opened->outcomes.size(), 1u);
        EXPECT_TRUE(opened->outcomes.front().ok) << opened->outcomes.front().payload;
    }
    auto const after = store::list_edits(store(), key());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 1u) << "the session opening is still there";
    if (after->size() == 1) {
        EXPECT_EQ(after->front().state, EditSessionState::Editing);
        EXPECT_TRUE(fs::is_regular_file(after->front().local_path));
    }

    // The PDF went up once and is filed; it was never back on the list meanwhile.
    auto const queued = store::get_queue_item(store(), key(), item->id);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->state, records::QueueItemState::Completed);
    EXPECT_EQ(m_service->files_named("statement.pdf").size(), 1u);
    auto const rows = store::list_watched_files(store(), key());
    ASSERT_TRUE(rows);
    for (auto const& row : *rows)
        EXPECT_NE(row.state, WatchedFileState::ToFile) << row.file_name << " is offered for filing again";
    EXPECT_FALSE(watch::queue_watched_file(store(), key(), statement_row, bakery())) << "filed a second time";
    EXPECT_TRUE(fs::is_regular_file(inbox() / "Filed" / "statement.pdf"));
}

} // namespace
} // namespace vensilor::testing
