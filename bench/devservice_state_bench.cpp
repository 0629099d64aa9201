// The dev service keeping its state in a file (`--state`) against the same service in memory, in
// the same run: with 500 MiB already stored, 100 uploads of 1 MiB, then one of 200 MiB in parts.
// The time with the state file, until the service stopped with everything on disk, must stay
// within 1.2 of the time without, and the state document with its journal under 1 MB.
//
//   devservice_state_bench [--folder=PATH] [--rounds=3] [--stored-mib=500] [--uploads=100] [--large-mib=200]
//
// Each side starts a fresh service per round (the stored files added in process and flushed to
// the disk, untimed) and talks to it over loopback HTTPS through one kept-alive libcurl connection, as the program's
// worker does create, parts and complete. A warm-up round is not counted; the rounds alternate
// which side goes first, and the medians are compared. PATH needs about 1.2 GiB free.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "bench_tools.hpp"
#include "devservice/crypto.hpp"
#include "devservice/service.hpp"

namespace {

using namespace vensilor;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char const* bakery = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
constexpr std::size_t mib = 1024 * 1024;

std::string random_bytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t const word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

std::string checksum(std::string_view bytes) { return devservice::crypto::base64(devservice::crypto::sha256(bytes)); }

struct Upload {
    std::string name;
    std::vector<std::string> parts; // one, whole, for a file up to a part's size
    std::string checksum;
    std::vector<std::string> part_checksums;
};

Upload whole_upload(std::string name, std::string bytes)
{
    Upload upload{std::move(name), {}, checksum(bytes), {}};
    upload.parts.push_back(std::move(bytes));
    return upload;
}

Upload upload_in_parts(std::string name, std::size_t size, std::uint64_t seed)
{
    Upload upload{std::move(name), {}, {}, {}};
    devservice::crypto::Sha256 whole;
    for (std::size_t offset = 0; offset < size; offset += devservice::part_size) {
        std::string part
            = random_bytes(std::min<std::size_t>(devservice::part_size, size - offset), seed + offset / mib);
        whole.update(part);
        upload.part_checksums.push_back(checksum(part));
        upload.parts.push_back(std::move(part));
    }
    upload.checksum = devservice::crypto::base64(whole.finish());
    return upload;
}

struct Answer {
    long status = 0;
    std::string body;
    std::string etag;
};

// One connection, kept alive across the requests of a round.
class Client {
public:
    Client(std::string ca_pem, std::string token)
        : m_curl(curl_easy_init())
        , m_ca(std::move(ca_pem))
        , m_token(std::move(token))
    {
    }
    ~Client() { curl_easy_cleanup(m_curl); }
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    Answer post(std::string const& url, json const& body)
    {
        return send("POST", url, {"Content-Type: application/json", "Authorization: Bearer " + m_token}, body.dump());
    }
    Answer put(std::string const& url, std::string const& bytes, std::string const& sum)
    {
        return send("PUT", url, {"Content-Type: application/pdf", "x-amz-checksum-sha256: " + sum, "Expect:"}, bytes);
    }

private:
    Answer send(char const* method, std::string const& url, std::vector<std::string> const& headers,
                std::string const& body)
    {
        Answer answer;
        curl_easy_reset(m_curl);
        curl_slist* list = nullptr;
        for (auto const& header : headers)
            list = curl_slist_append(list, header.c_str());
        curl_blob ca{m_ca.data(), m_ca.size(), CURL_BLOB_COPY};
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_CAINFO_BLOB, &ca);
        curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(
            m_curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t n, void* out) {
                static_cast<std::string*>(out)->append(data, n);
                return n;
            });
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt(
            m_curl, CURLOPT_HEADERFUNCTION, +[](char* data, std::size_t, std::size_t n, void* out) {
                std::string_view line(data, n);
                if (line.size() > 5 && (line.starts_with("ETag:") || line.starts_with("etag:")))
                    *static_cast<std::string*>(out) = std::string(line.substr(5, line.find_last_not_of("\r\n") - 4));
                return n;
            });
        curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &answer.etag);
        if (curl_easy_perform(m_curl) == CURLE_OK)
            curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_slist_free_all(list);
        answer.etag.erase(0, answer.etag.find_first_not_of(' '));
        return answer;
    }

    CURL* m_curl;
    std::string m_ca;
    std::string m_token;
};

