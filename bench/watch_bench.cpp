// The watch of folders for new PDFs: one scan of a folder of 10,000 files of which 1,000 are PDFs,
// all on the "To file" list (the scan's steady work: every entry listed, every PDF's metadata
// read and compared with its row); and the CPU the worker spends over 60 s of its 2-second cycles
// with three such folders and nothing else to do. Quiet folders are listed only every 30 s of
// worker time, so the idle figure holds two full scans a minute; the scan of all three folders is
// printed beside it for scale, as the share that listing them in every cycle would cost.
//
//   watch_bench [--folder=PATH] [--scans=50] [--idle-seconds=60]
//
// Goals: a scan under 25 ms (median), idle under 0.5% of one core. Everything made under the
// folder is removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/core/app_state.hpp"
#include "app/credentials/account_key.hpp"
#include "app/watch/folder_scan.hpp"
#include "app/worker/neighbour_hooks.hpp"
#include "app/worker/worker.hpp"
#include "bench_tools.hpp"
#include "store/settings_table.hpp"
#include "store/watched_table.hpp"
#include "support/test_app.hpp"

namespace {

using namespace vensilor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int files_per_folder = 10'000;
constexpr int pdfs_per_folder = 1'000;
constexpr std::uint64_t since = 1'750'000'000; // the in-memory platform's wall clock

records::Account const account{.origin = "https://whitfield.example.com",
                               .user_uuid = "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
                               .tenant_id = "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
                               .name = "Dana Whitfield",
                               .workspace_name = "Whitfield & Marsh Accountants"};

// A folder as a tax program's output folder might look: scans, images and notes, one in ten a PDF.
bool fill_folder(fs::path const& folder)
{
    fs::create_directories(folder);
    std::string const bytes(4096, 'x');
    struct timespec const times[2] = {{static_cast<time_t>(since + 60), 0}, {static_cast<time_t>(since + 60), 0}};
    for (int i = 0; i < files_per_folder; ++i) {
        bool const pdf = i % (files_per_folder / pdfs_per_folder) == 0;
        fs::path const path = folder / ((pdf ? "Return " : "page ") + std::to_string(i) + (pdf ? ".pdf" : ".jpg"));
        std::ofstream(path, std::ios::binary) << bytes;
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            return false;
    }
    return true;
}

double cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds
        = [](timeval const& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv)
{
    bench::Count scans_given{"scans", 50};
    bench::Count idle_given{"idle-seconds", 60, 2};
    auto const base = bench::read_arguments(argc, argv, "watch_bench", {&scans_given, &idle_given});
    if (!base)
        return 1;
    int const scans = scans_given.value;
    int const idle_seconds = idle_given.value;
    auto const made = bench::make_scratch_folder(*base, "vensilor-watch-bench");
    if (!made)
        return 1;
    fs::path const scratch = made->path();

    std::vector<records::WatchedFolder> folders;
    for (int i = 0; i < 3; ++i) {
        folders.push_back({.path = scratch / ("Returns " + std::to_string(i)), .since = since, .existing = {}});
        if (!fill_folder(folders.back().path)) {
            std::perror("utimensat");
            return 1;
        }
    }

    int status = 0;
    {
        testing::TestApp test;
        auto const store = store::init_store(test.data_dir());
        if (!store) {
            std::fprintf(stderr, "store: %s\n", store.error().debug_text().c_str());
            return 1;
        }
        test.manage_state(account);
        std::string const key = credentials::account_key(account);

        // Every PDF listed first, as after the folder's first seconds.
        watch::SettleTracker tracker;
        std::vector<records::WatchedFolder> const one{folders.front()};
        auto const list = [&](std::vector<records::WatchedFolder> const& watched) {
            (void)watch::scan_watched_folders(tracker, *store, key, watched, 0s, since);
            auto const listed = watch::scan_watched_folders(tracker, *store, key, watched, 3s, since);
            return listed && listed->changed;
        };
        if (!list(one)) {
            std::fprintf(stderr, "the PDFs were not listed\n");
            return 1;
        }
        std::vector<double> took;
        for (int i = 0; i < scans; ++i) {
            auto const start = std::chrono::steady_clock::now();
            auto const outcome = watch::scan_watched_folders(tracker, *store, key, one, 10s, since);
            took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!outcome || outcome->changed) {
                std::fprintf(stderr, "a steady scan changed the list\n");
                status = 1;
                break;
            }
        }
        std::printf("scan of 10,000 files, 1,000 PDFs listed: median %.2f ms (%d scans)\n", bench::median(took), scans);
        if (!list(folders)) {
            std::fprintf(stderr, "the PDFs were not listed\n");
            return 1;
        }

        // For scale: the three folders listed in every cycle, as plain polling would.
        std::vector<double> all;
        for (int i = 0; i < std::max(scans / 5, 1); ++i) {
            auto const start = std::chrono::steady_clock::now();
            (void)watch::scan_watched_folders(tracker, *store, key, folders, 20s, since);
            all.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        double const polled = bench::median(all);
        std::printf("scan of the three folders: median %.2f ms, %.3f%% of one core if run every cycle\n", polled,
                    100.0 * polled / std::chrono::duration<double, std::milli>(worker::cycle_pause).count());

        // The worker's own cycles, 2 s apart, with all three folders watched.
        records::Settings settings;
        settings.watched_folders = folders;
        if (!store::save_settings(*store, store::settings_key(key), settings)) {
            return 1;
        }
        worker::WorkerNeighbours neighbours;
        worker::add_watch_hooks(neighbours, test.app());
        worker::Worker worker(test.app(), neighbours);
        worker.cycle();
        auto const rows = store::list_watched_files(*store, key);
        if (!rows || rows->size() != 3u * pdfs_per_folder) {
            std::fprintf(stderr, "the worker's cycle changed the list\n");
            status = 1;
        }
        double const cpu_before = cpu_seconds();
        auto const start = std::chrono::steady_clock::now();
        auto next = start;
        int cycles = 0;
        while (next - start < std::chrono::seconds(idle_seconds)) {
            worker.cycle();
            ++cycles;
            next += worker::cycle_pause;
            test.platform().clock->advance(worker::cycle_pause);
            std::this_thread::sleep_until(next);
        }
        double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double const share = 100.0 * (cpu_seconds() - cpu_before) / wall;
        std::printf("idle CPU, three such folders: %.3f%% of one core over %.0f s (%d cycles)\n", share, wall, cycles);
        if (bench::median(took) >= 25.0 || share >= 0.5)
            status = status ? status : 2;
    }
    return status;
}
