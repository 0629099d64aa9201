#include "store/store.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "base/stop_points.hpp"
#include "store/private_files.hpp"
#include "store/queue_changes.hpp"

namespace vensilor::store {

using records::AppError;
using records::Result;
using records::SqlCondition;

std::string_view const schema_script
    = "PRAGMA journal_mode=WAL;\n"
      "             CREATE TABLE IF NOT EXISTS queue (\n"
      "                id TEXT PRIMARY KEY, account TEXT NOT NULL, source_identity TEXT,\n"
      "                payload TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (unixepoch()),\n"
      "                cancel_requested INTEGER NOT NULL DEFAULT 0,\n"
      "                UNIQUE(account, source_identity));\n"
      "             CREATE INDEX IF NOT EXISTS queue_account ON queue(account, created_at);\n"
      "             CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, payload TEXT NOT NULL);\n"
      "             CREATE TABLE IF NOT EXISTS edits (\n"
      "                id TEXT PRIMARY KEY, account TEXT NOT NULL, payload TEXT NOT NULL,\n"
      "                created_at INTEGER NOT NULL DEFAULT (unixepoch()));\n"
      "             CREATE INDEX IF NOT EXISTS edits_account ON edits(account, created_at);\n"
      "             CREATE TABLE IF NOT EXISTS watched (\n"
      "                id TEXT PRIMARY KEY, account TEXT NOT NULL, path TEXT NOT NULL,\n"
      "                payload TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (unixepoch()),\n"
      "                UNIQUE(account, path));\n"
      "             PRAGMA user_version=3;";

// json_valid first: an index expression that fails on one bad payload would fail every start
// and every write of that row.
std::string_view const queue_due_key
    = "CASE WHEN NOT json_valid(payload) THEN 0"
      " WHEN json_extract(payload,'$.state') IN ('completed','cancelled') THEN NULL"
      " WHEN json_type(payload,'$.retry_at') IN ('integer','real') THEN json_extract(payload,'$.retry_at')"
      " ELSE 0 END";

std::string const queue_due_index_text
    = "CREATE INDEX IF NOT EXISTS queue_due ON queue(account, " + std::string(queue_due_key) + ");";
std::string_view const queue_due_index = queue_due_index_text;

namespace {

// Unfinished copies of a run that ended during a staging; nothing refers to them.
void sweep_partial_copies(std::filesystem::path const& spool)
{
    std::error_code error;
    for (auto const& account : std::filesystem::directory_iterator(spool, error)) {
        if (!account.is_directory(error) || account.is_symlink(error))
            continue;
        for (auto const& entry : std::filesystem::directory_iterator(account.path(), error)) {
            auto const& name = entry.path().native();
            if (name.ends_with(".partial") && entry.is_regular_file(error))
                std::filesystem::remove(entry.path(), error);
        }
    }
}

// SQLite makes its files 0644 minus the umask, and the log files copy the database's mode; so
// the database is made 0600 before SQLite first opens it.
Result<void> make_private_database(std::filesystem::path const& database)
{
    int const fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, private_file_mode);
    if (fd < 0)
        return AppError::io_errno(errno, "create database file");
    ::close(fd);
    VENSILOR_TRY(make_private_if_present(database));
    VENSILOR_TRY(make_private_if_present(database.string() + "-wal"));
    VENSILOR_TRY(make_private_if_present(database.string() + "-shm"));
    return records::ok();
}

// The queue rows a connection writes or removes, handed to the database's journal once they are
// committed: after each commit of the store file (SQLite calls the log's hook then, naming the
// database), with word that the commit was the program's. From its commit hook until then, a
// commit that wrote rows is under way, so that a reader who looks in between does not take its
// change for another's. One that never reaches the log's hook changed nothing the journal can
// vouch for: one that failed (a disk I/O error, a full disk) is ended by SQLite's rollback hook,
// any other by the connection's next commit or its close, which comes at the end of its one
// operation; the journal then gives up, as a move seen in its window was another writer's. Rows
// not followed by a commit (a write rolled back, or a database that keeps no log) are named when
// the connection closes: a reader only reads them again.
class QueueRowWatch final : public ConnectionWatch {
public:
    explicit QueueRowWatch(std::filesystem::path database)
        : m_database(std::move(database))
    {
    }
    ~QueueRowWatch() override
    {
        settle();
        if (auto const journal = m_rows.empty() ? nullptr : this->journal())
            journal->add(m_rows);
    }
    QueueRowWatch(QueueRowWatch const&) = delete;
    QueueRowWatch& operator=(QueueRowWatch const&) = delete;

    // SQLite's preupdate hook, called before each row of any table is written or removed: unlike
    // the update hook it sees the rows a REPLACE removes, and a DELETE without WHERE goes row by
    // row while it is set. The rowid a row leaves is named as well as the one it takes.
    static void on_row(void* watch, sqlite3*, int operation, char const* database, char const* table,
                       sqlite3_int64 old_row, sqlite3_int64 new_row)
    {
        if (std::strcmp(database, "main") != 0)
            return;
        auto* const self = static_cast<QueueRowWatch*>(watch);
        self->m_wrote = true;
        if (std::strcmp(table, "queue") != 0)
            return;
        if (operation != SQLITE_INSERT)
            self->m_rows.push_back(old_row);
        if (operation == SQLITE_INSERT || (operation == SQLITE_UPDATE && new_row != old_row))
            self->m_rows.push_back(new_row);
    }

