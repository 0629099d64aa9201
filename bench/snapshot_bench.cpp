// The `snapshot` command through the dispatcher, over a store holding 10,000 or 50,000 queue
// items, 200 editing sessions and 1,000 files to file: as at the start, by a program that kept
// nothing, answered with the whole JSON text; and as the page calls it after every change, one
// item changed before each call, with the changes that go to the page. Reported as the median
// of its repetitions. The kept queue alone, after one change, beside it. Last, a burst: an item added every few
// milliseconds on another thread, as a drop of many files adds them, while the page's calls follow; their times, and
// how many of them read the whole queue again.
//
//   snapshot_bench [benchmark flags]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/commands/queue_answer.hpp"
#include "app/core/app_state.hpp"
#include "app/credentials/account_key.hpp"
#include "app/shell/answer_memory.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "sample_queue_items.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/watched_table.hpp"
#include "support/test_app.hpp"

namespace {

using namespace vensilor;

constexpr int edit_count = 200;
constexpr int to_file_count = 1'000;
constexpr int burst_adds = 400;
constexpr auto burst_every = std::chrono::milliseconds(5);

records::Account const account{.origin = "https://whitfield.example.com",
                               .user_uuid = "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
                               .tenant_id = "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
                               .name = "Dana Whitfield",
                               .workspace_name = "Whitfield & Marsh Accountants"};

records::Destination destination()
{
    return {.client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a",
            .client_name = "Acme Holdings",
            .folder_uuid = "0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f",
            .folder_name = "Tax",
            .destination = "folder"};
}

// One program over the in-memory platform, signed in, its store filled once.
class SignedInProgram {
public:
    explicit SignedInProgram(int queue_count)
        : m_queue_count(queue_count)
    {
        std::string const key = credentials::account_key(account);
        store::Store const store = *store::init_store(m_test.data_dir());
        m_store = store;
        if (!store::insert_queue_items(store, sample_queue_items(queue_count, "q-", key)))
            std::abort();
        for (int i = 0; i < edit_count; ++i) {
            std::string const id = "edit-" + std::to_string(i);
            records::EditSession const session{.id = id,
                                               .account = key,
                                               .file_uuid = "f-" + std::to_string(i),
                                               .file_name = "Workpapers " + std::to_string(i) + ".xlsx",
                                               .local_path = "/home/dana/.local/share/com.vensilor.desktop/editing/"
                                                   + id + "/Workpapers.xlsx",
                                               .base_version = 3,
                                               .synced_checksum = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",
                                               .state = records::EditSessionState::Editing,
                                               .copy_to = destination()};
            if (!store::save_edit(store, key, id, session))
                std::abort();
        }
        for (int i = 0; i < to_file_count; ++i) {
            std::string const id = "watched-" + std::to_string(i);
            records::WatchedFile const file{.id = id,
                                            .account = key,
                                            .path = "/home/dana/Scans/Scan " + std::to_string(i) + ".pdf",
                                            .file_name = "Scan " + std::to_string(i) + ".pdf",
                                            .file_size = 204'800,
                                            .detected_at = 1'760'000'000,
                                            .state = records::WatchedFileState::ToFile};
            if (!store::save_watched_file(store, key, id, file.path, file))
                std::abort();
        }
        records::Settings settings;
        settings.recent_clients.assign(8, destination());
        settings.watched_folders = {{.path = "/home/dana/Scans", .since = 1'750'000'000}};
        if (!store::save_settings(store, store::settings_key(key), settings))
            std::abort();
        m_test.manage_state(account);
    }

    // The answer's size in bytes, written whole as at the start, by a program that kept nothing
    // from an earlier call; 0 when the call failed.
    std::size_t first_snapshot()
    {
        std::size_t size = 0;
        shell::build_command_dispatcher().dispatch(
            m_test.app(), {"snapshot", "{}"},
            [&](platform::CommandOutcome outcome) { size = outcome.ok ? outcome.text().size() : 0; });
        return size;
    }

    // One item changed as the worker changes it, then the snapshot as the page asks for it
    // after every change, and what goes to the page: the changes since the answer it holds. The
    // size of what goes; 0 when the call failed.
    std::size_t change_and_snapshot(benchmark::State& state)
    {
        state.PauseTiming();
        // With no history, the change is another member's, as the history bench's change is.
        bool const changed = m_queue_count == 0
            ? static_cast<bool>(store::save_settings(m_store, store::settings_key(m_key),
                                                     records::Settings{.autostart = m_changes++ % 2 == 0}))
            : static_cast<bool>(store::modify_queue_item(m_store, m_key, "q-" + std::to_string(m_changes++ % 100),
                                                         [](records::QueueItem& item) -> records::Result<void> {
                                                             item.attempts += 1;
                                                             return {};
                                                         }));
        state.ResumeTiming();
        if (!changed)
            return 0;
        return snapshot_for_page();
    }

    // The snapshot as the page's bridge takes it, against the answer the page holds.
    std::size_t snapshot_for_page()
    {
        std::size_t size = 0;
        m_dispatcher.dispatch(m_test.app(), {"snapshot", "{}"}, [&](platform::CommandOutcome outcome) {
            if (!outcome.ok || !outcome.shape)
                return;
            auto const sent = m_memory.remember(std::move(outcome.shape), m_held);
            m_held = sent.serial;
            size = sent.text ? sent.text->size() : 1;
        });
        return size;
    }

    struct Burst {
        std::vector<double> answer_ms;
        int whole_reads = 0;
        bool failed = false;
    };

    // `burst_adds` items added one by one, `burst_every` apart, on a thread of their own, while
    // the page's calls follow them: a call as soon as the one before has returned and something
    // was added since it started. An answer that wrote more elements than could have been added
    // since the call before it started read the whole queue again.
    Burst burst()
    {
        auto const items = sample_queue_items(burst_adds, "burst-" + std::to_string(m_bursts++) + "-", m_key);
        std::mutex mutex;
        std::condition_variable added_one;
        int added = 0;
        bool done = false;
        bool add_failed = false;
        Burst out;
        std::jthread adder([&] {
            auto next = std::chrono::steady_clock::now();
            for (auto const& item : items) {
                next += burst_every;
                std::this_thread::sleep_until(next);
                bool const stored = static_cast<bool>(store::insert_queue_item(m_store, item));
                std::lock_guard const lock(mutex);
                add_failed = add_failed || !stored;
                ++added;
                added_one.notify_one();
            }
            std::lock_guard const lock(mutex);
            done = true;
            added_one.notify_one();
        });
        int added_before = 0; // when the call before started
        for (;;) {
            int added_at_start = 0;
            {
                std::unique_lock lock(mutex);
                added_one.wait(lock, [&] { return done || added > added_before; });
                if (added == added_before)
                    break;
                added_at_start = added;
            }
            auto const stamps = commands::stamps_so_far();
            auto const start = std::chrono::steady_clock::now();
            if (snapshot_for_page() == 0) {
                out.failed = true;
                break;
            }
            out.answer_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            auto const written = commands::stamps_so_far() - stamps;
            int added_by_end = 0;
            {
                std::lock_guard const lock(mutex);
                added_by_end = added;
            }
            // One more may be committed and not yet counted: there is one adder.
            if (written > static_cast<std::uint64_t>(added_by_end - added_before + 1))
                ++out.whole_reads;
            added_before = added_at_start;
        }
        adder.join();
        out.failed = out.failed || add_failed;
        return out;
    }

private:
    testing::TestApp m_test;
    store::Store m_store;
    std::string m_key = credentials::account_key(account);
    shell::CommandDispatcher m_dispatcher = shell::build_command_dispatcher();
    shell::AnswerMemory m_memory;
    std::optional<std::uint64_t> m_held;
    int m_queue_count = 0;
    int m_changes = 0;
    int m_bursts = 0;
};

SignedInProgram& shared_program(int queue_count)
{
    static std::map<int, std::unique_ptr<SignedInProgram>> programs;
    auto& program = programs[queue_count];
    if (!program)
        program = std::make_unique<SignedInProgram>(queue_count);
    return *program;
}

void snapshot(benchmark::State& state)
{
    auto& program = shared_program(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = program.first_snapshot();
        if (bytes == 0) {
            state.SkipWithError("snapshot failed");
            break;
        }
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void snapshot_after_change(benchmark::State& state)
{
    auto& program = shared_program(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    // The first answer the page holds.
    (void)program.snapshot_for_page();
    for (auto _ : state) {
        bytes = program.change_and_snapshot(state);
        if (bytes == 0) {
            state.SkipWithError("snapshot failed");
            break;
        }
    }
    state.counters["sent_bytes"] = static_cast<double>(bytes);
}

void snapshot_during_burst(benchmark::State& state)
{
    auto& program = shared_program(static_cast<int>(state.range(0)));
    (void)program.snapshot_for_page();
    std::vector<double> times;
    int whole_reads = 0;
    for (auto _ : state) {
        auto const burst = program.burst();
        if (burst.failed) {
            state.SkipWithError("an add or a snapshot failed");
            return;
        }
        times.insert(times.end(), burst.answer_ms.begin(), burst.answer_ms.end());
        whole_reads += burst.whole_reads;
    }
    std::sort(times.begin(), times.end());
    auto const at = [&](double share) {
        return times.empty() ? 0.0 : times[std::min(times.size() - 1, static_cast<std::size_t>(share * times.size()))];
    };
    state.counters["answers"] = static_cast<double>(times.size());
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["over_20ms"] = times.empty()
        ? 0.0
        : static_cast<double>(times.end() - std::upper_bound(times.begin(), times.end(), 20.0))
            / static_cast<double>(times.size());
    state.counters["whole_reads"] = whole_reads;
}

// The kept queue alone, one item changed before each call (not timed): its check of what it keeps,
// the row read again, and the account's elements handed over.
void kept_queue_after_change(benchmark::State& state)
{
    testing::TestApp test;
    store::Store const store = *store::init_store(test.data_dir());
    std::string const key = "bench account";
    auto items = sample_queue_items(static_cast<int>(state.range(0)) + 1, "q-", key);
    if (!store::insert_queue_items(store, items))
        std::abort();
    commands::WrittenQueue queue;
    if (!queue.elements(store, key)) {
        state.SkipWithError("the first reading failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        items.back().attempts += 1;
        bool const changed = static_cast<bool>(store::update_queue_item(store, items.back()));
        state.ResumeTiming();
        auto const elements = queue.elements(store, key);
        if (!changed || !elements) {
            state.SkipWithError("a change or a call failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(snapshot)
    ->ArgName("queue_items")
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

BENCHMARK(snapshot_after_change)
    ->ArgName("queue_items")
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

BENCHMARK(kept_queue_after_change)
    ->ArgName("queue_items")
    ->Arg(0)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// Each round is a burst of `burst_adds`; the figures are of every answer of every round.
BENCHMARK(snapshot_during_burst)
    ->ArgName("queue_items")
    ->Arg(0)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

BENCHMARK_MAIN();
