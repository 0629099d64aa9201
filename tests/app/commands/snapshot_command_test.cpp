#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include "app/commands/local_command_fixture.hpp"
#include "app/commands/queue_answer.hpp"
#include "records/snapshot.hpp"
#include "store/edits_table.hpp"
#include "store/queries.hpp"
#include "store/queue_table.hpp"
#include "store/watched_table.hpp"
#include "support/outside_connection.hpp"

namespace vensilor::testing {
namespace {

using records::EditSession;
using records::QueueItem;
using records::QueueItemState;
using records::WatchedFile;
using records::WatchedFileState;

records::Destination top_level()
{
    return {.client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a",
            .client_name = "Acme Holdings",
            .folder_name = "Files",
            .destination = "root"};
}

QueueItem item(std::string id, QueueItemState state, std::string account)
{
    return {.id = std::move(id),
            .account = std::move(account),
            .source = "/home/dana/Scans/Return.pdf",
            .spool = "/home/dana/.local/share/spool/q",
            .file_name = "Return.pdf",
            .file_size = 2048,
            .content_type = "application/pdf",
            .checksum = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",
            .destination = top_level(),
            .state = state};
}

WatchedFile watched(std::string id, WatchedFileState state)
{
    return {.id = id,
            .account = LocalCommandTest::key(),
            .path = "/home/dana/Scans/" + id + ".pdf",
            .file_name = id + ".pdf",
            .file_size = 100,
            .detected_at = 1'760'000'000,
            .state = state};
}

// Once armed, the next statement of the process that reads queue rows for a kept queue first has
// an item added through the store, by the program's own connection: a commit in the middle of a
// call, after the journal was asked what was written.
class AddWhileRowsAreRead {
public:
    AddWhileRowsAreRead(store::Store store, QueueItem item)
        : m_store(std::move(store))
        , m_item(std::move(item))
    {
        running = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
    }
    ~AddWhileRowsAreRead()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open));
        running = nullptr;
    }
    AddWhileRowsAreRead(AddWhileRowsAreRead const&) = delete;
    AddWhileRowsAreRead& operator=(AddWhileRowsAreRead const&) = delete;

    void arm() { m_armed = true; }
    bool added() const { return m_added; }

private:
    static int on_open(sqlite3* handle, char const**, sqlite3_api_routines const*)
    {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &on_statement, nullptr);
        return SQLITE_OK;
    }

    // Before the statement takes its reading of the file.
    static int on_statement(unsigned, void*, void* statement, void*)
    {
        auto* const self = running.load();
        char const* const sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (self && sql && std::string_view(sql).starts_with("SELECT rowid, created_at, payload FROM queue")
            && self->m_armed.exchange(false))
            self->m_added = static_cast<bool>(store::insert_queue_item(self->m_store, self->m_item));
        return 0;
    }

    static inline std::atomic<AddWhileRowsAreRead*> running{nullptr};
    store::Store m_store;
    QueueItem m_item;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_added{false};
};

// While it lives, no write of this process can put a byte in a file: writes fail with EFBIG, as
// on a full disk, where the file size limit would otherwise end the process (SIGXFSZ). For one
// statement with nothing else writing, not even the test's output.
class NoRoomToGrow {
public:
    NoRoomToGrow()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        if (::sigaction(SIGXFSZ, &ignore, &m_action) != 0 || ::getrlimit(RLIMIT_FSIZE, &m_limit) != 0)
            return;
        m_ignored = true;
        struct rlimit none = m_limit;
        none.rlim_cur = 0;
        m_limited = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~NoRoomToGrow()
    {
        if (m_limited)
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
        if (m_ignored)
            ::sigaction(SIGXFSZ, &m_action, nullptr);
    }
    NoRoomToGrow(NoRoomToGrow const&) = delete;
    NoRoomToGrow& operator=(NoRoomToGrow const&) = delete;

    bool limited() const { return m_limited; }

private:
    struct sigaction m_action = {};
    struct rlimit m_limit = {};
    bool m_ignored = false;
    bool m_limited = false;
};

