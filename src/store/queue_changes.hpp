#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// Which rows of the queue table this process has written, in the order their writes were
// committed, so that a reader that keeps what it read of a long queue reads again only the rows
// that changed since. Every connection of the store reports its writes here once they are
// committed (SQLite tells each row it writes, whatever statement wrote it). The program is the
// only writer of its store while it holds the instance lock; a writer in another process is
// not seen.
namespace vensilor::store {

class QueueChanges {
public:
    // The one journal of a database file in this process.
    static std::shared_ptr<QueueChanges> of(std::filesystem::path const& database);

    struct Since {
        std::uint64_t mark = 0; // where the next reading starts
        // The rows written since the mark asked for, each once; none when the journal no longer
        // reaches back to it (a reader then reads everything again).
        std::optional<std::vector<std::int64_t>> rows;
    };

    // From `mark` (none: from the start of time, which is never reached back to) up to now.
    Since since(std::optional<std::uint64_t> mark) const;

    // After the writes are committed.
    void add(std::span<std::int64_t const> rows);

    // The journal keeps at most this many rows; a reader further behind reads everything.
    static constexpr std::size_t most_rows = 1 << 16;

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_first = 0; // the mark of m_rows.front()
    std::vector<std::int64_t> m_rows;
};

} // namespace vensilor::store
