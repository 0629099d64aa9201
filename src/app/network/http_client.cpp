/*
 * Sends single HTTPS requests through libcurl and returns either the answer, whatever its status,
 * or an error. Each send checks the address and headers, sets up a fresh handle, and runs it to
 * the end on the calling thread. The callbacks share one Transfer, where they collect the answer
 * and note why they stopped; send reads those notes after the transfer, before libcurl's own code.
 * A client differs from another in its configuration and in whether time is limited for the whole
 * request or only while no bytes move.
 */
#include "app/network/http_client.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "app/network/ascii.hpp"
#include "base/stop_points.hpp"

namespace vensilor::network {

using records::AppError;
using records::Result;

namespace {

// 64 KiB, or 65536 bytes. It applies to answers outside 2xx, which are cut at this size rather
// than failed.
constexpr std::size_t error_body_limit = 64u << 10;
// Both the maker and the recogniser of the early-end error use this text, so they stay in step
// when it changes.
constexpr std::string_view body_ended_early_operation = "read the request body: it ends before its length";

// libcurl's global setup runs once per process, whichever thread comes first. A failure is
// remembered too: later calls return false without trying again.
bool global_init()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// CURLE_OK as the code means the failure was found here and not by libcurl, so the error carries
// no cause.
AppError network_error(std::string_view message, CURLcode code = CURLE_OK)
{
    // libcurl's fixed texts only: its error buffer may quote the address.
    if (code == CURLE_OK)
        return AppError::network(message);
    return AppError::network(message, static_cast<int>(code),
                             std::make_unique<records::ErrorCause>(curl_easy_strerror(code), static_cast<int>(code)));
}

// One deleter for three libcurl types: the overload for the pointer picks the matching release
// function.
struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl reads the address again with its own parser. The serialisation of a WHATWG URL reads
// the same way in both; this check makes sure of it for the host, which decides where the
// request and its token go.
bool curl_reads_same_host(std::string const& href, Url const& url)
{
    std::unique_ptr<CURLU, CurlFree> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, href.c_str(), 0) != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
        return false;
    // The host text belongs to libcurl's allocator, so it is compared first and then released with
    // curl_free.
    bool const same = url.host && *url.host == host;
    curl_free(host);
    return same;
}

// The state of one send, living on its stack and reached by the callbacks through their context
// pointer. The request, handle and trust are borrowed and must outlive the transfer. The flags
// exist because libcurl reports a callback's refusal only as a general code, which would not tell
// one reason from another.
struct Transfer {
    HttpRequest const* request = nullptr;
    CURL* handle = nullptr;
    HttpResponse response;
    bool over_limit = false;
    bool sink_refused = false;
    bool stalled = false;
    std::optional<AppError> source_error;
    std::uint64_t source_sent = 0;
    TimeLimit limit = TimeLimit::WholeRequest;
    std::chrono::milliseconds stall_limit{0};
    curl_off_t last_progress = -1;
    std::chrono::steady_clock::time_point last_progress_at = std::chrono::steady_clock::now();
    TlsTrust const* trust = nullptr;
};

// libcurl passes one header line per call and treats a return value other than the full size as a
// failure, so lines that are skipped still count as consumed.
size_t on_header(char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer's headers are not the final answer's.
        transfer.response.headers.clear();
        return size * count;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // The blank line that ends the headers has no colon and is dropped here.
    auto const colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return size * count;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    transfer.response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return size * count;
}

// The status line has been read before any body arrives, so the status can choose the route: a 2xx
// body goes to the sink if there is one, otherwise into memory up to body_limit. The sink has no
// size limit here, and response.body then stays empty. Returning 0 for a piece that holds bytes
// makes libcurl end the transfer.
size_t on_body(char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    std::string_view const piece(data, size * count);
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    bool const success = status >= 200 && status <= 299;
    if (success && transfer.request->body_sink) {
        if (!transfer.request->body_sink(piece)) {
            transfer.sink_refused = true;
            return 0;
        }
        return piece.size();
    }
    std::size_t const limit = success ? transfer.request->body_limit : error_body_limit;
    // The stored body never exceeds the limit, so the subtraction below cannot wrap. With 60000
    // bytes of a refusal held and 10000 arriving, 5536 are kept.
    if (transfer.response.body.size() + piece.size() > limit) {
        if (success) {
            transfer.over_limit = true;
            return 0;
        }
        // The text of a refusal is only ever looked at for its start.
        transfer.response.body.append(piece.substr(0, limit - transfer.response.body.size()));
        // The whole piece is reported as taken although part was dropped; a smaller count would
        // fail the transfer and lose the refusal's status.
        return piece.size();
    }
    transfer.response.body.append(piece);
    return piece.size();
}

// Fills libcurl's buffer from the source in reads of at most `body_read_size`, so that a large
// body still goes out in full TLS records.
size_t on_read(char* buffer, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    auto const& source = *transfer.request->body_source;
    std::size_t const room = size * count;
    std::size_t filled = 0;
    // Once the declared length has been sent the loop does not run, and the returned 0 tells
    // libcurl that the body is complete.
    while (filled < room && transfer.source_sent < source.length) {
        // The smallest of three bounds: free buffer space, the size of one read, and what remains
        // of the declared length. With 90 of 100 bytes sent, at most 10 are asked for.
        std::size_t const most = static_cast<std::size_t>(
            std::min<std::uint64_t>({room - filled, body_read_size, source.length - transfer.source_sent}));
        auto got = source.read(buffer + filled, most);
        if (!got) {
            transfer.source_error = std::move(got.error());
            return CURL_READFUNC_ABORT;
        }
        // The length was already announced to the server, so a source that runs dry early must
        // abort instead of passing for a normal end.
        if (*got == 0) {
            transfer.source_error = body_source_ended_early();
            return CURL_READFUNC_ABORT;
        }
        // Checked before the count is added, so filled cannot pass room and source_sent cannot
        // pass the length.
        if (*got > most) {
            transfer.source_error = AppError::network("the request body gave more than it was asked");
            return CURL_READFUNC_ABORT;
        }
        filled += *got;
        transfer.source_sent += *got;
    }
    return filled;
}

// Ends a transfer whose byte total, both directions together, has not changed for stall_limit. A
// slow transfer that keeps moving may take any time. Since last_progress starts at -1, the first
// call always counts as progress, even with 0 bytes, and starts the clock. A return value of 1
// makes libcurl abort.
int on_progress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.limit != TimeLimit::Stall)
        return 0;
    auto const now = std::chrono::steady_clock::now();
    curl_off_t const progress = downloaded + uploaded;
    if (progress != transfer.last_progress) {
        transfer.last_progress = progress;
        transfer.last_progress_at = now;
        return 0;
    }
    if (now - transfer.last_progress_at >= transfer.stall_limit) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
}