// Runs `step` once, on the thread of a connection, when one of its database files next asks for a
// lock of the log's shared memory at `offset` (0 the writer's, 1 the checkpointer's) with
// `flags`, before it is taken or let go: a point inside a commit or a checkpoint that SQLite
// offers no hook for. Must end before the connection closes.
class ShmLockStep {
public:
    ShmLockStep(sqlite3* handle, char const* database, int offset, int flags, std::function<void()> step)
        : m_offset(offset)
        , m_flags(flags)
        , m_step(std::move(step))
    {
        if (sqlite3_file_control(handle, database, SQLITE_FCNTL_FILE_POINTER, &m_file) != SQLITE_OK || !m_file
            || !m_file->pMethods || m_file->pMethods->iVersion < 2) {
            m_file = nullptr;
            return;
        }
        m_original = m_file->pMethods;
        m_methods = *m_original;
        m_methods.xShmLock = &on_lock;
        running = this;
        m_file->pMethods = &m_methods;
    }
    ~ShmLockStep()
    {
        if (m_file)
            m_file->pMethods = m_original;
        running = nullptr;
    }
    ShmLockStep(ShmLockStep const&) = delete;
    ShmLockStep& operator=(ShmLockStep const&) = delete;

    bool armed() const { return m_file != nullptr; }
    bool ran() const { return m_ran; }

private:
    static int on_lock(sqlite3_file* file, int offset, int count, int flags)
    {
        auto* const self = running;
        if (!self->m_ran && offset == self->m_offset && count == 1 && flags == self->m_flags) {
            self->m_ran = true;
            self->m_step();
        }
        return self->m_original->xShmLock(file, offset, count, flags);
    }

    static inline ShmLockStep* running = nullptr;
    int m_offset;
    int m_flags;
    std::function<void()> m_step;
    sqlite3_file* m_file = nullptr;
    sqlite3_io_methods const* m_original = nullptr;
    sqlite3_io_methods m_methods = {};
    bool m_ran = false;
};

class SnapshotCommandTest : public LocalCommandTest {
protected:
    std::string answer_for(records::Snapshot const& snapshot)
    {
        auto const text = records::serialize_snapshot(snapshot);
        EXPECT_TRUE(text);
        return "result " + text.value_or("");
    }

    // The answer's shape, for what it shares with the one before.
    std::shared_ptr<platform::AnswerShape const> shape_of_snapshot()
    {
        std::shared_ptr<platform::AnswerShape const> shape;
        m_dispatcher.dispatch(m_test.app(), {"snapshot", "{}"},
                              [&](platform::CommandOutcome outcome) { shape = std::move(outcome.shape); });
        return shape;
    }

    // What a program that kept nothing from an earlier call answers.
    std::string fresh_call()
    {
        std::string answer = "no answer";
        shell::build_command_dispatcher().dispatch(
            m_test.app(), {"snapshot", "{}"},
            [&](platform::CommandOutcome outcome) { answer = (outcome.ok ? "result " : "message ") + outcome.text(); });
        return answer;
    }

    void set_update(std::string version)
    {
        core::PendingUpdate update;
        update.version = std::move(version);
        *state().pending_update.lock() = std::move(update);
    }
};

TEST_F(SnapshotCommandTest, SignedOutGivesTheDefaultsAndStillTheWaitingUpdate)
{
    ASSERT_TRUE(store::insert_queue_item(m_store, item("q1", QueueItemState::Queued, key())));
    sign_out();
    std::string const defaults = R"({"account":null,"settings":{"autostart":false,"recent_clients":[],)"
                                 R"("watched_folders":[]},"queue":[],"edits":[],"to_file":[],"version":"0.1.11",)";
    EXPECT_EQ(call("snapshot"), "result " + defaults + R"("update":null})");
    set_update("0.1.12");
    EXPECT_EQ(call("snapshot", R"({"unrelated":true})"), "result " + defaults + R"("update":"0.1.12"})");
    EXPECT_TRUE(events().empty());
}

