#include "app/commands/queue_answer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>

#include "records/json_writer.hpp"
#include "records/queue_item.hpp"
#include "store/queue_table.hpp"

namespace vensilor::commands {

namespace {

constexpr std::size_t items_per_batch = 2048;
constexpr std::size_t most_threads = 4;

// Stamps go up across every queue of the process: an element is never stamped lower than one
// written before it.
std::atomic<std::uint64_t> last_stamp{0};

std::uint64_t take_stamps(std::size_t count) { return last_stamp.fetch_add(count) + 1; }

} // namespace

std::uint64_t stamps_so_far() { return last_stamp.load(); }

namespace {

records::Result<std::string> write_item(std::string_view payload)
{
    records::QueueItem item;
    VENSILOR_TRY(records::read_json_into(payload, item));
    records::JsonWriter writer;
    // The record's own writing is a little longer than what is stored: room for both.
    writer.reserve(payload.size() + payload.size() / 8 + 64);
    write_record(writer, item);
    return std::move(writer).finish();
}

// Elements written together share one block and its count of owners: an answer takes every
// element of a long queue, and a count of its own for each would be a cache miss each.
records::Result<std::vector<platform::ElementRef>> write_items(std::vector<std::string_view> const& payloads,
                                                               std::uint64_t first_stamp)
{
    auto block = std::make_shared<std::vector<platform::ShapedElement>>();
    block->reserve(payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        VENSILOR_TRY_ASSIGN(auto json, write_item(payloads[i]));
        block->push_back({std::move(json), first_stamp + i});
    }
    std::vector<platform::ElementRef> elements;
    elements.reserve(block->size());
    for (auto const& element : *block)
        elements.emplace_back(block, &element);
    return elements;
}

struct Place {
    std::int64_t created_at = 0;
    std::int64_t row = 0;

    auto operator<=>(Place const&) const = default;
};

struct Batch {
    std::vector<std::string> payloads;
    std::vector<Place> places;
    std::uint64_t first_stamp = 0;
    std::optional<records::Result<std::vector<platform::ElementRef>>> written;
};

records::Result<std::vector<platform::ElementRef>> write_batch(Batch const& batch)
{
    return write_items(std::vector<std::string_view>(batch.payloads.begin(), batch.payloads.end()), batch.first_stamp);
}

// Batches handed from the store's reading to the threads that write them, which start while the
// reading goes on.
class Batches {
public:
    void add(Batch batch)
    {
        std::lock_guard const lock(m_mutex);
        m_batches.push_back(std::move(batch));
        m_ready.notify_one();
    }

    void close()
    {
        std::lock_guard const lock(m_mutex);
        m_closed = true;
        m_ready.notify_all();
    }

    // Writes batches until none is left and no more will come; the stored text is let go at once.
    void work()
    {
        while (Batch* const batch = take()) {
            batch->written = write_batch(*batch);
            batch->payloads = {};
        }
    }

    // Only once no thread works on them.
    std::deque<Batch>& all() { return m_batches; }

private:
    Batch* take()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_closed || m_taken < m_batches.size(); });
        if (m_taken == m_batches.size())
            return nullptr;
        // A deque keeps its elements where they are as it grows.
        return &m_batches[m_taken++];
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Batch> m_batches;
    std::size_t m_taken = 0;
    bool m_closed = false;
};

} // namespace