// The connection verifies against the process's parsed trust in place of a store of its own.
CURLcode on_ssl_context(CURL*, void* ssl_context, void* context)
{
    auto const& trust = *static_cast<Transfer*>(context)->trust;
    // A code other than CURLE_OK makes libcurl give up the connection, so a failed installation
    // ends the request instead of going on without the trust.
    return install_tls_trust(trust, ssl_context) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

} // namespace

AppError body_source_ended_early() { return AppError::io_errno(ENODATA, body_ended_early_operation); }

// The errno alone would not be enough, since another I/O failure may carry ENODATA too; the kind,
// the code and the start of the text must all match.
bool is_body_source_ended_early(AppError const& error)
{
    auto const* cause = error.source();
    return error.is(records::ErrorKind::Io) && cause && cause->code() == ENODATA
        && cause->text().starts_with(body_ended_early_operation);
}

// Each result is a string literal, hence zero-terminated. The send method relies on that when it
// hands data() to libcurl.
std::string_view method_name(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return "GET";
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Put:
        return "PUT";
    case HttpMethod::Patch:
        return "PATCH";
    case HttpMethod::Delete:
        return "DELETE";
    }
    return "GET";
}

// When a header is repeated, the first one received wins. The value is returned as a copy.
std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (auto const& header : headers)
        if (equals_ignoring_ascii_case(header.name, name))
            return header.value;
    return std::nullopt;
}

// Allows tab and printable ASCII. A carriage return or line feed would end the header line and let
// the rest of the value be read as another header. Empty text passes.
bool is_sendable_header_value(std::string_view value)
{
    for (char c : value) {
        auto const byte = static_cast<unsigned char>(c);
        if (c != '\t' && (byte < 0x20 || byte > 0x7E))
            return false;
    }
    return true;
}

// The characters HTTP allows in a token. Colon and blank are not among them, so the name always
// ends where the separator begins.
bool is_header_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool const alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// The parameter has been moved from by the time the trust is made, so it is taken from m_config,
// which must therefore be declared before m_trust.
HttpClient::HttpClient(HttpClientConfig config, TimeLimit limit)
    : m_config(std::move(config))
    , m_limit(limit)
    , m_trust(shared_tls_trust(m_config.extra_ca_pem))
{
}

Result<HttpClient> build_http_client(ServerConfig const& config)
{
    if (!global_init())
        return network_error("the HTTP client could not start");
    return HttpClient(config.http, TimeLimit::WholeRequest);
}

// Suited to large bodies: there is no limit on the total time, only the connect timeout and the
// stall limit.
Result<HttpClient> build_transfer_client(ServerConfig const& config)
{
    if (!global_init())
        return network_error("the HTTP client could not start");
    return HttpClient(config.http, TimeLimit::Stall);
}

