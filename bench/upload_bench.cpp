// The worker's upload of one file in 5 MiB parts to the dev service over loopback HTTPS, beside
// curl PUTs of the same parts one after another (a process and a connection each) to the same
// service, in the same run; the worker's memory during its upload; and one worker cycle over
// 10,000 waiting items that are not yet due.
//
//   upload_bench [--folder=/path/with/3GiB/free] [--mib=1024] [--cycles=50]
//
// The worker runs in a child process of its own, so that its memory is its own: the dev service,
// which keeps every byte it takes, stays in the parent. Goals: at least 0.8 of curl's rate, under
// 64 MiB above the worker's idle size, a cycle under 20 ms. Everything made under the folder is
// removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/app_state.hpp"
#include "app/credentials/account_key.hpp"
#include "app/credentials/credentials.hpp"
#include "app/network/http_client.hpp"
#include "app/network/server_config.hpp"
#include "app/worker/worker.hpp"
#include "bench_service.hpp"
#include "bench_tools.hpp"
#include "devservice/certificates.hpp"
#include "devservice/service.hpp"
#include "sample_queue_items.hpp"
#include "spool/checksum.hpp"
#include "spool/spool.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "support/test_app.hpp"

namespace {

using namespace vensilor;
using Clock = std::chrono::steady_clock;

// Both sides upload to this client: it is the worker's destination and part of the address of the
// curl side's create request.
constexpr char const* bakery = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";

records::Account bench_account(std::string const& origin)
{
    records::Account account;
    account.origin = origin;
    account.user_uuid = "566bf9d7-c55a-45f8-91a6-e55e9b9b1325";
    account.tenant_id = "5d96cf7f-265b-4da9-8f0c-26ef4243ed52";
    account.name = "Dana Whitfield";
    account.workspace_name = "Whitfield & Marsh Accountants";
    return account;
}

// "VmRSS" or "VmHWM" of this process, in KiB.
long status_kib(char const* field)
{
    // The line reads like "VmRSS:   20480 kB". The field name is passed with its colon, so the one
    // extra character skipped is the blank after it; strtol passes over the remaining blanks and
    // stops at the unit, giving 20480. The result is -1 when no line starts with the field.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field))
            return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    return -1;
}

// Peak resident size counts from now on.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What the child measured, sent to the parent as JSON. The -1 defaults mean "not measured": a
// negative upload time makes the parent give up, and a negative cycle time fails the verdict.
struct WorkerFigures {
    double upload_seconds = -1;
    long idle_kib = 0;
    long peak_kib = 0;
    double cycle_ms = -1;
};

// The child: an application over the in-memory platform, as a test makes it, signed in to the
// service with this token; stages the file, then lets one cycle upload it.
WorkerFigures run_worker_side(std::filesystem::path const& folder, std::filesystem::path const& source,
                              network::ServerConfig const& config, std::string const& origin, std::string const& token,
                              int cycles)
{
    // Returned as it stands at each early exit, so a step that fails leaves the later figures at
    // their defaults.
    WorkerFigures figures;
    // The application's data folder, and so the staged copy, go under the bench's folder too.
    ::setenv("TMPDIR", folder.c_str(), 1);
    auto info = testing::test_info();
    // The server configuration carries the dev service's CA certificate and storage suffix, so it
    // has to be in place before the application is built from it.
    info.server = config;
    testing::TestApp test(std::move(info));
    store::Store const store{test.data_dir()};
    auto const account = bench_account(origin);
    // The credential, the queued file and the later waiting items all go under this one key.
    auto const key = credentials::account_key(account);
    if (!store::init_store(store.data_dir) || !store::save_active_account(store, account))
        return figures;
    test.manage_state(account);
    test.platform().credentials->write(credentials::credential_service, key, token);
    records::Destination destination;
    destination.client_uuid = bakery;
    destination.destination = "root";
    std::vector<std::filesystem::path> const paths{source};
    // Staging happens before the clock starts and before the peak is reset, so neither its time
    // nor its memory counts towards the upload.
    if (auto queued = spool::enqueue_files(store, key, paths, destination); !queued) {
        std::fprintf(stderr, "staging failed: %s\n", queued.error().debug_text().c_str());
        return figures;
    }
    worker::Worker worker(test.app());
    // Read once the worker exists and the file is staged, so that what these already hold belongs
    // to the idle size and not to the upload.
    figures.idle_kib = status_kib("VmRSS:");
    // VmHWM is the highest size since the process began; without the reset it could still show a
    // peak reached during staging.
    reset_peak();
    auto const start = Clock::now();
    // The whole upload happens inside this one call, so the time taken covers the create request,
    // the parts and the completion.
    worker.cycle();
    std::chrono::duration<double> const took = Clock::now() - start;
    // Taken before the queue is listed and the 10,000 items are built, which would otherwise raise
    // the peak.
    figures.peak_kib = status_kib("VmHWM:");
    auto const items = store::list_queue_items(store, key);
    // The cycle's own outcome is not looked at; the stored item tells whether the upload finished.
    // There must be exactly one item, and it must be completed.
    if (!items || items->size() != 1 || items->front().state != records::QueueItemState::Completed) {
        std::fprintf(stderr, "the upload did not complete: %s\n",
                     items && !items->empty() && items->front().error ? items->front().error->c_str() : "");
        return figures;
    }
    // Set only after the check above, so a positive value tells the parent that the upload
    // completed.
    figures.upload_seconds = took.count();

    // 10,000 waiting items, none due yet.
    auto waiting = sample_queue_items(10'000, "waiting-", key);
    for (auto& item : waiting)
        item.retry_at = 4'000'000'000;
    // All the waiting items go in with one call, outside the timed cycles.
    if (!store::insert_queue_items(store, waiting))
        return figures;
    std::vector<double> times;
    for (int i = 0; i < cycles; ++i) {
        auto const begin = Clock::now();
        worker.cycle();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::sort(times.begin(), times.end());
    // The middle of the sorted times, or the upper of the two middle ones for an even count: with
    // 50 cycles, index 25, the 26th shortest.
    figures.cycle_ms = times[times.size() / 2];
    return figures;
}

// One piece of the source file. The file and checksum are filled while the source is cut up; the
// url stays empty until the service has answered the create request.
struct Part {
    std::filesystem::path file;
    std::string checksum;
    std::string url;
};

// The curl side's parts, each in a file of its own for curl -T, with a session of their own.
bool prepare_curl_parts(devservice::Service& service, network::ServerConfig const& config,
                        std::filesystem::path const& source, std::filesystem::path const& folder,
                        std::vector<Part>& parts)
{
    std::ifstream in(source, std::ios::binary);
    std::string bytes(spool::part_size, '\0');
    base::Sha256Hasher whole;
    std::uint64_t total = 0;
    // A short last read sets the stream's fail state but still leaves bytes to handle, hence the
    // test of gcount. A 12 MiB source gives parts of 5, 5 and 2 MiB; the read after that gets
    // nothing and ends the loop. A source of exactly 10 MiB gives two parts and no empty third.
    while (in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.gcount() > 0) {
        auto const size = static_cast<std::size_t>(in.gcount());
        // Only the bytes just read. The buffer is used again for each part, so after a short read
        // its tail still holds bytes of the part before.
        std::span<std::byte const> const span(reinterpret_cast<std::byte const*>(bytes.data()), size);
        Part part;
        part.file = folder / ("part-" + std::to_string(parts.size() + 1));
        // The stream is a temporary, closed at the end of this statement, so the part is handed to
        // the system before curl opens the file.
        std::ofstream(part.file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        base::Sha256Hasher digest;
        digest.update(span);
        part.checksum = spool::checksum_text(digest.finish());
        // The same bytes feed the part's digest and the whole file's digest, so the source is read
        // once.
        whole.update(span);
        total += size;
        parts.push_back(std::move(part));
    }
    // Checksums are listed in part order, the order in which the addresses are matched to the
    // parts below.
    nlohmann::json checksums = nlohmann::json::array();
    for (auto const& part : parts)
        checksums.push_back(part.checksum);
    nlohmann::json const create{{"checksum", spool::checksum_text(whole.finish())},
                                {"content_type", "application/pdf"},
                                {"destination", "root"},
                                {"folder_uuid", nullptr},
                                {"file_name", "Curl.pdf"},
                                {"file_size", total},
                                {"operation_uuid", "c3c1d2e4-5f60-4718-8a9b-0c1d2e3f4a5b"},
                                {"part_checksums", checksums}};
    network::HttpRequest request;
    request.method = network::HttpMethod::Post;
    request.url = *network::parse_url(service.workspace_origin() + "/api/v1/clients/" + bakery + "/uploads");
    // A token issued for this side alone; the worker's is another one.
    request.headers = {{"Authorization", "Bearer " + service.issue_token()}, {"Content-Type", "application/json"}};
    request.body = create.dump();
    auto const answer = network::build_http_client(config)->send(request);
    // Anything but 201 means there are no part addresses, and the caller ends the run.
    if (!answer || answer->status != 201)
        return false;
    auto const addresses = nlohmann::json::parse(answer->body).at("data").at("transport").at("parts");
    // The addresses are keyed by part number as text, counted from 1: parts[0] takes the address
    // under "1".
    for (std::size_t i = 0; i < parts.size(); ++i)
        parts[i].url = addresses.at(std::to_string(i + 1)).get<std::string>();
    return true;
}

} // namespace

// Returns 0 when all three goals are met, 2 when one is missed, and 1 when the setup or one of the
// uploads failed and there is nothing to judge.
int main(int argc, char** argv)
{
    bench::Count mib_given{"mib", 1024};
    bench::Count cycles_given{"cycles", 50};
    auto const base = bench::read_arguments(argc, argv, "upload_bench", {&mib_given, &cycles_given});
    if (!base)
        return 1;
    // Widened to 64 bits because it is shifted to bytes below: 4096 MiB is 2^32 bytes, too many
    // for a 32-bit integer.
    auto const mib = static_cast<std::uint64_t>(mib_given.value);
    int const cycles = cycles_given.value;
    auto const made = bench::make_scratch_folder(*base, "vensilor-upload-bench");
    if (!made)
        return 1;
    std::filesystem::path const folder = made->path();

    auto const source = folder / "Bench.pdf";
    {
        // The fixed seed gives the same file content on every run of the same size.
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> words(spool::part_size / 8);
        std::ofstream out(source, std::ios::binary);
        for (std::uint64_t written = 0; written < (mib << 20); written += spool::part_size) {
            for (auto& word : words)
                word = random();
            // Whole parts are written until the last, which is cut to what is left: for 12 MiB, 5,
            // 5 and then 2.
            out.write(reinterpret_cast<char const*>(words.data()),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(spool::part_size, (mib << 20) - written)));
        }
    }

    // The worker's process is forked before the service's threads exist; they meet over a pipe.
    int to_child[2];
    // One pipe for each direction, with index 0 the reading end and index 1 the writing end.
    int to_parent[2];
    if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) {
        std::perror("pipe");
        return 1;
    }
    pid_t const child = ::fork();
    // The child never leaves this block. It ends with _exit, which runs no destructors or exit
    // handlers, so what main holds is left for the parent to clean up.
    if (child == 0) {
        ::close(to_child[1]);
        ::close(to_parent[0]);
        // The child waits here until the service is up. Its read ends only when every copy of the
        // writing end is closed, which is why it closed its own copy first; otherwise it would
        // wait forever.
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(to_child[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        auto const given = nlohmann::json::parse(text);
        network::ServerConfig config = network::build_server_config();
        config.http.extra_ca_pem = given.at("ca").get<std::string>();
        config.storage_suffix = devservice::storage_suffix;
        auto const figures = run_worker_side(folder, source, config, given.at("origin").get<std::string>(),
                                             given.at("token").get<std::string>(), cycles);
        // The parent looks the figures up by these names, and a name it does not find falls back
        // to a default there.
        nlohmann::json const out{{"upload_seconds", figures.upload_seconds},
                                 {"idle_kib", figures.idle_kib},
                                 {"peak_kib", figures.peak_kib},
                                 {"cycle_ms", figures.cycle_ms}};
        auto const dumped = out.dump();
        (void)!::write(to_parent[1], dumped.data(), dumped.size());
        ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);

    devservice::Settings settings;
    settings.output_dir = folder / "keys";
    // With port 0 the system picks a free port, so the address is asked of the running service
    // afterwards and sent to the child.
    settings.port = 0;
    settings.address_lifetime = std::chrono::hours(24);
    // When the service answered the worker's create request and its last part: the window of its
    // transfers alone, without the service's own work at the ends.
    struct Window {
        std::mutex mutex;
        std::optional<Clock::time_point> created;
        std::optional<Clock::time_point> last_part;
        std::optional<Clock::time_point> completed;
    };
    // Shared with the callback, so it stays alive as long as either the service or this function
    // still uses it.
    auto window = std::make_shared<Window>();
    settings.on_request = [window](devservice::RecordedRequest const& request) {
        std::lock_guard lock(window->mutex);
        // The first create request is kept, while the part time is overwritten by each PUT, so
        // that the latest one remains.
        if (request.method == "POST" && request.target.ends_with("/uploads") && !window->created)
            window->created = Clock::now();
        else if (request.method == "PUT" && request.target.find("/parts/") != std::string::npos)
            window->last_part = Clock::now();
        else if (request.method == "POST" && request.target.ends_with("/complete"))
            window->completed = Clock::now();
    };
    auto started = bench::start_bench_service(std::move(settings), folder);
    // Closing the pipe ends the child's wait for its instructions; without that, waitpid would
    // block forever.
    if (!started) {
        ::close(to_child[1]);
        ::waitpid(child, nullptr, 0);
        return 1;
    }
    auto& service = *started->service;
    auto const& ca_file = started->ca_file;
    network::ServerConfig config = network::build_server_config();
    config.http.extra_ca_pem = service.ca_pem();
    config.storage_suffix = devservice::storage_suffix;

    auto const given = nlohmann::json{{"ca", service.ca_pem()},
                                      {"origin", service.workspace_origin()},
                                      {"token", service.issue_token()}}
                           .dump();
    (void)!::write(to_child[1], given.data(), given.size());
    ::close(to_child[1]);
    // Blocks until the child has closed its end by exiting, so the worker's run is over before the
    // curl side starts and the two do not compete.
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::read(to_parent[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::waitpid(child, nullptr, 0);
    // A child that died without a reply leaves an empty text, which becomes an empty object and so
    // an upload time of -1.
    auto const figures = nlohmann::json::parse(reply.empty() ? "{}" : reply);
    double const upload_seconds = figures.value("upload_seconds", -1.0);
    if (upload_seconds <= 0) {
        std::fprintf(stderr, "the worker's upload did not complete\n");
        service.stop();
        return 1;
    }

    std::optional<double> parts_seconds;
    {
        // Read before the curl side begins: its PUTs go through the same callback and would
        // overwrite the time of the worker's last part.
        std::lock_guard lock(window->mutex);
        if (window->created && window->last_part)
            parts_seconds = std::chrono::duration<double>(*window->last_part - *window->created).count();
        if (window->last_part && window->completed)
            std::printf("the service's complete took %.2f s\n",
                        std::chrono::duration<double>(*window->completed - *window->last_part).count());
    }
    std::vector<Part> parts;
    if (!prepare_curl_parts(service, config, source, folder, parts)) {
        std::fprintf(stderr, "the curl side's session did not open\n");
        service.stop();
        return 1;
    }
    // Cutting the parts and opening the session are already done, so this times the PUTs alone,
    // with the start of a curl process for each. The worker's time also holds its create and
    // complete requests.
    auto const start = Clock::now();
    for (auto const& part : parts)
        if (!bench::send_curl_part(ca_file, part.file, part.checksum, part.url)) {
            std::fprintf(stderr, "curl: a part was not taken\n");
            service.stop();
            return 1;
        }
    std::chrono::duration<double> const curl_took = Clock::now() - start;
    service.stop();

    // Rates are in millions of bytes: 1024 MiB is 1073.7 MB, so an upload of 10 s counts as 107.4
    // MB/s.
    double const total_mb = static_cast<double>(mib << 20) / 1e6;
    double const ours = total_mb / upload_seconds;
    double const curl = total_mb / curl_took.count();
    // From KiB to MiB: a peak of 61440 over an idle size of 20480 gives 40.
    double const above_idle = static_cast<double>(figures.value("peak_kib", 0L) - figures.value("idle_kib", 0L)) / 1024;
    double const cycle_ms = figures.value("cycle_ms", -1.0);
    std::printf("%zu parts, %llu MiB\n", parts.size(), static_cast<unsigned long long>(mib));
    std::printf("worker upload %.1f MB/s, curl per part %.1f MB/s: %.2f of curl (at least 0.80)\n", ours, curl,
                ours / curl);
    // This rate is for information only and has no part in the verdict.
    if (parts_seconds)
        std::printf("worker parts alone %.1f MB/s: %.2f of curl\n", total_mb / *parts_seconds,
                    total_mb / *parts_seconds / curl);
    std::printf("worker memory %.1f MiB above its idle %.1f MiB (under 64)\n", above_idle,
                static_cast<double>(figures.value("idle_kib", 0L)) / 1024);
    std::printf("cycle over 10,000 waiting items %.2f ms, median of %d (under 20)\n", cycle_ms, cycles);
    // The test for zero or more is needed because an unmeasured cycle is -1, which would pass as
    // under 20.
    bool const within = ours >= 0.8 * curl && above_idle < 64 && cycle_ms >= 0 && cycle_ms < 20;
    return within ? 0 : 2;
}
