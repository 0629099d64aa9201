// Decoding records from text: 10,000 queue item payloads as the queue listing reads them, and one
// large reply whose unknown key holds a big array.
//
//   records_bench [benchmark flags]
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "records/queue_item.hpp"
#include "records/server_answers.hpp"
#include "sample_queue_items.hpp"

namespace {

constexpr int item_count = 10'000;

std::vector<std::string> make_payloads()
{
    std::vector<std::string> payloads;
    payloads.reserve(item_count);
    for (auto const& item : sample_queue_items(item_count, "list-", std::string(64, 'a')))
        payloads.push_back(*vensilor::records::to_json(item));
    return payloads;
}

void decode_queue_items(benchmark::State& state)
{
    auto const payloads = make_payloads();
    std::size_t bytes = 0;
    for (auto const& payload : payloads)
        bytes += payload.size();
    // One list for every round: a fresh 7 MiB list each round would measure the allocator
    // handing pages back and faulting them in again, not the decoding.
    std::vector<vensilor::records::QueueItem> items(payloads.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            auto item = vensilor::records::from_json<vensilor::records::QueueItem>(payloads[i]);
            if (!item) {
                state.SkipWithError("from_json failed");
                break;
            }
            items[i] = std::move(*item);
        }
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * item_count);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void decode_large_reply(benchmark::State& state)
{
    std::string body = R"({"data":{"uuid":"s1","status":"pending","padding":[)";
    while (body.size() < 32u << 20)
        body += R"({"n":12345678,"s":"abcdefghijklmnop","b":[true,false,null]},)";
    body += R"(0]}})";
    for (auto _ : state) {
        auto envelope = vensilor::records::parse_envelope(body);
        if (!envelope)
            state.SkipWithError("parse_envelope failed");
        benchmark::DoNotOptimize(envelope);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

} // namespace

BENCHMARK(decode_queue_items)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_large_reply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
