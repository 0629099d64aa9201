// One page of 100 files asked for through the command dispatcher (`browse_files`, a task that
// reads the token, builds a client, sends the request, reads and re-writes the JSON and answers),
// beside `curl` sending the same request with the same headers and trust, in the same run. Ours
// should take at most 1.5 times as long.
//
//   browse_bench [--folder=PATH] [--requests=50] [--rounds=5]
//
// The dev service runs in process. Both sides open a new connection for every request; curl is
// a process each. A warm-up round is not counted, the rounds alternate which side goes first,
// and the verdict compares the medians of the per-request times.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/system_clock.hpp"
#include "app/credentials/account_key.hpp"
#include "app/credentials/credentials.hpp"
#include "app/network/server_config.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "bench_service.hpp"
#include "bench_tools.hpp"
#include "devservice/service.hpp"
#include "store/store.hpp"

namespace {

using namespace vensilor;
using Clock = std::chrono::steady_clock;

constexpr char const* client_uuid = "8f1c2d3e-4a5b-4c6d-8e7f-90a1b2c3d4e5";
constexpr std::size_t files_per_page = 100;

// The one facility a listing asks of the platform.
class BenchCredentials final : public platform::CredentialStore {
public:
    platform::SecretRead read(std::string_view, std::string_view) override
    {
        std::lock_guard lock(m_mutex);
        platform::SecretRead read;
        read.status = platform::CredentialStatus::Ok;
        read.secret = m_secret;
        return read;
    }
    platform::CredentialOutcome write(std::string_view, std::string_view, std::string_view secret) override
    {
        std::lock_guard lock(m_mutex);
        m_secret = secret;
        return {platform::CredentialStatus::Ok, {}};
    }
    platform::CredentialOutcome remove(std::string_view, std::string_view) override
    {
        return {platform::CredentialStatus::Ok, {}};
    }

private:
    std::mutex m_mutex;
    std::string m_secret;
};

// The seeded account and one Client with a page's worth of files at its top level.
void write_data(std::filesystem::path const& file)
{
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < files_per_page; ++i) {
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "0000%04zx-1111-4222-8333-444455556666", i);
        char name[64];
        std::snprintf(name, sizeof name, "Statement %03zu, account 40-12-77.pdf", i);
        files.push_back({{"uuid", uuid},
                         {"name", name},
                         {"version", 1 + i % 4},
                         {"updated_at", "2025-01-03T08:45:00Z"},
                         {"locked", i % 10 == 0 ? nlohmann::json("signature") : nlohmann::json(nullptr)},
                         {"size", 1000 + i}});
    }
    nlohmann::json const data{{"account",
                               {{"user_uuid", "566bf9d7-c55a-45f8-91a6-e55e9b9b1325"},
                                {"tenant_id", "5d96cf7f-265b-4da9-8f0c-26ef4243ed52"},
                                {"name", "Dana Whitfield"},
                                {"workspace_name", "Whitfield & Marsh Accountants"}}},
                              {"clients", {{{"uuid", client_uuid}, {"name", "Bench Client Ltd"}, {"files", files}}}}};
    std::ofstream(file) << data.dump();
}

