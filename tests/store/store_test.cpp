/*
 * Checks the store against real files: init_store prepares a data folder, and the calls after it
 * open, write, query or damage what is there. Each test has its own TempFolder, so the tests share
 * no state and can run in any order. What ends up on disk is often read back with the sqlite3
 * command-line tool, which goes round the store's own code. The lock tests add a second thread
 * that holds the write lock, and tell it through promises when to let go.
 */
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/queries.hpp"
#include "store/queue_table.hpp"
#include "store/store.hpp"
#include "temp_folder.hpp"

namespace vensilor::store {
namespace {

using testing::mode_of;
using testing::run_command;
using testing::TempFolder;

std::string sqlite3_tool(std::filesystem::path const& database, std::string const& command)
{
    // Both arguments sit in single quotes, so a command passed here must not hold one itself. Only
    // standard output comes back; an error message from the tool is not part of the result.
    return run_command("sqlite3 '" + database.string() + "' '" + command + "'");
}

TEST(InitStore, FirstStartMakesPrivateFoldersDatabaseAndSchema)
{
    TempFolder temp;
    auto const data_dir = temp.path() / "share" / "com.vensilor.desktop";
    auto const store = init_store(data_dir);
    ASSERT_TRUE(store) << store.error().debug_text();
    EXPECT_EQ(store->data_dir, data_dir);
    EXPECT_EQ(schema_script.size(), 1117u);

    EXPECT_EQ(mode_of(temp.path() / "share"), 0700u);
    EXPECT_EQ(mode_of(data_dir), 0700u);
    EXPECT_EQ(mode_of(data_dir / "spool"), 0700u);
    EXPECT_EQ(mode_of(data_dir / "queue.sqlite"), 0600u);

    auto const database = data_dir / "queue.sqlite";
    // .schema keeps the line breaks and indentation of each statement, so the deep indent below is
    // part of the expected text. queue_due comes last because it was made last, and its key is
    // taken from queue_due_key.
    EXPECT_EQ(sqlite3_tool(database, ".schema"),
              std::string("CREATE TABLE queue (\n"
                          "                id TEXT PRIMARY KEY, account TEXT NOT NULL, source_identity TEXT,\n"
                          "                payload TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (unixepoch()),\n"
                          "                cancel_requested INTEGER NOT NULL DEFAULT 0,\n"
                          "                UNIQUE(account, source_identity));\n"
                          "CREATE INDEX queue_account ON queue(account, created_at);\n"
                          "CREATE TABLE settings (key TEXT PRIMARY KEY, payload TEXT NOT NULL);\n"
                          "CREATE TABLE edits (\n"
                          "                id TEXT PRIMARY KEY, account TEXT NOT NULL, payload TEXT NOT NULL,\n"
                          "                created_at INTEGER NOT NULL DEFAULT (unixepoch()));\n"
                          "CREATE INDEX edits_account ON edits(account, created_at);\n"
                          "CREATE TABLE watched (\n"
                          "                id TEXT PRIMARY KEY, account TEXT NOT NULL, path TEXT NOT NULL,\n"
                          "                payload TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (unixepoch()),\n"
                          "                UNIQUE(account, path));\n")
                  + "CREATE INDEX queue_due ON queue(account, " + std::string(queue_due_key) + ");\n");
    EXPECT_EQ(sqlite3_tool(database, "PRAGMA journal_mode; PRAGMA user_version;"), "wal\n3\n");

    // A write makes the log files; they stay as private as the database.
    ASSERT_TRUE(run_write(*store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {"k", "1"}));
    auto connection = open_store(*store);
    ASSERT_TRUE(connection);
    // The open read transaction keeps both log files in use while their modes are read. A missing
    // file would fail too, as mode_of gives 0 for it.
    ASSERT_TRUE(connection->execute("BEGIN; SELECT count(*) FROM settings;"));
    EXPECT_EQ(mode_of(data_dir / "queue.sqlite-wal"), 0600u);
    EXPECT_EQ(mode_of(data_dir / "queue.sqlite-shm"), 0600u);
}

TEST(InitStore, LaterStartKeepsRowsAndSetsVersionAgain)
{
    TempFolder temp;
    auto const store = init_store(temp.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(run_write(*store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {"k", "true"}));
    auto const database = temp.path() / "queue.sqlite";
    // A version other than 3 and a folder open to others show that the second start sets both
    // again, rather than passing on what the first one left.
    sqlite3_tool(database, "PRAGMA user_version=7;");
    ::chmod(temp.path().c_str(), 0755);

    ASSERT_TRUE(init_store(temp.path()));
    EXPECT_EQ(sqlite3_tool(database, "PRAGMA user_version; SELECT key, payload FROM settings;"), "3\nk|true\n");
    EXPECT_EQ(mode_of(temp.path()), 0700u);
}

TEST(InitStore, FileFromBeforeTheDueIndexGainsItDespiteARowThatIsNotJson)
{
    TempFolder temp;
    ASSERT_TRUE(init_store(temp.path()));
    auto const database = temp.path() / "queue.sqlite";
    sqlite3_tool(database, "DROP INDEX queue_due;");
    // The row goes in after the index is dropped and before it is built again, so the build meets
    // a payload that is already there. Store is made directly here because init_store would bring
    // the index back too early.
    ASSERT_TRUE(run_write(Store{temp.path()}, "INSERT INTO queue(id, account, payload) VALUES (?1, ?2, ?3)",
                          {"bad", "acct", "not json"}));

    auto const store = init_store(temp.path());
    ASSERT_TRUE(store) << store.error().debug_text();
    // SQLite's automatic indexes for PRIMARY KEY and UNIQUE have no SQL text and are left out. The
    // word index is in double quotes because the shell argument is already in single ones; SQLite
    // reads it as a string when no column has that name.
    EXPECT_EQ(sqlite3_tool(database, "SELECT name FROM sqlite_master WHERE type=\"index\" AND sql IS NOT NULL;"),
              "queue_account\nedits_account\nqueue_due\n");
    // The row stays, is listed as due, and fails the list as its reader says.
    auto const due = list_due_queue_items(*store, "acct", 0);
    ASSERT_FALSE(due);
    EXPECT_EQ(due.error().kind(), records::ErrorKind::Json);
}

TEST(InitStore, SweepsUnfinishedCopiesOnly)
{
    TempFolder temp;
    ASSERT_TRUE(init_store(temp.path()));
    auto const account = temp.path() / "spool" / "acct";
    std::filesystem::create_directories(account);
    // Only a name that ends in .partial may go; c.partial.keep has the same letters further in and
    // must stay.
    for (auto const* name : {"a.partial", "b", "c.partial.keep"})
        std::ofstream(account / name) << "x";
    ASSERT_TRUE(init_store(temp.path()));
    EXPECT_FALSE(std::filesystem::exists(account / "a.partial"));
    EXPECT_TRUE(std::filesystem::exists(account / "b"));
    EXPECT_TRUE(std::filesystem::exists(account / "c.partial.keep"));
}

TEST(InitStore, Failures)
{
    TempFolder temp;
    // A plain file as the parent makes folder creation fail even for root, whom missing
    // permissions would not stop.
    std::ofstream(temp.path() / "file") << "x";
    auto const under_file = init_store(temp.path() / "file" / "data");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().kind(), records::ErrorKind::Io);
    EXPECT_EQ(under_file.error().display_text(), "Local storage is unavailable");

    std::string with_nul = (temp.path() / "data").string();
    // A C call would stop at the NUL and see a path that ends in data. The last check shows that
    // no folder was made under that shortened name.
    with_nul.push_back('\0');
    with_nul += "x";
    EXPECT_EQ(init_store(std::filesystem::path(with_nul)).error().kind(), records::ErrorKind::Io);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "data"));

