#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/answer_shape.hpp"
#include "records/result.hpp"
#include "store/queue_changes.hpp"
#include "store/store.hpp"

namespace vensilor::commands {

// No element written so far is stamped higher.
std::uint64_t stamps_so_far();

// The account's queue as the snapshot writes it, kept from one call to the next: each item is
// read and written once, when its row is first read or written again. A call reads anew only
// the rows that the store's journal names as written since the call before, so an item that did
// not change costs neither a decode nor an encode. The check that what is kept still stands costs
// the same at any history: a stat of the file and a look at its data version, no count or scan of
// the account's rows. What grows with the queue is only the handing over of its elements, one
// reference each. The first read of a queue reads every row: past a few thousand, batches of them
// are written on several threads while the rest is still read. The first item that cannot be
// read, in order, fails the call, and the next call reads every row again.
//
// Each call answers what a reading of every row answers, whoever wrote the store. Every
// connection the store opens names each queue row it writes or removes, through SQLite's
// preupdate hook (which sees the rows a REPLACE removes, and has a DELETE without WHERE go row by
// row), and the rowid a row leaves as well as the one it takes. A commit that no connection of the
// program made (another connection, or another process) has the journal give up, and so do a
// commit of the program's that failed, an emptying of the log that did not empty it, a commit of
// the store file that its connection attached under another name, and a file put in the place of
// the one read: the whole queue is read again. A commit of the program's
// that lands while a call reads its rows is named for the next call, never a reason to read
// everything. A commit from elsewhere that lands in the instant between one of the program's
// commits and the journal's being told of it is taken for the program's: while the program holds
// the instance lock it is the only writer of its store.
class WrittenQueue {
public:
    // Every item of the account, in the store's order, as written elements.
    records::Result<std::vector<platform::ElementRef>> elements(store::Store const& store, std::string_view account);

private:
    struct Entry {
        std::int64_t created_at = 0;
        std::int64_t row = 0;
        platform::ElementRef element;
    };

    records::Result<void> read_all(store::Store const& store, std::string_view account);
    records::Result<void> read_again(store::Store const& store, std::string_view account,
                                     std::vector<std::int64_t> const& rows);
    void forget();

    std::mutex m_mutex;
    std::shared_ptr<store::QueueChanges> m_changes;
    std::string m_database;
    std::pair<std::uint64_t, std::uint64_t> m_file{}; // its device and inode
    std::string m_account;
    std::optional<std::uint64_t> m_mark;                         // none: nothing kept
    std::vector<Entry> m_entries;                                // in the store's order: creation time, then rowid
    std::unordered_map<std::int64_t, std::int64_t> m_created_at; // by rowid, to find an entry
};

} // namespace vensilor::commands
