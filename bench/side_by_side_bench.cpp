// Commands side by side with each other and with the transfers, through the command dispatcher
// against the dev service in a process of its own:
// - 32 `browse_files` calls made at once while the service holds each answer for 1 s: when the
//   last of them is answered, counted from the first call (at most 1.2 s), beside 32 curl
//   processes started at once for the same request;
// - 10 `browse_folders` calls, one after another, while the worker uploads 1 GiB and an
//   `open_for_editing` downloads 200 MiB: the slowest of them beside the median of 10 on the
//   idle program (at most 1.2 times).
//
//   side_by_side_bench [--folder=PATH] [--calls=32] [--rounds=3] [--upload-mib=1024] [--download-mib=200]
//
// The folder needs room for the file to upload, its staged copy and the editing copy. The dev
// service runs apart so that the figures are the program's alone: in process, its copying,
// hashing and TLS work for the transfers took the browses' time too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_state.hpp"
#include "app/credentials/account_key.hpp"
#include "app/credentials/credentials.hpp"
#include "app/network/server_config.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "app/worker/worker.hpp"
#include "bench_tools.hpp"
#include "devservice/certificates.hpp"
#include "service_process.hpp"
#include "spool/spool.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "support/test_app.hpp"

namespace {

using namespace vensilor;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr char const* bakery = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
// The file that `open_for_editing` downloads, added to the demo data.
constexpr char const* download_uuid = "3f1d6c2a-8b4e-4c7a-9e5f-0a2b4c6d8e10";

// Calls that answer whenever their tasks end; each answer's time is kept.
class Calls {
public:
    Calls(shell::CommandDispatcher const& dispatcher, core::App const& app)
        : m_dispatcher(dispatcher)
        , m_app(app)
    {
    }

    void start(std::string const& name, std::string const& args)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_started;
        }
        m_dispatcher.dispatch(m_app, {name, args}, [this, name](platform::CommandOutcome outcome) {
            std::lock_guard lock(m_mutex);
            if (!outcome.ok) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), outcome.payload.c_str());
                m_failed = true;
            }
            m_answered.push_back(Clock::now());
            m_changed.notify_all();
        });
    }

    // The answers' times, once all started calls are answered; none when one failed.
    std::optional<std::vector<Clock::time_point>> wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_answered.size() == m_started; });
        if (m_failed)
            return std::nullopt;
        return m_answered;
    }

private:
    shell::CommandDispatcher const& m_dispatcher;
    core::App const& m_app;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_started = 0;
    std::vector<Clock::time_point> m_answered;
    bool m_failed = false;
};

// Seconds from the first call to the last answer, or a negative number when one failed.
double all_answered(shell::CommandDispatcher const& dispatcher, core::App const& app, std::string const& name,
                    std::string const& args, int calls)
{
    Calls running(dispatcher, app);
    auto const start = Clock::now();
    for (int i = 0; i < calls; ++i)
        running.start(name, args);
    auto const answers = running.wait();
    if (!answers)
        return -1;
    return Seconds(*std::max_element(answers->begin(), answers->end()) - start).count();
}

double one_call(shell::CommandDispatcher const& dispatcher, core::App const& app, std::string const& name,
                std::string const& args)
{
    return all_answered(dispatcher, app, name, args, 1);
}

double curl_all_answered(std::filesystem::path const& ca_file, std::string const& token, std::string const& url,
                         int calls)
{
    std::atomic<bool> failed{false};
    std::vector<std::thread> curls;
    auto const start = Clock::now();
    for (int i = 0; i < calls; ++i)
        curls.emplace_back([&] {
            if (!bench::run_curl({"--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca_file.string(), "-H",
                                  "Authorization: Bearer " + token, "-H", "Accept: application/json", "-o", "/dev/null",
                                  url}))
                failed = true;
        });
    for (auto& curl : curls)
        curl.join();
    return failed ? -1 : Seconds(Clock::now() - start).count();
}

// curl's own time for one request (`%{time_total}`: from its start of the transfer, so without
// the process's start, which takes ten times as long), or a negative number when it failed. An
// outside client's time beside ours tells what of a delay is the service's and the machine's.
double curl_request_time(std::filesystem::path const& ca_file, std::string const& token, std::string const& url,
                         std::filesystem::path const& answer)
{
    double seconds = -1;
    if (!bench::run_curl({"--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca_file.string(), "-H",
                          "Authorization: Bearer " + token, "-H", "Accept: application/json", "-o", "/dev/null", "-w",
                          "%{time_total}", url},
                         answer)
        || !(std::ifstream(answer) >> seconds))
        return -1;
    return seconds;
}

bool write_random_file(std::filesystem::path const& path, std::uint64_t bytes)
{
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> words(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < bytes;) {
        for (auto& word : words)
            word = random();
        auto const size = std::min<std::uint64_t>(words.size() * 8, bytes - written);
        out.write(reinterpret_cast<char const*>(words.data()), static_cast<std::streamsize>(size));
        written += size;
    }
    return static_cast<bool>(out.flush());
}

