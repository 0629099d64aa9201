#pragma once

#include <filesystem>
#include <string_view>

#include "records/result.hpp"
#include "store/sqlite_access.hpp"

// The local store: "queue.sqlite" in the data directory, opened afresh by every operation. It has
// no lock, cache or thread of its own: SQLite's write-ahead log and a 5-second busy timeout
// arbitrate between connections. Each connection tells the database's journal which queue rows
// it wrote and when it commits (`QueueChanges`), for a reader that keeps what it read.
namespace vensilor::store {

inline constexpr std::string_view database_file_name = "queue.sqlite";
inline constexpr std::string_view spool_folder_name = "spool";
inline constexpr int busy_timeout_ms = 5000;
// The write-ahead log is emptied once a commit leaves it this long (pages), when no other
// connection is using it. Short, because a lone connection reads the whole log when it opens.
inline constexpr int checkpoint_log_pages = 32;

// The schema, run whole at every start. Existing tables are left as they are.
extern std::string_view const schema_script;

// When a queue row next falls due for the worker, as SQLite reads it from the payload: the
// `retry_at` of an item that is neither completed nor cancelled, NULL for those two, and 0 for
// anything it cannot tell (so such a row is read, and judged by the record's own reader).
// The index below is made of it, so that a pass over a long queue reads only the rows due.
extern std::string_view const queue_due_key;
// Run after the schema at every start.
extern std::string_view const queue_due_index;

// The handle of the store: the data directory. Holds no connection; copying it copies the path.
struct Store {
    std::filesystem::path data_dir;

    std::filesystem::path database_path() const { return data_dir / database_file_name; }
    std::filesystem::path spool_dir() const { return data_dir / spool_folder_name; }
};

// Creates the data directory and its "spool" folder (0700), the database (0600) with its
// schema, and removes "*.partial" copies that a crash left in the spool.
records::Result<Store> init_store(std::filesystem::path data_dir);

// One connection for one operation: read-write, created when missing, busy timeout 5 s, no
// checkpoint when it closes.
records::Result<Connection> open_store(Store const& store);

} // namespace vensilor::store