    // A database file that is not a database.
    std::filesystem::create_directories(temp.path() / "bad");
    // An empty file would count as a new database; 4096 bytes without SQLite's header give
    // SQLITE_NOTADB.
    std::ofstream(temp.path() / "bad" / "queue.sqlite") << std::string(4096, 'x');
    auto const not_database = init_store(temp.path() / "bad");
    ASSERT_FALSE(not_database);
    EXPECT_EQ(not_database.error().kind(), records::ErrorKind::Sql);
    EXPECT_EQ(not_database.error().cause_code(), SQLITE_NOTADB);
}

TEST(Transaction, RollsBackOnFailureAndLeavesNothing)
{
    TempFolder temp;
    auto const store = *init_store(temp.path());
    auto connection = *open_store(store);
    // The first insert succeeds and the second repeats key a, so VENSILOR_TRY leaves the lambda
    // with the error while there is a row to undo.
    auto const failed = in_transaction(connection, [&]() -> records::Result<void> {
        VENSILOR_TRY(run_write(connection, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {"a", "1"}));
        VENSILOR_TRY(run_write(connection, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {"a", "2"}));
        return records::ok();
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().cause_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(query_text(store, "SELECT payload FROM settings WHERE key=?1", {"a"})->has_value(), false);

    auto const wrong_count = run_write(store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {"a"});
    ASSERT_FALSE(wrong_count);
    EXPECT_EQ(wrong_count.error().source()->text(), "wrong number of statement parameters");
}

// Another connection holds the write lock until `release` is set; `held` is ready once it does.
std::thread hold_write_lock(Store const& store, std::promise<void>& held, std::shared_future<void> release)
{
    // store and held are captured by reference and must outlive the thread, so callers join it
    // before they return. BEGIN IMMEDIATE takes the write lock at once, whereas a plain BEGIN
    // would take none until the first write.
    return std::thread([&store, &held, release] {
        auto connection = *open_store(store);
        (void)connection.execute("BEGIN IMMEDIATE");
        held.set_value();
        release.wait();
        (void)connection.execute("COMMIT");
    });
}

TEST(BusyTimeout, WaitsForAShortLockFailsAfterFiveSeconds)
{
    TempFolder temp;
    auto const store = *init_store(temp.path());
    auto const write = [&](std::string_view key) {
        return run_write(store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {key, "true"});
    };

    std::promise<void> short_held;
    std::promise<void> short_release;
    auto short_hold = hold_write_lock(store, short_held, short_release.get_future().share());
    short_held.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        short_release.set_value();
    });
    EXPECT_TRUE(write("short"));
    releaser.join();
    short_hold.join();

    std::promise<void> long_held;
    std::promise<void> long_release;
    auto long_hold = hold_write_lock(store, long_held, long_release.get_future().share());
    long_held.get_future().wait();
    auto const started = std::chrono::steady_clock::now();
    auto const failed = write("long");
    auto const waited = std::chrono::steady_clock::now() - started;
    // Released and joined before the ASSERT: a failed one returns from the test, and destroying a
    // thread that is still joinable ends the process.
    long_release.set_value();
    long_hold.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display_text(), "Queue storage is unavailable");
    // The low byte is the primary result code, so extended forms count as well:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    EXPECT_EQ(failed.error().cause_code() & 0xff, SQLITE_BUSY);
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

