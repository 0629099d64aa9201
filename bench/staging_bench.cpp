// Staging a 1 GiB file against the two tools it is measured by, in the same run:
// `openssl dgst -sha256` of the file (the hashing) and `dd ... conv=fsync` (the flushed copy).
// Staging must take at most 1.2 times the slower of the two.
//
//   staging_bench [--folder=/path/with/3GiB/free] [benchmark flags]
//
// The folder defaults to $TMPDIR or /tmp; every file made there is removed at the end. The
// verdict compares medians of five rounds after a warm-up round.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "spool/spool.hpp"
#include "store/store.hpp"

namespace {

constexpr std::uint64_t file_size = std::uint64_t(1) << 30;
constexpr std::string_view account = "0000000000000000000000000000000000000000000000000000000000000000";

std::filesystem::path g_folder;
std::filesystem::path g_source;
vensilor::store::Store g_store;

void make_source()
{
    std::ofstream out(g_source, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    for (std::uint64_t written = 0; written < file_size; written += block.size() * sizeof(std::uint64_t)) {
        for (auto& word : block)
            word = random();
        out.write(reinterpret_cast<char const*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

// Each timed run starts with nothing of an earlier run still waiting to be written.
void settle(benchmark::State& state)
{
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
}

void run_or_fail(benchmark::State& state, std::string const& command)
{
    if (std::system(command.c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

void stage(benchmark::State& state)
{
    for (auto _ : state) {
        settle(state);
        auto item = vensilor::spool::stage_file(g_store, account, g_source);
        if (!item) {
            state.SkipWithError(item.error().debug_text().c_str());
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(item->spool);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void openssl_dgst(benchmark::State& state)
{
    for (auto _ : state) {
        settle(state);
        run_or_fail(state, "openssl dgst -sha256 '" + g_source.string() + "' > /dev/null");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void dd_fsync(benchmark::State& state)
{
    auto const target = g_folder / "dd-copy";
    for (auto _ : state) {
        settle(state);
        run_or_fail(state,
                    "dd if='" + g_source.string() + "' of='" + target.string() + "' bs=64k conv=fsync status=none");
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// Keeps each benchmark's mean wall time per iteration, for the verdict.
class VerdictReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.run_name.function_name].push_back(run.real_accumulated_time / run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double median(std::string const& name) const
    {
        auto const found = m_seconds.find(name);
        if (found == m_seconds.end() || found->second.empty())
            return 0;
        auto values = found->second;
        std::sort(values.begin(), values.end());
        auto const middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    char const* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp ? tmp : "/tmp";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string_view const arg = argv[i];
        if (arg.starts_with("--folder="))
            base = std::string(arg.substr(9));
        else
            rest.push_back(argv[i]);
    }
    std::string pattern = (base / "vensilor-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = pattern;
    g_source = g_folder / "source.pdf";
    auto store = vensilor::store::init_store(g_folder / "data");
    if (!store) {
        std::fprintf(stderr, "init_store: %s\n", store.error().debug_text().c_str());
        return 1;
    }
    g_store = *store;
    make_source();

    // One warm-up round that is not counted, then repetitions in turns, each round in another
    // order, so that the three meet the same state of the disk and the page cache.
    using Function = void (*)(benchmark::State&);
    std::array<std::pair<char const*, Function>, 3> const tools = {{
        {"stage_file_1GiB", stage},
        {"openssl_dgst_sha256_1GiB", openssl_dgst},
        {"dd_conv_fsync_1GiB", dd_fsync},
    }};
    int const repetitions = 5;
    for (int round = 0; round <= repetitions; ++round) {
        for (std::size_t i = 0; i < tools.size(); ++i) {
            auto const& [name, function] = tools[(i + static_cast<std::size_t>(round)) % tools.size()];
            std::string const label = round == 0 ? std::string("warmup/") + name : std::string(name);
            benchmark::RegisterBenchmark(label.c_str(), function)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    VerdictReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double const staging = reporter.median("stage_file_1GiB");
    double const hashing = reporter.median("openssl_dgst_sha256_1GiB");
    double const copying = reporter.median("dd_conv_fsync_1GiB");
    double const slower = std::max(hashing, copying);
    std::printf("\nmedian of %d: staging %.3f s, openssl dgst %.3f s, dd conv=fsync %.3f s\n", repetitions, staging,
                hashing, copying);
    bool const within = slower > 0 && staging <= 1.2 * slower;
    if (slower > 0)
        std::printf("staging / slower tool = %.2f (limit 1.20): %s\n", staging / slower, within ? "ok" : "TOO SLOW");

    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return within ? 0 : 2;
}
