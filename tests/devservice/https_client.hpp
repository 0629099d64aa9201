/*
 * Holds what the service tests share: a blocking request function, helpers that make test bytes
 * and checksums, and a fixture that runs the service inside the test process. A test calls start()
 * first, because the accessors and request methods use m_service, which is null until then. get()
 * and post_json() build a Call, the member send() adds the service's CA, and the free send() turns
 * it into an Answer. A failed transfer is reported in that Answer and not thrown.
 */
#pragma once

// A plain libcurl client for the dev service's tests: HTTP/1.1, one connection per request,
// trusting only the service's own CA.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "devservice/service.hpp"

namespace vensilor::devservice::testing {

// Both code and status are needed: a body cut short can come with status 200 and a code other than
// CURLE_OK, and status 0 means that no response arrived.
struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case

    // Parsing does not throw: a body that is not JSON gives a discarded value, and at() on that
    // value throws instead.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    // The name must be given in lower case. A missing header and an empty one both give an empty
    // string.
    std::string header(std::string const& name) const
    {
        auto const it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The tests fill this by position, so the order of the fields matters.
struct Call {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::optional<std::string> body;
};

inline Answer send(std::string const& ca_pem, Call const& call)
{
    struct Upload {
        std::string const* bytes;
        std::size_t sent = 0;
    };
    Answer answer;
    Upload upload{call.body ? &*call.body : nullptr};
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (std::string const& h : call.headers)
        headers = curl_slist_append(headers, h.c_str());
    // The const_cast only satisfies the field's type; CURL_BLOB_COPY has libcurl take its own
    // copy.
    curl_blob ca{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Keeps libcurl from folding /./ and /../ away, so the service gets the path as the test wrote
    // it.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // The + turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
    // needs.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t n, void* out) {
            static_cast<std::string*>(out)->append(data, n);
            return n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* data, std::size_t, std::size_t n, void* out) {
            std::string line(data, n);
            // Called once per header line. The status line and the closing blank line have no
            // colon and are passed over; splitting at the first colon keeps those inside a value
            // such as an address.
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                // For an empty value the search gives npos, and npos + 1 wraps to 0, so everything
                // is erased as it should be.
                value.erase(value.find_last_not_of("\r\n") + 1);
                (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
            }
            return n;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    if (call.method == "PUT") {
        // A streamed body of a declared length, as the program sends storage transfers.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.body ? call.body->size() : 0));
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(
            curl, CURLOPT_READFUNCTION, +[](char* buffer, std::size_t size, std::size_t n, void* in) {
                auto* up = static_cast<Upload*>(in);
                // Hands out the next stretch on each call and 0 at the end. A body of 4000 bytes
                // read into buffers of 1500 goes as 1500, 1500 and 1000.
                const std::size_t left = up->bytes ? up->bytes->size() - up->sent : 0;
                const std::size_t count = std::min(left, size * n);
                if (count)
                    std::copy_n(up->bytes->data() + up->sent, count, buffer);
                up->sent += count;
                return count;
            });
    } else if (call.body) {
        // libcurl does not copy these bytes, so call.body must live until the transfer is done.
        // The explicit size lets a body contain zero bytes, and the custom method lets PATCH share
        // this branch.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    } else if (call.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
        if (call.method == "POST")
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    }
    answer.code = curl_easy_perform(curl);
    // Read after a failure too, since the response may have begun before the transfer broke.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // libcurl uses the list without copying it, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

// Base64 of the SHA-256 of the bytes, worked out apart from the service's own code.
inline std::string checksum_of(std::string const& bytes)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // 32 bytes make 11 groups of 4 characters, so 44 and a closing zero byte fit. The returned n
    // is 44, without the zero.
    unsigned char text[48];
    int const n = EVP_EncodeBlock(text, digest, 32);
    return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

inline std::string read_all(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Bytes that differ with `seed` and from one position to the next.
inline std::string pattern_bytes(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    // With seed 'a', which is 97, the bytes begin 97, 128, 159. The pattern repeats after 251
    // positions.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 251);
    return bytes;
}

// The body that opens the upload of a new file at a Client's top level, in these parts.
inline nlohmann::json new_file_in_parts(std::string const& name, std::string const& operation,
                                        std::vector<std::string> const& pieces)
{
    // The order of the pieces is the order of the parts: the file's checksum covers them joined,
    // and part_checksums lists them one by one.
    std::string file;
    nlohmann::json checksums = nlohmann::json::array();
    for (auto const& piece : pieces) {
        file += piece;
        checksums.push_back(checksum_of(piece));
    }
    return nlohmann::json{{"checksum", checksum_of(file)}, {"content_type", "application/pdf"},
                          {"destination", "root"},         {"file_name", name},
                          {"file_size", file.size()},      {"operation_uuid", operation},
                          {"part_checksums", checksums}};
}

// With in_file, start() points state_file at state.json in the test's folder; with in_memory it
// leaves the setting as passed.
enum class KeptState { in_memory, in_file };

// A service started in process on a free port, with its key material in a fresh folder.
class ServiceTest : public ::testing::Test {
protected:
    void start(Settings settings = {}, KeptState kept = KeptState::in_memory)
    {
        char pattern[] = "/tmp/vensilor-devservice-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        settings.output_dir = m_dir;
        // Port 0 has the system pick a free one, so tests can run side by side; the real number is
        // read back from the service.
        settings.port = 0;
        if (kept == KeptState::in_file)
            settings.state_file = m_dir / "state.json";
        // Copied before the settings are moved away, because restart() needs them again.
        m_settings = settings;
        auto started = Service::start(std::move(settings));
        ASSERT_TRUE(started.ok()) << started.error();
        m_service = std::move(started.value());
    }

    // Stops the service and starts a new one with the same settings on the same port, as a
    // second scripts/run does.
    void restart()
    {
        // The kept settings still say port 0, which would give another port and make addresses
        // handed out earlier useless.
        m_settings.port = m_service->port();
        // The old service has to be gone first, as it holds the port that the new one binds.
        m_service.reset();
        auto started = Service::start(m_settings);
        ASSERT_TRUE(started.ok()) << started.error();
        m_service = std::move(started.value());
    }

    void TearDown() override
    {
        m_service.reset();
        // The folder name is empty if start() was not called or could not make a folder.
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    Service& service() { return *m_service; }
    std::filesystem::path const& dir() const { return m_dir; }

    // The path begins with a slash and must be escaped already, as nothing is encoded here.
    std::string api(std::string const& path) const { return m_service->workspace_origin() + "/api/v1" + path; }

    // The qualifier is needed because this member hides the free function of the same name.
    Answer send(Call const& call) const { return testing::send(m_service->ca_pem(), call); }

    Answer get(std::string const& url, std::string const& token) const
    {
        return send({"GET", url, {"Authorization: Bearer " + token, "Accept: application/json"}, std::nullopt});
    }

    Answer post_json(std::string const& url, std::string const& token, nlohmann::json const& body,
                     std::string const& method = "POST") const
    {
        std::vector<std::string> headers{"Accept: application/json", "Content-Type: application/json"};
        // An empty token sends no Authorization header at all, which is how a test asks without
        // credentials.
        if (!token.empty())
            headers.push_back("Authorization: Bearer " + token);
        return send({method, url, headers, body.dump()});
    }

private:
    std::filesystem::path m_dir;
    Settings m_settings;
    std::unique_ptr<Service> m_service;
};

// The Harbour Street Bakery of the shipped demo data, with its top-level folder "2024 Year-end".
inline constexpr char const* bakery = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";

} // namespace vensilor::devservice::testing
