#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "store/queries.hpp"
#include "store/queue_changes.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "support/outside_connection.hpp"
#include "temp_folder.hpp"

namespace vensilor::store {
namespace {

using testing::TempFolder;
using testing::write_from_outside;

class QueueChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = *init_store(m_temp.path());
        m_changes = QueueChanges::of(m_store.database_path());
        m_mark = m_changes->since(std::nullopt).mark;
    }

    records::QueueItem item(std::string id) const
    {
        records::QueueItem item;
        item.id = std::move(id);
        item.account = "acct";
        item.source = "/home/u/a.pdf";
        item.spool = m_store.spool_dir() / item.account / item.id;
        item.file_name = "a.pdf";
        item.file_size = 1;
        item.content_type = "application/pdf";
        item.checksum = "c";
        return item;
    }

    std::int64_t row_of(std::string const& id)
    {
        return query_integer(m_store, "SELECT rowid FROM queue WHERE id=?1", {id}).value().value_or(-1);
    }

    // The rows named since the last look.
    std::vector<std::int64_t> written()
    {
        auto since = m_changes->since(m_mark);
        m_mark = since.mark;
        EXPECT_TRUE(since.rows.has_value());
        return since.rows.value_or(std::vector<std::int64_t>{});
    }

    TempFolder m_temp;
    Store m_store;
    std::shared_ptr<QueueChanges> m_changes;
    std::uint64_t m_mark = 0;
};

TEST_F(QueueChangesTest, EveryWriteOfAQueueRowIsNamedOnceItIsCommitted)
{
    ASSERT_TRUE(insert_queue_item(m_store, item("a")));
    ASSERT_TRUE(insert_queue_items(m_store, std::vector{item("b"), item("c")}));
    std::int64_t const a = row_of("a");
    std::int64_t const b = row_of("b");
    std::int64_t const c = row_of("c");
    EXPECT_EQ(written(), (std::vector{a, b, c}));

    // Named once however often it was written, and whatever wrote it.
    ASSERT_TRUE(modify_queue_item(m_store, "acct", "b", [](records::QueueItem& changed) -> records::Result<void> {
        changed.attempts = 2;
        return {};
    }));
    ASSERT_TRUE(request_cancel(m_store, "acct", "b"));
    ASSERT_TRUE(run_write(m_store, "UPDATE queue SET created_at=0 WHERE id='c'", {}));
    EXPECT_EQ(written(), (std::vector{b, c}));

    ASSERT_TRUE(run_write(m_store, "DELETE FROM queue WHERE id='a'", {}));
    EXPECT_EQ(written(), (std::vector{a}));

    // Reads, and writes of other tables, name nothing.
    ASSERT_TRUE(get_queue_item(m_store, "acct", "b"));
    ASSERT_TRUE(save_settings(m_store, settings_key("acct"), records::Settings{}));
    EXPECT_TRUE(written().empty());

    // Rows that a REPLACE removes, or a DELETE without WHERE, are named as well as those it adds;
    // so is the rowid a row leaves.
    ASSERT_TRUE(run_write(m_store,
                          "INSERT OR REPLACE INTO queue(id, account, payload) SELECT id, 'other', payload"
                          " FROM queue WHERE id='b'",
                          {}));
    std::int64_t const other_b = row_of("b");
    EXPECT_EQ(written(), (std::vector{b, other_b}));
    ASSERT_TRUE(run_write(m_store, "UPDATE OR REPLACE queue SET id='b' WHERE id='c'", {}));
    EXPECT_EQ(written(), (std::vector{c, other_b}));
    ASSERT_TRUE(run_write(m_store, "UPDATE queue SET rowid=rowid+100 WHERE id='b'", {}));
    EXPECT_EQ(written(), (std::vector{c, c + 100}));
    ASSERT_TRUE(insert_queue_item(m_store, item("d")));
    std::int64_t const d = row_of("d");
    (void)written();
    ASSERT_TRUE(run_write(m_store, "DELETE FROM queue", {}));
    EXPECT_EQ(written(), (std::vector{c + 100, d}));
}

TEST_F(QueueChangesTest, ARowWrittenInAnOpenTransactionIsNamedOnlyOnceItIsCommitted)
{
    ASSERT_TRUE(insert_queue_item(m_store, item("a")));
    std::int64_t const a = row_of("a");
    (void)written();
    auto writer = open_store(m_store);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->execute("BEGIN IMMEDIATE; UPDATE queue SET payload=json_set(payload,'$.attempts',3)"));
    // A reader that looked now would read the old row and take this mark: the row must still
    // be named after it.
    EXPECT_TRUE(written().empty());
    ASSERT_TRUE(writer->execute("COMMIT"));
    EXPECT_EQ(written(), (std::vector{a}));
}

TEST_F(QueueChangesTest, ACommitThatNoConnectionOfTheProgramMadeHasEveryReaderReadEverything)
{
    ASSERT_TRUE(insert_queue_item(m_store, item("a")));
    (void)written();
    ASSERT_TRUE(write_from_outside(m_store.database_path(), "UPDATE queue SET payload=payload"));
    EXPECT_FALSE(m_changes->since(m_mark).rows.has_value());

    // Seen as well when one of the program's commits comes after it, before anyone asks.
    m_mark = m_changes->since(std::nullopt).mark;
    ASSERT_TRUE(write_from_outside(m_store.database_path(), "DELETE FROM queue"));
    ASSERT_TRUE(insert_queue_item(m_store, item("b")));
    EXPECT_FALSE(m_changes->since(m_mark).rows.has_value());

    // The program's own commits, and their emptying of the log, are not taken for another's.
    m_mark = m_changes->since(std::nullopt).mark;
    for (int i = 0; i < 3 * checkpoint_log_pages; ++i)
        ASSERT_TRUE(insert_queue_item(m_store, item("c" + std::to_string(i))));
    EXPECT_EQ(written().size(), static_cast<std::size_t>(3 * checkpoint_log_pages));
}

