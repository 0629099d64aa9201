// 10,000 queue items: inserted in one batch, inserted one by one (a connection each, as the
// worker and the commands do), and listed; list_payloads is the store's part of a listing alone
// (the same query, each row's payload handed on as SQLite holds it, nothing decoded).
//
//   queue_bench [benchmark flags]
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sample_queue_items.hpp"
#include "store/queries.hpp"
#include "store/queue_table.hpp"
#include "store/store.hpp"

namespace {

// The number of items in a round and the row count the listings must return; times the iterations,
// it turns the timings into items per second.
constexpr int item_count = 10'000;
constexpr std::string_view account = "4f6e0c3b2a1d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f";

// Owns a fresh store in a folder of its own for as long as the object lives, so rows from one
// benchmark or round never reach another.
class TempStore {
public:
    TempStore()
    {
        char const* tmp = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X characters in place, hence a mutable string rather than a
        // path; the finished name is then read back from it.
        std::string pattern = (std::filesystem::path(tmp ? tmp : "/tmp") / "vensilor-queue-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_folder = pattern;
        m_store = *vensilor::store::init_store(m_folder);
    }
    ~TempStore()
    {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    vensilor::store::Store const& store() const { return m_store; }

private:
    std::filesystem::path m_folder;
    vensilor::store::Store m_store;
};

std::vector<vensilor::records::QueueItem> make_items(std::string const& prefix)
{
    return sample_queue_items(item_count, prefix, account);
}

void insert_batch(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        // Making the store and the items stays off the clock, so only the insert call is measured.
        state.PauseTiming();
        auto temp = std::make_unique<TempStore>();
        auto const items = make_items("batch-" + std::to_string(round++) + "-");
        state.ResumeTiming();
        if (!vensilor::store::insert_queue_items(temp->store(), items))
            state.SkipWithError("insert_queue_items failed");
        state.PauseTiming(); // the folder's removal is not part of it
        temp.reset();
        state.ResumeTiming();
    }
    // Five iterations of 10,000 make 50,000 items, which the library divides by the measured time.
    state.SetItemsProcessed(state.iterations() * item_count);
}

void insert_one_by_one(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto temp = std::make_unique<TempStore>();
        auto const items = make_items("single-");
        state.ResumeTiming();
        for (auto const& item : items) {
            if (!vensilor::store::insert_queue_item(temp->store(), item)) {
                state.SkipWithError("insert_queue_item failed");
                // Leaves only the inner loop; the store is still removed below before the
                // benchmark ends.
                break;
            }
        }
        state.PauseTiming();
        temp.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * item_count);
}

void list_all(benchmark::State& state)
{
    // Filled once, before the timed loop, as listing leaves the rows in place. The insert's result
    // is dropped because a failed one shows up as a wrong row count in the loop.
    TempStore temp;
    (void)vensilor::store::insert_queue_items(temp.store(), make_items("list-"));
    for (auto _ : state) {
        auto const listed = vensilor::store::list_queue_items(temp.store(), account);
        if (!listed || listed->size() != item_count)
            state.SkipWithError("list_queue_items failed");
        benchmark::DoNotOptimize(listed);
    }
    state.SetItemsProcessed(state.iterations() * item_count);
}

void list_payloads(benchmark::State& state)
{
    TempStore temp;
    (void)vensilor::store::insert_queue_items(temp.store(), make_items("list-"));
    for (auto _ : state) {
        std::size_t rows = 0;
        std::size_t bytes = 0;
        // The counters start at zero in each iteration, so rows must come to exactly 10,000
        // whatever the iteration. Rows with equal created_at come in rowid order.
        auto const listed = vensilor::store::query_each_text(
            temp.store(), "SELECT payload FROM queue WHERE account=?1 ORDER BY created_at, rowid", {account},
            [&](std::string_view payload) -> vensilor::records::Result<void> {
                ++rows;
                bytes += payload.size();
                return vensilor::records::ok();
            });
        if (!listed || rows != item_count)
            state.SkipWithError("query_each_text failed");
        // Keeps the byte sum, otherwise unused, from being optimised away.
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * item_count);
}

} // namespace

// Wall-clock time counts waiting on the disk, which CPU time would leave out. The fixed iteration
// count bounds the untimed work of building and deleting a store each round.
BENCHMARK(insert_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(insert_one_by_one)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// No fixed count here: the library repeats the listing until its timing is steady enough, all on
// one store.
BENCHMARK(list_all)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(list_payloads)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