TEST_F(SnapshotCommandTest, SignedInGivesTheAccountsWholeStateInStoreOrder)
{
    // Every state of the queue, the finished ones included, in the order they were added; the
    // rows of another account stay out.
    std::vector<QueueItem> queue;
    for (auto [id, state] : {std::pair{"q1", QueueItemState::Completed},
                             {"q2", QueueItemState::Queued},
                             {"q3", QueueItemState::Cancelled},
                             {"q4", QueueItemState::Failed}}) {
        queue.push_back(item(id, state, key()));
        ASSERT_TRUE(store::insert_queue_item(m_store, queue.back()));
    }
    ASSERT_TRUE(store::insert_queue_item(m_store, item("other", QueueItemState::Queued, "another-account")));

    EditSession const edit{.id = "e1",
                           .account = key(),
                           .file_uuid = "f1",
                           .file_name = "Budget.xlsx",
                           .local_path = "/home/dana/.local/share/editing/e1/Budget.xlsx",
                           .base_version = 3,
                           .state = records::EditSessionState::Editing,
                           .copy_to = top_level()};
    ASSERT_TRUE(store::save_edit(m_store, key(), edit.id, edit));

    // Only the files that still wait to be filed.
    std::vector<WatchedFile> to_file;
    for (auto [id, state] : {std::pair{"w1", WatchedFileState::ToFile},
                             {"w2", WatchedFileState::Filing},
                             {"w3", WatchedFileState::Filed},
                             {"w4", WatchedFileState::Dismissed},
                             {"w5", WatchedFileState::ToFile}}) {
        auto const file = watched(id, state);
        ASSERT_TRUE(store::save_watched_file(m_store, key(), file.id, file.path, file));
        if (state == WatchedFileState::ToFile)
            to_file.push_back(file);
    }

    records::Snapshot expected{
        .account = account(), .queue = queue, .edits = {edit}, .to_file = to_file, .version = "0.1.11"};
    // No settings row yet: the defaults.
    EXPECT_EQ(call("snapshot"), answer_for(expected));

    expected.settings.autostart = true;
    expected.settings.watched_folders = {{.path = "/home/dana/Scans", .since = 1'750'000'000}};
    ASSERT_TRUE(store::save_settings(m_store, settings_key(), expected.settings));
    set_update("0.2.0");
    expected.update = "0.2.0";
    std::string const answer = call("snapshot");
    EXPECT_EQ(answer, answer_for(expected));
    EXPECT_TRUE(answer.starts_with(R"(result {"account":{"origin":"https://whitfield.example.com",)")) << answer;
    EXPECT_TRUE(events().empty());
}

TEST_F(SnapshotCommandTest, ALongHistoryIsWrittenInStoreOrderAndItsFirstBadRowStillFailsIt)
{
    // Enough items that they are written in several batches at once: the text must be what one
    // writer makes of them in order.
    constexpr int count = 5'000;
    ASSERT_TRUE(store::insert_queue_item(m_store, item("seed", QueueItemState::Completed, key())));
    ASSERT_TRUE(
        store::run_write(m_store,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<CAST(?1 AS INTEGER)) "
                         "INSERT INTO queue(id, account, payload, created_at) "
                         "SELECT 'q'||i, account, json_set(payload,'$.id','q'||i), created_at FROM queue, n",
                         {std::to_string(count)}));
    ASSERT_TRUE(store::run_write(m_store, "DELETE FROM queue WHERE id='seed'", {}));
    records::Snapshot expected{.account = account(), .version = "0.1.11"};
    for (int i = 1; i <= count; ++i)
        expected.queue.push_back(item("q" + std::to_string(i), QueueItemState::Completed, key()));
    EXPECT_EQ(call("snapshot"), answer_for(expected));

    for (char const* bad : {"q4900", "q3", "q4096"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(
            store::run_write(m_store, "UPDATE queue SET payload=json_set(payload,'$.id',1) WHERE id=?1", {bad}));
        EXPECT_EQ(call("snapshot"), "message Saved data is invalid");
    }
}

TEST_F(SnapshotCommandTest, AQueueKeptBetweenCallsAnswersWhatAFreshReadingAnswers)
{
    // Every way the store's queue rows change, in a random order, each followed by a call: the
    // answer of the kept queue must be the one read from nothing.
    std::mt19937 random(37);
    auto const pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int made = 0;
    auto const some_id = [&] { return "q" + std::to_string(pick(made + 1)); };
    auto const states
        = {QueueItemState::Queued, QueueItemState::Uploading, QueueItemState::Failed, QueueItemState::Completed};
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(
            store::insert_queue_item(m_store, item("q" + std::to_string(made++), QueueItemState::Completed, key())));
    for (int round = 0; round < 150; ++round) {
        std::string const id = some_id();
        std::string what;
        switch (pick(9)) {
        case 0: {
            what = "added";
            std::vector<QueueItem> batch;
            for (int n = pick(3) + 1; n > 0; --n)
                batch.push_back(item("q" + std::to_string(made++), QueueItemState::Queued, key()));
            (void)store::insert_queue_items(m_store, batch);
            break;
        }
        case 1:
            what = "changed by the worker";
            (void)store::modify_queue_item(m_store, key(), id, [&](QueueItem& changed) -> records::Result<void> {
                changed.state = *(states.begin() + pick(4));
                changed.attempts += 1;
                return {};
            });
            break;
        case 2:
            what = "cancel asked";
            (void)store::request_cancel(m_store, key(), id);
            break;
        case 3:
            what = "rewritten unchanged";
            (void)store::run_write(m_store, "UPDATE queue SET payload=payload WHERE id=?1", {id});
            break;
        case 4:
            what = "moved to another account and back";
            (void)store::run_write(m_store, "UPDATE queue SET account=?2 WHERE id=?1",
                                   {id, pick(2) ? "another" : key()});
            break;
        case 5:
            what = "made older";
            (void)store::run_write(m_store, "UPDATE queue SET created_at=created_at-?2 WHERE id=?1",
                                   {id, std::to_string(pick(3))});
            break;
        case 6:
            what = "deleted";
            (void)store::run_write(m_store, "DELETE FROM queue WHERE id=?1", {id});
            break;
        case 7:
            what = "spoilt and mended";
            (void)store::run_write(m_store, "UPDATE queue SET payload=json_set(payload,'$.state',?2) WHERE id=?1",
                                   {id, pick(3) ? "completed" : "no such state"});
            break;
        default:
            what = "a write that rolls back";
            (void)store::run_write(m_store,
                                   "INSERT INTO queue(id, account, payload) SELECT id, account, payload FROM queue "
                                   "WHERE id=?1 UNION ALL SELECT id, account, payload FROM queue WHERE id=?1",
                                   {id});
            break;
        }
        ASSERT_EQ(call("snapshot"), fresh_call()) << "round " << round << ": " << id << " " << what;
    }
}

TEST_F(SnapshotCommandTest, AKeptQueueFollowsEveryWayARowLeavesOrComes)
{
    // Writes that remove a row of the account without a DELETE of it (a REPLACE, a DELETE without
    // WHERE, a new rowid), that take a rowid again, and writes of a connection the store did not
    // open. Each write, by each writer, after a kept answer: the next answer is the one read from
    // nothing.
    struct Write {
        char const* what;
        char const* sql;
    };
    Write const writes[] = {
        {"a row set completed", "UPDATE queue SET payload=json_set(payload,'$.state','completed') WHERE id='q1'"},
        {"a row replaced by itself",
         "INSERT OR REPLACE INTO queue(id, account, source_identity, payload, created_at)"
         " SELECT id, account, source_identity, payload, created_at FROM queue WHERE id='q1'"},
        {"every row deleted", "DELETE FROM queue"},
        {"the last row deleted and its rowid taken again",
         "DELETE FROM queue WHERE rowid=(SELECT max(rowid) FROM queue);"
         " INSERT INTO queue(id, account, payload, created_at)"
         " SELECT 'q9', account, json_set(payload,'$.id','q9'), created_at FROM queue WHERE id='q1'"},
        {"a row replaced by another account's of its id",
         "INSERT OR REPLACE INTO queue(id, account, payload, created_at)"
         " SELECT id, 'another account', payload, created_at FROM queue WHERE id='q2'"},
        {"another account's row replaced by one of the account",
         "INSERT OR REPLACE INTO queue(id, account, payload, created_at)"
         " SELECT 'x1', account, json_set(payload,'$.id','x1'), created_at FROM queue WHERE id='q1'"},
        {"a row replaced through its source",
         "INSERT OR REPLACE INTO queue(id, account, source_identity, payload, created_at)"
         " SELECT 'q7', account, 'scan q2', json_set(payload,'$.id','q7'), created_at FROM queue WHERE id='q1'"},
        {"a row renamed onto another's id",
         "UPDATE OR REPLACE queue SET id='q1', payload=json_set(payload,'$.id','q1') WHERE id='q3'"},
        {"a row replaced in its rowid",
         "INSERT OR REPLACE INTO queue(rowid, id, account, payload, created_at)"
         " SELECT rowid, 'q8', account, json_set(payload,'$.id','q8'), created_at FROM queue WHERE id='q2'"},
        {"a row given another rowid",
         "UPDATE queue SET rowid=rowid+100, payload=json_set(payload,'$.attempts',5) WHERE id='q1'"},
    };
    auto const by_the_program = [&](char const* sql) {
        auto connection = store::open_store(m_store);
        return connection && connection->execute(sql);
    };
    auto const from_outside = [&](char const* sql) { return write_from_outside(m_store.database_path(), sql); };
    struct Writer {
        char const* who;
        std::function<bool(char const*)> write;
    };
    Writer const writers[] = {
        {"another connection", from_outside},
        {"the program's own connection", by_the_program},
        // The program's commit looks before it commits: it does not take the other one for its own.
        {"another connection, then the program's",
         [&](char const* sql) {
             return from_outside(sql)
                 && by_the_program("REPLACE INTO settings(key, payload) VALUES('another key', '{}')");
         }},
    };
    for (auto const& [who, write] : writers) {
        for (auto const& [what, sql] : writes) {
            ASSERT_TRUE(by_the_program("DELETE FROM queue WHERE 1"));
            for (auto const* id : {"q1", "q2", "q3"})
                ASSERT_TRUE(store::insert_queue_item(m_store, item(id, QueueItemState::Queued, key())));
            ASSERT_TRUE(store::insert_queue_item(m_store, item("x1", QueueItemState::Queued, "another account")));
            // One second for all, whenever the clock ticks: a row replaced by itself then goes last.
            ASSERT_TRUE(by_the_program("UPDATE queue SET source_identity='scan '||id, created_at=1"));
            std::string const before = call("snapshot");
            ASSERT_EQ(before, fresh_call()) << what << " by " << who;
            ASSERT_TRUE(write(sql)) << what << " by " << who;
            std::string const after = fresh_call();
            EXPECT_NE(after, before) << what << " by " << who;
            EXPECT_EQ(call("snapshot"), after) << what << " by " << who;
        }
    }
}

TEST_F(SnapshotCommandTest, AnotherWritersChangeBesideACommitThatToldTheJournalNothingIsRead)
{
    // In each window a change of another connection lands where the journal could take it for one
    // of the program's commits: one that failed, one its connection never heard the end of, an
    // emptying of the log that did not empty it, a commit of another database the connection
    // attached, and one of the store file under another name. None changed what the journal
    // knows, so the next answer is the one read from nothing.
    auto const database = m_store.database_path();
    auto const from_outside = [&] {
        return write_from_outside(database, "UPDATE queue SET payload=json_set(payload,'$.attempts',9) WHERE id='q2'");
    };
    char const* const own_write
        = "UPDATE queue SET payload=json_set(payload,'$.attempts',json_extract(payload,'$.attempts')+1) WHERE id='q1'";
    // The log grows past the length at which a commit empties it, a reader of what it holds
    // keeping every checkpoint from its end; the other connection writes as the checkpoint after
    // the last commit starts, then `meanwhile` runs.
    auto const emptying_kept = [&](std::function<void()> meanwhile) {
        return [&, meanwhile](store::Connection& writer) {
            ASSERT_TRUE(writer.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
            ASSERT_TRUE(writer.execute(own_write));
            sqlite3* reader = nullptr;
            ASSERT_EQ(sqlite3_open_v2(database.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM queue", nullptr, nullptr, nullptr), SQLITE_OK);
            // Kept from here: emptying the log by hand was no commit the journal was told of.
            (void)call("snapshot");
            for (int i = 0; i < store::checkpoint_log_pages; ++i)
                EXPECT_TRUE(writer.execute(own_write));
            {
                ShmLockStep step(writer.handle(), "main", 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE, [&] {
                    EXPECT_TRUE(from_outside());
                    meanwhile();
                });
                EXPECT_TRUE(step.armed());
                EXPECT_TRUE(writer.execute(own_write));
                EXPECT_TRUE(step.ran()) << "no checkpoint was tried";
            }
            EXPECT_GT(std::filesystem::file_size(database.string() + "-wal"), 0u) << "the log was emptied";
            sqlite3_close_v2(reader);
        };
    };
    struct Window {
        char const* what;
        std::function<void(store::Connection& writer)> run;
    };
    Window const windows[] = {
        {"a commit that failed, the file having no room to grow",
         [&](store::Connection& writer) {
             records::Result<void> failed = records::ok();
             {
                 NoRoomToGrow const no_room;
                 ASSERT_TRUE(no_room.limited());
                 failed = writer.execute("UPDATE queue SET payload=json_set(payload,'$.attempts',3) WHERE id='q1'");
             }
             ASSERT_FALSE(failed);
             ASSERT_TRUE(from_outside());
             // Asked while the connection is still open, as well as after.
             EXPECT_EQ(call("snapshot"), fresh_call());
         }},
        {"a write whose statement was let go before its last step",
         [&](store::Connection& writer) {
             {
                 auto statement = store::Statement::prepare(
                     writer, "UPDATE queue SET payload=json_set(payload,'$.attempts',3) WHERE id='q1' RETURNING id");
                 ASSERT_TRUE(statement);
                 ASSERT_EQ(statement->step().value_or(false), true);
             }
             ASSERT_TRUE(from_outside());
             // A look while the connection is open takes the change for that commit's.
             (void)call("snapshot");
         }},
        {"an emptying of the log that a reader kept from its end", emptying_kept([] {})},
        {"an emptying kept from its end, with a look at the store meanwhile",
         emptying_kept([&] { (void)call("snapshot"); })},
        {"a commit of another database",
         [&](store::Connection& writer) {
             auto const other = (m_store.data_dir / "other.sqlite").string();
             ASSERT_TRUE(writer.execute(("ATTACH '" + other + "' AS other").c_str()));
             ASSERT_TRUE(writer.execute("PRAGMA other.journal_mode=WAL; CREATE TABLE other.notes(note)"));
             // Once the other file's commit is written, before its connection hears of it.
             ShmLockStep step(writer.handle(), "other", 0, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE,
                              [&] { EXPECT_TRUE(from_outside()); });
             ASSERT_TRUE(step.armed());
             EXPECT_TRUE(writer.execute("INSERT INTO other.notes VALUES('a note')"));
             EXPECT_TRUE(step.ran());
         }},
        {"a commit of the store file under another name",
         [&](store::Connection& writer) {
             ASSERT_TRUE(writer.execute(("ATTACH '" + database.string() + "' AS again").c_str()));
             ASSERT_TRUE(
                 writer.execute("UPDATE again.queue SET payload=json_set(payload,'$.attempts',9) WHERE id='q2'"));
         }},
    };
    // The journal is held from here, and told of the commits below.
    (void)call("snapshot");
    for (auto const& [what, run] : windows) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(store::run_write(m_store, "DELETE FROM queue", {}));
        for (auto const* id : {"q1", "q2"})
            ASSERT_TRUE(store::insert_queue_item(m_store, item(id, QueueItemState::Queued, key())));
        std::string const before = call("snapshot");
        ASSERT_EQ(before, fresh_call());
        {
            auto writer = store::open_store(m_store);
            ASSERT_TRUE(writer);
            run(*writer);
            if (HasFatalFailure())
                return;
        }
        std::string const after = fresh_call();
        EXPECT_NE(after, before);
        EXPECT_EQ(call("snapshot"), after);
    }
}

TEST_F(SnapshotCommandTest, AnAddCommittedWhileACallReadsIsTheNextCallsAndNothingElseIsReadAgain)
{
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(store::insert_queue_item(m_store, item("q" + std::to_string(i), QueueItemState::Completed, key())));
    (void)call("snapshot");
    AddWhileRowsAreRead add(m_store, item("late", QueueItemState::Queued, key()));
    ASSERT_TRUE(store::modify_queue_item(m_store, key(), "q7", [](QueueItem& changed) -> records::Result<void> {
        changed.attempts += 1;
        return {};
    }));
    add.arm();
    // Each item written takes a stamp: the changed row alone is written again, then the add.
    auto stamps = commands::stamps_so_far();
    (void)call("snapshot");
    ASSERT_TRUE(add.added());
    EXPECT_EQ(commands::stamps_so_far() - stamps, 1u);
    stamps = commands::stamps_so_far();
    std::string const after = call("snapshot");
    EXPECT_EQ(commands::stamps_so_far() - stamps, 1u);
    EXPECT_EQ(after, fresh_call());
}

TEST_F(SnapshotCommandTest, ARowWrittenInAnOpenTransactionIsAnsweredOnlyOnceItIsCommitted)
{
    for (auto const* id : {"q1", "q2", "q3"})
        ASSERT_TRUE(store::insert_queue_item(m_store, item(id, QueueItemState::Queued, key())));
    std::string const before = call("snapshot");
    auto writer = store::open_store(m_store);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->execute("BEGIN IMMEDIATE;"
                                " UPDATE queue SET payload=json_set(payload,'$.state','failed') WHERE id='q2'"));
    // Another reader meanwhile still reads the old row, and keeps what it read.
    EXPECT_EQ(call("snapshot"), before);
    EXPECT_EQ(fresh_call(), before);
    ASSERT_TRUE(writer->execute("COMMIT"));
    std::string const after = fresh_call();
    EXPECT_NE(after, before);
    EXPECT_EQ(call("snapshot"), after);
}

TEST_F(SnapshotCommandTest, AnItemThatDidNotChangeIsTheSameWrittenElementInTheNextAnswer)
{
    for (auto const* id : {"q1", "q2", "q3"})
        ASSERT_TRUE(store::insert_queue_item(m_store, item(id, QueueItemState::Completed, key())));
    auto const queue_of = [](platform::AnswerShape const& shape) {
        for (auto const& member : shape.members)
            if (member.key == "\"queue\"")
                return member.elements;
        return std::vector<platform::ElementRef>{};
    };
    auto const first = shape_of_snapshot();
    ASSERT_TRUE(first);
    ASSERT_TRUE(store::modify_queue_item(m_store, key(), "q2", [](QueueItem& changed) -> records::Result<void> {
        changed.state = QueueItemState::Failed;
        return {};
    }));
    ASSERT_TRUE(store::insert_queue_item(m_store, item("q4", QueueItemState::Queued, key())));
    auto const second = shape_of_snapshot();
    ASSERT_TRUE(second);
    auto const before = queue_of(*first);
    auto const after = queue_of(*second);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_GT(after[1]->stamp, before[2]->stamp);
    EXPECT_GT(after[3]->stamp, before[2]->stamp);
    EXPECT_EQ(call("snapshot"), fresh_call());
}

TEST_F(SnapshotCommandTest, OneBadRowOrAPoisonedAccountLockFailsTheWholeCall)
{
    ASSERT_TRUE(store::insert_queue_item(m_store, item("q1", QueueItemState::Queued, key())));
    ASSERT_TRUE(store::insert_queue_item(m_store, item("q2", QueueItemState::Queued, key())));
    ASSERT_TRUE(store::run_write(m_store, "UPDATE queue SET payload='{\"id\":1}' WHERE id=?1", {"q2"}));
    EXPECT_EQ(call("snapshot"), "message Saved data is invalid");

    ASSERT_TRUE(store::run_write(m_store, "DELETE FROM queue WHERE id=?1", {"q2"}));
    ASSERT_TRUE(store::run_write(m_store, "INSERT INTO settings(key, payload) VALUES(?1, '[]')", {settings_key()}));
    EXPECT_EQ(call("snapshot"), "message Saved data is invalid");

    ASSERT_TRUE(store::run_write(m_store, "DELETE FROM settings WHERE key=?1", {settings_key()}));
    std::filesystem::remove(m_store.database_path());
    std::filesystem::create_directory(m_store.database_path());
    EXPECT_EQ(call("snapshot"), "message Queue storage is unavailable");

    // The snapshot says so in its own words; the commands that need the account say theirs.
    poison(state().signed_in);
    EXPECT_EQ(call("snapshot"), "message Sign in again");
    EXPECT_EQ(call("retry", R"({"id":"q1"})"), "message Sign in to continue");
    EXPECT_TRUE(events().empty());
}

} // namespace
} // namespace vensilor::testing