records::Result<std::vector<platform::ElementRef>> WrittenQueue::elements(store::Store const& store,
                                                                          std::string_view account)
{
    std::lock_guard const lock(m_mutex);
    std::string const database = store.database_path().lexically_normal().string();
    // A database file put in the place of the one read is another store.
    struct stat file { };
    std::pair<std::uint64_t, std::uint64_t> identity{};
    if (::stat(database.c_str(), &file) == 0)
        identity = {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
    if (database != m_database || account != m_account || identity != m_file) {
        m_file = identity;
        forget();
        m_changes = store::QueueChanges::of(store.database_path());
        m_database = database;
        m_account = std::string(account);
    }
    auto since = m_changes->since(m_mark);
    records::Result<void> read = since.rows ? read_again(store, account, *since.rows) : read_all(store, account);
    // Whatever fails leaves nothing kept: the next call reads every row again.
    if (!read) {
        forget();
        return std::move(read).error();
    }
    m_mark = since.mark;
    std::vector<platform::ElementRef> out;
    out.reserve(m_entries.size());
    for (auto const& entry : m_entries)
        out.push_back(entry.element);
    return out;
}

void WrittenQueue::forget()
{
    m_mark.reset();
    m_entries = {};
    m_created_at = {};
}

records::Result<void> WrittenQueue::read_all(store::Store const& store, std::string_view account)
{
    forget();
    Batches batches;
    std::size_t const most_helpers
        = std::min<std::size_t>(most_threads, std::max(1u, std::thread::hardware_concurrency())) - 1;
    std::vector<std::jthread> helpers;
    // Whatever stops the reading, the helpers are let go before they are joined.
    struct Closing {
        Batches& batches;
        ~Closing() { batches.close(); }
    } const closing{batches};
    Batch current;
    // A queue of one batch is written by this thread alone, with no thread started for it.
    auto const hand_on = [&](bool more_to_read) {
        current.first_stamp = take_stamps(current.payloads.size());
        batches.add(std::move(current));
        current = Batch{};
        if (!more_to_read || helpers.size() >= most_helpers)
            return;
        try {
            helpers.emplace_back([&batches] { batches.work(); });
        } catch (std::system_error const&) {
            // Fewer helpers, or none: this thread writes what they would have.
        }
    };
    auto const read
        = store::for_each_queue_row(store, account, [&](store::QueueRow const& row) -> records::Result<void> {
              current.payloads.emplace_back(row.payload);
              current.places.push_back({row.created_at, row.row});
              if (current.payloads.size() == items_per_batch)
                  hand_on(true);
              return {};
          });
    if (!current.payloads.empty())
        hand_on(false);
    batches.close();
    batches.work();
    helpers.clear();
    VENSILOR_TRY(read);
    for (auto& batch : batches.all()) {
        VENSILOR_TRY_ASSIGN(auto elements, std::move(*batch.written));
        for (std::size_t i = 0; i < elements.size(); ++i) {
            m_entries.push_back({batch.places[i].created_at, batch.places[i].row, std::move(elements[i])});
            m_created_at[batch.places[i].row] = batch.places[i].created_at;
        }
    }
    return {};
}

records::Result<void> WrittenQueue::read_again(store::Store const& store, std::string_view account,
                                               std::vector<std::int64_t> const& rows)
{
    if (rows.empty())
        return {};
    std::vector<std::pair<Place, std::string>> fresh;
    VENSILOR_TRY(store::for_queue_rows(store, account, rows, [&](store::QueueRow const& row) -> records::Result<void> {
        fresh.emplace_back(Place{row.created_at, row.row}, std::string(row.payload));
        return {};
    }));
    // Written in the store's order, so that the first bad one in that order fails the call.
    std::sort(fresh.begin(), fresh.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<std::string_view> payloads;
    for (auto const& [place, payload] : fresh)
        payloads.push_back(payload);
    VENSILOR_TRY_ASSIGN(auto elements, write_items(payloads, take_stamps(fresh.size())));
    std::vector<Entry> written;
    written.reserve(fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i)
        written.push_back({fresh[i].first.created_at, fresh[i].first.row, std::move(elements[i])});
    // A row read again in its place takes it over; a row gone (from the store, or the account)
    // or moved leaves its place, and a new or moved one is put in its own. An item changed in
    // place, the usual change, so costs a search and no move.
    auto const before = [](Entry const& a, Entry const& b) {
        return Place{a.created_at, a.row} < Place{b.created_at, b.row};
    };
    auto const find = [&](std::int64_t created_at, std::int64_t row) {
        Entry const probe{created_at, row, nullptr};
        auto const at = std::lower_bound(m_entries.begin(), m_entries.end(), probe, before);
        return at != m_entries.end() && at->row == row && at->created_at == created_at ? at : m_entries.end();
    };
    std::vector<Entry> placing;
    for (auto& entry : written) {
        auto const known = m_created_at.find(entry.row);
        if (known != m_created_at.end() && known->second == entry.created_at) {
            if (auto const at = find(entry.created_at, entry.row); at != m_entries.end()) {
                at->element = std::move(entry.element);
                continue;
            }
        }
        placing.push_back(std::move(entry));
    }
    std::unordered_set<std::int64_t> read_rows;
    for (auto const& [place, payload] : fresh)
        read_rows.insert(place.row);
    std::size_t first_gone = m_entries.size();
    auto const leave = [&](std::int64_t row) {
        auto const known = m_created_at.find(row);
        if (known == m_created_at.end())
            return;
        if (auto const at = find(known->second, row); at != m_entries.end()) {
            at->element = nullptr;
            first_gone = std::min(first_gone, static_cast<std::size_t>(at - m_entries.begin()));
        }
        m_created_at.erase(known);
    };
    for (auto const row : rows)
        if (!read_rows.contains(row))
            leave(row);
    for (auto const& entry : placing)
        leave(entry.row);
    if (first_gone < m_entries.size())
        m_entries.erase(std::remove_if(m_entries.begin() + static_cast<std::ptrdiff_t>(first_gone), m_entries.end(),
                                       [](Entry const& entry) { return !entry.element; }),
                        m_entries.end());
    for (auto& entry : placing) {
        m_created_at[entry.row] = entry.created_at;
        // New items come last in the store's order, where nothing moves.
        m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), entry, before), std::move(entry));
    }
    return {};
}

} // namespace vensilor::commands
