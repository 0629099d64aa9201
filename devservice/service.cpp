/*
 * Runs a local HTTPS service that answers as a workspace host and as storage hosts, with scripted
 * faults and a record of its requests. Service::start loads keys, demo data and saved state,
 * registers the routes, binds, and starts the listener thread. Worker threads bring each request
 * to Core::dispatch, which chooses the host kind, applies a fault, runs a route and records the
 * outcome. Where state may have changed, save_state appends the difference to a journal, and a
 * flusher syncs it to disk later. Code that needs save_mutex together with mutex or journal_mutex
 * takes save_mutex first.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <thread>
#include <utility>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "devservice/core.hpp"
#include "devservice/crypto.hpp"
#include "devservice/state_file.hpp"
#include "devservice/workspace_changes.hpp"

namespace vensilor::devservice {

namespace {

// Set by CountingQueue before a connection's job runs and read by dispatch. This works because the
// library serves a whole connection as one job on one thread.
thread_local std::uint64_t current_connection = 0;
// Set for a request that came with neither Content-Length nor Transfer-Encoding.
thread_local bool length_absent = false;

// The server's worker pool, counting connections and naming the one each thread serves.
class CountingQueue final : public httplib::TaskQueue {
public:
    CountingQueue(std::atomic<std::uint64_t>& counter, std::size_t threads)
        : m_counter(counter)
        , m_pool(threads)
    {
    }

    void enqueue(std::function<void()> fn) override
    {
        // Numbered when the connection is queued, not when a worker picks it up, so the numbers
        // follow the order of arrival. The first is one above the counter's starting value.
        const std::uint64_t id = ++m_counter;
        m_pool.enqueue([fn = std::move(fn), id] {
            current_connection = id;
            fn();
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    // Refers to a counter owned by Service::Core, which must outlive the queue.
    std::atomic<std::uint64_t>& m_counter;
    httplib::ThreadPool m_pool;
};

std::string lower(std::string text)
{
    // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF,
    // which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Gives the host in lower case without its port: "LocalHost:8443" becomes "localhost". A name with
// a closing bracket is an IPv6 literal, whose colons are not port separators, so it is left whole.
std::string host_name_of(httplib::Request const& req)
{
    std::string host = lower(req.get_header_value("Host"));
    if (auto const colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
        host.resize(colon);
    return host;
}

std::optional<HostKind> host_kind(std::string const& host)
{
    if (host == workspace_host || host == "localhost" || host == "127.0.0.1")
        return HostKind::workspace;
    // The length test asks for at least one character before the suffix, so the bare suffix is not
    // a storage host.
    if (host.size() > std::string_view(storage_suffix).size() && host.ends_with(storage_suffix))
        return HostKind::storage;
    return std::nullopt;
}

// UTC in the compact form of X-Amz-Date: 0 gives "19700101T000000Z". That is 16 characters, which
// with the terminator fits the buffer of 20.
std::string amz_date(std::int64_t unix_seconds)
{
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[20];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

std::optional<std::int64_t> parse_amz_date(std::string const& text)
{
    std::tm parts{};
    // strptime stops once its format is used up and does not object to trailing text, so the
    // length is checked separately.
    if (text.size() != 16 || !strptime(text.c_str(), "%Y%m%dT%H%M%SZ", &parts))
        return std::nullopt;
    return static_cast<std::int64_t>(timegm(&parts));
}

// The text under a presigned address's signature. presign and check_presign both build it here, so
// they cannot drift apart; the host goes in without a port.
std::string presign_input(std::string const& method, std::string const& host, std::string const& path,
                          std::string const& date, std::string const& expires)
{
    return method + "\n" + host + "\n" + path + "\n" + date + "\n" + expires;
}

// Looks at the first byte alone: a body of {"a":1} is taken as JSON, while an empty one, or one
// that starts with a space, is plain text.
std::string default_content_type(std::string const& body)
{
    return !body.empty() && (body.front() == '{' || body.front() == '[') ? "application/json" : "text/plain";
}

// When the bytes cannot be read, the error is printed and the file is still returned, with empty
// bytes, so callers keep its metadata.
ServedFile served(BlobStore const& blobs, StoredFile const& file)
{
    auto bytes = blobs.read(file.content);
    if (!bytes)
        std::fprintf(stderr, "vensilor-devservice: %s\n", bytes.error().c_str());
    return {file.uuid,   file.client, file.folder, file.name, bytes ? std::move(bytes.value()) : std::string(),
            file.version};
}

// With a state file, the blobs live beside it.
std::filesystem::path blob_folder(std::filesystem::path const& state_file)
{
    // For example, run/state.json keeps its blobs in run/state.json.files.
    return state_file.parent_path() / (state_file.filename().string() + ".files");
}

// The seed's bytes, made in memory from the demo data, go into files too, so that the state
// document can name them.
Status keep_on_disk(Workspace& ws, BlobStore& blobs)
{
    for (StoredFile& file : ws.files)
        for (Blob& blob : file.content) {
            // A blob without bytes in memory needs no move. On a failure the loop ends at once,
            // with the blobs before it already replaced.
            if (!blob.memory)
                continue;
            auto kept = blobs.keep(*blob.memory);
            if (!kept)
                return Failure{kept.error()};
            blob = std::move(kept.value());
        }
    return Done{};
}

// Reads the state file, when there is one, with its blobs.
Result<std::optional<SavedState>> read_saved_state(Settings const& settings, Workspace& seed, BlobStore& blobs)
{
    // Without a state file nothing is read or created, and blobs stays as the caller made it.
    if (settings.state_file.empty())
        return std::optional<SavedState>();
    blobs = BlobStore(blob_folder(settings.state_file));
    if (auto made = blobs.create(); !made)
        return Failure{made.error()};
    if (auto kept = keep_on_disk(seed, blobs); !kept)
        return Failure{kept.error()};
    if (is_first_format(settings.state_file)) {
        // Said before the long part, so that whoever waits for the service knows why.
        std::printf("vensilor-devservice: moving the bytes of the first-format %s into %s, once\n",
                    settings.state_file.c_str(), blob_folder(settings.state_file).c_str());
        std::fflush(stdout);
    }
    auto read = read_state(settings.state_file, blobs);
    if (!read)
        return read;
    // The seed's names count along with the saved workspace's: a later reset() goes back to the
    // seed, so its bytes must remain even if the saved state no longer uses them.
    BlobNames referenced;
    seed.add_blob_names(referenced);
    if (read.value())
        read.value()->workspace.add_blob_names(referenced);
    if (auto adopted = blobs.adopt(referenced); !adopted)
        return Failure{settings.state_file.string() + ": " + adopted.error()
                       + "; scripts/run --fresh (or removing the file) starts from the demo data again"};
    // Lost journal lines are reported but do not stop the start; the state goes on from the last
    // change that could be replayed.
    if (read.value() && read.value()->replayed.dropped > 0)
        std::fprintf(stderr,
                     "vensilor-devservice: %s: left out its last %zu changes, as %s (a system crash leaves that)\n",
                     journal_file(settings.state_file).c_str(), read.value()->replayed.dropped,
                     read.value()->replayed.why.c_str());
    return read;
}

// A request that may change the state: every one but a read, and the connect page, which makes a
// sign-in code. The admin route's faults and request record are not state.
bool may_change_state(httplib::Request const& req, HostKind kind)
{
    if (kind == HostKind::workspace
        && (req.path.starts_with("/admin/faults") || req.path.starts_with("/admin/requests")))
        return false;
    if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS")
        return kind == HostKind::workspace && req.path == "/desktop/connect";
    return true;
}

} // namespace

void reply_json(httplib::Response& res, int status, json const& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, std::string const& code, std::string const& message)
{
    reply_json(res, status, json{{"code", code}, {"message", message}});
}

// Code and message go into the XML as they are, so callers must pass text that needs no escaping.
void reply_storage_error(httplib::Response& res, int status, std::string const& code, std::string const& message)
{
    res.status = status;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message
                        + "</Message></Error>",
                    "application/xml");
}

// Depends on port, which start() fills in once the socket is bound. With a requested port of 0, an
// origin built earlier would not name the real one.
std::string Service::Core::workspace_origin() const
{
    return "https://" + std::string(workspace_host) + ":" + std::to_string(port);
}

std::string Service::Core::storage_origin() const
{
    return "https://" + std::string(storage_bucket_host) + ":" + std::to_string(port);
}

// The query has the shape of an AWS Signature V4 address, but the signature is a plain HMAC over
// presign_input. It covers method, host, path, date and lifetime. The path must already be
// percent-encoded as a client will send it, since check_presign compares against the raw target.
std::string Service::Core::presign(std::string const& method, std::string const& path) const
{
    const std::string date = amz_date(unix_now());
    const std::string expires = std::to_string(settings.address_lifetime.count());
    const std::string signature
        = crypto::hmac_sha256_hex(presign_secret, presign_input(method, storage_bucket_host, path, date, expires));
    return storage_origin() + path + "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=DEVSERVICE%2F"
        + date.substr(0, 8) + "%2Flocal%2Fs3%2Faws4_request&X-Amz-Date=" + date + "&X-Amz-Expires=" + expires
        + "&X-Amz-SignedHeaders=host&X-Amz-Signature=" + signature;
}

PresignCheck Service::Core::check_presign(httplib::Request const& req) const
{
    const std::string date = req.get_param_value("X-Amz-Date");
    const std::string expires = req.get_param_value("X-Amz-Expires");
    // A HEAD is checked as a GET, so an address signed for reading serves both.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    const std::string expected = crypto::hmac_sha256_hex(
        presign_secret, presign_input(method, host_name_of(req), raw_path(req), date, expires));
    // Compared before the date is parsed, so altering the date or lifetime of an address gives
    // bad_signature and not expired.
    if (!crypto::equal_in_constant_time(expected, req.get_param_value("X-Amz-Signature")))
        return PresignCheck::bad_signature;
    auto const issued = parse_amz_date(date);
    // At most nine digits pass, which keeps std::stoll from throwing on the line below and the sum
    // far from overflow.
    if (!issued || expires.empty() || expires.size() > 9
        || !std::all_of(expires.begin(), expires.end(), [](unsigned char c) { return std::isdigit(c); }))
        return PresignCheck::bad_signature;
    // The last second still counts: issued at 1000 with a lifetime of 60, an address works at 1060
    // and is expired at 1061.
    if (unix_now() > *issued + std::stoll(expires))
        return PresignCheck::expired;
    return PresignCheck::valid;
}

namespace {

// The server library listens with a backlog of 5, so a burst of new connections beyond it waits
// for the clients' SYN retries, a second or more. Listening again on the same socket, found by
// its port, lets a burst of them in at once.
void widen_backlog(int port)
{
    // Tries the descriptors up to 1023. Closed ones and those that are not sockets make getsockopt
    // fail and are passed over, as are sockets that do not listen.
    for (int fd = 0; fd < 1024; ++fd) {
        int accepting = 0;
        socklen_t size = sizeof accepting;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || !accepting)
            continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET
            && ntohs(address.sin_port) == port)
            ::listen(fd, 256);
    }
}

} // namespace

// Compiles the pattern once, at registration. dispatch takes the first route that fits host, path
// and method, so where two patterns overlap, the order of the add() calls decides.
void Service::Core::add(std::string method, HostKind host, std::string const& pattern, Handler handler)
{
    routes.push_back(Route{std::move(method), host, std::regex(pattern), std::move(handler)});
}

// A duration of zero means waiting until the service stops. Sleeping in 20 ms steps lets a stop
// through quickly but rounds waits up: 50 ms takes three steps, about 60 ms.
void Service::Core::sleep_unless_stopping(std::chrono::milliseconds duration) const
{
    auto const until = std::chrono::steady_clock::now() + duration;
    bool const forever = duration.count() == 0;
    while (!stopping && (forever || std::chrono::steady_clock::now() < until))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Parks the request's worker thread until release_held() or a stop. Both changes of held are
// announced, because wait_for_held() sleeps on the same condition variable.
void Service::Core::hold_until_released()
{
    std::unique_lock lock(hold_mutex);
    ++held;
    hold_changed.notify_all();
    // Waiting for the counter to move, and not for a flag, lets one release free the requests held
    // at that moment, while a request that arrives afterwards waits for the next release.
    auto const release = releases;
    // The stop flag is not under the lock: it is looked at again every 20 ms.
    while (!stopping && releases == release)
        hold_changed.wait_for(lock, std::chrono::milliseconds(20));
    --held;
    hold_changed.notify_all();
}

// The path of every request: record it, find the host kind, take a fault, run the route, then save
// and record through finish(). Each way out must go through finish(), or through keep_record() as
// a dropped connection does, or the request would be missing from the log.
void Service::Core::dispatch(httplib::Request const& req, httplib::Response& res)
{
    RecordedRequest record;
    record.connection = current_connection;
    record.method = req.method;
    record.target = req.target;
    record.version = req.version;
    record.host = req.get_header_value("Host");
    // Leaves out the Content-Length that the pre-routing handler added, so the record shows the
    // headers the client really sent.
    for (auto const& [name, value] : req.headers)
        if (!(length_absent && lower(name) == "content-length"))
            record.headers.emplace_back(name, value);
    record.body_size = req.body.size();

    auto const kind = host_kind(host_name_of(req));
    // Storage bodies are recorded by size alone. A request for an unknown host has no kind, so its
    // body is kept.
    if (kind != HostKind::storage)
        record.body = req.body;
    // The sequence number is given under the same lock as the append, so numbers and log order
    // agree. The callback runs after the lock is released, so it may call Service::requests()
    // without a deadlock.
    auto const keep_record = [&] {
        {
            std::lock_guard lock(log_mutex);
            record.sequence = next_sequence++;
            log.push_back(record);
        }
        if (settings.on_request)
            settings.on_request(record);
    };
    // Runs before the answer leaves, because the library writes the response after dispatch
    // returns. A client that has its answer therefore finds its request already in the log.
    auto const finish = [&] {
        if (kind && may_change_state(req, *kind))
            save_state();
        record.status = res.status;
        keep_record();
    };

    if (!kind) {
        res.status = 421;
        res.set_content("This service answers only " + std::string(workspace_host) + " and hosts under "
                            + storage_suffix + "\n",
                        "text/plain");
        return finish();
    }

    Call call{req, res, *kind, {}, std::nullopt};
    const std::string path = raw_path(req);
    bool const admin = *kind == HostKind::workspace && path.starts_with("/admin/");
    // Admin requests never take a fault; otherwise a script that matches widely could block the
    // route that manages the scripts or use itself up there.
    if (!admin) {
        call.fault = faults.take(req.method == "HEAD" ? "GET" : req.method, *kind, path);
    }
    if (call.fault) {
        FaultScript const& fault = *call.fault;
        record.fault = action_name(fault.action);
        switch (fault.action) {
        // The scripted answer replaces the route entirely. Content-Type is held back from the loop
        // and handed to set_content, which sets that header itself.
        case FaultAction::respond:
            res.status = fault.status;
            for (auto const& [name, value] : fault.headers)
                if (lower(name) != "content-type")
                    res.set_header(name, value);
            {
                auto const type = std::find_if(fault.headers.begin(), fault.headers.end(),
                                               [](auto const& h) { return lower(h.first) == "content-type"; });
                res.set_content(fault.body,
                                type != fault.headers.end() ? type->second : default_content_type(fault.body));
            }
            return finish();
        case FaultAction::two_factor:
            reply_error(res, 403, "two_factor_setup_required", "Your workspace requires two-factor authentication.");
            return finish();
        case FaultAction::drop:
            // Recorded before the client can see the connection go: a test that looks once its
            // call failed finds the request there.
            record.status = 0;
            keep_record();
            // Shuts the socket in both directions beneath TLS, so the client sees the connection
            // end without an answer. The 500 set afterwards has no way to reach it.
            if (req.ssl)
                ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
            res.status = 500;
            return;
        case FaultAction::delay:
            // A delay of zero becomes 1 ms, since sleep_unless_stopping takes zero to mean waiting
            // until the stop. The route then runs as usual.
            sleep_unless_stopping(fault.delay.count() > 0 ? fault.delay : std::chrono::milliseconds(1));
            break;
        case FaultAction::hold:
            hold_until_released();
            break;
        // Nothing happens yet for these four: the route runs normally. The stall is applied to its
        // finished answer further down, and handlers can see the fault in call.fault.
        case FaultAction::stall:
        case FaultAction::hold_reading:
        case FaultAction::wrong_etag:
        case FaultAction::expired_address:
            break;
        }
    }

    // A HEAD runs the GET handler; the library then sends the headers without the body.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    bool path_known = false;
    bool answered = false;
    for (Route const& route : routes) {
        if (route.host != *kind)
            continue;
        std::smatch match;
        if (!std::regex_match(path, match, route.pattern))
            continue;
        // Remembers that the path exists under some method, which later decides between 405 and
        // 404.
        path_known = true;
        if (route.method != method)
            continue;
        // Group 0 is the whole path, so the parameters start at 1. An optional group that did not
        // take part adds an empty string, which keeps the later positions steady.
        for (std::size_t i = 1; i < match.size(); ++i)
            call.params.push_back(match[i].str());
        // An exception from a handler turns into a 500 for this request, and the steps after the
        // loop, saving and recording included, still run.
        try {
            route.handler(call);
        } catch (std::exception const& e) {
            reply_error(res, 500, "server_error", e.what());
        }
        answered = true;
        break;
    }
    if (!answered) {
        int const status = path_known ? 405 : 404;
        if (*kind == HostKind::storage)
            reply_storage_error(res, status, path_known ? "MethodNotAllowed" : "NoSuchKey",
                                path_known ? "The specified method is not allowed against this resource."
                                           : "The specified key does not exist.");
        else
            reply_error(res, status, path_known ? "method_not_allowed" : "not_found",
                        path_known ? "This method is not allowed here" : "Nothing is here");
    }

    // Announces the full length but sends just the first part, then waits and breaks off, so the
    // client sees a transfer that hangs and ends short.
    if (call.fault && call.fault->action == FaultAction::stall) {
        // Shared ownership, because the library calls the provider after dispatch has returned and
        // res.body has been emptied.
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        // Half the body unless the script says otherwise, and never more than there is: 1000 bytes
        // are cut at 500, and a stall_after of 5000 is brought down to 1000.
        const std::size_t cut = std::min(call.fault->stall_after.value_or(body->size() / 2), body->size());
        std::string type = res.get_header_value("Content-Type");
        // Removed because set_content_provider adds its own Content-Type, and the answer would
        // otherwise carry two.
        res.headers.erase("Content-Type");
        auto const delay = call.fault->delay;
        res.set_content_provider(
            body->size(), type.empty() ? "application/octet-stream" : type,
            [this, body, cut, delay](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // The library may ask for the body in pieces, so each write is capped at the bytes
                // left before the cut. From the cut on, the provider waits and returns false,
                // which makes the library give up the connection.
                if (offset < cut) {
                    sink.write(body->data() + offset, std::min(length, cut - offset));
                    return true;
                }
                sleep_unless_stopping(delay);
                return false;
            });
    }
    finish();
}

// On failure the error answer is already in call.res, so a caller that gets nullopt should simply
// return. The prefix test lets "application/json; charset=utf-8" through.
std::optional<json> json_body(Call& call)
{
    const std::string type = lower(call.req.get_header_value("Content-Type"));
    if (!type.starts_with("application/json")) {
        reply_error(call.res, 415, "unsupported_media_type", "Send the body as application/json");
        return std::nullopt;
    }
    // With exceptions switched off, the parser reports bad input as a discarded value, which is
    // tested next.
    json body = json::parse(call.req.body, nullptr, false);
    if (body.is_discarded()) {
        reply_error(call.res, 400, "invalid_json", "The body is not JSON");
        return std::nullopt;
    }
    return body;
}

// False means that the 401 is already written and the handler should return. The lock covers the
// token lookup alone, so a caller that goes on to read the workspace must lock again.
bool is_signed_in(Service::Core& core, Call& call)
{
    const std::string header = call.req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.starts_with(prefix)) {
        std::lock_guard lock(core.mutex);
        if (core.ws.tokens.contains(header.substr(prefix.size())))
            return true;
    }
    reply_error(call.res, 401, "unauthenticated", "Sign in to continue");
    return false;
}

// Page 1 when the parameter is missing; otherwise nullopt, with a 400 already written, for
// anything but 1 to 4294967295.
std::optional<std::uint32_t> page_number(Call& call)
{
    if (!call.req.has_param("page"))
        return 1;
    const std::string text = call.req.get_param_value("page");
    // Ten digits are enough for the largest 32-bit number and small enough that std::stoull cannot
    // overflow. So 4294967296 parses, and the range test below turns it down.
    bool const digits = !text.empty() && text.size() <= 10
        && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    unsigned long long const value = digits ? std::stoull(text) : 0;
    if (!digits || value < 1 || value > 0xffffffffULL) {
        reply_error(call.res, 400, "invalid_page", "page must be a whole number from 1");
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Has meaning only on the worker thread that is handling the request, since the flag is
// thread-local.
bool came_without_length() { return length_absent; }

std::optional<std::string> path_uuid(std::string const& text) { return crypto::canonical_uuid(text); }

// The target as sent, before percent-decoding, which routes and presigned signatures both rely on.
// Without a '?', find gives npos and the whole target is returned.
std::string raw_path(httplib::Request const& req) { return req.target.substr(0, req.target.find('?')); }

Service::Service(std::unique_ptr<Core> core)
    : m_core(std::move(core))
{
}

// The listener must be joined before its std::thread is destroyed, or the program would terminate.
Service::~Service() { stop(); }

// Everything that can fail comes before the listener thread starts, so an early return just
// destroys the Core. The order matters: saved state needs the loaded workspace, and the origins
// need the bound port.
Result<std::unique_ptr<Service>> Service::start(Settings settings)
{
    if (settings.output_dir.empty())
        return Failure{"the service needs an output folder for its key material"};
    auto core = std::make_unique<Core>();
    auto keys = ensure_keys(settings.output_dir);
    if (!keys)
        return Failure{keys.error()};
    auto workspace = load_workspace(settings.data_file);
    if (!workspace)
        return Failure{workspace.error()};
    auto saved = read_saved_state(settings, workspace.value(), core->blobs);
    if (!saved)
        return Failure{saved.error()};

    // Moved into the queue first, then cleared, so the settings kept in the Core do not hold
    // emptied scripts.
    for (FaultScript& fault : settings.faults)
        core->faults.add(std::move(fault));
    settings.faults.clear();
    core->settings = std::move(settings);
    core->keys = std::move(keys.value());
    // Copied after read_saved_state has moved the seed's bytes into files and before the workspace
    // may be moved from below. reset() depends on this copy.
    core->seed = workspace.value();
    if (saved.value()) {
        core->ws = std::move(saved.value()->workspace);
        core->presign_secret = std::move(saved.value()->presign_secret);
        core->generation = saved.value()->generation;
    } else {
        core->ws = std::move(workspace.value());
        // A fresh secret means that addresses signed by an earlier run no longer verify; with a
        // saved state the old secret is carried on.
        core->presign_secret = crypto::random_bytes(32);
    }
    if (!core->settings.state_file.empty()) {
        // Whatever was read, in whatever format, goes on from a document of its own and an empty
        // journal.
        core->written = core->ws;
        if (auto whole = core->write_whole_state(); !whole)
            return Failure{whole.error()};
        // The flusher holds a bare pointer to the Core, so stop() destroys it while the Core still
        // exists.
        core->flusher = std::make_unique<Flusher>([raw = core.get()] { raw->flush_state(); });
    }
    if (core->settings.admin_route == AdminRoute::on) {
        // A new token at each start, so one read from the file during an earlier run stops
        // working.
        core->admin_token = crypto::random_token();
        if (auto w = write_file(core->settings.output_dir / admin_token_file_name, core->admin_token + "\n",
                                FileSecrecy::owner_only);
            !w)
            return Failure{w.error()};
    }

    core->server = std::make_unique<httplib::SSLServer>(core->keys.server.cert.get(), core->keys.server.key.get());
    if (!core->server->is_valid())
        return Failure{"the TLS server could not be set up"};
    // The Core lives on the heap and only its owning pointer moves into the Service, so the
    // address captured by the lambdas below stays good.
    Core* raw = core.get();
    // An open connection occupies one of the 64 workers for as long as it lasts, held and stalled
    // requests included.
    core->server->new_task_queue = [raw] { return new CountingQueue(raw->connections, 64); };
    // One second of idling ends a kept-alive connection, which gives its worker back.
    core->server->set_keep_alive_timeout(1);
    core->server->set_read_timeout(30);
    // Allows bodies of up to 64 MiB, or 67108864 bytes.
    core->server->set_payload_max_length(64ULL * 1024 * 1024);
    // Without it, an answer's last small write waits for the client's delayed ACK (about 40 ms),
    // which no real service adds; the program's client sets it too.
    core->server->set_tcp_nodelay(true);
    // The library's default shares the port (SO_REUSEPORT): a second service would bind beside a
    // running one and the kernel would split the connections between two different states.
    core->server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // A request without Content-Length or Transfer-Encoding has no body (RFC 9112, 6.3), but
    // cpp-httplib 0.11 would read one until the connection closes. Give it a length of 0.
    core->server->set_pre_routing_handler([](httplib::Request const& req, httplib::Response&) {
        length_absent = !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
        // The handler gets the request as const, so the cast is needed to add the header. It runs
        // on the same thread as dispatch, which reads length_absent to keep this header out of the
        // record.
        if (length_absent)
            const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One handler for all methods and paths: matching is left to dispatch, so faults, records and
    // the 404 and 405 answers work the same everywhere.
    auto const handle = [raw](httplib::Request const& req, httplib::Response& res) { raw->dispatch(req, res); };
    core->server->Get(".*", handle);
    core->server->Post(".*", handle);
    core->server->Put(".*", handle);
    core->server->Patch(".*", handle);
    core->server->Delete(".*", handle);
    core->server->Options(".*", handle);

    add_sign_in_routes(*core);
    add_browse_routes(*core);
    add_upload_routes(*core);
    add_storage_routes(*core);
    add_update_routes(*core);
    if (core->settings.admin_route == AdminRoute::on)
        add_admin_routes(*core);
    add_web_pages(*core);

    // Port 0 lets the system choose a free port, and the choice is kept in core->port for the
    // origins.
    if (core->settings.port == 0) {
        core->port = core->server->bind_to_any_port("127.0.0.1");
        if (core->port < 0)
            return Failure{"could not bind to a port on 127.0.0.1"};
    } else {
        if (!core->server->bind_to_port("127.0.0.1", core->settings.port))
            return Failure{"could not bind to 127.0.0.1:" + std::to_string(core->settings.port)};
        core->port = core->settings.port;
    }
    // Has to follow the binding, since it finds the socket by its port and by the fact that it
    // listens.
    widen_backlog(core->port);
    // The socket listens once bound, so clients may connect before the thread below runs.
    core->listener = std::thread([raw] { raw->server->listen_after_bind(); });
    // A stop() before the listen loop runs would be missed by it, and the join would hang.
    for (int i = 0; i < 500 && !raw->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::unique_ptr<Service>(new Service(std::move(core)));
}

// May be called again, as the destructor does after an explicit stop: the listener is then no
// longer joinable and the flusher is gone.
void Service::stop()
{
    if (!m_core || !m_core->server)
        return;
    // Raised first, so that requests which are sleeping or held return; the join below waits for
    // the workers to finish.
    m_core->stopping = true;
    m_core->server->stop();
    if (m_core->listener.joinable())
        m_core->listener.join();
    // Last, because requests that were still finishing could wake the flusher up to the join. A
    // later save_state flushes directly instead.
    m_core->flusher.reset();
}

int Service::port() const { return m_core->port; }
std::string Service::workspace_origin() const { return m_core->workspace_origin(); }
std::string Service::manifest_url() const { return m_core->workspace_origin() + "/desktop/stable/latest.json"; }
std::string const& Service::ca_pem() const { return m_core->keys.authority.cert_pem; }
std::string Service::update_public_key_file() const { return public_key_file(m_core->keys.update_key); }
std::string const& Service::admin_token() const { return m_core->admin_token; }

std::uint64_t Service::add_fault(FaultScript fault) { return m_core->faults.add(std::move(fault)); }
void Service::clear_faults() { m_core->faults.clear(); }

nlohmann::json Service::faults() const { return m_core->faults.list(); }

// Returns a copy made under the lock, so the caller can walk it while new requests are being
// logged.
std::vector<RecordedRequest> Service::requests() const
{
    std::lock_guard lock(m_core->log_mutex);
    return m_core->log;
}

void Service::clear_requests()
{
    std::lock_guard lock(m_core->log_mutex);
    m_core->log.clear();
}

std::uint64_t Service::connections() const { return m_core->connections; }

std::size_t Service::held() const
{
    std::lock_guard lock(m_core->hold_mutex);
    return m_core->held;
}

// Returns true as soon as at least count requests are held together, and false if the timeout
// passes first.
bool Service::wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_core->hold_mutex);
    return m_core->hold_changed.wait_for(lock, timeout, [&] { return m_core->held >= count; });
}

// Moves the counter that hold_until_released() compares, under the lock, so no waiter can miss the
// change between its test and its wait.
void Service::release_held()
{
    std::lock_guard lock(m_core->hold_mutex);
    ++m_core->releases;
    m_core->hold_changed.notify_all();
}

std::string Service::Core::issue_token(std::string const& device_id)
{
    // The lock below ends before save_state, which takes the same mutex itself.
    const std::string token = crypto::random_token();
    {
        std::lock_guard lock(mutex);
        ws.tokens[token] = DeviceToken{device_id, "Linux"};
    }
    save_state();
    return token;
}

// Must be called without mutex held. It takes the difference between written and ws under that
// lock, then does the file work after letting it go, so that other requests do not wait for the
// disk.
void Service::Core::save_state()
{
    if (settings.state_file.empty())
        return;
    // Held for the whole save, so that changes reach the journal in the order in which they were
    // taken from the workspace.
    std::lock_guard order(save_mutex);
    json changes;
    {
        std::lock_guard lock(mutex);
        changes = take_changes(written, ws);
    }
    // Even without new changes the work goes on after a failed write, because written is then
    // ahead of what the files hold.
    if (changes.empty() && !journal_behind)
        return;
    Status kept = Done{};
    // Starts a new document once the journal outgrows both the limit and the document. With a
    // limit of 1 MiB and a document of 3 MiB, the journal may reach 3 MiB first, so a large
    // document is not rewritten for a few small changes.
    if (journal_behind || journal.size() > std::max(settings.journal_limit, document_size)) {
        kept = write_whole_state();
    } else {
        std::lock_guard lock(journal_mutex);
        kept = journal.append(changes);
    }
    // A demo that cannot keep its state still serves; the next change writes it whole.
    journal_behind = !kept;
    if (!kept) {
        std::fprintf(stderr, "vensilor-devservice: %s\n", kept.error().c_str());
        return;
    }
    if (flusher)
        flusher->wake();
    else
        flush_state(); // a change after the stop
}

// Writes blobs, then the document, then an empty journal, both of these under the next generation
// number. The members change after all three succeed, so a failure leaves the old generation and
// journal in use. Apart from start(), where no other thread runs yet, the caller holds save_mutex.
Status Service::Core::write_whole_state()
{
    if (auto synced = blobs.sync_written(); !synced)
        return synced;
    // Writes written and not ws, so requests can go on changing the workspace meanwhile without
    // mutex being held.
    auto size = write_state(settings.state_file, written, presign_secret, generation + 1);
    if (!size)
        return Failure{size.error()};
    auto begun = StateJournal::begin(settings.state_file, generation + 1);
    if (!begun)
        return Failure{begun.error()};
    ++generation;
    document_size = size.value();
    std::lock_guard lock(journal_mutex);
    journal = std::move(begun.value());
    return Done{};
}

// Syncs in three steps: note the journal and blob names under the locks, sync blobs and journal
// without them, then lock again to collect unused blobs. A failed sync returns before the
// collecting, so no blob is let go on the strength of lines that may not be on disk.
void Service::Core::flush_state()
{
    // What the lines flushed below name, with the journal to flush: a blob that a later line lets
    // go of is kept until that line is flushed too, so a crash before it reads a state whose
    // blobs are all there.
    BlobNames named;
    // A copy of the handle, so the slow sync runs without journal_mutex and save_state can keep
    // appending.
    StateJournal current;
    {
        std::lock_guard order(save_mutex);
        written.add_blob_names(named);
        std::lock_guard lock(journal_mutex);
        current = journal;
    }
    // The bytes before the lines that name them. The system may still write a line first on its
    // own; reading the journal ends before a line whose bytes are missing.
    if (auto synced = blobs.sync_written(); !synced) {
        std::fprintf(stderr, "vensilor-devservice: %s\n", synced.error().c_str());
        return;
    }
    if (auto synced = current.sync(); !synced) {
        std::fprintf(stderr, "vensilor-devservice: %s\n", synced.error().c_str());
        return;
    }
    std::lock_guard order(save_mutex);
    // Gathered a second time, because lines may have been appended while the sync ran without
    // save_mutex, and their blobs must count as named too.
    written.add_blob_names(named);
    std::lock_guard lock(mutex);
    BlobNames live;
    ws.add_blob_names(live);
    // The seed counts as live, since reset() can bring its files back at any time.
    seed.add_blob_names(live);
    blobs.collect(named, live);
}

// Sets the update on offer. It lives in memory alone: no save_state follows, so a restart begins
// without it.
void Service::Core::publish(Release next)
{
    if (next.pub_date.empty())
        next.pub_date = now_rfc3339();
    // Gives for example "timestamp:1700000000", a tab and "file:app.tar.gz", with a further tab
    // and "hashed" for a prehashed signature.
    std::string comment = "timestamp:" + std::to_string(unix_now()) + "\tfile:" + next.file_name;
    if (next.signature == SignatureKind::prehashed)
        comment += "\thashed";
    // Signed before the lock is taken, as hashing a large package takes time. Release and
    // signature are then replaced under one lock, so a reader that holds it sees a matching pair.
    std::string signature = sign_file(keys.update_key, next.package, next.signature, comment);
    std::lock_guard lock(mutex);
    // Shared and const, so a request still sending the previous release keeps it alive after this
    // replacement.
    release = std::make_shared<Release const>(std::move(next));
    release_signature = std::move(signature);
}

// Copies the seed, so it can be repeated. Tokens and files added since are gone with the old
// workspace, while presign_secret stays, so signatures on addresses already given out still match.
void Service::Core::reset()
{
    {
        std::lock_guard lock(mutex);
        ws = seed;
        release.reset();
    }
    save_state();
}

std::string Service::issue_token(std::string const& device_id) { return m_core->issue_token(device_id); }

void Service::publish_release(Release release) { m_core->publish(std::move(release)); }

void Service::withdraw_release()
{
    std::lock_guard lock(m_core->mutex);
    m_core->release.reset();
}

void Service::reset() { m_core->reset(); }

// Returns at once when there is no flusher, which is the case without a state file or after a
// stop.
void Service::wait_for_flush() const
{
    if (m_core->flusher)
        m_core->flusher->wait_for_runs();
}

namespace {

// The files chosen, their bytes copied out only once the lock is let go.
template <typename Chosen>
std::vector<ServedFile> served_files(Service::Core& core, Chosen chosen)
{
    std::vector<StoredFile> files;
    // Declared outside the locked block so that the pins last until the bytes have been read
    // below.
    std::vector<BlobPin> pinned;
    {
        std::lock_guard lock(core.mutex);
        std::copy_if(core.ws.files.begin(), core.ws.files.end(), std::back_inserter(files), chosen);
        // Pinned under the same lock as the copy: flush_state collects blobs under that lock too,
        // so it cannot drop one between the choosing and the reading.
        for (StoredFile const& file : files)
            pinned.push_back(core.blobs.pin(file.content));
    }
    std::vector<ServedFile> out;
    out.reserve(files.size());
    for (StoredFile const& file : files)
        out.push_back(served(core.blobs, file));
    return out;
}

} // namespace

std::vector<ServedFile> Service::files() const
{
    return served_files(*m_core, [](StoredFile const&) { return true; });
}

std::vector<ServedFile> Service::files_named(std::string const& name) const
{
    return served_files(*m_core, [&](StoredFile const& file) { return file.name == name; });
}

std::optional<ServedFile> Service::file(std::string const& uuid) const
{
    auto found = served_files(*m_core, [&](StoredFile const& file) { return file.uuid == uuid; });
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

namespace {

// Called before the workspace lock is taken, since hashing and storing the bytes can be slow. A
// failure is printed here, so callers just return their own empty result.
std::optional<StagedBlob> staged_or_said(BlobStore const& blobs, std::string const& bytes)
{
    auto staged = blobs.stage(bytes, crypto::sha256(bytes));
    if (!staged) {
        std::fprintf(stderr, "vensilor-devservice: %s\n", staged.error().c_str());
        return std::nullopt;
    }
    return std::move(staged.value());
}

} // namespace

// Returns the new file's uuid, or an empty string when the bytes could not be stored. Names are
// not checked for duplicates: adding the same name twice makes two files.
std::string Service::add_file(std::string const& client, std::string const& name, std::string bytes)
{
    auto staged = staged_or_said(m_core->blobs, bytes);
    if (!staged)
        return {};
    StoredFile file;
    file.uuid = crypto::new_uuid();
    file.client = client;
    file.name = name;
    file.content_type = content_type_for(name);
    file.updated_at = now_rfc3339();
    // Copied before the file is moved into the workspace, which would leave the original string
    // unspecified.
    std::string uuid = file.uuid;
    {
        std::lock_guard lock(m_core->mutex);
        file.content = {m_core->blobs.commit(std::move(*staged))};
        m_core->ws.files.push_back(std::move(file));
    }
    m_core->save_state();
    return uuid;
}

// Replaces the content and raises the version by one, so version 1 becomes 2 and 2 is returned. An
// unknown uuid or a failed store gives nullopt and leaves the workspace unchanged.
std::optional<std::uint32_t> Service::add_version(std::string const& uuid, std::string bytes)
{
    auto staged = staged_or_said(m_core->blobs, bytes);
    if (!staged)
        return std::nullopt;
    Content replaced; // the old bytes, freed after the lock
    std::unique_lock lock(m_core->mutex);
    StoredFile* file = m_core->ws.file(uuid);
    if (!file)
        return std::nullopt;
    replaced = std::exchange(file->content, Content{m_core->blobs.commit(std::move(*staged))});
    file->version += 1;
    file->updated_at = now_rfc3339();
    // Read while still locked: file points into the workspace, and another thread may change that
    // as soon as the lock is gone.
    const std::uint32_t version = file->version;
    lock.unlock();
    m_core->save_state();
    return version;
}

} // namespace vensilor::devservice
