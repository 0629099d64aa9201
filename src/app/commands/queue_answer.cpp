#include "app/commands/queue_answer.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "records/queue_item.hpp"
#include "store/queue_table.hpp"

namespace vensilor::commands {

namespace {

constexpr std::size_t items_per_batch = 2048;
constexpr std::size_t most_threads = 4;

struct Batch {
    std::vector<std::string> payloads;
    std::size_t bytes = 0;
    std::optional<records::Result<std::string>> written;
};

// The batch's items as array elements, each read and written again.
records::Result<std::string> write_batch(Batch const& batch)
{
    records::JsonWriter writer;
    // The record's own writing is a little longer than what is stored: room for both.
    writer.reserve(batch.bytes + batch.bytes / 8 + 1024);
    records::QueueItem item;
    for (auto const& payload : batch.payloads) {
        item = records::QueueItem{};
        VENSILOR_TRY(records::read_json_into(payload, item));
        write_record(writer, item);
    }
    return std::move(writer).finish();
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

    // Writes batches until none is left and no more will come. What a batch no longer needs is
    // let go at once: the answer is large enough without copies.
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

records::Result<void> write_queue_items(records::JsonWriter& writer, store::Store const& store,
                                        std::string_view account)
{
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
        = store::for_each_queue_payload(store, account, [&](std::string_view payload) -> records::Result<void> {
              current.payloads.emplace_back(payload);
              current.bytes += payload.size();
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
        VENSILOR_TRY_ASSIGN(auto const text, std::move(*batch.written));
        writer.raw(text);
        batch.written.reset();
    }
    return {};
}

} // namespace vensilor::commands