    // SQLite's commit hook: the write lock is held.
    static int on_commit(void* watch)
    {
        auto* const self = static_cast<QueueRowWatch*>(watch);
        self->begin(std::exchange(self->m_wrote, false) ? QueueChanges::Wrote::rows : QueueChanges::Wrote::nothing);
        return 0;
    }

    // SQLite's rollback hook: after a ROLLBACK, and after a commit that failed once its commit hook
    // had run. Not called when a connection closes in a transaction.
    static void on_rollback(void* watch)
    {
        auto* const self = static_cast<QueueRowWatch*>(watch);
        self->m_wrote = false;
        self->settle();
    }

    // The journal of the store file, if a reader holds it.
    std::shared_ptr<QueueChanges> journal() const { return QueueChanges::held(m_database); }

    void committed()
    {
        auto const under_way = std::exchange(m_under_way, nullptr);
        if (auto const journal = under_way ? under_way : this->journal())
            journal->committed(m_rows, under_way ? QueueChanges::UnderWay::yes : QueueChanges::UnderWay::no);
        m_rows.clear();
    }

private:
    void begin(QueueChanges::Wrote wrote)
    {
        settle();
        if (auto journal = this->journal(); journal && journal->committing(wrote) == QueueChanges::UnderWay::yes)
            m_under_way = std::move(journal);
    }

    void settle()
    {
        if (auto const under_way = std::exchange(m_under_way, nullptr))
            under_way->settled();
    }

    std::filesystem::path m_database;
    std::vector<std::int64_t> m_rows;
    bool m_wrote = false;                      // a row of the store file, since the last commit
    std::shared_ptr<QueueChanges> m_under_way; // the journal told of a commit under way
};

// Closing the last connection would checkpoint the log and delete it, a cost every operation
// paid; commits sync the log (synchronous FULL), so they are durable without it. But the next
// lone connection reads a log left behind whole, and forgets what was checkpointed, so SQLite's
// own checkpoint would never restart the log and it would grow without end. So past a few pages a
// commit checkpoints and empties the log when nobody else is using it, and gives up at once when
// somebody is: a later commit tries again.
int checkpoint_long_log(void* watch, sqlite3* handle, char const* database, int pages)
{
    // Called after every commit, once for each database it wrote: only the store file's are the
    // journal's, whatever else the connection has attached.
    if (std::strcmp(database, "main") != 0)
        return SQLITE_OK;
    auto* const rows = static_cast<QueueRowWatch*>(watch);
    rows->committed();
    base::durable_step("store commit");
    if (pages < checkpoint_log_pages)
        return SQLITE_OK;
    // Emptying the log is a change of the file too, and the program's, once it is done: a
    // checkpoint kept from its end (it fell back to copying what it could) changed nothing.
    auto const journal = rows->journal();
    auto const emptying = journal ? journal->emptying() : QueueChanges::Emptying{};
    sqlite3_busy_timeout(handle, 0);
    int log_pages = -1;
    int copied_pages = -1;
    int const checkpoint
        = sqlite3_wal_checkpoint_v2(handle, database, SQLITE_CHECKPOINT_TRUNCATE, &log_pages, &copied_pages);
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    if (journal)
        journal->emptied(emptying,
                         checkpoint == SQLITE_OK && log_pages == 0 && copied_pages == 0 ? QueueChanges::Log::emptied
                                                                                        : QueueChanges::Log::kept);
    return SQLITE_OK;
}

} // namespace

Result<Store> init_store(std::filesystem::path data_dir)
{
    if (has_nul(data_dir))
        return AppError::io_errno(EINVAL, "create data folder");
    std::error_code error;
    data_dir = std::filesystem::absolute(data_dir, error);
    if (error)
        return AppError::io(error, "resolve data folder");
    Store store{std::move(data_dir)};
    VENSILOR_TRY(make_private_folder(store.data_dir));
    VENSILOR_TRY(make_private_folder(store.spool_dir()));
    VENSILOR_TRY(make_private_database(store.database_path()));

    {
        VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
        VENSILOR_TRY(connection.execute(schema_script.data()));
        VENSILOR_TRY(connection.execute(queue_due_index.data()));
    }
    sweep_partial_copies(store.spool_dir());
    return store;
}

Result<Connection> open_store(Store const& store)
{
    auto const path = store.database_path();
    if (has_nul(path))
        return AppError::sql(SqlCondition::InvalidPath);
    sqlite3* handle = nullptr;
    int const flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int const opened = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    Connection connection(handle); // closes the handle on every way out, a failed open included
    if (opened != SQLITE_OK) {
        if (!handle)
            return AppError::sql(opened, sqlite3_errstr(opened));
        return connection.last_error();
    }
    if (sqlite3_busy_timeout(handle, busy_timeout_ms) != SQLITE_OK)
        return connection.last_error();
    if (sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK)
        return connection.last_error();
    auto watch = std::make_unique<QueueRowWatch>(path);
    sqlite3_preupdate_hook(handle, QueueRowWatch::on_row, watch.get());
    sqlite3_commit_hook(handle, QueueRowWatch::on_commit, watch.get());
    sqlite3_rollback_hook(handle, QueueRowWatch::on_rollback, watch.get());
    sqlite3_wal_hook(handle, checkpoint_long_log, watch.get());
    connection.watch(std::move(watch));
    return connection;
}

} // namespace vensilor::store