// The demo data with the file to download at the Client's top level; the service makes its bytes.
bool write_seed_data(std::filesystem::path const& path, std::uint64_t download_bytes)
{
    std::ifstream in(VENSILOR_DEVSERVICE_DEMO_DATA);
    auto data = nlohmann::json::parse(in, nullptr, false);
    if (data.is_discarded() || !data.contains("clients"))
        return false;
    for (auto& client : data["clients"])
        if (client.value("uuid", "") == bakery)
            client["files"].push_back({{"uuid", download_uuid},
                                       {"name", "Download.pdf"},
                                       {"version", 1},
                                       {"locked", nullptr},
                                       {"size", download_bytes}});
    std::ofstream out(path, std::ios::binary);
    out << data.dump();
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    bench::Count calls_given{"calls", 32};
    bench::Count rounds_given{"rounds", 3};
    bench::Count upload_given{"upload-mib", 1024};
    bench::Count download_given{"download-mib", 200};
    auto const base = bench::read_arguments(argc, argv, "side_by_side_bench",
                                            {&calls_given, &rounds_given, &upload_given, &download_given});
    if (!base)
        return 1;
    auto const made = bench::make_scratch_folder(*base, "vensilor-side-by-side-bench");
    if (!made)
        return 1;
    std::filesystem::path const folder = made->path();
    // The application's data folder, with the staged and editing copies, goes under it too.
    ::setenv("TMPDIR", folder.c_str(), 1);

    auto const seed = folder / "seed.json";
    if (!write_seed_data(seed, static_cast<std::uint64_t>(download_given.value) << 20)) {
        std::fprintf(stderr, "the seed data could not be written\n");
        return 1;
    }
    // Keys of its own in the scratch folder: the service writes its admin token there at each
    // start, and a shared folder's token could be another service's by the time it is read.
    auto started = bench::ServiceProcess::start(VENSILOR_DEVSERVICE_PROGRAM, folder,
                                                {"--data", seed.string(), "--address-lifetime", "86400"});
    if (!started)
        return 1;
    auto& service = *started;
    auto const& ca_file = service.ca_file();
    auto const issued = service.admin("POST", "/admin/tokens");
    auto const token_json = nlohmann::json::parse(issued.value_or(""), nullptr, false);
    if (!token_json.is_object() || !token_json.contains("token")) {
        std::fprintf(stderr, "the dev service gave no token\n");
        return 1;
    }
    std::string const token = token_json["token"].get<std::string>();

    auto info = testing::test_info();
    info.server = network::build_server_config();
    info.server.http.extra_ca_pem = service.ca_pem();
    info.server.storage_suffix = devservice::storage_suffix;
    auto test = std::make_unique<testing::TestApp>(std::move(info));
    auto const& app = test->app();
    store::Store const store{test->data_dir()};
    records::Account account = testing::demo_account(service.workspace_origin());
    auto const key = credentials::account_key(account);
    if (!store::init_store(store.data_dir) || !store::save_active_account(store, account)) {
        std::fprintf(stderr, "no store\n");
        return 1;
    }
    test->manage_state(account);
    test->platform().credentials->write(credentials::credential_service, key, token);
    auto const dispatcher = shell::build_command_dispatcher();
    int failures = 0;

    // Side by side: every answer held for 1 s.
    int const calls = calls_given.value;
    std::string const files_args = std::string(R"({"client":")") + bakery + R"(","folder":null,"page":1})";
    std::string const files_url
        = service.workspace_origin() + "/api/v1/clients/" + bakery + "/files?folder_uuid=&page=1";
    if (one_call(dispatcher, app, "browse_files", files_args) < 0)
        return 1;
    if (!service.admin("POST", "/admin/faults",
                       R"({"method":"GET","host":"workspace","path":"/api/v1/clients/*/files","action":"delay",)"
                       R"("delay_ms":1000,"times":0})")) {
        std::fprintf(stderr, "the dev service took no fault script\n");
        return 1;
    }
    auto const side_by_side = bench::interleaved_rounds(
        rounds_given.value,
        [&](bool ours) {
            return ours ? all_answered(dispatcher, app, "browse_files", files_args, calls)
                        : curl_all_answered(ca_file, token, files_url, calls);
        },
        [&](int round, double ours, double curl) {
            std::printf("%s %d: %d browse_files answered %.3f s after the first call, %d curl %.3f s\n",
                        round == 0 ? "warm-up" : "round", round, calls, ours, calls, curl);
        });
    if (!service.admin("DELETE", "/admin/faults")) {
        std::fprintf(stderr, "the dev service kept its fault script\n");
        return 1;
    }
    bool side_by_side_within = false;
    if (side_by_side.failed) {
        std::fprintf(stderr, "a call failed\n");
        ++failures;
    } else {
        double const ours = bench::median(side_by_side.ours);
        double const curl = bench::median(side_by_side.curl);
        side_by_side_within = ours <= 1.2;
        std::printf("\nmedian of %d: %d browse_files held 1 s each, all answered in %.3f s, curl %.3f s\n",
                    rounds_given.value, calls, ours, curl);
    }

    // Browsing beside the transfers.
    std::string const folders_args = std::string(R"({"client":")") + bakery + R"(","folder":null,"page":1})";
    constexpr int browses = 10;
    std::vector<double> idle;
    for (int i = 0; i < browses + 1; ++i) {
        double const took = one_call(dispatcher, app, "browse_folders", folders_args);
        if (took < 0)
            return 1;
        if (i > 0)
            idle.push_back(took);
    }
    double const idle_median = bench::median(idle);
    std::string const folders_url
        = service.workspace_origin() + "/api/v1/clients/" + bakery + "/folders?parent_uuid=&page=1";
    auto const curl_answer = folder / "curl-time";
    std::vector<double> curl_idle;
    for (int i = 0; i < browses; ++i)
        curl_idle.push_back(curl_request_time(ca_file, token, folders_url, curl_answer));

    auto const upload_source = folder / "Upload.pdf";
    auto const upload_bytes = static_cast<std::uint64_t>(upload_given.value) << 20;
    records::Destination destination;
    destination.client_uuid = bakery;
    destination.client_name = "Harbour Street Bakery Ltd";
    destination.destination = "root";
    if (!write_random_file(upload_source, upload_bytes)
        || !spool::enqueue_files(store, key, std::vector<std::filesystem::path>{upload_source}, destination)) {
        std::fprintf(stderr, "the upload could not be staged\n");
        return 1;
    }
    std::filesystem::remove(upload_source);
    std::string const download = download_uuid;
    auto const destination_json = *records::to_json(destination);

    std::atomic<bool> uploading{true};
    std::optional<Clock::time_point> upload_ended;
    std::thread worker_thread([&] {
        worker::Worker worker(app);
        worker.cycle();
        upload_ended = Clock::now();
        uploading = false;
    });
    Calls editing(dispatcher, app);
    editing.start("open_for_editing",
                  std::string(R"({"file":")") + download + R"(","destination":)" + destination_json + "}");
    // Both transfers under way before the first browse.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> busy;
    // curl after each browse, never beside it: a process starting beside a browse would take its
    // time too, and the idle browses had none.
    std::vector<double> curl_busy;
    for (int i = 0; i < browses; ++i) {
        double const took = one_call(dispatcher, app, "browse_folders", folders_args);
        if (took < 0)
            return 1;
        busy.push_back(took);
        curl_busy.push_back(curl_request_time(ca_file, token, folders_url, curl_answer));
    }
    if (std::ranges::any_of(curl_idle, [](double t) { return t < 0; })
        || std::ranges::any_of(curl_busy, [](double t) { return t < 0; })) {
        std::fprintf(stderr, "a curl request failed\n");
        return 1;
    }
    bool const upload_still_running = uploading;
    auto const browses_ended = Clock::now();
    worker_thread.join();
    auto const edited = editing.wait();
    auto const items = store::list_queue_items(store, key);
    bool const uploaded = items && !items->empty() && items->front().state == records::QueueItemState::Completed;
    if (!edited || !uploaded) {
        std::fprintf(stderr, "a transfer failed\n");
        ++failures;
    }
    double const slowest = *std::max_element(busy.begin(), busy.end());
    bool const download_still_running = edited && edited->front() > browses_ended;
    // The idle browses' own spread: what the slowest of ten reaches against their median unloaded.
    std::printf("browse_folders idle: median of %d %.2f ms, slowest %.2f ms\n", browses, idle_median * 1e3,
                *std::max_element(idle.begin(), idle.end()) * 1e3);
    std::printf("browse_folders during the transfers:");
    for (double took : busy)
        std::printf(" %.2f", took * 1e3);
    std::printf(" ms\n");
    std::printf("curl's own request time, idle: median of %d %.2f ms; beside each of them:", browses,
                bench::median(curl_idle) * 1e3);
    for (double took : curl_busy)
        std::printf(" %.2f", took * 1e3);
    std::printf(" ms (slowest against idle %.2f)\n",
                *std::max_element(curl_busy.begin(), curl_busy.end()) / bench::median(curl_idle));
    std::printf("the upload %s, the download %s running when the browses ended\n",
                upload_still_running ? "was still" : "was no longer",
                download_still_running ? "was still" : "was no longer");
    if (!upload_still_running || !download_still_running) {
        std::fprintf(stderr, "a transfer ended before the browses: make it larger\n");
        ++failures;
    }
    (void)upload_ended;
    bool const beside_within = slowest <= 1.2 * idle_median;
    std::printf("browse_folders beside the transfers: slowest %.2f ms, idle %.2f ms, ratio %.2f (at most 1.20)\n",
                slowest * 1e3, idle_median * 1e3, slowest / idle_median);
    std::printf("side by side %s, beside the transfers %s\n", side_by_side_within ? "ok" : "TOO SLOW",
                beside_within ? "ok" : "TOO SLOW");

    test.reset();
    service.stop();
    if (failures)
        return 1;
    return side_by_side_within && beside_within ? 0 : 2;
}