// Nothing of the client is changed, and handle, headers and transfer state are made anew for each
// call. A 4xx or 5xx status is a successful result here; judging it is left to the caller.
Result<HttpResponse> HttpClient::send(HttpRequest const& request) const
{
    if (request.url.scheme != "https" || !request.url.host)
        return network_error("only HTTPS addresses are requested");
    // A fragment is not part of an HTTP request, so it is removed from a copy and the caller's Url
    // stays as it was.
    std::string const href = [&] {
        Url without_fragment = request.url;
        without_fragment.fragment.reset();
        return without_fragment.href();
    }();
    if (!curl_reads_same_host(href, request.url))
        return network_error("the address reads differently to the HTTP client");

    std::unique_ptr<curl_slist, CurlFree> headers;
    auto const add_header = [&](std::string const& line) {
        // Append returns the head of the list, or null with the old list untouched. The old
        // pointer is therefore released only after success; a reset without the release would free
        // the very list that was just extended.
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (appended == nullptr)
            return false;
        (void)headers.release();
        headers.reset(appended);
        return true;
    };
    bool has_accept = false;
    bool has_content_type = false;
    for (auto const& header : request.headers) {
        if (!is_header_name(header.name) || !is_sendable_header_value(header.value))
            return network_error("a request header holds a character that may not be sent");
        has_accept = has_accept || equals_ignoring_ascii_case(header.name, "Accept");
        has_content_type = has_content_type || equals_ignoring_ascii_case(header.name, "Content-Type");
        // "Name;" is libcurl's form of a header with an empty value; "Name:" would remove it.
        if (!add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
            return network_error("the request could not be built");
    }
    // A header given with no value removes libcurl's own one.
    if ((!has_accept && !add_header("Accept:")) || !add_header("Expect:")
        || (!has_content_type && !add_header("Content-Type:")))
        return network_error("the request could not be built");

    // Declared after the header list, so it is cleaned up first: libcurl keeps a pointer to that
    // list and makes no copy.
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle)
        return network_error("the HTTP client could not start");
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.request = &request;
    transfer.handle = curl;
    transfer.limit = m_limit;
    transfer.stall_limit = m_config.stall_limit;
    transfer.trust = m_trust.get();

    curl_easy_setopt(curl, CURLOPT_URL, href.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect comes back as an ordinary 3xx answer, so the headers, the token among them, are
    // not sent on to another address.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops libcurl from collapsing "." and ".." segments, so the path goes out as it was
    // serialised.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // This option and the next give every request its own connection, neither left for later use
    // nor taken from an earlier one.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    // Keeps libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl loads nothing itself: the SSL context callback gives the shared trust.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_config.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_config.connect_timeout.count()));
    if (m_limit == TimeLimit::WholeRequest)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_config.request_timeout.count()));
    // Progress calls are off by default in libcurl; without this line on_progress would not run
    // and a stall would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    // POST, PUT and PATCH count as having a body even when none was given, so they go out with a
    // length of 0.
    bool const has_body = request.body.has_value() || request.body_source.has_value()
        || request.method == HttpMethod::Post || request.method == HttpMethod::Put
        || request.method == HttpMethod::Patch;
    // If both a source and a body are set, the source is used.
    if (request.body_source) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_source->length));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        // Upload mode already sends PUT, so only the other methods need their name set.
        if (request.method != HttpMethod::Put)
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
    } else if (has_body) {
        // libcurl reads the body during the transfer: it must be the request's own buffer.
        static constexpr char no_body[] = "";
        // The pointer must not be null even for an empty body: libcurl would then ask its read
        // callback for the data.
        char const* data = request.body ? request.body->data() : no_body;
        auto const size = request.body ? request.body->size() : 0;
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
        // The explicit size lets a body contain zero bytes; libcurl would otherwise measure it as
        // a C string.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        if (request.method != HttpMethod::Post)
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        if (request.method != HttpMethod::Get)
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
    }

    // Without the query: a presigned one is a credential.
    std::string const step = std::string(method_name(request.method)) + " " + href.substr(0, href.find('?'));
    base::durable_step("before " + step);
    CURLcode const code = curl_easy_perform(curl);
    base::durable_step("after " + step);
    // The callbacks' own reasons are examined before the code, because an aborted transfer also
    // sets a code and would be reported merely as a failed request.
    if (transfer.source_error)
        return std::move(*transfer.source_error);
    if (transfer.over_limit)
        return network_error("the answer is larger than the program accepts");
    if (transfer.sink_refused)
        return network_error("the answer's body could not be kept");
    if (transfer.stalled)
        return network_error("the transfer stalled", CURLE_OPERATION_TIMEDOUT);
    if (code != CURLE_OK)
        return network_error("the request failed", code);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl gives 0 when it received no status. The upper bound also keeps the value within the
    // 16 bits it is stored in.
    if (status < 100 || status > 999)
        return network_error("the answer has no status");
    transfer.response.status = static_cast<std::uint16_t>(status);
    return std::move(transfer.response);
}

} // namespace vensilor::network