// Calls `browse_files` and waits for its answer; false when it failed.
bool browse_ours(shell::CommandDispatcher const& dispatcher, core::App const& app, std::string const& args,
                 std::size_t& answer_size)
{
    std::mutex mutex;
    std::condition_variable done;
    std::optional<platform::CommandOutcome> outcome;
    dispatcher.dispatch(app, {"browse_files", args}, [&](platform::CommandOutcome answer) {
        std::lock_guard lock(mutex);
        outcome = std::move(answer);
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    if (!outcome->ok) {
        std::fprintf(stderr, "browse_files: %s\n", outcome->payload.c_str());
        return false;
    }
    answer_size = outcome->payload.size();
    return true;
}

bool browse_curl(std::filesystem::path const& ca_file, std::string const& token, std::string const& url)
{
    return bench::run_curl({"--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca_file.string(), "-H",
                            "Authorization: Bearer " + token, "-H", "Accept: application/json", "-o", "/dev/null",
                            url});
}

} // namespace

int main(int argc, char** argv)
{
    bench::Count requests_given{"requests", 50};
    bench::Count rounds_given{"rounds", 5};
    auto const base = bench::read_arguments(argc, argv, "browse_bench", {&requests_given, &rounds_given});
    if (!base)
        return 1;
    int const requests = requests_given.value;
    int const rounds = rounds_given.value;
    auto const made = bench::make_scratch_folder(*base, "vensilor-browse-bench");
    if (!made)
        return 1;
    std::filesystem::path const folder = made->path();

    devservice::Settings settings;
    settings.output_dir = folder / "keys";
    settings.data_file = folder / "data.json";
    settings.page_size = files_per_page;
    settings.port = 0;
    write_data(settings.data_file);
    auto started = bench::start_bench_service(std::move(settings), folder);
    if (!started)
        return 1;
    auto& service = *started->service;
    auto const& ca_file = started->ca_file;

    // The program as a development build runs it: the system's trust and the dev service's CA.
    core::AppInfo info{"com.vensilor.desktop", "0.1.11", {"vensilor"}, network::build_server_config()};
    info.server.http.extra_ca_pem = service.ca_pem();
    platform::Platform desktop;
    auto credentials = std::make_shared<BenchCredentials>();
    desktop.credentials = credentials;
    desktop.clock = std::make_shared<core::SystemClock>();
    auto const app = core::App::create(desktop, info);
    auto store = store::init_store(folder / "data");
    if (!store) {
        std::fprintf(stderr, "no store: %s\n", store.error().debug_text().c_str());
        service.stop();
        return 1;
    }
    records::Account account{service.workspace_origin(), "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
                             "5d96cf7f-265b-4da9-8f0c-26ef4243ed52", "Dana Whitfield", "Whitfield & Marsh Accountants"};
    app.manage(std::make_unique<core::AppState>(*store, account));
    auto const token = service.issue_token();
    credentials->write(credentials::credential_service, credentials::account_key(account), token);
    auto const dispatcher = shell::build_command_dispatcher();

    std::string const args = std::string(R"({"client":")") + client_uuid + R"(","folder":null,"page":1})";
    std::string const url
        = service.workspace_origin() + "/api/v1/clients/" + client_uuid + "/files?folder_uuid=&page=1";
    std::size_t answer_size = 0;
    if (!browse_ours(dispatcher, app, args, answer_size)) {
        app.stop();
        service.stop();
        return 1;
    }
    std::printf("a page of %zu files, %zu bytes of JSON; %d requests a side per round, after a warm-up round\n",
                files_per_page, answer_size, requests);

    // Milliseconds a request, or a negative number when one failed.
    auto const run = [&](bool ours) -> double {
        auto const start = Clock::now();
        for (int i = 0; i < requests; ++i) {
            std::size_t size = 0;
            if (!(ours ? browse_ours(dispatcher, app, args, size) : browse_curl(ca_file, token, url)))
                return -1;
        }
        std::chrono::duration<double, std::milli> const took = Clock::now() - start;
        return took.count() / requests;
    };
    auto const measured = bench::interleaved_rounds(rounds, run, [](int round, double ours, double curl) {
        std::printf("%s %d: dispatcher %.2f ms, curl %.2f ms a request\n", round == 0 ? "warm-up" : "round", round,
                    ours, curl);
    });
    app.stop();
    service.stop();
    if (measured.failed) {
        std::fprintf(stderr, "a request failed\n");
        return 1;
    }

    double const ours = bench::median(measured.ours);
    double const curl = bench::median(measured.curl);
    bool const within = ours <= 1.5 * curl;
    std::printf("\nmedian of %d: browse_files %.2f ms, curl %.2f ms a request\n", rounds, ours, curl);
    std::printf("browse_files / curl = %.2f (at most 1.50): %s\n", ours / curl, within ? "ok" : "TOO SLOW");
    return within ? 0 : 2;
}
