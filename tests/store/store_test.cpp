#include "store/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sqlite3.h>

#include "store/queries.hpp"
#include "store/queue_table.hpp"
#include "temp_folder.hpp"

namespace vensilor::store {
namespace {

using testing::mode_of;
using testing::run_command;
using testing::TempFolder;

std::string sqlite3_tool(std::filesystem::path const& database, std::string const& command)
{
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
    EXPECT_EQ(sqlite3_tool(database, ".schema"),
              "CREATE TABLE queue (\n"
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
              "                UNIQUE(account, path));\n");
    EXPECT_EQ(sqlite3_tool(database, "PRAGMA journal_mode; PRAGMA user_version;"), "wal\n3\n");

    // A write makes the log files; they stay as private as the database.
    ASSERT_TRUE(run_write(*store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {"k", "1"}));
    auto connection = open_store(*store);
    ASSERT_TRUE(connection);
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
    sqlite3_tool(database, "PRAGMA user_version=7;");
    ::chmod(temp.path().c_str(), 0755);

    ASSERT_TRUE(init_store(temp.path()));
    EXPECT_EQ(sqlite3_tool(database, "PRAGMA user_version; SELECT key, payload FROM settings;"), "3\nk|true\n");
    EXPECT_EQ(mode_of(temp.path()), 0700u);
}

TEST(InitStore, SweepsUnfinishedCopiesOnly)
{
    TempFolder temp;
    ASSERT_TRUE(init_store(temp.path()));
    auto const account = temp.path() / "spool" / "acct";
    std::filesystem::create_directories(account);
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
    std::ofstream(temp.path() / "file") << "x";
    auto const under_file = init_store(temp.path() / "file" / "data");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().kind(), records::ErrorKind::Io);
    EXPECT_EQ(under_file.error().display_text(), "Local storage is unavailable");

    std::string with_nul = (temp.path() / "data").string();
    with_nul.push_back('\0');
    with_nul += "x";
    EXPECT_EQ(init_store(std::filesystem::path(with_nul)).error().kind(), records::ErrorKind::Io);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "data"));

    // A database file that is not a database.
    std::filesystem::create_directories(temp.path() / "bad");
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

TEST(BusyTimeout, WaitsForAShortLockFailsAfterFiveSeconds)
{
    TempFolder temp;
    auto const store = *init_store(temp.path());
    auto const hold_lock = [&](std::chrono::milliseconds hold) {
        return std::thread([&store, hold] {
            auto connection = *open_store(store);
            (void)connection.execute("BEGIN IMMEDIATE");
            std::this_thread::sleep_for(hold);
            (void)connection.execute("COMMIT");
        });
    };
    auto const write = [&](std::string_view key) {
        return run_write(store, "INSERT INTO settings(key,payload) VALUES (?1,?2)", {key, "true"});
    };

    auto short_hold = hold_lock(std::chrono::milliseconds(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(write("short"));
    short_hold.join();

    auto long_hold = hold_lock(std::chrono::milliseconds(6000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto const started = std::chrono::steady_clock::now();
    auto const failed = write("long");
    auto const waited = std::chrono::steady_clock::now() - started;
    long_hold.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display_text(), "Queue storage is unavailable");
    EXPECT_EQ(failed.error().cause_code() & 0xff, SQLITE_BUSY);
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

} // namespace
} // namespace vensilor::store