TEST_F(QueueChangesTest, AChangeSeenWhileACommitOfTheProgramIsUnderWayIsTakenForIt)
{
    // A commit through the log's hook: the file keeps a log.
    ASSERT_TRUE(insert_queue_item(m_store, item("a")));
    (void)written();
    auto const database = m_store.database_path();
    // As a connection of the program does around a commit that wrote rows; the outside write
    // stands for that commit, seen by a reader before the connection is told it is done.
    ASSERT_EQ(m_changes->committing(QueueChanges::Wrote::rows), QueueChanges::UnderWay::yes);
    ASSERT_TRUE(write_from_outside(database, "UPDATE queue SET payload=payload"));
    EXPECT_EQ(m_changes->since(m_mark).rows, std::vector<std::int64_t>{});
    // So is a look by another of the program's commits, under the write lock after it.
    ASSERT_TRUE(write_from_outside(database, "UPDATE queue SET payload=payload"));
    EXPECT_EQ(m_changes->committing(QueueChanges::Wrote::nothing), QueueChanges::UnderWay::no);
    m_changes->committed(std::vector<std::int64_t>{7}, QueueChanges::UnderWay::yes);
    EXPECT_EQ(written(), std::vector<std::int64_t>{7});

    // Once it is done, or ended otherwise, a change is another's again.
    ASSERT_TRUE(write_from_outside(database, "UPDATE queue SET payload=payload"));
    EXPECT_FALSE(m_changes->since(m_mark).rows.has_value());
    m_mark = m_changes->since(std::nullopt).mark;
    ASSERT_TRUE(insert_queue_item(m_store, item("b")));
    (void)written();
    ASSERT_EQ(m_changes->committing(QueueChanges::Wrote::rows), QueueChanges::UnderWay::yes);
    m_changes->settled();
    ASSERT_TRUE(write_from_outside(database, "UPDATE queue SET payload=payload"));
    EXPECT_FALSE(m_changes->since(m_mark).rows.has_value());

    // A file put in the place of the one watched is never taken for a commit under way.
    m_mark = m_changes->since(std::nullopt).mark;
    ASSERT_TRUE(insert_queue_item(m_store, item("c")));
    (void)written();
    ASSERT_EQ(m_changes->committing(QueueChanges::Wrote::rows), QueueChanges::UnderWay::yes);
    {
        auto connection = open_store(m_store);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    auto const copy = m_temp.path() / "copy.sqlite";
    std::filesystem::copy_file(database, copy);
    std::filesystem::rename(copy, database);
    EXPECT_FALSE(m_changes->since(m_mark).rows.has_value());
    m_changes->settled();
}

TEST_F(QueueChangesTest, AFilePutInThePlaceOfTheOneWatchedIsAChangeAndIsWatchedFromThenOn)
{
    ASSERT_TRUE(insert_queue_item(m_store, item("a")));
    (void)written();
    {
        auto connection = open_store(m_store);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    auto const database = m_store.database_path();
    auto const copy = m_temp.path() / "copy.sqlite";
    std::filesystem::copy_file(database, copy);
    std::filesystem::rename(copy, database);
    EXPECT_FALSE(m_changes->since(m_mark).rows.has_value());

    m_mark = m_changes->since(std::nullopt).mark;
    ASSERT_TRUE(insert_queue_item(m_store, item("b")));
    EXPECT_EQ(written(), (std::vector{row_of("b")}));
    ASSERT_TRUE(write_from_outside(database, "UPDATE queue SET payload=payload"));
    EXPECT_FALSE(m_changes->since(m_mark).rows.has_value());
}

TEST_F(QueueChangesTest, ARolledBackWriteIsNamedTooAndAReaderTooFarBehindReadsEverything)
{
    // A batch that fails stores nothing; its rows are still named, which costs a reader a look.
    ASSERT_TRUE(insert_queue_item(m_store, item("a")));
    (void)written();
    EXPECT_FALSE(insert_queue_items(m_store, std::vector{item("b"), item("a")}));
    EXPECT_EQ(row_of("b"), -1);
    EXPECT_FALSE(written().empty());

    auto const behind = m_changes->since(std::nullopt).mark;
    std::vector<std::int64_t> many(QueueChanges::most_rows + 1, 7);
    m_changes->add(many);
    EXPECT_FALSE(m_changes->since(behind).rows.has_value());
    EXPECT_FALSE(m_changes->since(std::nullopt).rows.has_value());
    auto const now = m_changes->since(std::nullopt).mark;
    EXPECT_EQ(m_changes->since(now).rows, std::vector<std::int64_t>{});
}

TEST_F(QueueChangesTest, EachDatabaseHasItsOwnJournal)
{
    TempFolder other_folder;
    Store const other = *init_store(other_folder.path());
    auto const other_changes = QueueChanges::of(other.database_path());
    auto const other_mark = other_changes->since(std::nullopt).mark;
    ASSERT_TRUE(insert_queue_item(other, item("x")));
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(other_changes->since(other_mark).rows->size(), 1u);
    EXPECT_EQ(QueueChanges::of(m_store.data_dir / "." / database_file_name), m_changes);
}

} // namespace
} // namespace vensilor::store