// A transaction that reads before it writes could not wait for the write lock once it had read.
TEST(BusyTimeout, TransactionThatReadsFirstWaitsForAnotherWriter)
{
    TempFolder temp;
    auto const store = *init_store(temp.path());
    std::promise<void> held;
    std::promise<void> release;
    auto holder = hold_write_lock(store, held, release.get_future().share());
    held.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    auto connection = *open_store(store);
    // The other writer still has the lock at this point. The wait has to come before step() reads,
    // so the insert succeeds only if in_transaction takes the write lock as it begins.
    auto const written = in_transaction(connection, [&]() -> records::Result<void> {
        auto statement = Statement::prepare(connection, "SELECT count(*) FROM settings");
        VENSILOR_TRY(statement);
        VENSILOR_TRY(statement->step());
        VENSILOR_TRY(run_write(connection, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {"a", "1"}));
        return records::ok();
    });
    releaser.join();
    holder.join();
    EXPECT_TRUE(written) << written.error().debug_text();
    EXPECT_EQ(*query_text(store, "SELECT payload FROM settings WHERE key=?1", {"a"}), "1");
}

// Text columns are checked for UTF-8 in long ASCII strides; a bad byte anywhere is still found.
TEST(ColumnText, RefusesInvalidUtf8WhereverItStands)
{
    TempFolder temp;
    auto const store = *init_store(temp.path());
    std::string const a16(16, 'a');
    struct Case {
        std::string text;
        bool valid;
    };
    // Seven letters before \xc3\xa9 make that character span bytes 7 and 8, across an eight-byte
    // boundary. The bad cases are a byte that never occurs, a sequence cut short by the end or by
    // a letter, a lone continuation byte, an overlong slash, a surrogate (U+D800), a code point
    // past the last one (U+110000) and one continuation byte too many.
    for (auto const& c :
         {Case{"", true}, Case{a16 + "abcd", true}, Case{"abcdefg\xc3\xa9xyz", true}, Case{"\xe2\x82\xac" + a16, true},
          Case{a16 + "\xf0\x9f\x98\x80", true}, Case{a16 + "\xc3\xa9\xe2\x82\xac" + a16, true},
          Case{a16 + "\xff", false}, Case{"abcdefg\xc3", false}, Case{"abcdefg\xc3" + a16, false},
          Case{a16 + "\x80", false}, Case{"\xc0\xaf" + a16, false}, Case{a16 + "\xed\xa0\x80", false},
          Case{"\xf4\x90\x80\x80", false}, Case{a16 + "\xc3\xa9\xa9" + a16, false}}) {
        // SQLite stores text without checking its encoding, so the write succeeds for the bad
        // cases as well and the read has to find them. REPLACE lets all cases share one key.
        ASSERT_TRUE(run_write(store, "INSERT OR REPLACE INTO settings(key,payload) VALUES ('k',?1)", {c.text}));
        auto const read = query_text(store, "SELECT payload FROM settings WHERE key='k'", {});
        if (c.valid) {
            ASSERT_TRUE(read) << c.text;
            EXPECT_EQ(**read, c.text);
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().source()->text(), "column text is not valid UTF-8") << c.text;
        }
    }
}

