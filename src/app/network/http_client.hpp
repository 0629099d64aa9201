#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/network/server_config.hpp"
#include "app/network/tls_trust.hpp"
#include "app/network/url.hpp"
#include "records/result.hpp"

// The one HTTP client of the program, on libcurl: HTTPS only, HTTP/1.1, one connection per
// request, no redirects, the system's proxy settings and trust store (plus the configuration's
// own certificates). It sends exactly the headers it is given, the user agent and Host and, with
// a body, Content-Length; none of libcurl's own (no Accept, no Expect, no form Content-Type).
namespace vensilor::network {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Patch, Delete };

std::string_view method_name(HttpMethod method);

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(HttpHeader const&) const = default;
};

// What ends a request that takes too long.
enum class TimeLimit : std::uint8_t {
    WholeRequest, // the configuration's request timeout, from connecting to the end of the body
    Stall,        // the configuration's stall limit: so long without a byte sent or received
};

// A request body read while it is sent, for bodies too large to hold (storage transfers): exactly
// `length` bytes, which `read` writes into `into` in pieces of at most 4,096 bytes, giving how
// many it wrote (0 only at the end) or an error, which ends the request with that error.
struct BodySource {
    std::uint64_t length = 0;
    std::function<records::Result<std::size_t>(char* into, std::size_t most)> read;
};

// What ends a request whose source gives its end before `length`: the local copy it reads holds
// fewer bytes than it was said to, which no second sending mends. A local storage failure (Io),
// not the network's.
records::AppError body_source_ended_early();
bool is_body_source_ended_early(records::AppError const& error);

inline constexpr std::size_t body_read_size = 4'096;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    Url url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body; // none: the request has no body
    // In place of `body`: sent with its length as Content-Length, never chunked.
    std::optional<BodySource> body_source;
    // A 2xx answer longer than this is refused (Network). Other answers keep at most 64 KiB.
    std::size_t body_limit = 32u << 20;
    // When set, a 2xx answer's body goes here piece by piece instead of into the response;
    // returning false stops the transfer (Network).
    std::function<bool(std::string_view)> body_sink;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers; // of the final answer, in the order received
    std::string body;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// Header values are sent only when each byte is a tab or visible ASCII or a space: a CR or LF
// would end the header and let the value write headers of its own.
bool is_sendable_header_value(std::string_view value);
bool is_header_name(std::string_view name);

class HttpClient {
public:
    // Sends the request and reads the whole answer. A failure to connect, a TLS failure, the
    // time limit, an answer over its limit and a header that may not be sent are Network; any
    // status is an answer.
    records::Result<HttpResponse> send(HttpRequest const& request) const;

    HttpClientConfig const& config() const { return m_config; }
    TimeLimit time_limit() const { return m_limit; }

private:
    friend records::Result<HttpClient> build_http_client(ServerConfig const& config);
    friend records::Result<HttpClient> build_transfer_client(ServerConfig const& config);
    HttpClient(HttpClientConfig config, TimeLimit limit);

    HttpClientConfig m_config;
    TimeLimit m_limit;
    // Only the parsed certificates are shared: every request has its own handle and connection.
    std::shared_ptr<TlsTrust const> m_trust;
};

// For API requests: the whole-request limit.
records::Result<HttpClient> build_http_client(ServerConfig const& config);
// For storage transfers and downloads of packages and files: the stall limit.
records::Result<HttpClient> build_transfer_client(ServerConfig const& config);

} // namespace vensilor::network
