#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Which rows of the queue table this process has written or removed, in the order their writes
// were committed, so that a reader that keeps what it read of a long queue reads again only the
// rows that changed since. Every connection `open_store` makes reports the rows its preupdate hook
// names once they are committed: every row written or removed, a REPLACE's and a DELETE without
// WHERE's included.
//
// Every other commit makes the journal give up: it keeps a connection of its own to the file and
// looks at its data version (which moves with every commit of any other connection, in any
// process) when a reader asks, and when one of the program's connections is about to commit,
// holding the write lock. Right after each of the program's commits of the file, and after it
// empties the log, it looks again and takes that change as told; a change seen while such a
// commit or emptying is under way (from its commit hook, or its start, until the journal is told)
// is taken for it. A change that no commit of the program's explains, a commit under way that
// ends untold (it failed), an emptying that kept the log while a change was taken for it, or a
// file put in the place of the one watched, drops every row kept, so every reader reads
// everything again. A look is a stat and one step of a prepared statement, whatever the queue
// holds.
namespace vensilor::store {

class QueueChanges {
public:
    // The one journal of a database file in this process.
    static std::shared_ptr<QueueChanges> of(std::filesystem::path const& database);
    // That journal if a reader holds it: a writer with no reader has nothing to tell.
    static std::shared_ptr<QueueChanges> held(std::filesystem::path const& database);

    explicit QueueChanges(std::filesystem::path database);
    ~QueueChanges();
    QueueChanges(QueueChanges const&) = delete;
    QueueChanges& operator=(QueueChanges const&) = delete;

    struct Since {
        std::uint64_t mark = 0; // where the next reading starts
        // The rows written since the mark asked for, each once; none when the journal no longer
        // reaches back to it, or the file changed in a way nobody told (a reader then reads
        // everything again).
        std::optional<std::vector<std::int64_t>> rows;
    };

    // From `mark` (none: from the start of time, which is never reached back to) up to now.
    Since since(std::optional<std::uint64_t> mark);

    // What a commit of the program's wrote, as its connection saw it.
    enum class Wrote : std::uint8_t { nothing, rows };
    // Whether `committing` took the commit as under way.
    enum class UnderWay : std::uint8_t { no, yes };

    // While one of the program's connections holds the write lock, before it commits. Under way
    // when it wrote rows of some table of the file and the file keeps a log, so that `committed`
    // will follow; or else `settled` must.
    UnderWay committing(Wrote wrote);
    // Once that commit is done, with the rows it wrote.
    void committed(std::span<std::int64_t const> rows, UnderWay was);
    // A commit under way that ended without `committed` (it failed, or the connection closed
    // before it was told): every reader reads everything again.
    void settled();
    // Before one of the program's connections empties the file's log, which moves the data version
    // as the log starts afresh: a move seen until `emptied` is taken for it.
    struct Emptying {
        std::uint64_t credited = 0; // m_credited when it began
    };
    Emptying emptying();
    // Whether the checkpoint emptied the log, or was kept from its end (by a reader, or a writer)
    // and copied only what it could, which changes nothing a reader sees.
    enum class Log : std::uint8_t { emptied, kept };
    // Once it is done. A move taken for an emptying that kept the log was another writer's.
    void emptied(Emptying emptying, Log log);
    // Rows of a write that may not have been committed: they are named, nothing else is told.
    void add(std::span<std::int64_t const> rows);

    // The journal keeps at most this many rows; a reader further behind reads everything.
    static constexpr std::size_t most_rows = 1 << 16;

private:
    // What the file did since the last look: unknown for a file looked at afresh, put in the
    // place of the one watched, or that could not be looked at. Under m_mutex.
    enum class Look { same, moved, unknown };
    Look look();
    // Drops every row on a change that no commit of the program's explains; counts one taken for
    // a commit or an emptying under way.
    void take(Look seen);
    void end_under_way();
    void close_watch();
    void add_rows(std::span<std::int64_t const> rows);
    void drop_rows();

    std::filesystem::path const m_database;
    mutable std::mutex m_mutex;
    std::uint64_t m_first = 0; // the mark of m_rows.front()
    std::vector<std::int64_t> m_rows;
    sqlite3* m_watch = nullptr;
    sqlite3_stmt* m_data_version = nullptr;
    std::int64_t m_seen_version = 0;
    std::pair<std::uint64_t, std::uint64_t> m_watched_file{}; // its device and inode
    bool m_logged = false;        // a commit of the program's was told through the log's hook since the last drop
    int m_under_way = 0;          // commits and emptyings of the program's between their start and their end
    std::uint64_t m_credited = 0; // moves seen while one was under way, taken for it
};

} // namespace vensilor::store