std::uintmax_t log_size(Store const& store)
{
    // A log that is not there counts as empty, so callers cannot tell a removed file from one cut
    // to zero.
    std::error_code error;
    auto const size = std::filesystem::file_size(store.database_path().string() + "-wal", error);
    return error ? 0 : size;
}

// Connections close without a checkpoint; commits still reach the disk and the log stays short.
TEST(WriteAheadLog, StaysShortAndCommitsAreSynced)
{
    TempFolder temp;
    auto const store = *init_store(temp.path());
    EXPECT_EQ(*query_integer(store, "PRAGMA synchronous", {}), 2); // FULL: each commit syncs the log
    EXPECT_EQ(*query_text(store, "PRAGMA journal_mode", {}), "wal");

    // A frame in the log is a 24-byte header and one 4096-byte page, and the file starts with 32
    // bytes of its own. The 16 extra frames allow 65920 bytes for the commit that crosses the
    // limit.
    constexpr std::uintmax_t frame = 4096 + 24;
    constexpr std::uintmax_t bound = 32 + (checkpoint_log_pages + 16) * frame; // plus one commit
    std::string const payload(3000, 'p');                                      // a page or more for every row
    std::uintmax_t longest = 0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(run_write(store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {std::to_string(i), payload}));
        longest = std::max(longest, log_size(store));
    }
    // Without this check, a log that was never written would meet the bound as well.
    EXPECT_GT(longest, 0u);
    EXPECT_LE(longest, bound);

    // While another connection reads, the log cannot be emptied: writes go on without waiting
    // for it, and the first commit after it has gone empties the log.
    {
        auto reader = *open_store(store);
        auto reading = *Statement::prepare(reader, "SELECT key FROM settings");
        // One step leaves the SELECT unfinished, which holds its read snapshot until the block
        // ends. The statement is declared after its connection and so is destroyed before it.
        ASSERT_TRUE(*reading.step());
        for (int i = 300; i < 340; ++i)
            ASSERT_TRUE(
                run_write(store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {std::to_string(i), payload}));
        EXPECT_GT(log_size(store), bound);
    }
    ASSERT_TRUE(run_write(store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {"last", payload}));
    EXPECT_EQ(log_size(store), 0u);

    // 300 rows, 40 written beside the reader and the last one make 341, counted by a separate
    // process.
    EXPECT_EQ(sqlite3_tool(store.database_path(), "SELECT count(*) FROM settings"), "341\n");
}

} // namespace
} // namespace vensilor::store
