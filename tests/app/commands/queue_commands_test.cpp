/*
 * Checks how retry and cancel act on stored upload items, through the program's dispatcher and a
 * real store file. Items are inserted straight into the store, a command is called by name, and
 * the item is read back and compared whole, so an unexpected change to any field shows up. Retry
 * rewrites a failed item and sends an event; cancel only sets a mark kept beside the item and
 * sends none. Retrying the save of an edited file also touches the edit session that the item
 * belongs to.
 */
#include <string>

#include <gtest/gtest.h>

#include "app/commands/local_command_fixture.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"

namespace vensilor::testing {
namespace {

using records::QueueItem;
using records::QueueItemState;

class QueueCommandsTest : public LocalCommandTest {
protected:
    // Stores an item under this account with the retry fields filled in whatever its state: five
    // attempts, a retry time, an error, an upload session and one sent part. With values that
    // differ from a fresh item's, a comparison can tell what a command reset from what it kept.
    // The item is returned as the expected value for later reads.
    QueueItem add(std::string id, QueueItemState state)
    {
        QueueItem item{.id = std::move(id),
                       .operation_uuid = "9f8e7d6c-5b4a-4392-8172-6f5e4d3c2b1a",
                       .account = key(),
                       .source = "/home/dana/Scans/Return.pdf",
                       .file_name = "Return.pdf",
                       .file_size = 12'582'912,
                       .content_type = "application/pdf",
                       .checksum = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",
                       .destination = records::Destination{.client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a",
                                                           .client_name = "Acme Holdings",
                                                           .folder_name = "Files",
                                                           .destination = "root"},
                       .state = state,
                       .session = "upload-session",
                       .parts = {{1, "\"etag-1\""}},
                       .error = "The connection failed. Check your internet connection and retry",
                       .attempts = 5,
                       .retry_at = 4'000'000'000};
        EXPECT_TRUE(store::insert_queue_item(m_store, item));
        return item;
    }

    // value() throws when the read gives nothing, so a missing item fails the test instead of
    // comparing as an empty one.
    QueueItem stored(std::string const& id) { return store::get_queue_item(m_store, key(), id).value(); }
    // The mark is stored apart from the item's record, which is why an item can compare equal
    // before and after a cancel.
    bool cancel_requested(std::string const& id) { return store::is_cancel_requested(m_store, key(), id).value(); }
};

TEST_F(QueueCommandsTest, RetryQueuesAFailedUploadAfreshAndKeepsWhatWasSent)
{
    auto const before = add("q1", QueueItemState::Failed);
    EXPECT_EQ(call("retry", R"({"id":"q1"})"), "result null");
    // Starts from the stored item and changes only what a retry may change: the state, the
    // attempts from 5 to 0, the retry time to 0 and the error to none. Every other field has to
    // match as it was.
    auto expected = before;
    expected.state = QueueItemState::Queued;
    expected.attempts = 0;
    expected.retry_at = 0;
    expected.error.reset();
    EXPECT_EQ(stored("q1"), expected); // the operation, its session and the parts sent stay
    EXPECT_EQ(events(), std::vector<std::string>{"desktop:changed"});
}

TEST_F(QueueCommandsTest, RetryAndCancelRefusals)
{
    // Each item takes its state's name as its id, so the loop below can address it by that name.
    // Failed is left out because it is the one state a retry accepts.
    for (auto state : {QueueItemState::Queued, QueueItemState::Uploading, QueueItemState::Completed,
                       QueueItemState::Cancelling, QueueItemState::Cancelled})
        add(std::string(records::state_name(state)), state);
    for (auto state : {"queued", "uploading", "completed", "cancelling", "cancelled"}) {
        auto const before = stored(state);
        EXPECT_EQ(call("retry", R"({"id":")" + std::string(state) + R"("})"),
                  "message This file is not waiting for a retry")
            << state;
        EXPECT_EQ(stored(state), before) << state;
    }
    // Completed is the only state a cancel refuses; the cancel test below covers the other five.
    // The refusal must also leave no mark behind.
    EXPECT_EQ(call("cancel", R"({"id":"completed"})"), "message This file is already uploaded");
    EXPECT_FALSE(cancel_requested("completed"));

    struct Case {
        std::string command;
        std::string args;
        std::string answer;
    };
    std::string const kind = "message The command retry refused its argument id: ";
    // Two kinds of refusal are listed. An id that is a string but matches no item gets the store's
    // general text, even when it is empty or looks like SQL. An argument that is missing or of
    // another type is refused by name before any item is looked up.
    for (Case const& c : std::vector<Case>{
             // No such item of this account: the store's own text.
             {"retry", R"({"id":""})", "message Queue storage is unavailable"},
             {"retry", R"({"id":"no-such-item"})", "message Queue storage is unavailable"},
             {"cancel", R"({"id":"no-such-item"})", "message Queue storage is unavailable"},
             {"retry", R"({"id":"' OR 1=1 --"})", "message Queue storage is unavailable"},
             {"retry", "{}", kind + "missing field `id`"},
             {"retry", R"({"id":null})", kind + "invalid type: null, expected a string"},
             {"retry", R"({"id":7})", kind + "invalid type: integer `7`, expected a string"},
             {"cancel", R"({"id":["queued"]})",
              "message The command cancel refused its argument id: invalid type: sequence, expected a string"},
         }) {
        EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
    }
    // Another account's item is no item of this one.
    auto other = add("theirs", QueueItemState::Failed);
    // The copy is changed to another account and a new id, then inserted as a second row. The
    // first row, "theirs", stays with this account and is used again after signing out.
    other.id = "theirs-2";
    other.account = "another-account";
    ASSERT_TRUE(store::insert_queue_item(m_store, other));
    // The answer is the same as for an id that does not exist, so it does not reveal that another
    // account has such an item.
    EXPECT_EQ(call("retry", R"({"id":"theirs-2"})"), "message Queue storage is unavailable");

    sign_out();
    // This item is failed and belongs to the account, so a signed-in retry would succeed. Only the
    // missing sign-in explains the refusal.
    EXPECT_EQ(call("retry", R"({"id":"theirs"})"), "message Sign in to continue");
    EXPECT_EQ(call("cancel", R"({"id":"theirs"})"), "message Sign in to continue");
    EXPECT_EQ(stored("theirs").state, QueueItemState::Failed);
    EXPECT_TRUE(events().empty());
}

TEST_F(QueueCommandsTest, CancelOnlyMarksTheItemForTheWorker)
{
    for (auto state : {QueueItemState::Queued, QueueItemState::Uploading, QueueItemState::Failed,
                       QueueItemState::Cancelling, QueueItemState::Cancelled}) {
        std::string const id(records::state_name(state));
        auto const before = add(id, state);
        EXPECT_EQ(call("cancel", R"({"id":")" + id + R"("})"), "result null") << id;
        EXPECT_TRUE(cancel_requested(id)) << id;
        // The state does not move, not even to cancelling: a queued item is still queued after the
        // call. Acting on the mark is left to the worker.
        EXPECT_EQ(stored(id), before) << id;
    }
    // Five accepted cancels and no event, unlike retry, which sends one for each accepted call.
    EXPECT_TRUE(events().empty());

    // Cancel, then retry: queued again, and the mark stays for the worker to act on.
    EXPECT_EQ(call("retry", R"({"id":"failed"})"), "result null");
    EXPECT_EQ(stored("failed").state, QueueItemState::Queued);
    EXPECT_TRUE(cancel_requested("failed"));
}

TEST_F(QueueCommandsTest, RetryOfAnEditedFilesSaveSetsItsSessionSavingAgain)
{
    // Turns a plain failed upload into the save of an edited file: the destination is cleared and
    // a version target naming the edit session takes its place. The item is inserted first because
    // this step updates an existing row.
    auto make_version = [&](std::string id, std::string edit_id) {
        auto item = add(std::move(id), QueueItemState::Failed);
        item.destination.reset();
        item.version_of = records::VersionTarget{.file_uuid = "f1",
                                                 .client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a",
                                                 .base_version = 3,
                                                 .edit_id = std::move(edit_id)};
        EXPECT_TRUE(store::update_queue_item(m_store, item));
    };
    // Stores a failed edit session. Its pending item is the link back to the upload, and a retry
    // changes the session only if that link names the item being retried.
    auto make_session = [&](std::string id, std::optional<std::string> pending) {
        records::EditSession session{
            .id = id,
            .account = key(),
            .file_uuid = "f1",
            .file_name = "Budget.xlsx",
            .local_path = "/home/dana/editing/Budget.xlsx",
            .base_version = 3,
            .state = records::EditSessionState::Failed,
            .pending_item = std::move(pending),
            .copy_to = {.client_uuid = "c", .client_name = "C", .folder_name = "Files", .destination = "root"}};
        EXPECT_TRUE(store::save_edit(m_store, key(), id, session));
    };
    auto session_state = [&](std::string const& id) { return store::get_edit(m_store, key(), id).value().state; };

    // Both links agree here, e1 to v1 and v1 to e1, so the retry moves the session from failed to
    // saving.
    make_session("e1", "v1");
    make_version("v1", "e1");
    EXPECT_EQ(call("retry", R"({"id":"v1"})"), "result null");
    EXPECT_EQ(session_state("e1"), records::EditSessionState::Saving);

    // A session that names another save is left alone; a discarded one is no failure.
    make_session("e2", "another-item");
    make_version("v2", "e2");
    // No session is stored under the id "discarded", so the retry finds none to change and still
    // queues the item.
    make_version("v3", "discarded");
    EXPECT_EQ(call("retry", R"({"id":"v2"})"), "result null");
    EXPECT_EQ(session_state("e2"), records::EditSessionState::Failed);
    EXPECT_EQ(call("retry", R"({"id":"v3"})"), "result null");
    EXPECT_EQ(stored("v3").state, QueueItemState::Queued);
    // One event for each of the three retries, whether or not a session changed with it.
    EXPECT_EQ(events().size(), 3u);
}

} // namespace
} // namespace vensilor::testing