// Create, every part and complete, as the worker sends an upload; false on any refusal.
bool send_upload(Client& client, std::string const& origin, Upload const& upload, int operation)
{
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "5e7a7e00-0000-4000-8000-%012d", operation);
    std::size_t size = 0;
    for (auto const& part : upload.parts)
        size += part.size();
    json const create{{"checksum", upload.checksum},
                      {"content_type", "application/pdf"},
                      {"destination", "root"},
                      {"file_name", upload.name},
                      {"file_size", size},
                      {"operation_uuid", uuid},
                      {"part_checksums", upload.part_checksums}};
    Answer const opened = client.post(origin + "/api/v1/clients/" + bakery + "/uploads", create);
    if (opened.status != 201) {
        std::fprintf(stderr, "create: %ld %s\n", opened.status, opened.body.c_str());
        return false;
    }
    json const session = json::parse(opened.body).at("data");
    json listed = json::array();
    for (std::size_t i = 0; i < upload.parts.size(); ++i) {
        bool const whole = upload.part_checksums.empty();
        std::string const url = whole ? session.at("transport").value("url", "")
                                      : session.at("transport").at("parts").value(std::to_string(i + 1), "");
        Answer const sent = client.put(url, upload.parts[i], whole ? upload.checksum : upload.part_checksums[i]);
        if (sent.status != 200) {
            std::fprintf(stderr, "put: %ld %s\n", sent.status, sent.body.c_str());
            return false;
        }
        if (!whole)
            listed.push_back({{"ETag", sent.etag}, {"PartNumber", i + 1}});
    }
    Answer const done
        = client.post(origin + "/api/v1/uploads/" + session.value("uuid", "") + "/complete", {{"parts", listed}});
    if (done.status != 200) {
        std::fprintf(stderr, "complete: %ld %s\n", done.status, done.body.c_str());
        return false;
    }
    return true;
}

struct Side {
    double seconds = -1;
    double stop_seconds = 0;     // of them, the stop after the last answer
    std::uintmax_t document = 0; // the state document's size at the end
    std::uintmax_t journal = 0;  // and its journal's
};

Side run_side(std::filesystem::path const& folder, bool with_state, int stored_mib, std::vector<Upload> const& uploads)
{
    std::filesystem::path const scratch = folder / (with_state ? "with-state" : "in-memory");
    std::filesystem::create_directories(scratch);
    devservice::Settings settings;
    settings.output_dir = folder / "keys";
    settings.port = 0;
    if (with_state)
        settings.state_file = scratch / "state.json";
    auto started = devservice::Service::start(settings);
    if (!started) {
        std::fprintf(stderr, "the dev service did not start: %s\n", started.error().c_str());
        return {};
    }
    devservice::Service& service = *started.value();
    std::string const token = service.issue_token();
    for (int i = 0; i < stored_mib / 5; ++i)
        if (service.add_file(bakery, "Stored " + std::to_string(i) + ".pdf", random_bytes(5 * mib, 1000 + i)).empty())
            return {};

    // Stored means on the disk, not still on its way there.
    ::sync();

    Side side;
    auto const start = Clock::now();
    {
        Client client(service.ca_pem(), token);
        for (std::size_t i = 0; i < uploads.size(); ++i)
            if (!send_upload(client, service.workspace_origin(), uploads[i], static_cast<int>(i + 1)))
                return {};
    }
    // Until the service stopped, its connection closed first: with the state, that waits for the
    // last flush of what it wrote.
    auto const answered = Clock::now();
    started.value()->stop();
    side.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    side.stop_seconds = std::chrono::duration<double>(Clock::now() - answered).count();
    if (with_state) {
        side.document = std::filesystem::file_size(settings.state_file);
        side.journal = std::filesystem::file_size(settings.state_file.string() + ".journal");
    }
    started.value().reset();
    std::filesystem::remove_all(scratch);
    return side;
}

} // namespace

int main(int argc, char** argv)
{
    bench::Count rounds{"rounds", 3};
    bench::Count stored{"stored-mib", 500, 5};
    bench::Count count{"uploads", 100};
    bench::Count large{"large-mib", 200, 6};
    auto const base = bench::read_arguments(argc, argv, "devservice_state_bench", {&rounds, &stored, &count, &large});
    if (!base)
        return 1;
    auto folder = bench::make_scratch_folder(*base, "vensilor-state-bench");
    if (!folder)
        return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::vector<Upload> uploads;
    for (int i = 0; i < count.value; ++i)
        uploads.push_back(whole_upload("Small " + std::to_string(i) + ".pdf", random_bytes(mib, 7 + i)));
    uploads.push_back(upload_in_parts("Large.pdf", static_cast<std::size_t>(large.value) * mib, 90000));
    std::printf("%d MiB stored, then %d uploads of 1 MiB and one of %d MiB in %zu parts\n", stored.value, count.value,
                large.value, uploads.back().parts.size());

    std::uintmax_t largest_document = 0;
    std::uintmax_t largest_journal = 0;
    double stop_with_state = 0;
    double stop_without = 0;
    auto const result = bench::interleaved_rounds(
        rounds.value,
        [&](bool with_state) {
            Side const side = run_side(folder->path(), with_state, stored.value, uploads);
            (with_state ? stop_with_state : stop_without) = side.stop_seconds;
            largest_document = std::max(largest_document, side.document);
            largest_journal = std::max(largest_journal, side.journal);
            return side.seconds;
        },
        [&](int round, double with_state, double without) {
            std::printf("round %d%s: with --state %.3f s (its stop %.3f s), without %.3f s (%.3f s)\n", round,
                        round == 0 ? " (warm-up)" : "", with_state, stop_with_state, without, stop_without);
        });
    if (result.failed) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    double const ours = bench::median(result.ours);
    double const memory = bench::median(result.curl);
    std::printf("median of %zu: with --state %.3f s, without %.3f s, state document %ju bytes, journal %ju bytes\n",
                result.ours.size(), ours, memory, largest_document, largest_journal);
    return ours <= 1.2 * memory && largest_document + largest_journal < 1'000'000 ? 0 : 2;
}
