// Storage parts sent through `HttpClient` to the dev service over loopback HTTPS, against `curl`
// run once per part with the same trust (a process and a new connection each, as ours has a new
// connection each), in the same run. Ours must reach at least 1.0 of curl's throughput.
//
//   http_bench [--folder=/path/with/2GiB/free] [--mib=1024] [--rounds=5]
//
// The dev service runs in process and hashes every part it takes; it is the ceiling for both.
// A warm-up round is not counted; the rounds alternate which side goes first, and the verdict
// compares the medians. Every file made under the folder is removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/network/http_client.hpp"
#include "bench_service.hpp"
#include "bench_tools.hpp"
#include "devservice/service.hpp"
#include "spool/checksum.hpp"

namespace {

using namespace vensilor;
using Clock = std::chrono::steady_clock;

constexpr char const* bakery = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";

struct Part {
    std::filesystem::path file;
    std::uint64_t size = 0;
    std::string checksum;
    std::string url;
};

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The parts of a file of `total` random bytes, each in a file of its own for curl -T.
std::vector<Part> make_parts(std::filesystem::path const& folder, std::uint64_t total, std::string& whole_checksum)
{
    std::vector<Part> parts;
    std::mt19937_64 random(42);
    base::Sha256Hasher whole;
    std::vector<std::uint64_t> words;
    for (std::uint64_t offset = 0; offset < total; offset += spool::part_size) {
        Part part;
        part.size = std::min<std::uint64_t>(spool::part_size, total - offset);
        part.file = folder / ("part-" + std::to_string(parts.size() + 1));
        words.resize(part.size / 8);
        for (auto& word : words)
            word = random();
        std::span<std::byte const> const bytes(reinterpret_cast<std::byte const*>(words.data()), part.size);
        std::ofstream(part.file, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        base::Sha256Hasher digest;
        digest.update(bytes);
        part.checksum = spool::checksum_text(digest.finish());
        whole.update(bytes);
        parts.push_back(std::move(part));
    }
    whole_checksum = spool::checksum_text(whole.finish());
    return parts;
}

// Opens one upload session for the parts and keeps each part's presigned address.
bool open_upload(devservice::Service& service, network::HttpClient const& client, std::vector<Part>& parts,
                 std::string const& whole_checksum, std::uint64_t total)
{
    nlohmann::json checksums = nlohmann::json::array();
    for (auto const& part : parts)
        checksums.push_back(part.checksum);
    nlohmann::json const create{{"checksum", whole_checksum},
                                {"content_type", "application/pdf"},
                                {"destination", "root"},
                                {"folder_uuid", nullptr},
                                {"file_name", "Bench.pdf"},
                                {"file_size", total},
                                {"operation_uuid", "b3c1d2e4-5f60-4718-8a9b-0c1d2e3f4a5b"},
                                {"part_checksums", checksums}};
    network::HttpRequest request;
    request.method = network::HttpMethod::Post;
    request.url = *network::parse_url(service.workspace_origin() + "/api/v1/clients/" + bakery + "/uploads");
    request.headers = {{"Authorization", "Bearer " + service.issue_token()}, {"Content-Type", "application/json"}};
    request.body = create.dump();
    auto const answer = client.send(request);
    if (!answer || answer->status != 201) {
        std::fprintf(stderr, "opening the upload failed: %s\n",
                     answer ? answer->body.c_str() : answer.error().debug_text().c_str());
        return false;
    }
    auto const addresses = nlohmann::json::parse(answer->body).at("data").at("transport").at("parts");
    for (std::size_t i = 0; i < parts.size(); ++i)
        parts[i].url = addresses.at(std::to_string(i + 1)).get<std::string>();
    return true;
}

// As the program sends a staged part: read from its file, then one request on a new connection.
bool send_ours(network::HttpClient const& client, Part const& part)
{
    network::HttpRequest request;
    request.method = network::HttpMethod::Put;
    request.url = *network::parse_url(part.url);
    request.headers = {{"Content-Type", "application/pdf"}, {"x-amz-checksum-sha256", part.checksum}};
    request.body = read_file(part.file);
    auto const answer = client.send(request);
    if (!answer || answer->status != 200) {
        std::fprintf(stderr, "ours: %s\n", answer ? answer->body.c_str() : answer.error().debug_text().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bench::Count mib_given{"mib", 1024};
    bench::Count rounds_given{"rounds", 5};
    auto const base = bench::read_arguments(argc, argv, "http_bench", {&mib_given, &rounds_given});
    if (!base)
        return 1;
    auto const mib = static_cast<std::uint64_t>(mib_given.value);
    int const rounds = rounds_given.value;
    auto const made = bench::make_scratch_folder(*base, "vensilor-http-bench");
    if (!made)
        return 1;
    std::filesystem::path const folder = made->path();

    devservice::Settings settings;
    settings.output_dir = folder / "keys";
    settings.port = 0;
    settings.address_lifetime = std::chrono::hours(24);
    auto started = bench::start_bench_service(std::move(settings), folder);
    if (!started)
        return 1;
    auto& service = *started->service;
    auto const& ca_file = started->ca_file;

    // What a development build has: the system's store and the dev service's CA.
    network::ServerConfig config = network::build_server_config();
    config.http.extra_ca_pem = service.ca_pem();
    auto const client = network::build_transfer_client(config);
    if (!client) {
        std::fprintf(stderr, "no HTTP client: %s\n", client.error().debug_text().c_str());
        return 1;
    }

    std::uint64_t const total = mib << 20;
    std::string whole_checksum;
    auto parts = make_parts(folder, total, whole_checksum);
    if (!open_upload(service, *client, parts, whole_checksum, total)) {
        service.stop();
        return 1;
    }
    std::printf("%zu parts, %llu MiB, rounds of both after a warm-up round\n", parts.size(),
                static_cast<unsigned long long>(mib));

    auto const run = [&](bool ours) -> double {
        auto const start = Clock::now();
        for (auto const& part : parts) {
            if (!(ours ? send_ours(*client, part) : bench::send_curl_part(ca_file, part.file, part.checksum, part.url)))
                return -1;
        }
        std::chrono::duration<double> const took = Clock::now() - start;
        return static_cast<double>(total) / 1e6 / took.count();
    };
    auto const measured = bench::interleaved_rounds(rounds, run, [](int round, double ours, double curl) {
        std::printf("%s %d: HttpClient %.1f MB/s, curl per part %.1f MB/s\n", round == 0 ? "warm-up" : "round", round,
                    ours, curl);
    });
    service.stop();
    if (measured.failed) {
        std::fprintf(stderr, "a part was not taken\n");
        return 1;
    }

    double const ours = bench::median(measured.ours);
    double const curl = bench::median(measured.curl);
    bool const within = ours >= curl;
    std::printf("\nmedian of %d: HttpClient %.1f MB/s, curl per part %.1f MB/s\n", rounds, ours, curl);
    std::printf("HttpClient / curl = %.2f (at least 1.00): %s\n", ours / curl, within ? "ok" : "TOO SLOW");
    return within ? 0 : 2;
}
